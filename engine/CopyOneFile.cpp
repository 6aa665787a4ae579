// Copying one file: a source file into a backup folder, or a stored copy back
// into the source tree; the overwrite rule; the dummy suffixes of stored
// names; and the safe writing of copy targets.
#include "BackupCopy.h"
#include "PathUtils.h"

#include "CopyPool.h"
#include "DirWalk.h"
#include "FileCopier.h"
#include "FileServices.h"
#include "TextCodec.h"

#include <wx/datetime.h>
#include <wx/filefn.h>
#include <wx/intl.h>
#include <wx/utils.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Whether anything (file, directory, link) stands at path.
bool AnythingAt(const wxString& path)
{
    struct stat st;
    return lstat(path.fn_str(), &st) == 0;
}

// Modification time of a file in local time in the given format; empty when
// the file has no time (it vanished, for instance).
wxString FileDate(const wxString& path, const wxString& format)
{
    return FileServices::FormatModificationTime(path, format);
}

void RemoveSuffix(wxString& name, const wxString& suffix)
{
    name.Truncate(name.length() - suffix.length());
}
}

void BackupCopy::AddDummyExtension(wxString& name)
{
    if (name.EndsWith(s_gzipSuffix) || name.EndsWith(s_dummy1Suffix) || name.EndsWith(s_partialSuffix))
        name += s_dummySuffix;
    else if (name.EndsWith(s_dummySuffix))
        name += s_dummy1Suffix;
}

bool BackupCopy::RemoveDummyExtension(wxString& name)
{
    if (name.EndsWith(s_dummy1Suffix))
        RemoveSuffix(name, s_dummy1Suffix);
    else if (name.EndsWith(s_dummySuffix))
        RemoveSuffix(name, s_dummySuffix);
    else
        return false;
    return true;
}

// A target that exists is never written over directly: a copy that fails
// half-way must leave the user's file as it was. A new target has nothing to
// protect and is written in place.
wxString BackupCopy::BeginTargetWrite(const wxString& target, bool knownAbsent)
{
    if (knownAbsent || !AnythingAt(target))
        return target;
    // A leading dot and the fixed ".qs-" start mark what a crash may leave
    // behind as temporary, never as a user's file.
    const wxString dir = DirectoryOf(target);
    return FileServices::CreateTempFile(AppendPath(dir.empty() ? wxString(".") : dir, ".qs-"));
}

// A replacement carries the bits its writer gave it (a copy's are the
// source's, as the copy onto the target itself would have given it).
bool BackupCopy::EndTargetWrite(const wxString& written, const wxString& target, bool ok)
{
    if (written == target)
    {
        if (!ok && AnythingAt(target))
            wxRemoveFile(target);
        return ok;
    }
    // A plain rename: the file lies beside its target, and the toolkit's
    // rename would fall back to a copy whose descriptors a program started
    // meanwhile could inherit.
    if (ok && rename(written.fn_str(), target.fn_str()) == 0)
        return true;
    if (AnythingAt(written))
        wxRemoveFile(written);
    return false;
}

bool BackupCopy::CheckOverwrite(const wxString& source, const wxString& target)
{
    // The name the copy will finally have.
    wxString name = target;
    if (m_job == JOB_BACKUP)
    {
        AddDummyExtension(name);
        if (m_useZlib)
            name += s_gzipSuffix;
    }
    else
    {
        if (name.EndsWith(s_gzipSuffix))
            RemoveSuffix(name, s_gzipSuffix);
        RemoveDummyExtension(name);
    }

    // Nothing at all there, the common case of a copy into a new backup
    // folder: the target is written in place without another look.
    struct stat st;
    if (lstat(name.fn_str(), &st) != 0)
    {
        if (errno == ENOENT)
            m_absentTarget = name;
        return true;
    }
    if (S_ISLNK(st.st_mode) ? !wxFileExists(name) : !S_ISREG(st.st_mode))
        return true;

    // Times before 1970 compare as any other; a time that cannot be read
    // counts as the oldest.
    int64_t readTime = INT64_MIN;
    int64_t existingTime = INT64_MIN;
    FileServices::ReadModificationTime(source, readTime);
    FileServices::ReadModificationTime(name, existingTime);
    const bool refuse = m_overwriteMode == OVERWRITE_NONE ||
                        (m_overwriteMode == OVERWRITE_NEWER && existingTime >= readTime);
    if (!refuse)
        return true;

    m_message.Printf(_("Could not overwrite some files ! Last file was\n%s date:%s."), name,
                     FileDate(name, "%x %X"));
    AddReportLine(source, name, _("Could not override !"), false);
    return false;
}

