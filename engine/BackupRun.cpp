// The backup run and the size evaluation: the walk of the source tree that
// stores (or only measures) every new or changed file into a new dated
// backup folder and keeps the job's file list in step with what it saw.
#include "BackupCopy.h"
#include "CopyPool.h"
#include "DirWalk.h"
#include "FolderNames.h"
#include "LineArray.h"

#include "FileServices.h"
#include "TextCodec.h"

#include <wx/datetime.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/intl.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
// The file that the running walk handled before everything else: the rest
// of a file split across media. The walk takes it as handled when it meets
// it. One backup walk runs per thread.
thread_local wxString t_handledFirst;

// The source-relative directories of the files that the running walk could
// not store, in walk order: a directory made for such a copy alone is left
// empty, and the folder with it when nothing was stored at all.
thread_local std::vector<wxString> t_failedDirs;

void NoteFailedStore(const wxString& relName)
{
    const wxString dir = relName.BeforeLast('/');
    if (t_failedDirs.empty() || t_failedDirs.back() != dir)
        t_failedDirs.push_back(dir);
}

// For the walk that finds changes by the stored copies: the span of the run
// that made each folder of the job's backups, in their order. A folder
// without a list (its run ended before writing one) is taken to have run
// until now.
thread_local std::vector<SecondSpan> t_folderSpans;

void MeasureFolderSpans(const wxArrayString& backups)
{
    const int64_t now = static_cast<int64_t>(time(nullptr));
    t_folderSpans.clear();
    t_folderSpans.reserve(backups.size());
    for (const wxString& folder : backups)
    {
        const wxString list = folder + BackupCopy::s_listSuffix;
        int64_t written = FileServices::ModificationTime(list);
        if (written < 0)
            written = FileServices::ModificationTime(list + BackupCopy::s_gzipSuffix);
        t_folderSpans.push_back(BackupRunSpan(folder, written < 0 ? now : written));
    }
}

// Whether the walked file (its time mtime) differs from what the list holds
// of it. A file listed with a time within the run that wrote the list may
// have changed after that run read it, within the same second: it counts as
// changed, unless a walk of this backup (on an earlier medium) has seen it
// since.
bool ChangedSinceList(FileInfoManager& list, const FileInfo& info, int64_t mtime)
{
    if (list.m_listedSpan.Holds(mtime))
    {
        const int index = list.FindByName(info.m_name);
        if (index >= 0 && !list[static_cast<size_t>(index)].m_marked)
            return true;
    }
    return !list.MarkIfUnchanged(info);
}

// Removes the directories below folder, and folder itself, that copies which
// then failed left empty. Everything below folder was made by this job (no
// existing folder has its name), and rmdir takes only an empty directory:
// nothing stored is touched.
void RemoveDirsLeftEmpty(const wxString& folder)
{
    for (auto it = t_failedDirs.rbegin(); it != t_failedDirs.rend(); ++it)
    {
        // Only a level that holds something ends the way up: one that was
        // never made (the copy may have made only the upper levels, or the
        // medium refused its name) does not.
        for (wxString rel = *it;; rel = rel.BeforeLast('/'))
        {
            if (rmdir(AppendPath(folder, rel).fn_str()) != 0 && (errno == ENOTEMPTY || errno == EEXIST))
                break;
            if (rel.empty())
                break;
        }
    }
    t_failedDirs.clear();
}

// The backup dir of the running walk as the file system identifies it, so
// that the walk never enters it, however the source tree reaches it.
struct DirIdentity
{
    bool m_known = false;
    dev_t m_device = 0;
    ino_t m_inode = 0;
};
thread_local DirIdentity t_backupDir;

// Finds the backup dir's identity while it is not known: the dir may come
// into being during the walk (a backup creates it with its first copy).
void LookUpBackupDir(const wxString& backupDir)
{
    std::string path;
    struct stat st;
    if (!t_backupDir.m_known && !backupDir.empty() && ToEightBit(backupDir, path) && stat(path.c_str(), &st) == 0
        && S_ISDIR(st.st_mode))
    {
        t_backupDir.m_known = true;
        t_backupDir.m_device = st.st_dev;
        t_backupDir.m_inode = st.st_ino;
    }
}

// One entry of a directory that the walk can store or enter.
struct WalkEntry
{
    // The name as the list and the report carry it. When the name cannot be
    // carried it is only a readable form for the report.
    wxString m_name;
    // The name converts to wide characters and back to the same bytes and
    // holds no line end, so the list file can carry it.
    bool m_carried = false;
    int64_t m_mtime = 0;
    // What identifies the entry in the file system.
    dev_t m_device = 0;
    ino_t m_inode = 0;
    // Files: the size the walk found, and whether it was found through a
    // link.
    int64_t m_size = -1;
    bool m_link = false;
};

