// The restore job: every file of the newest list is copied back into the
// restore target from the newest backup folder that holds it, and the parts
// of files that a backup split across media are joined in front of the later
// parts that this restore wrote from the later media.
#include "BackupCopy.h"
#include "CopyPool.h"
#include "DirWalk.h"
#include "LineArray.h"
#include "PathUtils.h"

#include "FileServices.h"
#include "TextCodec.h"

#include <wx/datetime.h>
#include <wx/filefn.h>
#include <wx/intl.h>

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

wxString LocalDateTime(time_t t)
{
    const wxDateTime when(t);
    return when.Format("%x") + " " + when.Format("%X");
}

wxString LocalDate(time_t t)
{
    return wxDateTime(t).Format("%x");
}

// A temporary file beside target, in its directory; an empty name when none
// can be made. The descriptor is left open in fd when it is asked for.
wxString MakeTempBeside(const wxString& target, int* fd = nullptr)
{
    std::string name;
    if (!ToEightBit(DirectoryOf(target), name))
        return wxString();
    name += "/.qs-XXXXXX";
    const int handle = mkostemp(&name[0], O_CLOEXEC);
    if (handle < 0)
        return wxString();
    if (fd != nullptr)
        *fd = handle;
    else
        close(handle);
    return FromEightBit(name);
}

// The end of a restore on medium 1 that left files of the list behind. The
// message says how many; each of them that no chosen folder held (its copy
// failed at backup time, or its folder was not chosen) gets a report line
// that marks it as a failure, not counted. A file whose failure the restore
// has already reported keeps that one line.
void ReportNotRestored(BackupCopy& job)
{
    const size_t count = job.m_fileList.GetCount();
    const wxString status = _("Not found in the backups !");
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
        wxString::Format(_("Files of the list that were not restored: %lu !"), static_cast<unsigned long>(count));
    if (job.m_message.empty())
        job.m_message = message;
    else
        job.m_message += "\n" + message;
}