bool BackupCopy::PrepareTargetDir(const wxString& target, bool& stop)
{
    // The files of one directory follow each other: their directory is made
    // (or found) once, and a directory that cannot be made is tried once.
    stop = false;
    const wxString targetDir = DirectoryOf(target);
    if (targetDir == m_lastTargetDir)
        return true;
    if (targetDir == m_failedTargetDir)
    {
        // A directory that a full medium could not take still ends the
        // walk when its file comes again (the copy pool hands it back).
        m_message = m_failedDirMessage;
        stop = m_failedDirStops;
        return false;
    }
    // A directory is made or entered only on the backup's own medium: one
    // that went away leaves the empty mount point, on another disk.
    bool existed = false;
    if (!OnTheMedium(targetDir, existed))
    {
        stop = true;
        return false;
    }
    std::vector<wxString> levels;
    wxString standing;
    std::vector<wxString> made;
    if (!existed)
        made = StoredLevelsToMake(targetDir);
    if (StandsUnderOtherName(targetDir, existed, levels, standing))
    {
        // Its files fail as those of a directory the medium cannot hold.
        m_message = wxString::Format(_("Could not create dir '%s' !"), standing);
        m_failedTargetDir = targetDir;
        m_failedDirMessage = m_message;
        m_failedDirStops = false;
        return false;
    }
    // The directories of the folder are their owner's alone until they take
    // the look of their source directories, at the end of the backup.
    const bool madePrivate = !made.empty() && AnythingAt(DirectoryOf(made.back()));
    if (!existed && !CreateDirTree(targetDir, madePrivate ? 0700 : 0777))
    {
        const int error = errno;
        const WriteError kind = ClassifyWriteError(error);
        stop = kind == WriteError::FULL || kind == WriteError::MEDIUM;
        m_failedTargetDir = targetDir;
        m_failedDirMessage = m_message;
        m_failedDirStops = stop;
        NoteMadeDirs(levels);
        NoteStoredDirs(made);
        errno = error;
        return false;
    }
    NoteMadeDirs(levels);
    NoteStoredDirs(made);
    m_failedTargetDir.clear();
    m_lastTargetDir = targetDir;
    m_lastTargetDirNew = !existed;
    return true;
}

std::vector<wxString> BackupCopy::StoredLevelsToMake(const wxString& targetDir) const
{
    std::vector<wxString> levels;
    if (m_job != JOB_BACKUP || m_folder.empty())
        return levels;
    const size_t below = m_folder.length();
    for (wxString level = targetDir;
         level.StartsWith(m_folder) && (level.length() == below || IsPathSeparator(level[below])) &&
         !AnythingAt(level);
         level = DirectoryOf(level))
        levels.push_back(level);
    return levels;
}

void BackupCopy::NoteStoredDirs(const std::vector<wxString>& levels)
{
    for (const wxString& level : levels)
    {
        struct stat made;
        if (lstat(level.fn_str(), &made) == 0 && S_ISDIR(made.st_mode))
            NoteMadeDir(level, made, AppendPath(m_sourceDir, level.Mid(m_folder.length())), true, true);
    }
}

bool BackupCopy::StandsUnderOtherName(const wxString& targetDir, bool existed, std::vector<wxString>& levels,
                                      wxString& standing)
{
    levels.clear();
    if (m_caseFolding == CaseFolding::KEEPS || m_folder.empty())
        return false;
    // The levels below the folder that this job has not made, the deepest
    // first.
    const size_t below = m_folder.length();
    for (wxString level = targetDir; level.length() > below && IsPathSeparator(level[below]) &&
                                     level.StartsWith(m_folder) && m_madeDirs.count(level) == 0;
         level = DirectoryOf(level))
        levels.push_back(level);
    if (levels.empty())
        return false;
    // The highest of them stands there only when a directory of this job
    // takes its name under another spelling: it is found where the target
    // is, or where the levels above the target would be made.
    const wxString& top = levels.back();
    if (existed || (top != targetDir && AnythingAt(top)))
    {
        standing = top;
        levels.clear();
        return true;
    }
    return false;
}