WalkEntry MakeEntry(const std::string& raw, const struct stat& st)
{
    WalkEntry entry;
    entry.m_mtime = st.st_mtim.tv_sec;
    entry.m_device = st.st_dev;
    entry.m_inode = st.st_ino;
    entry.m_name = FromEightBit(raw);
    std::string back;
    entry.m_carried = !entry.m_name.empty() && ToEightBit(entry.m_name, back) && back == raw
                      && entry.m_name.find_first_of("\r\n") == wxString::npos;
    if (entry.m_name.empty())
        entry.m_name = wxString(raw.c_str(), wxConvISO8859_1);
    return entry;
}

// Lists a directory into its regular files and its sub-directories, in
// listing order. A link to a regular file counts as that file; links to
// anything else, dangling links, FIFOs, sockets and devices are left out:
// they cannot be stored, and following a link to a directory could lead
// back up the tree.
ReadResult ReadDirectory(BackupCopy& job, const wxString& path, std::vector<WalkEntry>& files,
                         std::vector<WalkEntry>& dirs)
{
    std::vector<std::string> names;
    std::vector<EntryStatus> statuses;
    ReadResult result = ReadEntries(path, &job, names, statuses);

    // Room for every entry at once: growing would copy the names.
    files.reserve(statuses.size());
    dirs.reserve(statuses.size());
    for (size_t i = 0; i < statuses.size(); ++i)
    {
        const EntryStatus& status = statuses[i];
        if (status.m_error != 0)
        {
            // An entry removed since the listing is simply gone.
            if (status.m_error == ENOENT)
                continue;
            result = ReadResult::UNREADABLE;
            break;
        }
        const struct stat& st = status.m_stat;
        if (status.m_link && (!status.m_followed || !S_ISREG(st.st_mode)))
            continue;
        if (S_ISREG(st.st_mode))
        {
            files.push_back(MakeEntry(names[i], st));
            files.back().m_size = static_cast<int64_t>(st.st_size);
            files.back().m_link = status.m_link;
        }
        else if (S_ISDIR(st.st_mode))
            dirs.push_back(MakeEntry(names[i], st));
    }
    return result;
}

// Runs a step of the walk that changes the report or the list in its place
// after the copies still under way.
template <typename Step>
void InOrder(CopyPool* pool, Step step)
{
    if (pool == nullptr || pool->Idle())
        step();
    else
        pool->Then(std::move(step));
}

// A report line for a path whose size is not shown, not counted.
void AddFailureLine(BackupCopy& job, CopyPool* pool, const wxString& path, const wxString& status)
{
    InOrder(pool, [&job, line = path + "\t0 kB\t" + status] {
        wxCriticalSectionLocker lock(job.m_reportLock);
        AppendLine(job.m_report, line);
    });
}

// A directory that cannot be read is reported, and what the list knew below
// it stays as it was, so that a restore still finds those files in the
// older folders.
void KeepUnreadableDirectory(BackupCopy& job, CopyPool* pool, const wxString& relDir)
{
    AddFailureLine(job, pool, AppendPath(job.m_sourceDir, relDir), _("Could not read directory !"));
    InOrder(pool, [&job, prefix = relDir + "/"] {
        for (size_t i = 0; i < job.m_fileList.GetCount(); ++i)
        {
            const FileInfo entry = job.m_fileList[i];
            if (entry.m_name.StartsWith(prefix))
                job.m_fileList.AddOrUpdate(FileInfo(entry.m_name, entry.m_time, true));
        }
    });
}

// The list entry of a changed file. A file that could not be stored stays in
// the list with the time it had there (none when it is new), so the next run
// finds it changed and tries again.
void ListChangedFile(BackupCopy& job, const FileInfo& info, bool stored)
{
    if (stored)
        job.m_fileList.AddOrUpdate(info);
    else
    {
        NoteFailedStore(info.m_name);
        const int index = job.m_fileList.FindByName(info.m_name);
        wxDateTime listed = index >= 0 ? job.m_fileList[static_cast<size_t>(index)].m_time : wxDateTime();
        // The file's own time, listed within the run that listed it, would
        // show it unchanged to the next run although no run stored it.
        if (listed.IsValid() && listed == info.m_time)
            listed = wxDateTime();
        job.m_fileList.AddOrUpdate(FileInfo(info.m_name, listed, true));
    }
}

