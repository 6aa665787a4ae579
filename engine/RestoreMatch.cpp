// The restore's choice of the stored copies and split parts that answer its
// list across the media of a set.
#include "RestoreMatch.h"

#include "BackupCopy.h"
#include "FileInfo.h"
#include "FileServices.h"
#include "FolderNames.h"
#include "PathUtils.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <sys/stat.h>

namespace
{
constexpr int64_t kQuarterHour = 15 * 60;
// Time zones lie between UTC-12 and UTC+14.
constexpr int64_t kWidestShift = 26 * 60 * 60;
// How many copies of the list's own folder are looked at for the shift: a
// file that changed while its backup copied it carries a later time than
// its entry.
constexpr int kShiftTries = 16;
// The local years that FAT keeps, and a span of seconds safely inside them
// in every time zone (1980-01-03 to 2107-12-29 UTC).
constexpr int kFatFirstYear = 1980;
constexpr int kFatLastYear = 2107;
constexpr int64_t kFatFirst = 315705600;
constexpr int64_t kFatLast = 4354560000;

// Whole seconds of a valid time, rounded down (times before 1970 are
// negative).
int64_t Seconds(const wxDateTime& time)
{
    const int64_t ms = time.GetValue().GetValue();
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

// The date and time of seconds, local or in UTC.
bool BrokenDownTime(int64_t seconds, bool utc, struct tm& out)
{
    const time_t t = static_cast<time_t>(seconds);
    return (utc ? gmtime_r(&t, &out) : localtime_r(&t, &out)) != nullptr;
}

// The modification time of the file at path, whole seconds (negative before
// 1970); false when it cannot be read.
bool StoredTime(const wxString& path, int64_t& seconds)
{
    struct stat st;
    if (stat(path.fn_str(), &st) != 0)
        return false;
    seconds = static_cast<int64_t>(st.st_mtim.tv_sec);
    return true;
}
}

RestoreMatch BackupCopy::s_restoreMatch;

int BackupCopy::ListedEntryOf(const wxString& backupFolder, const wxString& stored, const wxString& lookup)
{
    m_listedTimeToGive = kNoListedTime;
    const int index = m_fileList.FindByName(lookup);
    if (index < 0)
        return -1;
    const FileInfo& entry = m_fileList.EntryAt(static_cast<size_t>(index));
    switch (s_restoreMatch.IsListedVersion(backupFolder, stored, entry))
    {
    case RestoreMatch::Answer::NOT_LISTED:
        return -1;
    case RestoreMatch::Answer::TIME_NOT_KEPT:
        m_listedTimeToGive = Seconds(entry.m_time);
        break;
    case RestoreMatch::Answer::LISTED:
        break;
    }
    if (m_stats.m_mediaNumber > 1)
        s_restoreMatch.NoteRestoredFrom(AppendPath(m_sourceDir, lookup), backupFolder);
    return index;
}

void RestoreMatch::Clear()
{
    std::unordered_map<size_t, Origin>().swap(m_origins);
    m_sourceFolders.Clear();
    m_folders.Clear();
    m_laterFolders.Clear();
    m_listFolder.clear();
    m_runName.clear();
    m_medium = 0;
    m_shift = 0;
    m_shiftVotes.clear();
    m_shiftTries = 0;
}

void RestoreMatch::BeginMedium(const wxArrayString& folders, const wxString& listFolder, int medium)
{
    m_laterFolders.Clear();
    if (medium == m_medium - 1)
    {
        for (const wxString& folder : m_folders)
            m_laterFolders.Add(NameOf(folder));
    }
    m_folders = folders;
    m_medium = medium;
    // A continuation has no list of its own: the run that wrote the list
    // began on this medium with the last folder made before the one it
    // continued on, whose copies are as listed too.
    wxString runFolder = listFolder;
    if (runFolder.empty() && !m_runName.empty())
    {
        for (const wxString& folder : folders)
        {
            if (!BackupFolderOlder(m_runName, NameOf(folder)))
            {
                runFolder = folder;
                break;
            }
        }
    }
    m_listFolder = runFolder;
    m_runName = runFolder.empty() ? wxString() : NameOf(runFolder);
    // Each medium keeps times as its own file system and driver do.
    m_shift = 0;
    m_shiftVotes.clear();
    m_shiftTries = 0;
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

bool RestoreMatch::CarriesListedTime(const wxDateTime& listedTime, int64_t listed, int64_t stored, int64_t shift)
{
    if (TimesMatch(listed, stored, shift))
        return true;
    // What the list writes for the copy's time, and for the source times
    // that FAT's 2 s may have made it, against what it wrote for the entry:
    // the texts, as the entry's time read back from its text may be either
    // time of an hour that the end of summer time repeats.
    const wxString listedText = ListedTextOf(listedTime);
    if (listedText.empty())
        return false;
    const bool even = stored % 2 == 0;
    for (const int64_t off : {int64_t(0), int64_t(-1), int64_t(1)})
    {
        if ((off == 0 || even) && ListedTextOf(stored - shift - off) == listedText)
            return true;
    }
    return false;
}

bool RestoreMatch::TimeNotKept(int64_t listed, int64_t stored)
{
    if (listed > INT32_MAX && stored == INT32_MAX)
        return true;
    if (listed < INT32_MIN && stored == INT32_MIN)
        return true;
    // A medium's driver writes the date either in local time or in UTC
    // (exFAT's and the FAT drivers here run in UTC): either reading may show
    // what the medium did to it.
    for (const bool utc : {false, true})
    {
        struct tm want;
        struct tm got;
        if (!BrokenDownTime(listed, utc, want) || !BrokenDownTime(stored, utc, got))
            continue;
        const int wantYear = want.tm_year + 1900;
        const int gotYear = got.tm_year + 1900;
        if ((wantYear >= kFatFirstYear && wantYear <= kFatLastYear) || gotYear < kFatFirstYear ||
            gotYear > kFatLastYear)
            continue;
        // FAT's year field counts 7 bits from 1980: a medium either cuts the
        // year there or keeps it modulo 128, with the rest of the date and
        // time (seconds to 2).
        if ((gotYear == kFatFirstYear && got.tm_mon == 0 && got.tm_mday == 1 && got.tm_hour == 0 && got.tm_min == 0 &&
             got.tm_sec == 0) ||
            (gotYear == kFatLastYear && got.tm_mon == 11 && got.tm_mday == 31 && got.tm_hour == 23 &&
             got.tm_min == 59 && got.tm_sec >= 58))
            return true;
        const int seconds = got.tm_sec - want.tm_sec;
        if ((gotYear - wantYear) % 128 == 0 && got.tm_mon == want.tm_mon && got.tm_mday == want.tm_mday &&
            got.tm_hour == want.tm_hour && got.tm_min == want.tm_min && seconds >= -1 && seconds <= 1)
            return true;
    }
    return false;
}

bool RestoreMatch::SameSourceTime(int64_t a, int64_t b)
{
    return TimesMatch(a, b, 0) || TimesMatch(b, a, 0) || TimeNotKept(a, b) || TimeNotKept(b, a);
}

bool RestoreMatch::TakesEveryCopyOf(const wxString& folder) const
{
    return m_shiftTries >= kShiftTries && !m_listFolder.empty() && folder == m_listFolder;
}

void RestoreMatch::VoteForShift(const wxDateTime& listedTime, int64_t listed, int64_t stored)
{
    ++m_shiftTries;
    int64_t shift = 0;
    if (!CarriesListedTime(listedTime, listed, stored, 0) && !QuarterHourShift(listed, stored, shift))
        return;
    auto vote = m_shiftVotes.begin();
    while (vote != m_shiftVotes.end() && vote->first != shift)
        ++vote;
    if (vote == m_shiftVotes.end())
        vote = m_shiftVotes.insert(vote, std::make_pair(shift, 0));
    ++vote->second;
    // A copy that changed while its backup read it gives no vote, and one
    // dated in an hour that the end of summer time repeats votes for an
    // hour: only a shift that most copies show counts.
    m_shift = 0;
    for (const auto& candidate : m_shiftVotes)
    {
        if (candidate.second * 2 > m_shiftTries)
            m_shift = candidate.first;
    }
}

RestoreMatch::Answer RestoreMatch::IsListedVersion(const wxString& folder, const wxString& stored,
                                                   const FileInfo& entry)
{
    if (!entry.m_time.IsValid())
        return Answer::LISTED;
    const int64_t listed = Seconds(entry.m_time);
    // A time outside what FAT keeps is looked at even in the list's own
    // folder, whose copy then gives only its data.
    const bool everywhereKept = listed >= kFatFirst && listed <= kFatLast;
    if (TakesEveryCopyOf(folder) && everywhereKept)
        return Answer::LISTED;
    const bool ownFolder = !m_listFolder.empty() && folder == m_listFolder;
    int64_t time = 0;
    if (!StoredTime(stored, time))
        return ownFolder ? Answer::LISTED : Answer::NOT_LISTED;
    if (ownFolder && m_shiftTries < kShiftTries)
        VoteForShift(entry.m_time, listed, time);
    // A copy dated as listed is the listed version also when the zone has
    // changed since (its shift a coincidence of another version's time).
    if (CarriesListedTime(entry.m_time, listed, time, 0) ||
        (m_shift != 0 && CarriesListedTime(entry.m_time, listed, time, m_shift)))
        return Answer::LISTED;
    if (!everywhereKept && TimeNotKept(listed, time - m_shift))
        return Answer::TIME_NOT_KEPT;
    return ownFolder ? Answer::LISTED : Answer::NOT_LISTED;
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

bool RestoreMatch::BeganOnNextMedium(const wxString& target) const
{
    const auto found = m_origins.find(std::hash<wxString>()(target));
    if (found == m_origins.end() || found->second.m_medium != m_medium + 1)
        return false;
    const wxString& began = m_sourceFolders[static_cast<size_t>(found->second.m_folder)];
    // The run that the folder continued began here in the newest folder
    // not made after it; its continuation is the first folder of the next
    // medium made after that one.
    for (const wxString& folder : m_folders)
    {
        const wxString name = NameOf(folder);
        if (BackupFolderOlder(began, name))
            continue;
        for (const wxString& later : m_laterFolders)
        {
            if (BackupFolderOlder(name, later) && BackupFolderOlder(later, began))
                return true;
        }
        return false;
    }
    return true;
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
    const int partFolder = FolderOf(part);
    if (partFolder < 0)
        return false;
    const wxString partName = NameOf(m_folders[static_cast<size_t>(partFolder)]);
    // The part's run continued onto the first folder of the next medium
    // made after its own (the user changed the media in between): a folder
    // there made after the part's but before the data's is that
    // continuation, and the data are another run's.
    for (const wxString& later : m_laterFolders)
    {
        if (BackupFolderOlder(partName, later) && BackupFolderOlder(later, continued))
            return false;
    }
    for (size_t i = 0; i < m_folders.size(); ++i)
    {
        if (!BackupFolderOlder(continued, NameOf(m_folders[i])))
            return partFolder == static_cast<int>(i);
    }
    return false;
}