void BackupCopy::NoteMadeDirs(const std::vector<wxString>& levels)
{
    if (m_caseFolding == CaseFolding::UNKNOWN)
    {
        // The folder's name has capitals; spelt in small letters it is found
        // only on a medium that folds case (a user-space driver may show it
        // under an inode number of its own).
        if (m_folder.empty() || !AnythingAt(m_folder))
            return;
        const wxString lower = AppendPath(DirectoryOf(m_folder), NameOf(m_folder).Lower());
        m_caseFolding = AnythingAt(lower) ? CaseFolding::FOLDS : CaseFolding::KEEPS;
    }
    if (m_caseFolding != CaseFolding::FOLDS)
        return;
    // The levels were all missing: those that stand now were made here,
    // from the top down to the first one that could not be made.
    for (auto it = levels.rbegin(); it != levels.rend(); ++it)
    {
        if (!AnythingAt(*it))
            break;
        m_madeDirs.insert(*it);
    }
}

void BackupCopy::ReportFailedCopy(const wxString& source, const wxString& targetName, const wxString& status)
{
    m_message.Printf(_("Could not copy some files ! Last file was\n%s date:%s."), source, FileDate(source, "%x"));
    AddReportLine(source, targetName, status.empty() ? _("Could not copy file !") : status, false);
}