// Stores one changed file, on the copy pool when it can take it. False when
// the walk must stop.
bool StoreChangedFile(BackupCopy& job, CopyPool* pool, const wxString& source, const wxString& target,
                      const FileInfo& info, int64_t size = -1, bool link = false)
{
    if (pool != nullptr &&
        job.StoreInPool(source, target, size, link, [&job, info](bool stored) { ListChangedFile(job, info, stored); }))
        return !job.m_walkEnds;
    if (pool != nullptr)
        pool->Drain();
    if (job.m_walkEnds)
        return false;
    bool stored = true;
    job.m_walkedSource = source;
    job.m_walkedSize = size;
    job.m_walkedLink = link;
    const bool go = job.CopyOneFile(source, target, &stored);
    job.m_walkedSource.clear();
    job.m_walkedSize = -1;
    job.m_walkedLink = false;
    if (!go)
    {
        NoteFailedStore(info.m_name);
        return false;
    }
    ListChangedFile(job, info, stored);
    return true;
}

// How many threads the backup's copies take: compression is work for every
// core but the one the walk keeps busy handing files over; plain copies
// mostly wait for the file system, whose creates in one directory take
// turns, so a few threads are enough.
int CopyThreads(const BackupCopy& job)
{
    if (job.m_copyThreads > 0)
        return job.m_copyThreads;
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    if (job.m_useZlib)
        return cores > 2 ? cores - 1 : cores;
    return std::min(cores, 4);
}
}

bool BackupCopy::DoBackup()
{
    // Reached without both directories all the same: nothing is done.
    if (!JobDirsGiven(*this))
    {
        m_success = false;
        return false;
    }
    // Always later than the newest existing folder, and than the folder a
    // continuation continues, whatever the clock says.
    const wxString folder =
        AppendPath(m_backupDir, NewBackupFolderName(wxDateTime::Now(), m_backups, m_filledFolder));
    m_folder = folder;
    t_backupDir = DirIdentity();
    LookUpBackupDir(m_backupDir);
    NoteMedium();

    // A continuation stores the rest of the split file before anything else,
    // whatever else changed in the tree meanwhile. When that file changed or
    // vanished, the split is abandoned and the walk stores it whole.
    bool ok = true;
    t_handledFirst.clear();
    t_failedDirs.clear();
    t_folderSpans.clear();
    if (!m_fileListLoaded)
        MeasureFolderSpans(m_backups);
    // The walk hands the copies to a pool of threads; everything it has
    // handed over is finished before the list is pruned and written.
    std::unique_ptr<CopyPool> pool;
    const int threads = CopyThreads(*this);
    if (m_job == JOB_BACKUP && threads > 1)
        pool = std::make_unique<CopyPool>(threads, static_cast<size_t>(threads) * CopyPool::kBackupInFlight,
                                          [this] { return Cancelled(*this); });
    // The job's own copies of large files, the rest of a split file first,
    // are compressed on the pool's threads too.
    if (pool)
        m_copier->ShareBlocks(&pool->Blocks());
    if (m_job == JOB_BACKUP && s_splitOffset != 0 && !Cancelled(*this))
    {
        const wxString relName = s_splitFile.m_relName;
        const wxString source = AppendPath(m_sourceDir, relName);
        const FileInfo info(relName, wxDateTime(static_cast<time_t>(s_splitFile.m_mtime)), true);
        if (ContinuesSplit(source))
        {
            t_handledFirst = relName;
            struct stat st;
            const bool link = lstat(source.fn_str(), &st) == 0 && S_ISLNK(st.st_mode);
            ok = StoreChangedFile(*this, nullptr, source, AppendPath(folder, relName), info, -1, link);
        }
    }

    m_pool = pool.get();
    ok = ok && BackupSubtree(wxString(), folder);
    if (pool)
        pool->Drain();
    m_copier->ShareBlocks(nullptr);
    m_pool = nullptr;
    pool.reset();
    // A folder holds only what was stored in it.
    RemoveDirsLeftEmpty(folder);
    m_success = ok && !m_walkEnds;
    t_handledFirst.clear();
    t_folderSpans.clear();
    if (m_success)
        m_fileList.RemoveUnmarked();
    // The list goes only onto the medium the backup began on.
    if (m_success && m_job == JOB_BACKUP && m_stats.m_fileCount > 0 && !Cancelled(*this) && MediumHolds())
    {
        m_success = SaveFileList(folder);
        // A continuation that stored nothing itself still leaves its folder
        // beside its list.
        if (m_success && !wxDirExists(folder))
            m_success = wxMkdir(folder, 0777);
    }
    // Everything the folder holds is in place: its directories take the
    // bits, owner and times of their source directories.
    FinishMadeDirs();
    if (m_mediumLost)
    {
        m_success = false;
        m_message = MediumLostMessage();
    }
    else if (Cancelled(*this))
        m_success = true;
    return m_success;
}

