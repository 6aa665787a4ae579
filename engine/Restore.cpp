// The restore job: every file of the newest list is copied back into the
// restore target from the newest backup folder that holds it, and the parts
// of files that a backup split across media are joined in front of the later
// parts that this restore wrote from the later media.
#include "BackupCopy.h"
#include "CopyPool.h"
#include "FileCopier.h"
#include "DirWalk.h"
#include "LineArray.h"
#include "PathUtils.h"
#include "RestoreMatch.h"

#include "FileServices.h"
#include "TextCodec.h"

#include <wx/datetime.h>
#include <wx/filefn.h>
#include <wx/intl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>

BackupCopy::RestoredTargets BackupCopy::s_restoredTargets;

namespace
{
// The list entries of the running restore whose failure it has already
// reported (a part found without the later parts); one restore runs per
// thread.
thread_local std::unordered_set<std::wstring> t_reportedFailures;

// Two paths share a hash with a chance of about 2^-64; a false match would
// also need the part's exact time to let a join through.
uint64_t HashPath(const wxString& path)
{
    // FNV-1a over the characters, then a final mix so that nearby names
    // spread over the table.
    uint64_t h = 14695981039346656037ULL;
    for (wxString::const_iterator it = path.begin(); it != path.end(); ++it)
    {
        h ^= static_cast<uint64_t>((*it).GetValue());
        h *= 1099511628211ULL;
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h == 0 ? 1 : h;
}

// Any second, before 1970 too (the toolkit's time_t conversions take -1 for
// no time).
wxString LocalDateTime(int64_t seconds)
{
    return wxDateTime(wxLongLong(seconds) * 1000).Format("%x %X");
}

// The end of a restore on medium 1 that left files of the list behind. The
// message says how many; each of them that no chosen folder held (its copy
// failed at backup time, or its folder was not chosen) gets a report line
// that marks it as a failure, not counted. A file whose failure the restore
// has already reported keeps that one line. withdrawn: the held files
// removed (split files whose beginning did not come, copies that may be
// such files, and files that could not take their names), which have their
// lines already and are counted too. A cancelled restore did not look for the files left, which are
// counted without lines.
void ReportNotRestored(BackupCopy& job, size_t withdrawn, bool cancelled)
{
    const size_t count = job.m_fileList.GetCount();
    const wxString status = _("Not found in the backups !");
    if (!cancelled)
    {
        wxCriticalSectionLocker lock(job.m_reportLock);
        for (size_t i = 0; i < count; ++i)
        {
            const wxString& name = job.m_fileList[i].m_name;
            if (t_reportedFailures.count(name.ToStdWstring()) == 0)
                AppendLine(job.m_report, AppendPath(job.m_sourceDir, name) + "\t0 kB\t" + status);
        }
    }
    const wxString message =
        wxString::Format(_("Files of the list that were not restored: %lu !"),
                         static_cast<unsigned long>(count + withdrawn));
    if (job.m_message.empty())
        job.m_message = message;
    else
        job.m_message += "\n" + message;
}

// Whether the directory dir, or one below it, holds a file other than file.
bool HoldsOtherFile(const wxString& dir, const wxString& file)
{
    wxArrayString files;
    wxArrayString dirs;
    if (!ListDirectory(dir, files, dirs))
        return false;
    for (const wxString& name : files)
    {
        if (AppendPath(dir, name) != file)
            return true;
    }
    for (const wxString& name : dirs)
    {
        if (HoldsOtherFile(AppendPath(dir, name), file))
            return true;
    }
    return false;
}

// How many threads copy the files of a restore: the copies mostly wait for
// the file system, whose creates in one directory take turns, so a few
// threads are enough.
int RestoreThreads(const BackupCopy& job)
{
    if (job.m_copyThreads > 0)
        return job.m_copyThreads;
    return static_cast<int>(std::min(4u, std::max(1u, std::thread::hardware_concurrency())));
}

// Gives the file open as fd the permission bits mode, the owner and group
// of owner (where FileServices::GiveOwner may), and the access and
// modification times of st; its modification time afterwards, whole
// seconds, -1 when unknown.
int64_t FinishJoined(int fd, mode_t mode, const struct stat& st, const struct stat& owner)
{
    fchmod(fd, mode);
    FileServices::GiveOwner(fd, owner, mode);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(fd, times);
    struct stat now;
    return fstat(fd, &now) == 0 ? static_cast<int64_t>(now.st_mtim.tv_sec) : -1;
}
}

void (*BackupCopy::s_beforeJoinWrite)(const wxString& plain) = nullptr;

void BackupCopy::RestoredTargets::Clear()
{
    std::vector<uint64_t>().swap(m_keys);
    std::vector<int64_t>().swap(m_times);
    m_count = 0;
}

void BackupCopy::RestoredTargets::Remember(const wxString& path, int64_t mtime)
{
    // Open addressing with linear probing, at most half full.
    if ((m_count + 1) * 2 > m_keys.size())
    {
        std::vector<uint64_t> keys;
        std::vector<int64_t> times;
        keys.swap(m_keys);
        times.swap(m_times);
        const size_t capacity = keys.empty() ? 1024 : keys.size() * 2;
        m_keys.assign(capacity, 0);
        m_times.assign(capacity, 0);
        m_count = 0;
        for (size_t i = 0; i < keys.size(); ++i)
        {
            if (keys[i] != 0)
                Insert(keys[i], times[i]);
        }
    }
    Insert(HashPath(path), mtime);
}

void BackupCopy::RestoredTargets::Insert(uint64_t key, int64_t mtime)
{
    const size_t mask = m_keys.size() - 1;
    for (size_t slot = static_cast<size_t>(key) & mask;; slot = (slot + 1) & mask)
    {
        if (m_keys[slot] == key)
        {
            m_times[slot] = mtime;
            return;
        }
        if (m_keys[slot] == 0)
        {
            m_keys[slot] = key;
            m_times[slot] = mtime;
            ++m_count;
            return;
        }
    }
}

int64_t BackupCopy::RestoredTargets::TimeOf(const wxString& path) const
{
    if (m_keys.empty())
        return kNotWritten;
    const uint64_t key = HashPath(path);
    const size_t mask = m_keys.size() - 1;
    for (size_t slot = static_cast<size_t>(key) & mask;; slot = (slot + 1) & mask)
    {
        if (m_keys[slot] == key)
            return m_times[slot];
        if (m_keys[slot] == 0)
            return kNotWritten;
    }
}

bool BackupCopy::DoRestore()
{
    // Reached without both directories all the same, or without the list of
    // what to restore: nothing is done (an empty target would put the files
    // below "/").
    if (!JobDirsGiven(*this) || m_listNotLoaded)
    {
        m_success = false;
        return false;
    }
    t_reportedFailures.clear();
    m_storedBitsKept = FileServices::KeepsPermissionBits(m_backupDir);
    // The target is made, when it is missing, where its nearest existing
    // parent lies.
    wxString existing = m_sourceDir;
    while (!existing.empty() && !wxDirExists(existing) && DirectoryOf(existing) != existing)
        existing = DirectoryOf(existing);
    m_targetFolds = FileServices::FoldsCase(existing);
    s_restoreMatch.BeginMedium(m_backups, m_listFolder, m_stats.m_mediaNumber);
    // The walk hands the copies to a pool of threads; their lines and the
    // targets they wrote come in walk order, and everything is finished
    // before a join and before the end of the walk.
    std::unique_ptr<CopyPool> pool;
    const int threads = RestoreThreads(*this);
    if (threads > 1)
        pool = std::make_unique<CopyPool>(threads, static_cast<size_t>(threads) * CopyPool::kRestoreInFlight,
                                          [this] { return Cancelled(*this); });
    m_pool = pool.get();
    for (size_t i = 0; i < m_backups.size() && m_success; ++i)
        m_success = m_success && RestoreDir(m_backups[i], wxEmptyString);
    if (pool)
        pool->Drain();
    m_pool = nullptr;
    pool.reset();
    m_targetDir.reset();
    m_lastTargetDir.clear();
    // A cancelled walk is no failure in itself; what is left in the list
    // still decides.
    const bool cancelled = Cancelled(*this);
    const bool walked = m_success && !cancelled;
    m_success = m_success || cancelled;
    ConfirmHeld(walked);
    // Only medium 1 can complete a restore: earlier media may hold the
    // beginnings of files split across media. A walk that ended early names
    // what it left as well, and a split file whose beginning medium 1 did
    // not hold is not restored either. A cancel ends the restore on any
    // medium, before the job's thread ends, and leaves nothing held; on
    // medium 1 it says so only when it took files back.
    size_t withdrawn = 0;
    const bool ends = cancelled || m_stats.m_mediaNumber == 1;
    if (ends)
    {
        withdrawn = WithdrawHeld();
        // Every file is in place: the directories made take their look.
        FinishMadeDirs();
    }
    if (ends && (!m_fileList.IsEmpty() || withdrawn > 0) &&
        (!cancelled || withdrawn > 0 || m_stats.m_mediaNumber > 1))
        ReportNotRestored(*this, withdrawn, cancelled);
    m_success = m_success && m_fileList.IsEmpty() && withdrawn == 0 && s_caseClashes == 0 &&
                m_stats.m_mediaNumber == 1 && !s_targetDirFailed;
    t_reportedFailures.clear();
    return m_success;
}

void BackupCopy::NoteRestored(const wxString& lookup)
{
    const wxString written = AppendPath(m_sourceDir, lookup);
    // A copy dated before 1970 has a negative time.
    s_restoredTargets.Remember(written,
                               m_copiedMtime != -1 ? m_copiedMtime : FileServices::ModificationTime(written));
}

void BackupCopy::EndRestoreHere()
{
    m_message.clear();
    const size_t withdrawn = WithdrawHeld();
    FinishMadeDirs();
    if (!m_fileList.IsEmpty() || withdrawn > 0)
        ReportNotRestored(*this, withdrawn, false);
}

bool BackupCopy::RestoreDir(const wxString& backupFolder, const wxString& relDir)
{
    bool ok = true;
    const wxString dirPath = AppendPath(backupFolder, relDir);
    // A directory that cannot be read yields nothing.
    wxArrayString files;
    wxArrayString subDirs;
    if (!ListDirectory(dirPath, files, subDirs))
        return ok;

    for (size_t f = 0; f < files.size() && ok; ++f)
    {
        const wxString rel = AppendPath(relDir, files[f]);
        const wxString stored = AppendPath(backupFolder, rel);
        const wxString target = AppendPath(m_sourceDir, rel);

        wxString lookup = rel;
        if (lookup.EndsWith(s_gzipSuffix))
            lookup.Truncate(lookup.length() - s_gzipSuffix.length());
        RemoveDummyExtension(lookup);

        const int index = ListedEntryOf(backupFolder, stored, lookup);
        if (index >= 0)
        {
            // The newest copy of the listed version decides, whatever the
            // copy gives: an older folder's copy is never taken instead.
            m_fileList.RemoveAt(static_cast<size_t>(index));
            // A copy that takes its listed time is written on this thread.
            if (m_pool != nullptr)
            {
                const bool handed = m_listedTimeToGive == kNoListedTime &&
                                    RestoreInPool(stored, target, [this, lookup](bool restored) {
                                        if (restored)
                                            NoteRestored(lookup);
                                    });
                if (handed)
                    continue;
                m_pool->Drain();
            }
            int32_t countBefore;
            {
                wxCriticalSectionLocker lock(m_reportLock);
                countBefore = m_stats.m_fileCount;
            }
            const bool placed = CopyOneFile(stored, target);
            bool restored;
            {
                wxCriticalSectionLocker lock(m_reportLock);
                restored = m_stats.m_fileCount != countBefore;
            }
            // Only a copy that was written counts (a refusal or a failure is
            // not counted); its earlier parts may be joined onto it later.
            if (restored)
                NoteRestored(lookup);
            // Its directory cannot be made (a file of the user's stands where
            // the tree has a directory): the file fails, as each file below
            // that directory will, and the walk goes on.
            if (!placed)
            {
                AddReportLine(stored, target, _("Could not copy file !"), false);
                s_targetDirFailed = true;
            }
        }
        else if (rel.EndsWith(s_partialSuffix))
        {
            if (m_pool != nullptr)
                m_pool->Drain();
            if (CheckOverwrite(stored, target))
                ok = AppendPartialFile(stored, target);
        }
        // Anything else is older than a copy already met, not the version
        // listed, or its file is no longer listed.
    }

    if (!ok)
        return ok;

    for (size_t i = 0; i < subDirs.size() && ok; ++i)
    {
        if (Cancelled(*this))
            ok = false;
        else
            ok = RestoreDir(backupFolder, AppendPath(relDir, subDirs[i]));
    }
    return ok;
}

bool BackupCopy::AppendPartialFile(const wxString& part, const wxString& target)
{
    wxString out = target;
    if (out.EndsWith(s_partialSuffix))
        out.Truncate(out.length() - s_partialSuffix.length());
    const bool compressed = out.EndsWith(s_gzipSuffix);
    wxString plain = out;
    if (compressed)
        plain.Truncate(plain.length() - s_gzipSuffix.length());
    RemoveDummyExtension(plain);

    // The beginning of another split than the one whose later parts this
    // restore wrote (one that was never continued, or another run's) is
    // passed by like an older copy.
    if (!s_restoreMatch.Continues(plain, part, s_restoredTargets.TimeOf(plain) != RestoredTargets::kNotWritten))
        return true;

    if (!HoldsLaterParts(plain))
    {
        // The later parts were never restored. When the file is still to be
        // restored, that is a failure of this file; when it is no longer
        // listed, the part belongs to a version nobody asked for.
        const wxString root = AppendPath(m_sourceDir, wxEmptyString);
        wxString rel;
        if (plain.StartsWith(root, &rel) && m_fileList.FindByName(rel) >= 0)
        {
            m_message = wxString::Format(_("Could not copy some files ! Last file was\n%s date:%s."), part,
                                         FileServices::FormatModificationTime(part, "%x"));
            AddReportLine(part, plain, _("Could not copy file !"), false);
            t_reportedFailures.insert(rel.ToStdWstring());
        }
        return true;
    }

    // The join writes beside the later parts, never through a link.
    switch (PrepareRestoreDir(DirectoryOf(plain)))
    {
    case TargetDirResult::OK:
        break;
    case TargetDirResult::OBSTACLE:
        ReportObstacle(part, plain);
        return true;
    case TargetDirResult::FAILED:
        AddReportLine(part, plain, _("Could not copy file !"), false);
        return false;
    }

    // The part goes only in front of the later parts of the same split file,
    // which this restore wrote with the split file's time (and which nobody
    // has changed since, where they lie under the file's own name); they are
    // looked at in the opened directory, never through a link.
    const int dir = m_targetDir->m_fd;
    std::string name8;
    struct stat plainSt;
    const bool plainThere = LaterPartsName(plain, name8) &&
                            fstatat(dir, name8.c_str(), &plainSt, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(plainSt.st_mode);
    struct stat partLook;
    const bool partThere = stat(part.fn_str(), &partLook) == 0;
    const int64_t partTime = partThere ? static_cast<int64_t>(partLook.st_mtim.tv_sec) : 0;
    const int64_t writtenTime = s_restoredTargets.TimeOf(plain);
    const int64_t plainTime = plainThere ? static_cast<int64_t>(plainSt.st_mtim.tv_sec) : -1;
    // Each medium and the target keep the split file's time as they can:
    // FAT to 2 s, and only from 1980 to 2107. A held file lies under a name
    // of this restore's own, which a target may have dated anew when the
    // file took it; the user's file under its name must be as written.
    const bool held = HoldsCopyOf(plain);
    if (writtenTime == RestoredTargets::kNotWritten || !partThere || !plainThere ||
        !RestoreMatch::SameSourceTime(writtenTime, partTime) ||
        (!held && !RestoreMatch::SameSourceTime(plainTime, writtenTime)))
    {
        m_message = wxString::Format(_("Could not overwrite some files ! Last file was\n%s date:%s."), plain,
                                     LocalDateTime(plainTime));
        AddReportLine(part, plain, _("Could not override !"), false);
        return true;
    }

    // A medium that was full to the last byte holds an empty part, and the
    // file then begins on the next medium: the target is already whole (with
    // compression, already decompressed, and decompressing it once more
    // would unpack a file that is itself gzip data).
    if (GetFileLength(part) == 0)
    {
        JoinedInFront(plain, part, 0, false);
        s_restoreMatch.NoteJoined(plain, part);
        AddReportLine(part, plain, _("Partial file appended"), false);
        return true;
    }

    if (s_beforeJoinWrite != nullptr)
        s_beforeJoinWrite(plain);

    // The joined data is built beside the target and renamed onto it only
    // when complete, so the later parts stay intact until then. The later
    // parts must still be the file looked at above.
    const FileServices::StopTest stop = [this] { return CopyStopped(); };
    std::string part8;
    struct stat partSt;
    struct stat laterSt;
    const int partFd = ToEightBit(part, part8) ? FileServices::OpenToRead(part8.c_str(), MayFollowLink(part), &partSt)
                                               : -1;
    const int laterFd = FileServices::OpenToReadAt(dir, name8.c_str(), false, &laterSt);
    std::string joined;
    int joinedFd = -1;
    bool joinedOk = partFd >= 0 && laterFd >= 0 && laterSt.st_dev == plainSt.st_dev &&
                    laterSt.st_ino == plainSt.st_ino && laterSt.st_mtim.tv_sec == plainSt.st_mtim.tv_sec;
    const mode_t bits = plainSt.st_mode & 07777;
    int64_t joinedTime = -1;
    const bool unpackedWhole = joinedOk && compressed && FileCopier::StartsWithOwnGzipHeader(partFd);
    if (unpackedWhole)
    {
        // The first part, with the header that the backup writes: the
        // stream is unpacked straight from the part and the later parts, so
        // nothing of it is read back from the target (a driver may not yet
        // give back all that was written), and the packed join takes no
        // room there. Only a whole stream is placed.
        joinedFd = CreateTempAt(dir, 0600, joined);
        FILE* unpacked = joinedFd >= 0 ? fdopen(joinedFd, "wb") : nullptr;
        if (unpacked == nullptr && joinedFd >= 0)
            close(joinedFd);
        FileCopier::Result unpackResult;
        joinedOk = unpacked != nullptr && m_copier->DecompressJoined(partFd, laterFd, unpacked, stop, unpackResult) &&
                   fflush(unpacked) == 0;
        if (joinedOk)
            joinedTime = FinishJoined(fileno(unpacked), bits, partSt, plainSt);
        if (unpacked != nullptr && fclose(unpacked) != 0)
            joinedOk = false;
        joinedFd = -1;
    }
    else if (joinedOk)
    {
        // Each copy appends at the end of what the one before wrote.
        joinedFd = CreateTempAt(dir, 0600, joined);
        FileServices::CopyResult partCopied;
        FileServices::CopyResult laterCopied;
        joinedOk = joinedFd >= 0 &&
                   FileServices::CopyDataTo(partFd, partSt, joinedFd, 0, m_buffer, kBufferSize, partCopied, stop) &&
                   FileServices::CopyDataTo(laterFd, laterSt, joinedFd, 0, m_buffer, kBufferSize, laterCopied, stop);
    }
    if (partFd >= 0)
        close(partFd);
    if (laterFd >= 0)
        close(laterFd);

    bool ok = joinedOk;
    std::string result = joined;
    if (joinedOk && compressed && !unpackedWhole)
    {
        // Slices without the gzip header pass through unchanged, and so do
        // later slices that begin with the gzip magic by chance: they stay
        // packed until the first part is joined.
        std::string unpackedName;
        const int unpackedFd = CreateTempAt(dir, 0600, unpackedName);
        FILE* unpacked = unpackedFd >= 0 ? fdopen(unpackedFd, "wb") : nullptr;
        if (unpacked == nullptr && unpackedFd >= 0)
            close(unpackedFd);
        const int again = lseek(joinedFd, 0, SEEK_SET) == 0 ? fcntl(joinedFd, F_DUPFD_CLOEXEC, 0) : -1;
        FileCopier::Result unpackResult;
        bool unpackedOk = unpacked != nullptr && again >= 0 &&
                          m_copier->Decompress(again, unpacked, stop, unpackResult) && fflush(unpacked) == 0;
        if (again >= 0 && unpacked == nullptr)
            close(again);
        if (unpackedOk)
            joinedTime = FinishJoined(fileno(unpacked), bits, partSt, plainSt);
        if (unpacked != nullptr && fclose(unpacked) != 0)
            unpackedOk = false;
        if (unpackedOk)
        {
            unlinkat(dir, joined.c_str(), 0);
            close(joinedFd);
            joinedFd = -1;
            result = unpackedName;
        }
        else
        {
            // The joined slices survive packed under the plain name.
            if (unpackedFd >= 0)
                unlinkat(dir, unpackedName.c_str(), 0);
            ok = false;
        }
    }
    if (joinedFd >= 0)
    {
        if (joinedOk)
            joinedTime = FinishJoined(joinedFd, bits, partSt, plainSt);
        if (close(joinedFd) != 0)
            joinedOk = ok = false;
    }

    bool placed = false;
    if (joinedOk)
    {
        placed = renameat(dir, result.c_str(), dir, name8.c_str()) == 0;
        if (placed)
        {
            s_restoredTargets.Remember(plain, joinedTime);
            // The folder of the part: the part's path less the target's
            // path below the restore root.
            wxString root = m_sourceDir;
            if (root.EndsWith("/"))
                root.RemoveLast();
            const wxString folder = part.Left(part.length() - (target.length() - root.length()));
            JoinedInFront(plain, part, static_cast<int64_t>(partSt.st_size),
                          m_stats.m_mediaNumber > 1 && !HoldsOtherFile(folder, part));
        }
        else
            ok = false;
    }
    if (!placed && !result.empty())
        unlinkat(dir, result.c_str(), 0);

    if (placed)
    {
        s_restoreMatch.NoteJoined(plain, part);
        AddReportLine(part, plain, _("Partial file appended"), false);
    }
    else
    {
        // Nothing was joined: the target holds the later parts as before.
        m_message = wxString::Format(_("Could not copy some files ! Last file was\n%s date:%s."), part,
                                     FileServices::FormatModificationTime(part, "%x"));
        AddReportLine(part, plain, _("Could not copy file !"), false);
    }
    return ok;
}
