// The single-file restore of a copy that the search found on a medium above
// 1. Such a copy may be the end of a file split across media: the medium
// cannot tell that end from a whole copy, since the end part carries the
// plain name. The copy is therefore held in a temporary file while the user
// brings the earlier media, whose parts of the same split are joined in
// front of it, and only the whole is put at the target.
#include "BackupCopy.h"

#include "DirWalk.h"
#include "FileCopier.h"
#include "FileServices.h"
#include "PathUtils.h"
#include "RestoreMatch.h"
#include "TextCodec.h"

#include <wx/datetime.h>
#include <wx/filefn.h>
#include <wx/intl.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The chosen folder that holds path; empty when none does.
wxString FolderHolding(const wxArrayString& folders, const wxString& path)
{
    for (const wxString& folder : folders)
    {
        wxString base = folder;
        if (!base.empty() && IsPathSeparator(base.Last()))
            base.RemoveLast();
        if (path.length() > base.length() && path.StartsWith(base) && IsPathSeparator(path[base.length()]))
            return base;
    }
    return wxString();
}

// Writes the file first and then the file second into the file out, all
// three paths. False when anything fails.
bool Concatenate(const wxString& first, const wxString& second, const wxString& out, unsigned char* buffer,
                 size_t bufferSize)
{
    std::string first8, second8, out8;
    if (!ToEightBit(first, first8) || !ToEightBit(second, second8) || !ToEightBit(out, out8))
        return false;
    const int outFd = open(out8.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (outFd < 0)
        return false;
    bool ok = true;
    for (const std::string* in : {&first8, &second8})
    {
        struct stat st;
        const int fd = FileServices::OpenToRead(in->c_str(), false, &st);
        FileServices::CopyResult copied;
        ok = ok && fd >= 0 &&
             FileServices::CopyDataTo(fd, st, outFd, 0, buffer, bufferSize, copied, FileServices::StopTest());
        if (fd >= 0)
            close(fd);
    }
    return close(outFd) == 0 && ok;
}

wxString FirstPartMessage(const wxString& copy)
{
    return wxString::Format(_("'%s' is only the first part of a file split across media: its rest is on the next "
                              "medium.\nThe restore of all files joins the parts !"),
                            copy);
}
}

void BackupCopy::FoundCopyHold::Clear()
{
    if (!m_temp.empty())
        wxRemoveFile(m_temp);
    m_temp.clear();
    m_copy.clear();
    m_target.clear();
    m_stored.clear();
    m_folder.clear();
    m_medium = 0;
    m_mtime = -1;
    m_compressed = false;
}

bool BackupCopy::IsFirstPart(const wxString& copy)
{
    return copy.EndsWith(s_partialSuffix);
}

bool BackupCopy::RefuseFirstPart(const wxString& copy, const wxString& target)
{
    if (!IsFirstPart(copy))
        return false;
    m_message = FirstPartMessage(copy);
    AddReportLine(copy, target, _("Could not copy file !"), false);
    return true;
}

int BackupCopy::FoundCopyMedium(const wxString& copy) const
{
    const wxString folder = FolderHolding(m_backups, copy);
    return folder.empty() ? 0 : LoggedMediumNumber(DirectoryOf(folder));
}

int BackupCopy::SplitEndMedium(const wxString& copy) const
{
    // A compressed whole copy ends in ".GZIP", a part that filled its medium
    // in the partial suffix; only the end of a split carries the plain name.
    if (copy.EndsWith(s_gzipSuffix) || IsFirstPart(copy))
        return 0;
    const int medium = FoundCopyMedium(copy);
    return medium > 1 ? medium : 0;
}

bool BackupCopy::HoldFoundCopy(const wxString& copy, const wxString& target)
{
    m_foundHold.Clear();
    if (RefuseFirstPart(copy, target))
        return false;
    const wxString folder = FolderHolding(m_backups, copy);
    if (folder.empty() || !CheckOverwrite(copy, target))
    {
        if (folder.empty())
            ReportFailedCopy(copy, target);
        return false;
    }
    const wxString temp = FileServices::CreateTempFile("qs");
    FileServices::CopyResult copied;
    if (temp.empty() || !FileServices::CopyData(copy, temp, false, m_buffer, kBufferSize, copied))
    {
        if (!temp.empty())
            wxRemoveFile(temp);
        ReportFailedCopy(copy, target);
        return false;
    }
    m_storedBitsKept = FileServices::KeepsPermissionBits(DirectoryOf(copy));
    m_foundHold.m_temp = temp;
    m_foundHold.m_copy = copy;
    m_foundHold.m_target = target;
    m_foundHold.m_stored = copy.Mid(folder.length());
    m_foundHold.m_folder = folder;
    m_foundHold.m_medium = LoggedMediumNumber(DirectoryOf(folder));
    m_foundHold.m_mtime = FileServices::ModificationTime(copy);
    m_foundHold.m_compressed = target.EndsWith(s_gzipSuffix);
    return true;
}