bool BackupCopy::BackupSubtree(const wxString& relDir, const wxString& backupFolder)
{
    std::vector<WalkEntry> files;
    std::vector<WalkEntry> dirs;
    switch (ReadDirectory(*this, AppendPath(m_sourceDir, relDir), files, dirs))
    {
    case ReadResult::OK:
        break;
    case ReadResult::UNREADABLE:
        KeepUnreadableDirectory(*this, m_pool, relDir);
        return true;
    case ReadResult::MISSING:
    case ReadResult::CANCELLED:
        return true;
    }

    bool ok = true;
    // One entry made again for every file: most are only looked up.
    FileInfo info;
    info.m_marked = true;
    for (const WalkEntry& file : files)
    {
        if (!ok || Cancelled(*this))
            break;
        AppendPathInto(info.m_name, relDir, file.m_name);
        info.m_time = wxDateTime(static_cast<time_t>(file.m_mtime));
        const wxString& relPath = info.m_name;

        if (!m_exclude.m_files.IsEmpty() && m_exclude.m_files.Index(relPath, false) != wxNOT_FOUND)
            continue;
        if (!m_exclude.m_extensions.IsEmpty())
        {
            wxString ext;
            wxFileName::SplitPath(relPath, nullptr, nullptr, &ext);
            if (m_exclude.m_extensions.Index(ext, false) != wxNOT_FOUND)
                continue;
        }
        // Most files of a run are unchanged: their paths are made only when
        // something is done with them.
        if (!file.m_carried)
        {
            // The list could not carry the name, and a file it does not list
            // would never be restored.
            const wxString source = AppendPath(m_sourceDir, relPath);
            const wxString date = wxDateTime(static_cast<time_t>(file.m_mtime)).Format("%x");
            InOrder(m_pool, [this, source, date] {
                m_message.Printf(_("Could not copy some files ! Last file was\n%s date:%s."), source, date);
            });
            AddFailureLine(*this, m_pool, source, _("Could not copy file !"));
            continue;
        }
        if (!t_handledFirst.empty() && FileNamesEqual(relPath, t_handledFirst))
            continue;

        const bool changed = m_fileListLoaded ? ChangedSinceList(m_fileList, info, file.m_mtime)
                                              : !IsUnchangedInBackups(AppendPath(m_sourceDir, relPath), relPath);
        if (!changed)
        {
            // Without a dated list the list is built anew from the walk.
            if (!m_fileListLoaded)
                InOrder(m_pool, [this, entry = info] { m_fileList.AddOrUpdate(entry); });
            continue;
        }
        const wxString source = AppendPath(m_sourceDir, relPath);
        const wxString target = AppendPath(backupFolder, relPath);
        if (m_job == JOB_BACKUP)
            ok = StoreChangedFile(*this, m_pool, source, target, info, file.m_size, file.m_link);
        else
        {
            m_walkedSource = source;
            m_walkedSize = file.m_size;
            m_walkedLink = file.m_link;
            ok = AddReportLine(source, wxString(), _("Size evaluated"), true);
            m_walkedSource.clear();
            m_walkedSize = -1;
            m_walkedLink = false;
            m_fileList.AddOrUpdate(info);
        }
    }

    for (const WalkEntry& dir : dirs)
    {
        if (!ok || Cancelled(*this))
            break;
        const wxString relPath = AppendPath(relDir, dir.m_name);
        if (m_exclude.m_paths.Index(relPath, false) != wxNOT_FOUND)
            continue;
        // The backup dir inside the source tree is left out like an
        // excluded directory: the walk would copy the backup into itself.
        LookUpBackupDir(m_backupDir);
        if (t_backupDir.m_known && dir.m_device == t_backupDir.m_device && dir.m_inode == t_backupDir.m_inode)
            continue;
        if (!dir.m_carried)
        {
            // Nothing below it could be listed under its name.
            AddFailureLine(*this, m_pool, AppendPath(m_sourceDir, relPath), _("Could not read directory !"));
            continue;
        }
        if (Cancelled(*this))
        {
            ok = false;
            break;
        }
        ok = BackupSubtree(relPath, backupFolder);
    }
    return ok;
}

bool BackupCopy::IsUnchangedInBackups(const wxString& sourcePath, const wxString& relPath)
{
    if (m_backups.IsEmpty())
        return false;
    for (size_t i = 0; i < m_backups.size(); ++i)
    {
        const wxString copy = AppendPath(m_backups[i], relPath);
        if (wxFileExists(copy))
        {
            // The newest folder that holds a copy decides. A copy whose time
            // falls within the run that made it may be of a version that the
            // source had for part of that second only.
            const int64_t sourceTime = FileServices::ModificationTime(sourcePath);
            const bool inRun = i < t_folderSpans.size() && t_folderSpans[i].Holds(sourceTime);
            return sourceTime != -1 && !inRun && FileServices::ModificationTime(copy) == sourceTime;
        }
    }
    return false;
}
