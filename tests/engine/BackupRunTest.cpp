// The backup run and the size evaluation on real directory trees, run on the
// worker thread as the main dialog runs them.
#include <gtest/gtest.h>

#include <wx/dir.h>
#include <wx/filefn.h>

#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <linux/capability.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BackupCopy.h"
#include "TestSupport.h"
#include "Volume.h"

namespace
{
const long long kTime = 1600000000; // 2020-09-13, the time every source file starts with

// A file of the source tree with its content; every one gets kTime.
void Put(const TempDir& dir, const std::string& rel, const std::string& content, long long mtime = kTime)
{
    WriteFile(dir / wxString::FromUTF8(rel.c_str()), content);
    SetMTime(dir / wxString::FromUTF8(rel.c_str()), mtime);
}

// Every regular file below dir, as "/rel/path", sorted and joined by blanks.
void CollectFiles(const std::string& dir, const std::string& rel, std::vector<std::string>& out)
{
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return;
    while (dirent* e = readdir(d))
    {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st;
        if (lstat((dir + "/" + name).c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            CollectFiles(dir + "/" + name, rel + "/" + name, out);
        else
            out.push_back(rel + "/" + name + (S_ISREG(st.st_mode) ? "" : "(not a file)"));
    }
    closedir(d);
}

std::string FilesBelow(const wxString& dir)
{
    std::vector<std::string> files;
    CollectFiles(Utf8(dir), "", files);
    std::sort(files.begin(), files.end());
    std::string out;
    for (const auto& f : files)
        out += (out.empty() ? "" : " ") + f;
    return out;
}

// The backup folders in a backup dir, sorted by name.
std::vector<wxString> BackupFolders(const wxString& backupDir)
{
    std::vector<wxString> out;
    wxDir dir(backupDir);
    if (!wxDirExists(backupDir) || !dir.IsOpened())
        return out;
    wxString name;
    for (bool more = dir.GetFirst(&name, "RA_VOVIDU_*", wxDIR_DIRS); more; more = dir.GetNext(&name))
        out.push_back(AppendPath(backupDir, name));
    std::sort(out.begin(), out.end());
    return out;
}

// Gives the folder (and list) of the run that just ended an old name of its
// own, so the next run, which may start within the same second, never meets
// it under its own name, and dates the list to that name's second. A run
// lasts from its folder's start until its list was written (until now
// without a list), and a file with a time within that counts as changed by
// the next run: the name is dated after the source files' times, and the
// list keeps the run to one second. Returns the folder's new path, empty
// when the run made no folder.
wxString Settle(const wxString& backupDir, int run)
{
    const std::vector<wxString> folders = BackupFolders(backupDir);
    // The run's folder is dated now, later than any made by a test.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it)
    {
        const wxString& folder = *it;
        if (folder.Contains("RA_VOVIDU_2021-"))
            continue;
        const wxString settled = AppendPath(backupDir, wxString::Format("RA_VOVIDU_2021-01-%02d_00-00-00", run));
        EXPECT_TRUE(wxRenameFile(folder, settled));
        for (const char* suffix : {".txt", ".txt.GZIP"})
        {
            if (wxFileExists(folder + suffix))
            {
                EXPECT_TRUE(wxRenameFile(folder + suffix, settled + suffix));
                SetMTime(settled + suffix, wxDateTime(static_cast<wxDateTime::wxDateTime_t>(run), wxDateTime::Jan,
                                                      2021).GetTicks());
            }
        }
        return settled;
    }
    return wxString();
}

// The entries of a list file as "name@seconds" (seconds -1 without a time),
// sorted and joined by blanks.
std::string Listed(const wxString& listPath)
{
    FileInfoManager list;
    list.LoadList(listPath);
    std::vector<std::string> names;
    for (size_t i = 0; i < list.GetCount(); ++i)
    {
        const FileInfo& e = list[i];
        names.push_back(Utf8(e.m_name) + "@"
                        + std::to_string(e.m_time.IsValid() ? static_cast<long long>(e.m_time.GetTicks()) : -1));
    }
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto& n : names)
        out += (out.empty() ? "" : " ") + n;
    return out;
}

// The names of a list file alone, sorted and joined by blanks.
std::string ListedNames(const wxString& listPath)
{
    FileInfoManager list;
    list.LoadList(listPath);
    std::vector<std::string> names;
    for (size_t i = 0; i < list.GetCount(); ++i)
        names.push_back(Utf8(list[i].m_name));
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto& n : names)
        out += (out.empty() ? "" : " ") + n;
    return out;
}

struct ReportLine
{
    std::string rel; // path below the source dir
    std::string size;
    std::string status;
};

std::vector<ReportLine> Report(BackupCopy& job, const wxString& sourceDir)
{
    std::vector<ReportLine> out;
    wxCriticalSectionLocker lock(job.m_reportLock);
    for (const wxString& line : job.m_report)
    {
        const wxArrayString fields = wxSplit(line, '\t', 0);
        ReportLine r;
        r.rel = Utf8(fields[0].StartsWith(sourceDir) ? fields[0].Mid(sourceDir.length()) : fields[0]);
        r.size = fields.size() > 1 ? Utf8(fields[1]) : "";
        r.status = fields.size() > 2 ? Utf8(fields[2]) : "";
        out.push_back(r);
    }
    return out;
}

// The report as "rel:status" in report order.
std::string Statuses(BackupCopy& job, const wxString& sourceDir)
{
    std::string out;
    for (const ReportLine& r : Report(job, sourceDir))
        out += (out.empty() ? "" : " ") + r.rel + ":" + r.status;
    return out;
}

// The same, sorted, for walks whose listing order does not matter.
std::string SortedStatuses(BackupCopy& job, const wxString& sourceDir)
{
    std::vector<std::string> items;
    for (const ReportLine& r : Report(job, sourceDir))
        items.push_back(r.rel + ":" + r.status);
    std::sort(items.begin(), items.end());
    std::string out;
    for (const auto& i : items)
        out += (out.empty() ? "" : " ") + i;
    return out;
}

// Runs a set-up and prepared job on its own thread, as the main dialog
// does, and waits for its end.
void RunThread(BackupCopy& job)
{
    ASSERT_EQ(wxTHREAD_NO_ERROR, job.Create());
    job.SetPriority(75);
    ASSERT_EQ(wxTHREAD_NO_ERROR, job.Run());
    job.Wait();
}

// Sets up, prepares and runs one job of the given class.
template <class Job = BackupCopy>
std::unique_ptr<Job> RunJob(const wxString& source, const wxString& backupDir, int jobType = JOB_BACKUP,
                            bool zlib = false, const BackupCopy::ExcludeData& exclude = BackupCopy::ExcludeData())
{
    auto job = std::make_unique<Job>(OVERWRITE_NEWER, zlib);
    job->Setup(source, backupDir, exclude, jobType, nullptr, nullptr);
    EXPECT_TRUE(job->PrepareJob(true, true, true)) << Utf8(job->m_message);
    RunThread(*job);
    return job;
}

// Drops, for the calling thread only, the capabilities that let root read
// and search every file and directory. False when that is not possible.
bool DropReadOverride()
{
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
        data[CAP_TO_INDEX(cap)].effective &= ~CAP_TO_MASK(cap);
    return syscall(SYS_capset, &header, data) == 0;
}

// A job whose worker thread cannot read past file permissions, as an
// ordinary user's cannot, even when the tests run as root.
class UnprivilegedJob : public BackupCopy
{
public:
    using BackupCopy::BackupCopy;
    bool m_dropped = false;

protected:
    ExitCode Entry() override
    {
        m_dropped = DropReadOverride();
        return BackupCopy::Entry();
    }
};

// A job that tells when its owner has asked for its cancellation.
class CancelledJob : public BackupCopy
{
public:
    using BackupCopy::BackupCopy;
    std::promise<void> m_deleteAsked;

protected:
    void OnDelete() override { m_deleteAsked.set_value(); }
};

// Waits until the condition holds; false when it never did.
bool WaitUntil(const std::function<bool()>& condition)
{
    for (int i = 0; i < 2000; ++i)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}
}

