// The copies that a restore of a medium above 1 holds under temporary names
// beside their targets. A plain copy of such a medium may be the end of a
// split file whose beginning lies on an earlier medium, and a join there may
// put only a middle part in front; neither is a whole file until the
// earlier media have been walked. Held files take their names only once
// they are known whole, so whatever ends the restore before then (No at the
// question for a medium, a cancel, an error, closing the program) leaves
// every target as it was: the held files are removed, and a killed restore
// leaves only them, under their hidden temporary names.
#include "BackupCopy.h"
#include "DirWalk.h"
#include "FileCopier.h"
#include "PathUtils.h"
#include "RestoreMatch.h"
#include "TextCodec.h"

#include <wx/intl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Takes bytes off a counter pair of kilobytes and a rest below 1024, down
// to nothing at the most.
void UncountBytes(int32_t& kBytes, int32_t& restBytes, int64_t bytes)
{
    int64_t total = int64_t(kBytes) * 1024 + restBytes - bytes;
    if (total < 0)
        total = 0;
    kBytes = static_cast<int32_t>(total / 1024);
    restBytes = static_cast<int32_t>(total % 1024);
}
}

std::map<wxString, BackupCopy::HeldCopy> BackupCopy::s_held;
size_t BackupCopy::s_heldNotPlaced = 0;

bool BackupCopy::HoldsCopies() const
{
    return m_job == JOB_RESTORE && m_stats.m_mediaNumber > 1;
}

void BackupCopy::HoldCopy(const wxString& target, const std::string& temp, const wxString& stored, int64_t size,
                          bool replaces)
{
    HeldCopy& held = s_held[target];
    held.m_temp = temp;
    held.m_stored = StoredCopy{stored, size};
    held.m_decidedBy = m_stats.m_mediaNumber - 1;
    held.m_joined = false;
    held.m_replaces = replaces;
    held.m_counted = size > 0 ? size : 0;
}

bool BackupCopy::LaterPartsName(const wxString& plain, std::string& name8) const
{
    const auto held = s_held.find(plain);
    if (held == s_held.end())
        return ToEightBit(NameOf(plain), name8);
    name8 = held->second.m_temp;
    return true;
}

bool BackupCopy::HoldsLaterParts(const wxString& plain)
{
    // On a target that folds case, the file at plain may be the one this
    // restore wrote for another spelling, while the later parts of plain
    // were refused for that name.
    return s_held.count(plain) != 0 || (IsRegularFile(plain) && !SpeltOtherwise(plain));
}

void BackupCopy::JoinedInFront(const wxString& plain, const wxString& stored, int64_t size, bool middle)
{
    const auto held = s_held.find(plain);
    if (held == s_held.end())
        return;
    if (!middle)
    {
        // The join's own directory, which it opened and wrote in.
        const HeldCopy whole = held->second;
        s_held.erase(held);
        PlaceHeld(plain, whole, true);
        return;
    }
    held->second.m_stored = StoredCopy{stored, size};
    held->second.m_decidedBy = m_stats.m_mediaNumber - 1;
    held->second.m_joined = true;
}

bool BackupCopy::HoldsCopyOf(const wxString& plain)
{
    return s_held.count(plain) != 0;
}

void BackupCopy::ConfirmHeld(bool walked)
{
    if (!walked)
        return;
    // A walk that met every file joined every part it holds: a plain copy
    // that it decided and did not join onto is a whole file, and so is one
    // joined onto a part that began its split on the medium after this.
    for (auto held = s_held.begin(); held != s_held.end();)
    {
        if (held->second.m_decidedBy == m_stats.m_mediaNumber &&
            (!held->second.m_joined || s_restoreMatch.BeganOnNextMedium(held->first)))
        {
            const HeldCopy whole = held->second;
            const wxString target = held->first;
            held = s_held.erase(held);
            PlaceHeld(target, whole, false);
        }
        else
            ++held;
    }
    m_targetDir.reset();
    m_lastTargetDir.clear();
}

size_t BackupCopy::WithdrawHeld()
{
    size_t withdrawn = s_heldNotPlaced;
    for (const auto& held : s_held)
    {
        RemoveHeld(held.first, held.second, false);
        ++withdrawn;
    }
    s_held.clear();
    s_heldNotPlaced = 0;
    m_targetDir.reset();
    m_lastTargetDir.clear();
    return withdrawn;
}

bool BackupCopy::PlaceHeld(const wxString& target, const HeldCopy& held, bool opened)
{
    // The directory is entered again without following a link; one that has
    // gone is not made again.
    std::string name8;
    if ((opened || (IsRealDirectory(DirectoryOf(target)) &&
                    PrepareRestoreDir(DirectoryOf(target)) == TargetDirResult::OK)) &&
        ToEightBit(NameOf(target), name8))
    {
        const int dir = m_targetDir->m_fd;
        // Only what the overwrite rule let the copy replace is replaced; a
        // file that turned up at an empty name since is not.
        if (held.m_replaces ? renameat(dir, held.m_temp.c_str(), dir, name8.c_str()) == 0
                            : NameWithoutReplacing(dir, held.m_temp, name8))
            return true;
    }
    RemoveHeld(target, held, opened);
    ++s_heldNotPlaced;
    return false;
}

void BackupCopy::RemoveHeld(const wxString& target, const HeldCopy& held, bool opened)
{
    if (opened || (IsRealDirectory(DirectoryOf(target)) &&
                   PrepareRestoreDir(DirectoryOf(target)) == TargetDirResult::OK))
        unlinkat(m_targetDir->m_fd, held.m_temp.c_str(), 0);
    // The medium that holds the stored copy may have left the drive: the
    // line shows the size the copy read.
    if (held.m_stored.m_size >= 0)
    {
        m_copiedSource = held.m_stored.m_path;
        m_copiedBytes = held.m_stored.m_size;
    }
    AddReportLine(held.m_stored.m_path, target, _("Could not copy file !"), false);
    m_copiedSource.clear();
    // Its "Restored" line counted it: the counts say only what the restore
    // gave back.
    wxCriticalSectionLocker lock(m_reportLock);
    UncountBytes(m_stats.m_kBytes, m_stats.m_restBytes, held.m_counted);
    if (m_stats.m_fileCount > 0)
        --m_stats.m_fileCount;
}
