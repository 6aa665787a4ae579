// The single-file restore of a copy that the search found on a medium above
// 1. Such a copy may be the end of a file split across media: the medium
// cannot tell that end from a whole copy, since the end part carries the
// plain name. The copy is therefore held in a temporary file beside the
// target, for its owner alone, while the user brings the earlier media, whose
// parts of the same split are joined in front of it, and only the whole is
// put at the target.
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

// The bits of held data: its owner's alone, until it takes the target's
// name.
constexpr mode_t kHeldMode = 0600;

// Appends the data of the regular file in (status st) to out, which keeps
// the bits it was made with (kHeldMode) whatever those of in are, and gets
// the access and modification times of in. False when anything fails.
bool AppendPrivately(int in, const struct stat& st, int out, unsigned char* buffer, size_t bufferSize)
{
    struct stat kept = st;
    kept.st_mode = S_IFREG | kHeldMode;
    FileServices::CopyResult copied;
    return FileServices::CopyDataTo(in, kept, out, kHeldMode, buffer, bufferSize, copied, FileServices::StopTest());
}

// Writes the file at first and then the file second of the directory dir
// into out. False when anything fails.
bool Concatenate(const wxString& first, int dir, const std::string& second, int out, unsigned char* buffer,
                 size_t bufferSize)
{
    std::string first8;
    if (!ToEightBit(first, first8))
        return false;
    for (const bool isFirst : {true, false})
    {
        struct stat st;
        const int fd = isFirst ? FileServices::OpenToRead(first8.c_str(), false, &st)
                               : FileServices::OpenToReadAt(dir, second.c_str(), false, &st);
        const bool ok = fd >= 0 && AppendPrivately(fd, st, out, buffer, bufferSize);
        if (fd >= 0)
            close(fd);
        if (!ok)
            return false;
    }
    return true;
}

// The stored copy's bits, where the medium of the stored copy at path keeps
// them; -1 where it keeps none.
int StoredBits(const wxString& path, const struct stat& st)
{
    return FileServices::KeepsPermissionBits(DirectoryOf(path)) ? static_cast<int>(st.st_mode & 07777) : -1;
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
    if (m_fd >= 0)
        close(m_fd);
    if (!m_temp.empty())
        unlinkat(m_dir->m_fd, m_temp.c_str(), 0);
    m_fd = -1;
    m_temp.clear();
    m_dir.reset();
    m_mode = -1;
    m_copy.clear();
    m_target.clear();
    m_stored.clear();
    m_folder.clear();
    m_medium = 0;
    m_mediumFolders.Clear();
    m_mtime = -1;
    m_compressed = false;
}