bool BackupCopy::CopyOneFile(const wxString& source, const wxString& target, bool* stored)
{
    if (m_job == JOB_RESTORE)
        return RestoreOneFile(source, target, stored);
    if (m_job == JOB_FIND_FILE)
    {
        // Each single-file restore looks at the tree as it is then, and
        // keeps no directory open after it (its medium may leave).
        if (stored != nullptr)
            *stored = false;
        if (RefuseFirstPart(source, target))
            return true;
        m_lastTargetDir.clear();
        m_storedBitsKept = FileServices::KeepsPermissionBits(DirectoryOf(source));
        const bool go = RestoreOneFile(source, target, stored);
        m_targetDir.reset();
        m_lastTargetDir.clear();
        return go;
    }
    if (stored != nullptr)
        *stored = true;
    wxString targetName = target;
    const bool backup = m_job == JOB_BACKUP;
    if (backup && m_mediumLost)
    {
        // Nothing is written once the medium is lost; the file is named.
        if (stored != nullptr)
            *stored = false;
        ReportUnstored(source, targetName);
        return true;
    }

    bool stop = false;
    if (!PrepareTargetDir(targetName, stop))
    {
        if (stored != nullptr)
            *stored = false;
        if (stop && m_mediumLost)
        {
            ReportUnstored(source, targetName);
            return true;
        }
        if (stop)
            return false;
        // The directory alone cannot be made (a name the medium cannot
        // hold): its files fail, the walk goes on.
        const wxString message = m_message;
        AddReportLine(source, targetName, _("Could not copy file !"), false);
        m_message = message;
        return true;
    }
    m_absentTarget.clear();
    m_copiedSource.clear();
    m_copiedMtime = -1;
    if (backup && m_lastTargetDirNew)
    {
        // Nothing stands in a directory this backup has just made but what
        // it stored there, and no two files are stored under one name.
        m_absentTarget = targetName;
        AddDummyExtension(m_absentTarget);
        if (m_useZlib)
            m_absentTarget += s_gzipSuffix;
    }
    else if (!CheckOverwrite(source, targetName))
        return true;
    else if (backup && m_absentTarget.empty())
    {
        // Something stands at the name in this job's own new folder: a file
        // it stored under another name that the medium takes for the same
        // (it folds case). That file stays as it is, and its size is not
        // this file's.
        if (stored != nullptr)
            *stored = false;
        ReportFailedCopy(source, wxString());
        return true;
    }

    bool continuing = false;
    bool mediumFull = false;
    bool timesKnown = false; // the copy gave the target the source's times
    bool ok = false;
    bool stopped = false;
    // The copy made nothing at its name: whatever stands there is another
    // file's (a name the medium folds together with this one).
    bool madeNothing = false;
    int writeError = 0;
    if (backup)
    {
        continuing = ContinuesSplit(source);
        AddDummyExtension(targetName);
        ok = SplitCopy(source, targetName, mediumFull);
    }

    if (!mediumFull && !continuing)
    {
        const bool compress = backup && m_useZlib;
        if (compress)
            targetName += s_gzipSuffix;

        const bool absent = targetName == m_absentTarget;
        const wxString written = BeginTargetWrite(targetName, absent);
        ok = false;
        // A file made for this copy is removed when it fails; one that
        // stood there before (another name on a medium that folds case)
        // is never touched.
        bool made = written != targetName;
        if (!written.empty())
        {
            std::string source8, written8;
            if (ToEightBit(source, source8) && ToEightBit(written, written8))
            {
                const FileCopier::Result copied =
                    m_copier->Copy(source8, MayFollowLink(source), written8, absent && written == targetName,
                                   compress, [this] { return CopyStopped(); });
                ok = copied.m_ok;
                stopped = copied.m_stopped;
                writeError = copied.m_error;
                made = made || copied.m_created;
                timesKnown = ok && copied.m_mtime >= 0;
                if (ok && compress)
                    NotePacked(copied.m_read, copied.m_written);
                if (ok)
                {
                    m_copiedSource = source;
                    m_copiedBytes = copied.m_written;
                    m_copiedOriginal = copied.m_read;
                    m_copiedMtime = copied.m_mtime;
                }
            }
            if (made)
                ok = EndTargetWrite(written, targetName, ok);
        }
        madeNothing = !made;
    }

    if ((!ok || mediumFull) && (stopped || CopyStopped()))
    {
        // A cancelled copy is removed like a failed one, without a word:
        // the job ends here anyway.
        m_copiedSource.clear();
        m_copiedMtime = -1;
        m_space.m_dir.clear();
        if (stored != nullptr)
            *stored = false;
        return true;
    }
    if (!ok || mediumFull)
    {
        // What the medium says decides whether the walk goes on: only a
        // full medium ends it, for the next one. A part that could not be
        // written because the medium went away is no full medium.
        WriteError kind = WriteError::FILE;
        if (backup && mediumFull)
            kind = MediumHolds() ? WriteError::FULL : WriteError::MEDIUM;
        else if (backup)
            kind = ClassifyWriteError(writeError);
        if (kind == WriteError::FULL && !mediumFull && !continuing)
        {
            // The medium held less than the file took (its compressed form
            // larger than the file, or the file system's own records):
            // measured again with what the copy takes, the medium is filled
            // with the file's first part.
            if (m_useZlib)
                RemoveSuffix(targetName, s_gzipSuffix);
            m_space.m_dir.clear();
            // The file may have grown since the walk found its size.
            m_walkedSize = -1;
            m_measurePacked = true;
            SplitCopy(source, targetName, mediumFull);
            m_measurePacked = false;
        }
        bool go = true;
        // The row shows the size of what this copy left at its name: a
        // part that fills the medium, or nothing.
        if (backup)
            go = ReportWriteError(source, madeNothing && !mediumFull ? wxString() : targetName, kind);
        else
            ReportFailedCopy(source, targetName);
        m_copiedSource.clear();
        m_copiedMtime = -1;
        // The volume may hold less than it was thought to.
        m_space.m_dir.clear();
        if (stored != nullptr)
            *stored = false;
        return go;
    }

    FileServices::ClearArchiveAttribute(source);
    // A copy made here already carries the source's times.
    if (!timesKnown)
        CopyFileTimes(source, targetName);
    AddReportLine(source, targetName, backup ? _("Saved") : _("Restored"), true);
    m_copiedSource.clear();
    return true;
}

void BackupCopy::ReportObstacle(const wxString& source, const wxString& target)
{
    m_message = wxString::Format(_("Could not create dir '%s' !"), m_obstacle);
    AddReportLine(source, target, _("Could not copy file !"), false);
}

