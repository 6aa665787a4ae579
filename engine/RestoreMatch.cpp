// The restore's choice of the stored copies and split parts that answer its
// list across the media of a set.
#include "RestoreMatch.h"

#include "BackupCopy.h"
#include "FileInfo.h"
#include "FileServices.h"
#include "FolderNames.h"
#include "PathUtils.h"

#include <functional>

namespace
{
constexpr int64_t kQuarterHour = 15 * 60;
// Time zones lie between UTC-12 and UTC+14.
constexpr int64_t kWidestShift = 26 * 60 * 60;
// How many copies of the list's own folder are looked at for the shift: a
// file that changed while its backup copied it carries a later time than
// its entry.
constexpr int kShiftTries = 16;
}

RestoreMatch BackupCopy::s_restoreMatch;

int BackupCopy::ListedEntryOf(const wxString& backupFolder, const wxString& stored, const wxString& lookup)
{
    const int index = m_fileList.FindByName(lookup);
    if (index < 0)
        return -1;
    if (!s_restoreMatch.TakesEveryCopyOf(backupFolder) &&
        !s_restoreMatch.IsListedVersion(backupFolder, stored, m_fileList.EntryAt(static_cast<size_t>(index))))
        return -1;
    if (m_stats.m_mediaNumber > 1)
        s_restoreMatch.NoteRestoredFrom(AppendPath(m_sourceDir, lookup), backupFolder);
    return index;
}

void RestoreMatch::Clear()
{
    std::unordered_map<size_t, Origin>().swap(m_origins);
    m_sourceFolders.Clear();
    m_folders.Clear();
    m_listFolder.clear();
    m_medium = 0;
    m_shift = 0;
    m_shiftKnown = false;
    m_shiftTries = 0;
}

void RestoreMatch::BeginMedium(const wxArrayString& folders, const wxString& listFolder, int medium)
{
    m_folders = folders;
    m_listFolder = listFolder;
    m_medium = medium;
}

bool RestoreMatch::TimesMatch(int64_t listed, int64_t stored, int64_t shift)
{
    const int64_t off = stored - listed - shift;
    return off == 0 || (stored % 2 == 0 && (off == 1 || off == -1));
}

bool RestoreMatch::QuarterHourShift(int64_t listed, int64_t stored, int64_t& shift)
{
    const int64_t difference = stored - listed;
    const int64_t half = kQuarterHour / 2;
    const int64_t quarters = (difference >= 0 ? difference + half : difference - half) / kQuarterHour;
    const int64_t candidate = quarters * kQuarterHour;
    if (candidate < -kWidestShift || candidate > kWidestShift || !TimesMatch(listed, stored, candidate))
        return false;
    shift = candidate;
    return true;
}

bool RestoreMatch::TakesEveryCopyOf(const wxString& folder) const
{
    return (m_shiftKnown || m_shiftTries >= kShiftTries) && !m_listFolder.empty() && folder == m_listFolder;
}

bool RestoreMatch::IsListedVersion(const wxString& folder, const wxString& stored, const FileInfo& entry)
{
    if (!entry.m_time.IsValid() || TakesEveryCopyOf(folder))
        return true;
    const bool ownFolder = !m_listFolder.empty() && folder == m_listFolder;
    const int64_t listed = static_cast<int64_t>(entry.m_time.GetTicks());
    const int64_t time = FileServices::ModificationTime(stored);
    if (ownFolder)
    {
        ++m_shiftTries;
        if (time >= 0 && QuarterHourShift(listed, time, m_shift))
            m_shiftKnown = true;
        return true;
    }
    return time >= 0 && TimesMatch(listed, time, m_shift);
}

int32_t RestoreMatch::SourceFolder(const wxString& name)
{
    // A restore meets few folders; the last one is the usual answer.
    for (size_t i = m_sourceFolders.size(); i-- > 0;)
    {
        if (m_sourceFolders[i] == name)
            return static_cast<int32_t>(i);
    }
    m_sourceFolders.Add(name);
    return static_cast<int32_t>(m_sourceFolders.size() - 1);
}

void RestoreMatch::NoteRestoredFrom(const wxString& target, const wxString& folder)
{
    // On medium 1 nothing follows that could be joined in front.
    if (m_medium <= 1)
        return;
    m_origins[std::hash<wxString>()(target)] = Origin{SourceFolder(NameOf(folder)), m_medium};
}

int RestoreMatch::FolderOf(const wxString& path) const
{
    for (size_t i = 0; i < m_folders.size(); ++i)
    {
        const wxString& folder = m_folders[i];
        if (path.length() > folder.length() && path.StartsWith(folder) && IsPathSeparator(path[folder.length()]))
            return static_cast<int>(i);
    }
    return -1;
}

void RestoreMatch::NoteJoined(const wxString& target, const wxString& part)
{
    const int folder = FolderOf(part);
    if (folder >= 0)
        NoteRestoredFrom(target, m_folders[static_cast<size_t>(folder)]);
}

bool RestoreMatch::Continues(const wxString& target, const wxString& part, bool restoredHere) const
{
    const auto found = m_origins.find(std::hash<wxString>()(target));
    if (found == m_origins.end())
        return !restoredHere;
    const Origin& origin = found->second;
    if (origin.m_medium != m_medium + 1)
        return false;
    // The run that continued onto the origin's folder is the last one that
    // began on this medium before it, or within the same second (a medium
    // may fill within a second, and each medium names its folder anew).
    const wxString& continued = m_sourceFolders[static_cast<size_t>(origin.m_folder)];
    for (size_t i = 0; i < m_folders.size(); ++i)
    {
        if (!BackupFolderOlder(continued, NameOf(m_folders[i])))
            return FolderOf(part) == static_cast<int>(i);
    }
    return false;
}