wxString BackupCopy::FoundCopyHold::TempPath() const
{
    return AppendPath(DirectoryOf(m_target), FromEightBit(m_temp));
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
    // The data waits in the directory it is restored into: it needs no room
    // elsewhere, and takes its name there with a rename.
    m_lastTargetDir.clear();
    const TargetDirResult dir = PrepareRestoreDir(DirectoryOf(target));
    const std::shared_ptr<const OpenDirectory> targetDir = m_targetDir;
    m_targetDir.reset();
    m_lastTargetDir.clear();
    if (dir != TargetDirResult::OK)
    {
        if (dir == TargetDirResult::OBSTACLE)
            ReportObstacle(copy, SourceName(target));
        return false;
    }
    m_foundHold.m_dir = targetDir;
    m_foundHold.m_target = target;
    m_foundHold.m_fd = CreateTempAt(targetDir->m_fd, kHeldMode, m_foundHold.m_temp);
    if (m_foundHold.m_fd < 0)
        m_foundHold.m_temp.clear();
    std::string copy8;
    struct stat st;
    const int in = m_foundHold.m_fd >= 0 && ToEightBit(copy, copy8) ? FileServices::OpenToRead(copy8.c_str(), false, &st)
                                                                    : -1;
    const bool held = in >= 0 && AppendPrivately(in, st, m_foundHold.m_fd, m_buffer, kBufferSize);
    if (in >= 0)
        close(in);
    if (!held)
    {
        m_foundHold.Clear();
        ReportFailedCopy(copy, target);
        return false;
    }
    m_foundHold.m_mode = StoredBits(copy, st);
    m_foundHold.m_copy = copy;
    m_foundHold.m_stored = copy.Mid(folder.length());
    m_foundHold.m_folder = folder;
    m_foundHold.m_medium = LoggedMediumNumber(DirectoryOf(folder));
    // The folders of the copy's medium, which is in the drive now: a later
    // join on the medium before tells its run's parts by them.
    BackupCopy scan(OVERWRITE_NONE, false);
    scan.m_backupDir = DirectoryOf(folder);
    scan.ScanBackups();
    m_foundHold.m_mediumFolders = scan.m_backups;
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
    match.BeginMedium(m_foundHold.m_mediumFolders, wxString(), m_foundHold.m_medium);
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
        m_foundHold.m_mediumFolders = scan.m_backups;
        return BeginningJoin::JOINED;
    }
    // The whole is written beside the held end, as privately.
    const int dir = m_foundHold.m_dir->m_fd;
    std::string joined;
    const int joinedFd = CreateTempAt(dir, kHeldMode, joined);
    struct stat partSt;
    if (joinedFd < 0 || !Concatenate(part, dir, m_foundHold.m_temp, joinedFd, m_buffer, kBufferSize) ||
        !FileServices::CopyTimes(part, AppendPath(DirectoryOf(m_foundHold.m_target), FromEightBit(joined))) ||
        stat(part.fn_str(), &partSt) != 0)
    {
        if (joinedFd >= 0)
        {
            close(joinedFd);
            unlinkat(dir, joined.c_str(), 0);
        }
        m_message = wxString::Format(_("Could not copy some files ! Last file was\n%s date:%s."), part,
                                     FileServices::FormatModificationTime(part, "%x"));
        return BeginningJoin::FAILED;
    }
    close(m_foundHold.m_fd);
    unlinkat(dir, m_foundHold.m_temp.c_str(), 0);
    m_foundHold.m_fd = joinedFd;
    m_foundHold.m_temp = joined;
    m_foundHold.m_folder = folder;
    m_foundHold.m_medium = medium;
    m_foundHold.m_mediumFolders = scan.m_backups;
    m_foundHold.m_compressed = m_foundHold.m_compressed || compressed;
    // The beginning carries the file's bits where its medium keeps them.
    const int partBits = StoredBits(part, partSt);
    if (partBits >= 0)
        m_foundHold.m_mode = partBits;
    return BeginningJoin::JOINED;
}

bool BackupCopy::PlaceHeldData(const std::string& name, bool replace)
{
    // The bits are chosen before the file that is replaced moves aside; the
    // held data has the owner's alone until it has the target's name.
    m_storedBitsKept = m_foundHold.m_mode >= 0;
    int mode = RestoredMode(name, replace);
    if (mode == FileCopier::kSourceMode)
        mode = m_foundHold.m_mode;
    const int dir = m_foundHold.m_dir->m_fd;
    if (m_foundHold.m_compressed)
    {
        std::string temp8;
        return ToEightBit(m_foundHold.TempPath(), temp8) &&
               m_copier->Place(temp8, false, dir, name, true, mode, replace, FileServices::StopTest()).m_ok;
    }
    if (mode == FileCopier::kNewFileMode)
    {
        const int mask = FileServices::CreationMask();
        mode = 0666 & ~(mask < 0 ? 022 : mask);
    }
    // A medium that keeps no bits (FAT) refuses some changes of them; the
    // data is still whole.
    fchmod(m_foundHold.m_fd, static_cast<mode_t>(mode));
    const bool named = replace ? renameat(dir, m_foundHold.m_temp.c_str(), dir, name.c_str()) == 0
                               : NameWithoutReplacing(dir, m_foundHold.m_temp, name);
    if (named)
        m_foundHold.m_temp.clear();
    return named;
}

bool BackupCopy::PlaceHeldCopy()
{
    if (m_foundHold.m_temp.empty())
        return false;
    const wxString copy = m_foundHold.m_copy;
    const wxString finalName = SourceName(m_foundHold.m_target);

    // The user's file may have changed while the media were brought.
    bool placed = false;
    m_lastTargetDir.clear();
    if (CheckOverwrite(m_foundHold.TempPath(), m_foundHold.m_target))
    {
        // Into the directory the data was held in, whatever its path leads
        // to now.
        m_targetDir = m_foundHold.m_dir;
        std::string name8;
        struct stat st;
        const int64_t size = fstat(m_foundHold.m_fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
        if (ToEightBit(NameOf(finalName), name8))
        {
            const bool replace = fstatat(m_targetDir->m_fd, name8.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
            placed = PlaceHeldData(name8, replace);
        }
        if (placed)
        {
            m_copiedSource = copy;
            m_copiedBytes = size;
            AddReportLine(copy, finalName, _("Restored"), true);
            m_copiedSource.clear();
        }
        else
            ReportFailedCopy(copy, finalName);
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