bool BackupCopy::RestoreOneFile(const wxString& source, const wxString& target, bool* stored)
{
    if (stored != nullptr)
        *stored = false;
    switch (PrepareRestoreDir(DirectoryOf(target), m_job == JOB_RESTORE ? DirectoryOf(source) : wxString()))
    {
    case TargetDirResult::OK:
        break;
    case TargetDirResult::OBSTACLE:
        if (m_obstacleFolded)
            ++s_caseClashes;
        ReportObstacle(source, target);
        return true;
    case TargetDirResult::FAILED:
        return false;
    }
    m_absentTarget.clear();
    m_copiedSource.clear();
    m_copiedMtime = -1;

    // The file is written under the name it ends up with, without ".GZIP"
    // and its dummy suffix, so a file that only carries the suffixed name is
    // never touched.
    wxString targetName = target;
    const bool decompress = targetName.EndsWith(s_gzipSuffix);
    if (decompress)
        RemoveSuffix(targetName, s_gzipSuffix);
    wxString finalName = targetName;
    RemoveDummyExtension(finalName);
    // On a target that folds case, the second of two names that differ
    // only in case would replace the first file.
    if (TakenUnderOtherSpelling(finalName))
    {
        ++s_caseClashes;
        ReportFailedCopy(source, finalName);
        return true;
    }
    // In a directory this restore has just made nothing stands but what it
    // wrote there, and it writes no name twice.
    if (m_lastTargetDirNew)
        m_absentTarget = finalName;
    else if (!CheckOverwrite(source, target))
    {
        if (stored != nullptr)
            *stored = true;
        return true;
    }

    const bool replace = finalName != m_absentTarget;
    std::string source8, name8;
    FileCopier::Result copied;
    const bool named = ToEightBit(source, source8) && ToEightBit(NameOf(finalName), name8);
    // The bits are chosen before the file that is replaced moves aside.
    const int mode = named ? RestoredMode(name8, replace) : FileCopier::kNewFileMode;
    // On a medium above 1 the copy may be the end of a split file whose
    // beginning never comes: it is held under a name of its own, and what
    // stands at its target stays untouched until it is known whole.
    const bool hold = HoldsCopies();
    const std::string written8 = hold ? FreshTempName() : name8;
    if (named)
        copied = m_copier->Place(source8, MayFollowLink(source), m_targetDir->m_fd, written8, decompress, mode,
                                 replace && !hold, [this] { return CopyStopped(); });
    if (!copied.m_ok)
    {
        // A cancelled copy is removed like a failed one, without a word: the
        // job ends here anyway.
        if (!copied.m_stopped && !CopyStopped())
            ReportFailedCopy(source, targetName);
        return true;
    }
    if (stored != nullptr)
        *stored = true;
    FileServices::ClearArchiveAttribute(source);
    if (copied.m_mtime < 0)
        CopyFileTimes(source, AppendPath(DirectoryOf(finalName), FromEightBit(written8)));
    const int64_t listedTime = m_listedTimeToGive;
    m_listedTimeToGive = kNoListedTime;
    if (listedTime != kNoListedTime)
    {
        // The list kept the time that the backup medium could not.
        const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(listedTime), 0}};
        if (utimensat(m_targetDir->m_fd, written8.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0)
            copied.m_mtime = listedTime;
    }
    if (hold)
        HoldCopy(finalName, written8, source, copied.m_read, replace);
    m_copiedSource = source;
    m_copiedBytes = copied.m_read;
    m_copiedOriginal = copied.m_read;
    m_copiedMtime = copied.m_mtime;
    AddReportLine(source, finalName,
                  listedTime != kNoListedTime ? _("Restored with the listed time: the backup medium did not keep it")
                                              : _("Restored"),
                  true);
    m_copiedSource.clear();
    return true;
}