// Remembers the target of the list entry lookup as written by this restore,
// with the time its copy gave it (-1: not known).
void RememberRestored(const wxString& sourceDir, const wxString& lookup, int64_t mtime)
{
    const wxString written = AppendPath(sourceDir, lookup);
    BackupCopy::s_restoredTargets.Remember(written, mtime >= 0 ? mtime : FileServices::ModificationTime(written));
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

// Appends the whole content of path to out through buffer; false also when
// stop, asked every few megabytes, says so.
bool AppendContent(FILE* out, const wxString& path, unsigned char* buffer, size_t size,
                   const FileServices::StopTest& stop)
{
    std::string name;
    if (!ToEightBit(path, name))
        return false;
    const int fd = FileServices::OpenToRead(name.c_str(), true);
    FILE* in = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (in == nullptr)
    {
        if (fd >= 0)
            close(fd);
        return false;
    }
    bool ok = true;
    for (int64_t sinceStop = 0;; sinceStop += static_cast<int64_t>(size))
    {
        if (sinceStop >= FileServices::kStopInterval)
        {
            sinceStop = 0;
            if (stop())
            {
                ok = false;
                break;
            }
        }
        const size_t got = fread(buffer, 1, size, in);
        if (got > 0 && fwrite(buffer, 1, got, out) != got)
        {
            ok = false;
            break;
        }
        if (got < size)
        {
            ok = ferror(in) == 0;
            break;
        }
    }
    fclose(in);
    return ok;
}
}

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
        return -1;
    const uint64_t key = HashPath(path);
    const size_t mask = m_keys.size() - 1;
    for (size_t slot = static_cast<size_t>(key) & mask;; slot = (slot + 1) & mask)
    {
        if (m_keys[slot] == key)
            return m_times[slot];
        if (m_keys[slot] == 0)
            return -1;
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
    // The walk hands the copies to a pool of threads; their lines and the
    // targets they wrote come in walk order, and everything is finished
    // before a join and before the end of the walk.
    std::unique_ptr<CopyPool> pool;
    const int threads = RestoreThreads(*this);
    if (threads > 1)
        pool = std::make_unique<CopyPool>(threads, static_cast<size_t>(threads) * 8,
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
    m_success = m_success || cancelled;
    // Only medium 1 can complete a restore: earlier media may hold the
    // beginnings of files split across media. A walk that ended early names
    // what it left as well.
    if (!cancelled && m_stats.m_mediaNumber == 1 && !m_fileList.IsEmpty())
        ReportNotRestored(*this);
    m_success = m_success && m_fileList.IsEmpty() && m_stats.m_mediaNumber == 1;
    t_reportedFailures.clear();
    return m_success;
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

        const int index = m_fileList.FindByName(lookup);
        if (index >= 0)
        {
            // The newest copy decides, whatever the copy gives: an older
            // folder's copy is never taken instead.
            m_fileList.RemoveAt(static_cast<size_t>(index));
            if (m_pool != nullptr)
            {
                const bool handed = RestoreInPool(stored, target, [this, lookup](bool restored) {
                    if (restored)
                        RememberRestored(m_sourceDir, lookup, m_copiedMtime);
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
            ok = CopyOneFile(stored, target);
            bool restored;
            {
                wxCriticalSectionLocker lock(m_reportLock);
                restored = m_stats.m_fileCount != countBefore;
            }
            // Only a copy that was written counts (a refusal or a failure is
            // not counted); its earlier parts may be joined onto it later.
            if (restored)
                RememberRestored(m_sourceDir, lookup, m_copiedMtime);
            // The walk ends here; the file it could not place is named like
            // the ones it leaves.
            if (!ok)
                AddReportLine(stored, target, _("Could not copy file !"), false);
        }
        else if (rel.EndsWith(s_partialSuffix))
        {
            if (m_pool != nullptr)
                m_pool->Drain();
            if (CheckOverwrite(stored, target))
                ok = AppendPartialFile(stored, target);
        }
        // Anything else is older than a copy already met, or its file is no
        // longer listed.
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

    if (!IsRegularFile(plain))
    {
        // The later parts were never restored. When the file is still to be
        // restored, that is a failure of this file; when it is no longer
        // listed, the part belongs to a version nobody asked for.
        const wxString root = AppendPath(m_sourceDir, wxEmptyString);
        wxString rel;
        if (plain.StartsWith(root, &rel) && m_fileList.FindByName(rel) >= 0)
        {
            m_message = wxString::Format(_("Could not copy some files ! Last file was\n%s date:%s."), part,
                                         LocalDate(wxFileModificationTime(part)));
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
    // which this restore wrote with the split file's time and which nobody
    // has changed since.
    const int64_t partTime = FileServices::ModificationTime(part);
    const int64_t writtenTime = s_restoredTargets.TimeOf(plain);
    const int64_t plainTime = FileServices::ModificationTime(plain);
    if (writtenTime < 0 || partTime < 0 || writtenTime != partTime || plainTime != writtenTime)
    {
        m_message = wxString::Format(_("Could not overwrite some files ! Last file was\n%s date:%s."), plain,
                                     LocalDateTime(static_cast<time_t>(plainTime)));
        AddReportLine(part, plain, _("Could not override !"), false);
        return true;
    }

    // A medium that was full to the last byte holds an empty part, and the
    // file then begins on the next medium: the target is already whole (with
    // compression, already decompressed, and decompressing it once more
    // would unpack a file that is itself gzip data).
    if (GetFileLength(part) == 0)
    {
        AddReportLine(part, plain, _("Partial file appended"), false);
        return true;
    }

    // The joined data is built beside the target and renamed onto it only
    // when complete, so the later parts stay intact until then.
    int fd = -1;
    const wxString joined = MakeTempBeside(plain, &fd);
    bool joinedOk = false;
    if (!joined.empty())
    {
        FILE* file = fdopen(fd, "wb");
        if (file == nullptr)
            close(fd);
        else
        {
            const FileServices::StopTest stop = [this] { return CopyStopped(); };
            joinedOk = AppendContent(file, part, m_buffer, kBufferSize, stop)
                       && AppendContent(file, plain, m_buffer, kBufferSize, stop);
            if (fclose(file) != 0)
                joinedOk = false;
        }
        if (!joinedOk)
            wxRemoveFile(joined);
    }

    bool ok = joinedOk;
    wxString result = joined;
    if (joinedOk && compressed)
    {
        // Slices without the gzip header pass through unchanged; the join of
        // the first part decompresses the whole stream.
        const wxString decompressed = MakeTempBeside(plain);
        if (!decompressed.empty() && ZlibCopy(joined, decompressed, false))
        {
            wxRemoveFile(joined);
            result = decompressed;
        }
        else
        {
            // The joined data survives undecompressed under the plain name.
            if (!decompressed.empty())
                wxRemoveFile(decompressed);
            ok = false;
        }
    }

    bool placed = false;
    if (joinedOk)
    {
        struct stat st;
        if (stat(plain.fn_str(), &st) == 0)
            chmod(result.fn_str(), st.st_mode & 07777);
        CopyFileTimes(part, result);
        placed = rename(result.fn_str(), plain.fn_str()) == 0;
        if (placed)
            s_restoredTargets.Remember(plain, FileServices::ModificationTime(plain));
        else
        {
            wxRemoveFile(result);
            ok = false;
        }
    }

    if (placed)
        AddReportLine(part, plain, _("Partial file appended"), false);
    else
    {
        // Nothing was joined: the target holds the later parts as before.
        m_message = wxString::Format(_("Could not copy some files ! Last file was\n%s date:%s."), part,
                                     LocalDate(wxFileModificationTime(part)));
        AddReportLine(part, plain, _("Could not copy file !"), false);
    }
    return ok;
}