TEST(BackupRun, FirstBackupStoresAndListsEveryFile)
{
    TempDir src, top;
    Put(src, "a.txt", "alpha");
    Put(src, "b.bin", std::string("\0\1\2\r\n", 5), kTime + 7);
    Put(src, ".hidden", "h");
    Put(src, "sub/c.txt", "gamma");
    Put(src, "sub/deeper/d.txt", "");
    wxMkdir(src / "empty");
    const wxString backupDir = top / "backup";

    auto job = RunJob(src.Path(), backupDir);
    EXPECT_TRUE(job->m_success);
    EXPECT_EQ("", Utf8(job->m_message));
    const std::vector<wxString> folders = BackupFolders(backupDir);
    ASSERT_EQ(1u, folders.size());
    const wxString folder = folders[0];
    // The folder is named from the local start time.
    const wxString name = folder.AfterLast('/');
    EXPECT_EQ(29u, name.length());
    wxDateTime named;
    wxString::const_iterator end;
    EXPECT_TRUE(named.ParseFormat(name.Mid(10), "%Y-%m-%d_%H-%M-%S", &end));
    EXPECT_LE(std::abs((wxDateTime::Now() - named).GetSeconds().ToLong()), 60);

    EXPECT_EQ("/.hidden /a.txt /b.bin /sub/c.txt /sub/deeper/d.txt", FilesBelow(folder));
    EXPECT_EQ("alpha", ReadFile(folder + "/a.txt"));
    EXPECT_EQ(std::string("\0\1\2\r\n", 5), ReadFile(folder + "/b.bin"));
    EXPECT_EQ(kTime + 7, GetMTime(folder + "/b.bin"));
    EXPECT_EQ(kTime, GetMTime(folder + "/sub/c.txt"));

    const std::string t = std::to_string(kTime);
    EXPECT_EQ("/.hidden@" + t + " /a.txt@" + t + " /b.bin@" + std::to_string(kTime + 7) + " /sub/c.txt@" + t
                  + " /sub/deeper/d.txt@" + t,
              Listed(folder + ".txt"));
    EXPECT_EQ("/.hidden:Saved /a.txt:Saved /b.bin:Saved /sub/c.txt:Saved /sub/deeper/d.txt:Saved",
              SortedStatuses(*job, src.Path()));
    EXPECT_EQ(5, job->m_stats.m_fileCount);
    EXPECT_TRUE(FileExistsAt(backupDir + "/backup.txt"));
    EXPECT_EQ(Utf8(name) + " " + Utf8(name) + ".txt backup.txt", ListDir(backupDir));
}

TEST(BackupRun, NothingChangedMeansNoFolderNoListNoLine)
{
    TempDir src, backup;
    Put(src, "a.txt", "alpha");
    Put(src, "sub/b.txt", "beta");
    RunJob(src.Path(), backup.Path());
    Settle(backup.Path(), 1);
    const std::string before = ListDir(backup.Path());

    auto second = RunJob(src.Path(), backup.Path());
    EXPECT_TRUE(second->m_success);
    EXPECT_EQ("", Statuses(*second, src.Path()));
    EXPECT_EQ(before, ListDir(backup.Path()));
}