int BackupCopy::RestoredMode(const std::string& name, bool replace) const
{
    if (m_storedBitsKept)
        return FileCopier::kSourceMode;
    struct stat st;
    if (replace && fstatat(m_targetDir->m_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        return static_cast<int>(st.st_mode & 07777);
    return FileCopier::kNewFileMode;
}

bool BackupCopy::RestoreInPool(const wxString& source, const wxString& target, std::function<void(bool restored)> finish)
{
    CopyPool* pool = m_pool;
    if (pool == nullptr || m_job != JOB_RESTORE || pool->Stopped())
        return false;
    // The directory is entered here, in walk order, so its count and a
    // failure to make it come where they would without the pool.
    if (PrepareRestoreDir(DirectoryOf(target), DirectoryOf(source)) != TargetDirResult::OK)
        return false;

    wxString finalName = target;
    const bool decompress = finalName.EndsWith(s_gzipSuffix);
    if (decompress)
        RemoveSuffix(finalName, s_gzipSuffix);
    RemoveDummyExtension(finalName);
    // The second spelling of a name is reported on the other way.
    if (TakenUnderOtherSpelling(finalName))
        return false;

    auto task = std::make_unique<CopyPool::Task>();
    if (!ToEightBit(source, task->m_source) || !ToEightBit(finalName, task->m_target) ||
        !ToEightBit(NameOf(finalName), task->m_name))
        return false;
    // Only a file with nothing at its place goes to the pool: the overwrite
    // rule and a refusal's line stay in walk order on the other way.
    if (!m_lastTargetDirNew)
    {
        struct stat st;
        if (fstatat(m_targetDir->m_fd, task->m_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
            return false;
    }
    task->m_followLink = MayFollowLink(source);
    task->m_dir = m_targetDir;
    task->m_decompress = decompress;
    task->m_mode = RestoredMode(task->m_name, false);
    if (!HoldsCopies())
    {
        pool->Add(std::move(task), [this, finish](const CopyPool::Task& done) { FinishPooledCopy(done, finish); });
        return true;
    }
    // Held like a copy on the job's own thread (RestoreOneFile).
    task->m_name = FreshTempName();
    pool->Add(std::move(task), [this, finish](const CopyPool::Task& done) {
        FinishPooledCopy(done, [this, &done, &finish](bool restored) {
            if (restored)
                HoldCopy(FromEightBit(done.m_target), done.m_name, FromEightBit(done.m_source), done.m_result.m_read,
                         false);
            finish(restored);
        });
    });
    return true;
}

bool BackupCopy::StoreInPool(const wxString& source, const wxString& target, int64_t size, bool link,
                             std::function<void(bool stored)> finish)
{
    CopyPool* pool = m_pool;
    if (pool == nullptr || m_job != JOB_BACKUP || s_splitOffset != 0 || size < 0 || pool->Stopped() ||
        m_mediumLost || m_walkEnds)
        return false;
    // The directory is made here, in walk order, so its count and a failure
    // to make it come where they would without the pool. A directory that
    // cannot be made, also one that ends the walk (a full medium), leaves
    // the file to the job's own thread, which finds it so again.
    bool stop = false;
    if (!PrepareTargetDir(target, stop))
        return false;

    wxString targetName = target;
    AddDummyExtension(targetName);
    if (m_useZlib)
        targetName += s_gzipSuffix;
    // In a directory that this job has just made, nothing stands but what it
    // stored there, and no two files are stored under one name.
    if (!m_lastTargetDirNew)
    {
        struct stat st;
        if (lstat(targetName.fn_str(), &st) == 0 || errno != ENOENT)
            return false;
    }

    // Only a file that fits, with what is still being written: a file that
    // may not fit waits for every copy before it and is then measured the
    // usual way. A compressed copy is reckoned by what the compressed copies
    // so far took, so the pool takes files until the medium is really full;
    // one that finds it full after all takes the way of the job's own
    // thread when it is finished (FinishPooledCopy).
    const int64_t grown = m_useZlib ? PackedEstimate(size) : size;
    int64_t needed = RoomFor(grown);
    const wxString dir = m_lastTargetDir;
    if (!(dir == m_space.m_dir && m_space.m_uses < kEstimatedUses && m_space.m_free - needed >= kSpareRoom))
    {
        m_space.m_dir.clear();
        int64_t space = 0;
        if (!MeasureSpace(dir, space))
            return false;
        needed = RoomFor(grown);
        int64_t free = space - pool->RoomInFlight();
        if (free - needed < kPoolSpare && !pool->Idle())
        {
            // The room of the copies under way is reckoned, not known: once
            // they are done the medium is measured again, with what they
            // really took.
            pool->Drain();
            if (m_walkEnds || pool->Stopped() || m_mediumLost || m_lastTargetDir != dir || !MeasureSpace(dir, space))
                return false;
            needed = RoomFor(m_useZlib ? PackedEstimate(size) : size);
            free = space;
        }
        if (free - needed < kPoolSpare)
            return false;
        if (free - needed >= kSpareRoom)
        {
            m_space.m_dir = dir;
            m_space.m_free = free;
            m_space.m_uses = 0;
        }
    }
    if (!m_space.m_dir.empty())
    {
        ++m_space.m_uses;
        m_space.m_free -= needed;
    }

    auto task = std::make_unique<CopyPool::Task>();
    if (!ToEightBit(source, task->m_source) || !ToEightBit(targetName, task->m_target))
        return false;
    task->m_followLink = link;
    task->m_compress = m_useZlib;
    task->m_room = needed;
    // The paths come back from the task's own bytes, which convert both
    // ways: no text of the file waits on the heap while the copy is under
    // way, so the lines and entries that stay are not scattered among them.
    pool->Add(std::move(task), [this, finish](const CopyPool::Task& done) { FinishPooledCopy(done, finish); });
    return true;
}

void BackupCopy::TakeBack(CopyTask& later)
{
    FileCopier::Result& result = later.m_result;
    if (result.m_stopped)
        return;
    if (result.m_ok)
        unlink(later.m_target.c_str());
    result = FileCopier::Result();
    result.m_error = ENOSPC;
}

void BackupCopy::NotePacked(int64_t read, int64_t written)
{
    m_packedRead += read;
    m_packedWritten += written;
}

int64_t BackupCopy::PackedEstimate(int64_t size) const
{
    // The start counts as a megabyte compressed to half, so the first few
    // small files do not decide alone.
    constexpr double kPrior = 1 << 20;
    const double ratio = (static_cast<double>(m_packedWritten) + kPrior / 2) / (static_cast<double>(m_packedRead) + kPrior);
    const int64_t most = size + size / 1000 + 64;
    const int64_t reckoned = static_cast<int64_t>(static_cast<double>(size) * ratio * 1.1) + 64;
    return std::min(reckoned, most);
}

void BackupCopy::FinishPooledCopy(const CopyTask& done, const std::function<void(bool stored)>& finish)
{
    const wxString source = FromEightBit(done.m_source);
    const wxString targetName = FromEightBit(done.m_target);
    const FileCopier::Result& result = done.m_result;
    const bool backup = m_job == JOB_BACKUP;
    if (!result.m_ok)
    {
        if (result.m_stopped || m_pool->Stopped())
        {
            finish(false);
            return;
        }
        m_space.m_dir.clear();
        const WriteError kind = backup ? ClassifyWriteError(result.m_error) : WriteError::FILE;
        // A copy that made nothing at its name shows no size of the file
        // that stands there (another name the medium folds together).
        if (kind != WriteError::FULL)
            ReportWriteError(source, result.m_created ? targetName : wxString(), kind);
        else if (!m_walkEnds)
        {
            // The medium filled up before the estimate said: the file takes
            // the way of a copy on the job's own thread, which measures the
            // medium, fills it with the file's first part and ends the walk.
            // The copies handed over after it may have taken room that the
            // walk on one thread would have given this file: what they
            // stored is taken back, and each of them is then stored as that
            // walk would store it after this one (or goes on the next
            // medium).
            m_pool->Settle(TakeBack);
            wxString target = targetName;
            if (m_useZlib)
                RemoveSuffix(target, s_gzipSuffix);
            RemoveDummyExtension(target);
            m_walkedSource = source;
            m_walkedLink = done.m_followLink;
            bool stored = false;
            const bool go = CopyOneFile(source, target, &stored);
            m_walkedSource.clear();
            m_walkedLink = false;
            if (!go)
            {
                m_walkEnds = true;
                return;
            }
            finish(stored);
            return;
        }
        // Not stored; one that was under way when the medium filled up
        // goes on the next medium with the rest of the walk, without a line,
        // and without an entry: the walk on one thread never came to it.
        if (kind != WriteError::FULL)
            finish(false);
        return;
    }
    FileServices::ClearArchiveAttribute(source);
    if (backup && done.m_compress)
        NotePacked(result.m_read, result.m_written);
    m_copiedSource = source;
    // A backup's line shows what it stored, a restore's the stored copy.
    m_copiedBytes = backup ? result.m_written : result.m_read;
    m_copiedOriginal = result.m_read;
    m_copiedMtime = result.m_mtime;
    // A restore's copy lies under its task's name.
    if (result.m_mtime < 0)
        CopyFileTimes(source, done.m_dir ? AppendPath(DirectoryOf(targetName), FromEightBit(done.m_name)) : targetName);
    AddReportLine(source, targetName, backup ? _("Saved") : _("Restored"), true);
    m_copiedSource.clear();
    finish(true);
}