int BackupCopy::HeldMedium() const
{
    return m_foundHold.m_temp.empty() ? 0 : m_foundHold.m_medium;
}

BackupCopy::BeginningJoin BackupCopy::JoinBeginning(int medium, int& inDrive)
{
    inDrive = 0;
    if (m_foundHold.m_temp.empty())
        return BeginningJoin::NONE_THERE;
    // The medium in the drive stands where the held data's medium stood.
    const wxString backupDir = DirectoryOf(m_foundHold.m_folder);
    inDrive = LoggedMediumNumber(backupDir);
    if (inDrive != 0 && inDrive != medium)
        return BeginningJoin::OTHER_MEDIUM;

    BackupCopy scan(OVERWRITE_NONE, false);
    scan.m_backupDir = backupDir;
    scan.ScanBackups();
    // Only the part that the run continued by the held data's folder wrote
    // belongs in front of it, as in the restore of all files.
    RestoreMatch match;
    match.BeginMedium(wxArrayString(), wxString(), m_foundHold.m_medium);
    match.NoteRestoredFrom(m_foundHold.m_target, m_foundHold.m_folder);
    match.BeginMedium(scan.m_backups, wxString(), medium);
    wxString part;
    bool compressed = false;
    for (size_t i = 0; i < scan.m_backups.size() && part.empty(); ++i)
    {
        for (const bool packed : {false, true})
        {
            const wxString candidate =
                AppendPath(scan.m_backups[i], m_foundHold.m_stored + (packed ? s_gzipSuffix : wxString()) + s_partialSuffix);
            if (IsRegularFile(candidate) && match.Continues(m_foundHold.m_target, candidate, true) &&
                RestoreMatch::SameSourceTime(FileServices::ModificationTime(candidate), m_foundHold.m_mtime))
            {
                part = candidate;
                compressed = packed;
                break;
            }
        }
    }
    if (part.empty())
        return BeginningJoin::NONE_THERE;

    const wxString folder = FolderHolding(scan.m_backups, part);
    // A medium that was full to the last byte holds an empty part: the
    // data begins on the medium after it, and the held data is whole.
    if (FileServices::FileSize(part) == 0)
    {
        m_foundHold.m_folder = folder;
        m_foundHold.m_medium = medium;
        return BeginningJoin::JOINED;
    }
    const wxString joined = FileServices::CreateTempFile("qs");
    if (joined.empty() || !Concatenate(part, m_foundHold.m_temp, joined, m_buffer, kBufferSize) ||
        !FileServices::CopyTimes(part, joined))
    {
        if (!joined.empty())
            wxRemoveFile(joined);
        m_message = wxString::Format(_("Could not copy some files ! Last file was\n%s date:%s."), part,
                                     wxDateTime(wxFileModificationTime(part)).Format("%x"));
        return BeginningJoin::FAILED;
    }
    wxRemoveFile(m_foundHold.m_temp);
    m_foundHold.m_temp = joined;
    m_foundHold.m_folder = folder;
    m_foundHold.m_medium = medium;
    m_foundHold.m_compressed = m_foundHold.m_compressed || compressed;
    return BeginningJoin::JOINED;
}

bool BackupCopy::PlaceHeldCopy()
{
    if (m_foundHold.m_temp.empty())
        return false;
    const wxString copy = m_foundHold.m_copy;
    wxString finalName = m_foundHold.m_target;
    if (finalName.EndsWith(s_gzipSuffix))
        finalName.Truncate(finalName.length() - s_gzipSuffix.length());
    RemoveDummyExtension(finalName);

    // The user's file may have changed while the media were brought.
    bool placed = false;
    m_lastTargetDir.clear();
    if (CheckOverwrite(m_foundHold.m_temp, m_foundHold.m_target))
    {
        switch (PrepareRestoreDir(DirectoryOf(finalName)))
        {
        case TargetDirResult::OK:
        {
            std::string temp8, name8;
            struct stat st;
            FileCopier::Result result;
            if (ToEightBit(m_foundHold.m_temp, temp8) && ToEightBit(NameOf(finalName), name8))
            {
                const bool replace = fstatat(m_targetDir->m_fd, name8.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
                result = m_copier->Place(temp8, false, m_targetDir->m_fd, name8, m_foundHold.m_compressed,
                                         RestoredMode(name8, replace), replace, FileServices::StopTest());
            }
            placed = result.m_ok;
            if (placed)
            {
                m_copiedSource = copy;
                m_copiedBytes = FileServices::FileSize(m_foundHold.m_temp);
                AddReportLine(copy, finalName, _("Restored"), true);
                m_copiedSource.clear();
            }
            else
                ReportFailedCopy(copy, finalName);
            break;
        }
        case TargetDirResult::OBSTACLE:
            ReportObstacle(copy, finalName);
            break;
        case TargetDirResult::FAILED:
            break;
        }
    }
    m_targetDir.reset();
    m_lastTargetDir.clear();
    m_foundHold.Clear();
    return placed;
}

void BackupCopy::DropHeldCopy()
{
    m_foundHold.Clear();
}