TEST(BackupRun, AContinuationThatStoresNothingStillWritesItsListAndAnEmptyFolder)
{
    TempDir src, backup;
    Put(src, "a.txt", "alpha");
    auto first = RunJob(src.Path(), backup.Path());
    Settle(backup.Path(), 1);

    BackupStatistics stats = first->m_stats;
    stats.m_mediaNumber += 1;
    BackupCopy next(OVERWRITE_NEWER, false);
    next.Setup(first->m_sourceDir, first->m_backupDir, BackupCopy::ExcludeData(), JOB_BACKUP, &stats,
               &first->m_fileList);
    ASSERT_TRUE(next.PrepareJob(false, true, true));
    RunThread(next);

    EXPECT_TRUE(next.m_success);
    EXPECT_EQ("", Statuses(next, src.Path()));
    const std::vector<wxString> folders = BackupFolders(backup.Path());
    ASSERT_EQ(2u, folders.size());
    EXPECT_EQ("", ListDir(folders[1]));
    EXPECT_EQ("/a.txt@" + std::to_string(kTime), Listed(folders[1] + ".txt"));
}

// The second run after a first one finds changes by the list when there is
// one, else by the copies stored in the backup folders, which it finds only
// under their plain names.
TEST(BackupRun, ChangesAreFoundByTheListOrByTheStoredCopies)
{
    struct Row
    {
        const char* name;
        bool zlib;
        bool removeList;
        const char* stored; // by the second run
    };
    const Row rows[] = {
        {"list, plain copies", false, false, ""},
        {"list, compressed copies", true, false, ""},
        {"no list, plain copies", false, true, ""},
        {"no list, compressed copies", true, true, "/a.txt.GZIP /sub/b.txt.GZIP"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        TempDir src, backup;
        Put(src, "a.txt", "alpha");
        Put(src, "sub/b.txt", "beta");
        RunJob(src.Path(), backup.Path(), JOB_BACKUP, row.zlib);
        const wxString first = Settle(backup.Path(), 1);
        if (row.removeList)
        {
            ASSERT_TRUE(wxRemoveFile(first + (row.zlib ? ".txt.GZIP" : ".txt")));
        }

        auto second = RunJob(src.Path(), backup.Path(), JOB_BACKUP, row.zlib);
        EXPECT_TRUE(second->m_success);
        const wxString folder = Settle(backup.Path(), 2);
        EXPECT_EQ(row.stored, FilesBelow(folder));
    }
}

TEST(BackupRun, WithoutAListTheNewestFolderHoldingACopyDecides)
{
    TempDir src, backup;
    Put(src, "a.txt", "alpha");
    Put(src, "b.txt", "beta");
    // An older folder holds a.txt with the source's time, the newer one a
    // copy with another time; b.txt only the older one, with its time. Both
    // were made after the files' times: a folder without a list may have
    // been written until now, and a copy dated within its run would count
    // as changed.
    const wxString older = backup / "RA_VOVIDU_2021-01-01_00-00-00";
    const wxString newer = backup / "RA_VOVIDU_2022-01-01_00-00-00";
    WriteFile(older + "/a.txt", "alpha");
    SetMTime(older + "/a.txt", kTime);
    WriteFile(newer + "/a.txt", "old alpha");
    SetMTime(newer + "/a.txt", kTime - 100);
    WriteFile(older + "/b.txt", "beta");
    SetMTime(older + "/b.txt", kTime);

    auto job = RunJob(src.Path(), backup.Path());
    EXPECT_EQ("/a.txt:Saved", Statuses(*job, src.Path()));
    // The list is built from the walk: unchanged files are listed as well.
    const wxString folder = Settle(backup.Path(), 3);
    const std::string t = std::to_string(kTime);
    EXPECT_EQ("/a.txt@" + t + " /b.txt@" + t, Listed(folder + ".txt"));
}

TEST(BackupRun, ExclusionsLeaveOutDirectoriesFilesAndExtensions)
{
    struct Row
    {
        const char* name;
        BackupCopy::ExcludeData exclude;
        const char* stored;
    };
    auto ex = [](std::initializer_list<const char*> paths, std::initializer_list<const char*> files,
                 std::initializer_list<const char*> exts) {
        BackupCopy::ExcludeData e;
        for (const char* p : paths)
            e.m_paths.Add(p);
        for (const char* f : files)
            e.m_files.Add(f);
        for (const char* x : exts)
            e.m_extensions.Add(x);
        return e;
    };
    const std::string all = "/A2.TXT /a.txt /a.txt.bak /noext /sub/deep/d.bin /sub/s.txt /x/a.txt";
    const Row rows[] = {
        {"nothing excluded", ex({}, {}, {}), all.c_str()},
        {"a directory", ex({"/sub"}, {}, {}), "/A2.TXT /a.txt /a.txt.bak /noext /x/a.txt"},
        {"a directory in other letter case", ex({"/SUB"}, {}, {}), "/A2.TXT /a.txt /a.txt.bak /noext /x/a.txt"},
        {"a deeper directory", ex({"/sub/deep"}, {}, {}), "/A2.TXT /a.txt /a.txt.bak /noext /sub/s.txt /x/a.txt"},
        {"a directory with a trailing separator matches nothing", ex({"/sub/"}, {}, {}), all.c_str()},
        {"a directory named without its leading separator matches nothing", ex({"sub"}, {}, {}), all.c_str()},
        {"an extension, in any letter case", ex({}, {}, {"txt"}), "/a.txt.bak /noext /sub/deep/d.bin"},
        {"an extension given in upper case", ex({}, {}, {"BIN"}),
         "/A2.TXT /a.txt /a.txt.bak /noext /sub/s.txt /x/a.txt"},
        {"a file, only at its path", ex({}, {"/a.txt"}, {}),
         "/A2.TXT /a.txt.bak /noext /sub/deep/d.bin /sub/s.txt /x/a.txt"},
        {"a file in other letter case", ex({}, {"/A.TXT"}, {}),
         "/A2.TXT /a.txt.bak /noext /sub/deep/d.bin /sub/s.txt /x/a.txt"},
        {"a file given as a directory is not one", ex({"/a.txt"}, {"/sub"}, {}), all.c_str()},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        TempDir src, backup;
        for (const char* f : {"a.txt", "A2.TXT", "a.txt.bak", "noext", "x/a.txt", "sub/s.txt", "sub/deep/d.bin"})
            Put(src, f, f);
        auto job = RunJob(src.Path(), backup.Path(), JOB_BACKUP, false, row.exclude);
        const wxString folder = Settle(backup.Path(), 1);
        EXPECT_EQ(row.stored, FilesBelow(folder));
        // Excluded files are neither reported nor listed.
        EXPECT_EQ(row.stored, ListedNames(folder + ".txt"));
        EXPECT_EQ(static_cast<int>(std::count(row.stored, row.stored + std::strlen(row.stored), ' ') + 1),
                  job->m_stats.m_fileCount);
    }
}

TEST(BackupRun, AnExcludedDirectoryLeavesTheList)
{
    TempDir src, backup;
    Put(src, "a.txt", "alpha");
    Put(src, "sub/s.txt", "sigma");
    RunJob(src.Path(), backup.Path());
    Settle(backup.Path(), 1);

    Put(src, "a.txt", "alpha 2", kTime + 60);
    BackupCopy::ExcludeData exclude;
    exclude.m_paths.Add("/sub");
    auto job = RunJob(src.Path(), backup.Path(), JOB_BACKUP, false, exclude);
    const wxString folder = Settle(backup.Path(), 2);
    EXPECT_EQ("/a.txt", FilesBelow(folder));
    EXPECT_EQ("/a.txt@" + std::to_string(kTime + 60), Listed(folder + ".txt"));
}

// Within a directory every file comes before the first sub-directory, and
// each sub-directory is finished before the next one is entered, whatever
// the listing order.
TEST(BackupRun, FilesComeFirstAndEachSubDirectoryIsFinishedBeforeTheNext)
{
    TempDir src, backup;
    const std::vector<std::string> files = {"top1", "top2", "a/f1", "a/f2", "a/b/g1", "a/b/g2", "a/b/x/h",
                                            "a/c/k", "a/c/y/m", "a/d/n", "z/q"};
    for (const auto& f : files)
        Put(src, f, f);
    auto job = RunJob(src.Path(), backup.Path());

    std::vector<std::string> order;
    for (const ReportLine& r : Report(*job, src.Path()))
        order.push_back(r.rel);
    ASSERT_EQ(files.size(), order.size());
    auto dirOf = [](const std::string& p) { return p.substr(0, p.rfind('/')); };
    for (size_t i = 0; i < order.size(); ++i)
    {
        for (size_t j = 0; j < order.size(); ++j)
        {
            const std::string di = dirOf(order[i]), dj = dirOf(order[j]);
            // A file of a directory comes before every file below it.
            if (dj.size() > di.size() && dj.compare(0, di.size() + 1, di + "/") == 0)
            {
                EXPECT_LT(i, j) << order[i] << " before " << order[j];
            }
        }
    }
    // Below each directory the files of one child directory form one run.
    for (const char* parent : {"", "/a", "/a/b", "/a/c"})
    {
        const std::string dir = parent;
        std::vector<std::string> children;
        for (const auto& p : order)
        {
            if (p.compare(0, dir.size() + 1, dir + "/") != 0)
                continue;
            const std::string rest = p.substr(dir.size() + 1);
            if (rest.find('/') == std::string::npos)
                continue;
            const std::string child = rest.substr(0, rest.find('/'));
            if (children.empty() || children.back() != child)
            {
                EXPECT_EQ(children.end(), std::find(children.begin(), children.end(), child))
                    << "the files of " << dir << "/" << child << " are not together";
                children.push_back(child);
            }
        }
    }
}

TEST(BackupRun, ASizeEvaluationReportsWhatWouldBeStoredAndCreatesNothing)
{
    TempDir src, top;
    Put(src, "a.txt", "alpha");
    Put(src, "sub/b.txt", "beta!");
    const wxString backupDir = top / "backup";

    auto first = RunJob(src.Path(), backupDir, JOB_SIZE_EVALUATION);
    EXPECT_TRUE(first->m_success);
    EXPECT_EQ("/a.txt:Size evaluated /sub/b.txt:Size evaluated", SortedStatuses(*first, src.Path()));
    EXPECT_EQ(2, first->m_stats.m_fileCount);
    EXPECT_EQ(10, first->m_stats.m_restBytes);
    EXPECT_FALSE(FileExistsAt(backupDir));

    // Against an earlier backup only the changed file is reported, and the
    // backup dir stays as it was.
    RunJob(src.Path(), backupDir);
    Settle(backupDir, 1);
    const std::string before = ListDir(backupDir);
    const std::string log = ReadFile(backupDir + "/backup.txt");
    Put(src, "sub/b.txt", "beta 2", kTime + 1);
    auto second = RunJob(src.Path(), backupDir, JOB_SIZE_EVALUATION);
    EXPECT_TRUE(second->m_success);
    EXPECT_EQ("/sub/b.txt:Size evaluated", Statuses(*second, src.Path()));
    EXPECT_EQ(before, ListDir(backupDir));
    EXPECT_EQ(log, ReadFile(backupDir + "/backup.txt"));
}

// A cancel asked for while the first file is being stored: that copy is
// finished and kept, the walk ends there and no list is written.
TEST(BackupRun, ACancelledBackupKeepsItsStoredFilesAndWritesNoList)
{
    TempDir src, backup;
    for (int i = 0; i < 8; ++i)
        Put(src, "f" + std::to_string(i), std::string(1000 + i, 'a' + i));

    CancelledJob job(OVERWRITE_NEWER, false);
    job.Setup(src.Path(), backup.Path(), BackupCopy::ExcludeData(), JOB_BACKUP, nullptr, nullptr);
    ASSERT_TRUE(job.PrepareJob(true, true, true));
    std::thread canceller;
    {
        // The worker creates the folder for its first file and then waits
        // for the lock to count the directory and report the file.
        wxCriticalSectionLocker hold(job.m_reportLock);
        ASSERT_EQ(wxTHREAD_NO_ERROR, job.Create());
        ASSERT_EQ(wxTHREAD_NO_ERROR, job.Run());
        EXPECT_TRUE(WaitUntil([&] { return !BackupFolders(backup.Path()).empty(); }));
        std::future<void> asked = job.m_deleteAsked.get_future();
        canceller = std::thread([&] { job.Delete(); });
        asked.wait();
    }
    canceller.join();

    EXPECT_TRUE(job.m_success);
    const std::vector<ReportLine> report = Report(job, src.Path());
    ASSERT_EQ(1u, report.size());
    EXPECT_EQ("Saved", report[0].status);
    const std::vector<wxString> folders = BackupFolders(backup.Path());
    ASSERT_EQ(1u, folders.size());
    EXPECT_EQ(report[0].rel, FilesBelow(folders[0]));
    EXPECT_EQ(ReadFile(src.Path() + wxString::FromUTF8(report[0].rel.c_str())),
              ReadFile(folders[0] + wxString::FromUTF8(report[0].rel.c_str())));
    EXPECT_FALSE(FileExistsAt(folders[0] + ".txt"));
}

// A file that cannot be read is reported, does not stop the walk, stays in
// the list with the time it had there (none when it is new) and is stored
// by the next run that can read it.
TEST(BackupRun, AFileThatFailsIsTriedAgainByTheNextRun)
{
    struct Row
    {
        const char* name;
        bool listedBefore;
    };
    const Row rows[] = {{"a new file", false}, {"a changed file", true}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        TempDir src, backup;
        Put(src, "a.txt", "alpha");
        Put(src, "z.txt", "zeta");
        if (row.listedBefore)
        {
            Put(src, "m.txt", "old");
            RunJob(src.Path(), backup.Path());
            Settle(backup.Path(), 1);
            Put(src, "a.txt", "alpha 2", kTime + 5);
            Put(src, "z.txt", "zeta 2", kTime + 5);
        }
        Put(src, "m.txt", "locked", kTime + 10);
        ASSERT_EQ(0, chmod((src / "m.txt").fn_str(), 0));

        auto failing = RunJob<UnprivilegedJob>(src.Path(), backup.Path());
        ASSERT_TRUE(failing->m_dropped);
        EXPECT_TRUE(failing->m_success);
        EXPECT_EQ("/a.txt:Saved /m.txt:Could not copy file ! /z.txt:Saved", SortedStatuses(*failing, src.Path()));
        EXPECT_EQ(2, failing->m_stats.m_fileCount);
        EXPECT_TRUE(Utf8(failing->m_message).rfind("Could not copy some files ! Last file was\n" + Utf8(src / "m.txt"), 0) == 0)
            << Utf8(failing->m_message);
        const wxString folder = Settle(backup.Path(), 2);
        EXPECT_EQ("/a.txt /z.txt", FilesBelow(folder));
        const std::string t5 = std::to_string(kTime + 5);
        const std::string a = row.listedBefore ? "/a.txt@" + t5 : "/a.txt@" + std::to_string(kTime);
        const std::string z = row.listedBefore ? "/z.txt@" + t5 : "/z.txt@" + std::to_string(kTime);
        EXPECT_EQ(a + " /m.txt@" + (row.listedBefore ? std::to_string(kTime) : "-1") + " " + z,
                  Listed(folder + ".txt"));

        // Readable again: the next run stores it, and only it.
        ASSERT_EQ(0, chmod((src / "m.txt").fn_str(), 0644));
        auto next = RunJob(src.Path(), backup.Path());
        EXPECT_EQ("/m.txt:Saved", Statuses(*next, src.Path()));
        const wxString again = Settle(backup.Path(), 3);
        EXPECT_EQ("locked", ReadFile(again + "/m.txt"));
        EXPECT_EQ(a + " /m.txt@" + std::to_string(kTime + 10) + " " + z, Listed(again + ".txt"));
    }
}

// Only regular files and directories are walked: a link to a regular file
// is stored as the file, everything else that is not a plain file or
// directory is passed over without a word, and the walk goes on.
TEST(BackupRun, LinksFifosAndSocketsDoNotStopTheWalk)
{
    TempDir top, backup;
    const wxString real = top / "real";
    WriteFile(real + "/file.txt", "contents");
    SetMTime(real + "/file.txt", kTime);
    WriteFile(real + "/sub/inner.txt", "inner");
    SetMTime(real + "/sub/inner.txt", kTime);
    const std::string r = Utf8(real);
    ASSERT_EQ(0, symlink("file.txt", (r + "/tofile").c_str()));
    ASSERT_EQ(0, symlink(".", (r + "/loop").c_str()));
    ASSERT_EQ(0, symlink("..", (r + "/sub/up").c_str()));
    ASSERT_EQ(0, symlink("nowhere", (r + "/dangling").c_str()));
    ASSERT_EQ(0, symlink("/dev/null", (r + "/device").c_str()));
    ASSERT_EQ(0, mkfifo((r + "/fifo").c_str(), 0644));
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sockPath = r + "/socket";
    ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, sockPath.c_str());
    ASSERT_EQ(0, bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
    // The source root itself may be a link.
    const wxString source = top / "source";
    ASSERT_EQ(0, symlink(r.c_str(), Utf8(source).c_str()));

    auto job = RunJob(source, backup.Path());
    close(sock);
    EXPECT_TRUE(job->m_success);
    EXPECT_EQ("/file.txt:Saved /sub/inner.txt:Saved /tofile:Saved", SortedStatuses(*job, source));
    const wxString folder = Settle(backup.Path(), 1);
    EXPECT_EQ("/file.txt /sub/inner.txt /tofile", FilesBelow(folder));
    EXPECT_EQ("contents", ReadFile(folder + "/tofile"));
    const std::string t = std::to_string(kTime);
    EXPECT_EQ("/file.txt@" + t + " /sub/inner.txt@" + t + " /tofile@" + t, Listed(folder + ".txt"));
}

// A directory that cannot be read is reported, its files stay listed as
// they were, and the walk goes on.
TEST(BackupRun, AnUnreadableDirectoryKeepsItsFilesListed)
{
    TempDir src, backup;
    Put(src, "open/a.txt", "alpha");
    Put(src, "locked/x.txt", "x");
    Put(src, "locked/deep/y.txt", "y", kTime + 3);
    Put(src, "z.txt", "zeta");
    RunJob(src.Path(), backup.Path());
    Settle(backup.Path(), 1);

    Put(src, "open/a.txt", "alpha 2", kTime + 9);
    ASSERT_EQ(0, chmod((src / "locked").fn_str(), 0));
    auto job = RunJob<UnprivilegedJob>(src.Path(), backup.Path());
    chmod((src / "locked").fn_str(), 0755);
    ASSERT_TRUE(job->m_dropped);

    EXPECT_TRUE(job->m_success);
    EXPECT_EQ("/locked:Could not read directory ! /open/a.txt:Saved", SortedStatuses(*job, src.Path()));
    for (const ReportLine& line : Report(*job, src.Path()))
    {
        if (line.rel == "/locked")
        {
            EXPECT_EQ("0 kB", line.size);
        }
    }
    EXPECT_EQ(1, job->m_stats.m_fileCount);
    const wxString folder = Settle(backup.Path(), 2);
    EXPECT_EQ("/open/a.txt", FilesBelow(folder));
    const std::string t = std::to_string(kTime);
    EXPECT_EQ("/locked/deep/y.txt@" + std::to_string(kTime + 3) + " /locked/x.txt@" + t + " /open/a.txt@"
                  + std::to_string(kTime + 9) + " /z.txt@" + t,
              Listed(folder + ".txt"));
}

// Names that the list cannot carry are reported as failed copies and kept
// out of the list, so the list itself is always written.
TEST(BackupRun, NamesTheListCannotCarryAreReportedAndLeftOut)
{
    TempDir src, backup;
    Put(src, "good.txt", "good");
    Put(src, "two\nlines.txt", "lf");
    Put(src, "carriage\rreturn.txt", "cr");
    const bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    if (utf8)
    {
        // Bytes that are no UTF-8, for a file and for a directory.
        const std::string root = Utf8(src.Path());
        const int fd = open((root + "/bad\xff.txt").c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
        ASSERT_EQ(0, mkdir((root + "/dir\xfe").c_str(), 0755));
        const int inner = open((root + "/dir\xfe/inner.txt").c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(inner, 0);
        close(inner);
    }

    auto job = RunJob(src.Path(), backup.Path());
    EXPECT_TRUE(job->m_success);
    std::multiset<std::string> statuses;
    for (const ReportLine& line : Report(*job, src.Path()))
    {
        statuses.insert(line.status);
        if (line.status != "Saved")
        {
            EXPECT_EQ("0 kB", line.size);
        }
    }
    EXPECT_EQ(utf8 ? 3u : 2u, statuses.count("Could not copy file !"));
    EXPECT_EQ(utf8 ? 1u : 0u, statuses.count("Could not read directory !"));
    EXPECT_EQ(1u, statuses.count("Saved"));
    EXPECT_EQ(1, job->m_stats.m_fileCount);
    EXPECT_TRUE(Utf8(job->m_message).rfind("Could not copy some files ! Last file was\n", 0) == 0);
    const wxString folder = Settle(backup.Path(), 1);
    EXPECT_EQ("/good.txt", FilesBelow(folder));
    EXPECT_EQ("/good.txt@" + std::to_string(kTime), Listed(folder + ".txt"));
}

namespace
{
// The three files of the media tests, in walk order: a file of the root,
// the large file in a directory, and a file one level further down.
const char kEarly[] = "early.txt";
const char kBig[] = "d/big.bin";
const char kLate[] = "d/e/late.txt";

std::string Pattern(size_t size, unsigned seed)
{
    std::string out(size, '\0');
    unsigned x = seed;
    for (char& c : out)
    {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return out;
}
}

// A backup that does not fit on medium 1 goes on on medium 2, driven as the
// main dialog drives it. Between the two media the tree may change: a file
// earlier in the walk than the split file, or the split file itself.
TEST(BackupRun, ABackupAcrossTwoMedia)
{
    enum Change
    {
        NOTHING,
        EARLIER_FILE,
        SPLIT_FILE,
    };
    struct Row
    {
        const char* name;
        Change change;
    };
    const Row rows[] = {
        {"nothing changes between the media", NOTHING},
        {"an earlier file changes between the media", EARLIER_FILE},
        {"the split file changes between the media", SPLIT_FILE},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        TempDir dir, src;
        Media media(dir / "drive", 2, 160 * 1024);
        QS_SKIP_UNLESS_MEDIA(media);
        const std::string early = Pattern(3000, 1);
        const std::string big = Pattern(200 * 1024, 2);
        const std::string late = Pattern(5000, 3);
        Put(src, kEarly, early);
        Put(src, kBig, big);
        Put(src, kLate, late);
        const wxString backupDir = media / "backup";

        media.Insert(1);
        BackupCopy first(OVERWRITE_NEWER, false);
        first.Setup(src.Path(), backupDir, BackupCopy::ExcludeData(), JOB_BACKUP, nullptr, nullptr);
        ASSERT_TRUE(first.PrepareJob(true, true, true));
        RunThread(first);
        ASSERT_FALSE(first.m_success) << "medium 1 did not run full";
        EXPECT_EQ("/early.txt:Saved /d/big.bin:Could not copy file !", Statuses(first, src.Path()));

        std::string early2 = early;
        std::string big2 = big;
        if (row.change == EARLIER_FILE)
        {
            early2 = Pattern(4000, 4);
            Put(src, kEarly, early2, kTime + 20);
        }
        else if (row.change == SPLIT_FILE)
        {
            big2 = Pattern(50 * 1024, 5);
            Put(src, kBig, big2, kTime + 20);
        }

        media.Insert(2);
        BackupStatistics stats = first.m_stats;
        stats.m_mediaNumber += 1;
        BackupCopy next(OVERWRITE_NEWER, false);
        next.Setup(first.m_sourceDir, first.m_backupDir, first.m_exclude, JOB_BACKUP, &stats, &first.m_fileList);
        ASSERT_TRUE(next.PrepareJob(false, true, true)) << Utf8(next.m_message);
        RunThread(next);
        EXPECT_TRUE(next.m_success);
        EXPECT_EQ(0, BackupCopy::s_splitOffset);
        const std::vector<wxString> onTwo = BackupFolders(backupDir);
        ASSERT_EQ(1u, onTwo.size());
        const wxString folder2 = onTwo[0];

        switch (row.change)
        {
        case NOTHING:
            // The rest of the split file is what the continuation stores first.
            EXPECT_EQ("/d/big.bin:Saved /d/e/late.txt:Saved", Statuses(next, src.Path()));
            EXPECT_EQ("/d/big.bin /d/e/late.txt", FilesBelow(folder2));
            break;
        case EARLIER_FILE:
            EXPECT_EQ("/d/big.bin:Saved /early.txt:Saved /d/e/late.txt:Saved", Statuses(next, src.Path()));
            EXPECT_EQ("/d/big.bin /d/e/late.txt /early.txt", FilesBelow(folder2));
            EXPECT_EQ(early2, ReadFile(folder2 + "/early.txt"));
            break;
        case SPLIT_FILE:
            // The split is abandoned: the file is stored whole when met.
            EXPECT_EQ("/d/big.bin:Saved /d/e/late.txt:Saved", Statuses(next, src.Path()));
            EXPECT_EQ("/d/big.bin /d/e/late.txt", FilesBelow(folder2));
            EXPECT_EQ(big2, ReadFile(folder2 + "/d/big.bin"));
            break;
        }
        EXPECT_EQ(late, ReadFile(folder2 + "/d/e/late.txt"));
        // Counted: everything stored on both media, the earlier file twice
        // when it changed.
        EXPECT_EQ(row.change == EARLIER_FILE ? 4 : 3, next.m_stats.m_fileCount);
        EXPECT_EQ("/d/big.bin@" + std::to_string(row.change == SPLIT_FILE ? kTime + 20 : kTime)
                      + " /d/e/late.txt@" + std::to_string(kTime) + " /early.txt@"
                      + std::to_string(row.change == EARLIER_FILE ? kTime + 20 : kTime),
                  Listed(folder2 + ".txt"));
        const std::string log2 = ReadFile(backupDir + "/backup.txt");
        EXPECT_NE(std::string::npos, log2.find("\r\nMedia number: 2\r\n")) << log2;
        const std::string rest = ReadFile(folder2 + "/d/big.bin");

        media.Insert(1);
        const std::vector<wxString> onOne = BackupFolders(backupDir);
        ASSERT_EQ(1u, onOne.size());
        EXPECT_EQ("/d/big.bin.RA_VOVIDU /early.txt", FilesBelow(onOne[0]));
        EXPECT_FALSE(FileExistsAt(onOne[0] + ".txt"));
        EXPECT_NE(std::string::npos, ReadFile(backupDir + "/backup.txt").find("\r\nMedia number: 1\r\n"));
        EXPECT_EQ(early, ReadFile(onOne[0] + "/early.txt"));
        const std::string part = ReadFile(onOne[0] + "/d/big.bin.RA_VOVIDU");
        EXPECT_FALSE(part.empty());
        if (row.change != SPLIT_FILE)
        {
            EXPECT_EQ(big.size(), part.size() + rest.size());
            EXPECT_TRUE(part + rest == big) << "the parts do not make up the file";
        }
        else
        {
            EXPECT_EQ(big.substr(0, part.size()), part);
        }
    }
}

// The list goes to the medium beside its folder and never through the
// system's temporary directory: with that directory full, a backup still
// writes its list, compressed or not.
TEST(BackupRun, AFullTemporaryDirectoryDoesNotStopTheList)
{
    for (const bool zlib : {false, true})
    {
        SCOPED_TRACE(zlib ? "compressed" : "plain");
        TempDir dir;
        TempDir source;
        for (int i = 0; i < 20; ++i)
            Put(source, "/d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".txt", "content " + std::to_string(i));
        Media full(dir / "tmp", 1, 16 * 1024);
        QS_SKIP_UNLESS_MEDIA(full);
        full.Insert(1);
        WriteFile(full / "filler", std::string(static_cast<size_t>(full.FreeBytes()), 'f'));
        ASSERT_EQ(0, full.FreeBytes());
        ScopedTempDirEnv tmp(full.Path());

        const auto job = RunJob(source.Path(), dir / "backup", JOB_BACKUP, zlib);
        EXPECT_TRUE(job->m_success) << Utf8(job->m_message);
        EXPECT_EQ("", Utf8(job->m_message));
        EXPECT_FALSE(job->m_listNotWritten);
        EXPECT_EQ(20, job->m_stats.m_fileCount);
        const std::vector<wxString> folders = BackupFolders(dir / "backup");
        ASSERT_EQ(1u, folders.size());
        const wxString list = folders[0] + (zlib ? ".txt.GZIP" : ".txt");
        ASSERT_TRUE(FileExistsAt(list));
        FileInfoManager entries;
        EXPECT_TRUE(entries.LoadList(list, zlib));
        EXPECT_EQ(20u, entries.GetCount());
        EXPECT_EQ("filler", ListDir(full.Path()));
    }
}

// A list that does not fit on the medium after the last copy ends the
// backup unsuccessful with a message that names the list. It was once
// marked as no full medium; but the files of that medium cannot be restored
// without a list, so the medium counts as full and the list goes onto the
// next one.
TEST(BackupRun, AListWithoutRoomEndsTheMediumForTheNext)
{
    for (const bool zlib : {false, true})
    {
        SCOPED_TRACE(zlib ? "compressed" : "plain");
        TempDir dir;
        Media media(dir / "drive", 1, 64 * 1024);
        QS_SKIP_UNLESS_MEDIA(media);
        media.Insert(1);
        TempDir source;
        Put(source, "/a.bin", "");
        const wxString backupDir = media / "backup";
        auto job = std::make_unique<BackupCopy>(OVERWRITE_NEWER, zlib);
        job->Setup(source.Path(), backupDir, BackupCopy::ExcludeData(), JOB_BACKUP, nullptr, nullptr);
        ASSERT_TRUE(job->PrepareJob(true, true, true)) << Utf8(job->m_message);
        // The one file fills the medium to its last byte; random bytes do
        // not shrink when compressed.
        Put(source, "/a.bin", RandomBytes(static_cast<size_t>(media.FreeBytes()) - (zlib ? 4096 : 0), 7));
        RunThread(*job);
        const std::vector<wxString> folders = BackupFolders(backupDir);
        ASSERT_EQ(1u, folders.size());
        ASSERT_TRUE(FileExistsAt(folders[0] + (zlib ? "/a.bin.GZIP" : "/a.bin"))) << Utf8(job->m_message);
        EXPECT_FALSE(job->m_success);
        EXPECT_FALSE(job->m_listNotWritten);
        EXPECT_EQ("Could not write the file list '" + Utf8(folders[0]) + (zlib ? ".txt.GZIP" : ".txt") + "' !",
                  Utf8(job->m_message));
        EXPECT_EQ(Utf8(folders[0].AfterLast('/')) + " backup.txt", ListDir(backupDir));
    }
}

// A log that is there but cannot be opened refuses the job: its medium
// number is not known. The preparation runs on a thread that cannot read
// past file permissions, as an ordinary user's cannot.
TEST(BackupRun, ALogThatCannotBeOpenedRefusesTheJob)
{
    TempDir source;
    Put(source, "/a.txt", "a");
    TempDir backup;
    const std::string log = "Quillstead Logfile\r\n\r\nSource Path: " + Utf8(source.Path())
                            + "\r\nDestination Path: " + Utf8(backup.Path())
                            + "\r\nMedia number: 1\r\nZLIB Mode: 0\r\nExclude Paths: \r\nExclude Files: \r\n"
                              "Exclude Extensions: \r\n";
    WriteFile(backup / "backup.txt", log);
    ASSERT_EQ(0, chmod(Utf8(backup / "backup.txt").c_str(), 0));
    BackupCopy job(OVERWRITE_NEWER, false);
    job.Setup(source.Path(), backup.Path(), BackupCopy::ExcludeData(), JOB_BACKUP, nullptr, nullptr);
    bool dropped = false;
    bool prepared = true;
    std::thread([&] {
        dropped = DropReadOverride();
        prepared = job.PrepareJob(true, true, true);
    }).join();
    if (!dropped)
        GTEST_SKIP() << "the read override cannot be dropped";
    EXPECT_FALSE(prepared);
    EXPECT_TRUE(job.m_refused);
    EXPECT_EQ("Log file '" + Utf8(backup.Path()) + "/backup.txt' could not be read !", Utf8(job.m_message));
    chmod(Utf8(backup / "backup.txt").c_str(), 0644);
    EXPECT_EQ(log, ReadFile(backup / "backup.txt"));
    EXPECT_EQ("backup.txt", ListDir(backup.Path()));
}
