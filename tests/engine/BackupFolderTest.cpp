// What a backup run leaves in the backup dir when a file cannot be stored,
// the restore of a backup dir whose newest folder has no list, and which
// files a run takes for changed by the times the last run listed.
#include <gtest/gtest.h>

#include <wx/datetime.h>
#include <wx/filefn.h>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "BackupCopy.h"
#include "JobFixtures.h"
#include "TestSupport.h"
#include "Volume.h"

namespace
{
const long long kTime = 1600000000; // 2020-09-13, long before any run

// Every entry below dir, directories with a trailing "/", sorted and joined
// by blanks.
void CollectEntries(const std::string& dir, const std::string& rel, std::vector<std::string>& out)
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
        {
            out.push_back(rel + name + "/");
            CollectEntries(dir + "/" + name, rel + name + "/", out);
        }
        else
            out.push_back(rel + name);
    }
    closedir(d);
}

// The items sorted and joined by blanks.
std::string Joined(std::vector<std::string> items)
{
    std::sort(items.begin(), items.end());
    std::string out;
    for (const auto& item : items)
        out += (out.empty() ? "" : " ") + item;
    return out;
}

std::string Tree(const wxString& dir)
{
    std::vector<std::string> entries;
    CollectEntries(Utf8(dir), "", entries);
    return Joined(entries);
}

// The backup folders of a backup dir, sorted by name (oldest first).
std::vector<wxString> Folders(const wxString& backupDir)
{
    std::vector<wxString> out;
    DIR* d = opendir(Utf8(backupDir).c_str());
    if (d == nullptr)
        return out;
    while (dirent* e = readdir(d))
    {
        const std::string name = e->d_name;
        if (name.rfind("RA_VOVIDU_", 0) == 0 && name.find('.') == std::string::npos)
            out.push_back(backupDir + "/" + wxString::FromUTF8(name.c_str()));
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

int ChownToNobody(const char* path, const struct stat*, int, FTW*)
{
    return lchown(path, kNobody, kNobody);
}

// The report of a job as "rel:status", rel the path below the source dir or
// the backup folder, sorted; every failure status (one
// that ends in "!") is written "failed".
std::string Outcome(const BackupCopy& job)
{
    std::vector<std::string> rows;
    for (const wxString& line : job.m_report)
    {
        // A backup's line names the source file, a restore's the stored
        // copy (or, for a file it did not find, the target).
        wxString path = line.BeforeFirst('\t');
        if (!path.StartsWith(job.m_sourceDir, &path) && path.StartsWith(job.m_backupDir + "/", &path))
            path = "/" + path.AfterFirst('/');
        const wxString status = line.AfterLast('\t');
        rows.push_back(Utf8(path) + ":" + (status.EndsWith("!") ? std::string("failed") : Utf8(status)));
    }
    return Joined(rows);
}

// One backup run as the main dialog starts it, made in a child process, as
// the user nobody when asked: a file of mode 000 is then unreadable, as it
// is to every ordinary user, while root reads it. Returns the run's report
// (Outcome), or why the child failed.
std::string BackUpInChild(const wxString& source, const wxString& backupDir, int threads, bool asNobody)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "no pipe";
    const pid_t child = fork();
    if (child < 0)
        return "no child";
    if (child == 0)
    {
        close(fds[0]);
        if (asNobody && !BecomeNobody())
            _exit(10);
        BackupCopy job(OVERWRITE_NEWER, false);
        job.Setup(source, backupDir, BackupCopy::ExcludeData(), JOB_BACKUP, nullptr, nullptr);
        job.m_copyThreads = threads;
        if (!job.PrepareJob(true, true, true))
            _exit(11);
        if (!job.DoBackup())
            _exit(12);
        const std::string outcome = Outcome(job);
        _exit(write(fds[1], outcome.data(), outcome.size()) == static_cast<ssize_t>(outcome.size()) ? 0 : 13);
    }
    close(fds[1]);
    std::string outcome;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        outcome.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the run's child ended with status " + std::to_string(status);
    return outcome;
}
}

enum class Cause
{
    UNREADABLE,   // mode 000, backed up as an ordinary user
    REFUSED_NAME, // a name the medium's file system cannot hold
};

struct FailingFile
{
    Cause cause;
    int threads;
};

class BackupFolder : public testing::TestWithParam<FailingFile>
{
};

// A file that cannot be stored fails each run anew. A run that stored
// nothing else leaves no folder behind, so the newest folder keeps being one
// with a list and a restore from it gives the files back; a run that stored
// something keeps its folder with only that in it, without the directories
// made for the failed copy.
TEST_P(BackupFolder, HoldsOnlyWhatWasStored)
{
    const FailingFile row = GetParam();
    TempDir dir;
    const bool asNobody = row.cause == Cause::UNREADABLE;
    std::unique_ptr<Media> stick;
    if (asNobody)
        QS_SKIP_UNLESS_NOBODY();
    else
    {
        stick = std::make_unique<Media>(dir / "drive", 1, 32 << 20, MediaKind::Exfat);
        QS_SKIP_UNLESS_MEDIA(*stick);
        stick->Insert(1);
    }
    const wxString source = dir / "source";
    const wxString backupDir = asNobody ? dir / "backup" : *stick / "backup";
    const std::string rel = asNobody ? "sub/deep/locked.txt" : "sub/deep/Q&A: misc.txt";
    const wxString failing = source + "/" + wxString::FromUTF8(rel.c_str());
    WriteFile(source + "/report.txt", "report");
    SetMTime(source + "/report.txt", kTime);
    WriteFile(failing, "cannot be stored");
    SetMTime(failing, kTime);
    if (asNobody)
    {
        ASSERT_EQ(0, nftw(Utf8(dir.Path()).c_str(), ChownToNobody, 16, FTW_PHYS));
        ASSERT_EQ(0, chmod(Utf8(failing).c_str(), 0));
    }
    const std::string failed = "/" + rel + ":failed";

    EXPECT_EQ("/report.txt:Saved " + failed, BackUpInChild(source, backupDir, row.threads, asNobody));
    std::vector<wxString> folders = Folders(backupDir);
    ASSERT_EQ(1u, folders.size());
    EXPECT_EQ("report.txt", Tree(folders[0]));
    EXPECT_TRUE(FileExistsAt(folders[0] + ".txt"));

    // Nothing else changed: the failed file is tried again and fails again,
    // and the run leaves the backup dir as it was.
    const std::string before = Tree(backupDir);
    EXPECT_EQ(failed, BackUpInChild(source, backupDir, row.threads, asNobody));
    EXPECT_EQ(before, Tree(backupDir));

    WriteFile(source + "/report.txt", "report, second version");
    SetMTime(source + "/report.txt", kTime + 60);
    if (asNobody)
    {
        ASSERT_EQ(0, lchown(Utf8(source + "/report.txt").c_str(), kNobody, kNobody));
    }
    EXPECT_EQ("/report.txt:Saved " + failed, BackUpInChild(source, backupDir, row.threads, asNobody));
    folders = Folders(backupDir);
    ASSERT_EQ(2u, folders.size());
    EXPECT_EQ("report.txt", Tree(folders[1]));
    EXPECT_TRUE(FileExistsAt(folders[1] + ".txt"));

    // The newest folder has its list: the restore knows what to bring back,
    // and names the one file no backup holds.
    const wxString target = dir / "restored";
    auto restore = MakeJob(JOB_RESTORE, OVERWRITE_NEWER, false, target, backupDir);
    ASSERT_TRUE(restore->PrepareJob(true, false, false)) << Utf8(restore->m_message);
    RunJob(*restore);
    EXPECT_EQ("report, second version", ReadFile(target + "/report.txt"));
    EXPECT_EQ("/report.txt:Restored " + failed, Outcome(*restore));
    EXPECT_FALSE(restore->m_success);
}

INSTANTIATE_TEST_SUITE_P(Causes, BackupFolder,
                         testing::Values(FailingFile{Cause::UNREADABLE, 1}, FailingFile{Cause::UNREADABLE, 4},
                                         FailingFile{Cause::REFUSED_NAME, 1}, FailingFile{Cause::REFUSED_NAME, 4}),
                         [](const testing::TestParamInfo<FailingFile>& info) {
                             return std::string(info.param.cause == Cause::UNREADABLE ? "ModeZeroFile"
                                                                                      : "NameExfatRefuses") +
                                    "On" + std::to_string(info.param.threads) + "Threads";
                         });

// A restore whose newest folder has no list (a run that was cancelled left
// it) is refused with the name of the list that is missing, and run all the
// same, as the dialog runs it once the message is closed, it restores
// nothing and does not end as done.
TEST(RestoreWithoutList, RestoresNothingAndIsNotDone)
{
    const struct
    {
        const char* name;
        bool folders;
        bool zlib;
        const char* message; // %F: the newest folder
    } rows[] = {
        {"plain backups", true, false,
         "%F.txt not found ! This is not a complete backup.\nPlease choose another one."},
        {"compressed backups", true, true,
         "%F.txt.GZIP not found ! This is not a complete backup.\nPlease choose another one."},
        {"no backup folder", false, false, "No backups available !"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const wxString backupDir = dir / "backup";
        const wxString older = backupDir + "/RA_VOVIDU_2020-01-01_00-00-00";
        const wxString newest = backupDir + "/RA_VOVIDU_2020-01-02_00-00-00";
        wxMkdir(backupDir);
        if (row.folders)
        {
            WriteFile(older + "/a.txt" + (row.zlib ? ".GZIP" : ""), row.zlib ? Gzip("alpha") : "alpha");
            WriteFile(older + ".txt" + (row.zlib ? ".GZIP" : ""),
                      row.zlib ? Gzip("/a.txt\t2020-01-01_00:00:00\r\n") : "/a.txt\t2020-01-01_00:00:00\r\n");
            WriteFile(newest + "/a.txt" + (row.zlib ? ".GZIP" : ""), row.zlib ? Gzip("alpha 2") : "alpha 2");
        }
        const wxString target = dir / "restored";
        auto restore = MakeJob(JOB_RESTORE, OVERWRITE_NEWER, row.zlib, target, backupDir);
        EXPECT_FALSE(restore->PrepareJob(true, false, true));
        wxString message = row.message;
        message.Replace("%F", newest);
        EXPECT_EQ(Utf8(message), Utf8(restore->m_message));

        RunJob(*restore);
        EXPECT_FALSE(restore->m_success);
        EXPECT_EQ("", Outcome(*restore));
        EXPECT_EQ("", Tree(target));
    }
}

namespace
{
// One backup run as the main dialog starts it, on its own thread; with a
// previous job, the continuation of that job on another medium.
std::unique_ptr<BackupCopy> BackUp(const wxString& source, const wxString& backupDir,
                                   const BackupCopy* previous = nullptr)
{
    BackupStatistics stats;
    if (previous != nullptr)
    {
        stats = previous->m_stats;
        ++stats.m_mediaNumber;
    }
    auto job = MakeJob(JOB_BACKUP, OVERWRITE_NEWER, false, source, backupDir, previous ? &stats : nullptr,
                       previous ? &previous->m_fileList : nullptr);
    EXPECT_TRUE(job->PrepareJob(previous == nullptr, true, true)) << Utf8(job->m_message);
    RunJob(*job);
    return job;
}

// Makes the newest backup folder look as if its run had started at start
// and written its list at end (seconds since the epoch): the folder and its
// list take the name of start, the list the time end. Returns the folder's
// new path.
wxString PlaceRun(const wxString& backupDir, long long start, long long end)
{
    const std::vector<wxString> folders = Folders(backupDir);
    if (folders.empty())
    {
        ADD_FAILURE() << "the run made no folder";
        return wxString();
    }
    const wxString placed =
        backupDir + "/" + wxDateTime(static_cast<time_t>(start)).Format("RA_VOVIDU_%Y-%m-%d_%H-%M-%S");
    EXPECT_TRUE(wxRenameFile(folders.back(), placed));
    EXPECT_TRUE(wxRenameFile(folders.back() + ".txt", placed + ".txt"));
    SetMTime(placed + ".txt", end);
    return placed;
}
}

// Where the backups go: a directory of the system disk, or an exFAT stick.
enum class Medium
{
    SYSTEM_DISK,
    EXFAT_STICK,
};

class ChangedFiles : public testing::TestWithParam<Medium>
{
protected:
    void SetUp() override
    {
        if (GetParam() == Medium::EXFAT_STICK)
        {
            m_stick = std::make_unique<Media>(m_dir / "drive", 1, 32 << 20, MediaKind::Exfat);
            QS_SKIP_UNLESS_MEDIA(*m_stick);
            m_stick->Insert(1);
        }
        m_backupRoot = m_stick ? m_stick->Path() : m_dir.Path();
    }

    TempDir m_dir;
    std::unique_ptr<Media> m_stick;
    // Where backup dirs are made.
    wxString m_backupRoot;
};

// A file whose listed time falls within the seconds in which the listing run
// ran (from its folder's start to its list's writing) may have changed after
// that run read it, within the same second: the next run stores it again,
// whether it finds changes by the list or by the stored copies. A file
// dated before that run, or after it (in the future), is not stored again;
// nor is one that this backup's walk on an earlier medium has handled.
TEST_P(ChangedFiles, ATimeWithinTheListingRunCountsAsChanged)
{
    const long long start = kTime + 1000; // the listing run: start to start + 2
    const long long future = static_cast<long long>(time(nullptr)) + 365 * 24 * 3600;
    const struct
    {
        const char* name;
        long long mtime;
        bool rewritten; // new content, same time, after the listing run
        bool storedAgain;
    } files[] = {
        {"changed in the run's first second", start, true, true},
        {"changed in a later second of the run", start + 1, true, true},
        {"changed in the list's second", start + 2, true, true},
        {"unchanged, dated within the run", start + 1, false, true},
        {"dated the second before the run", start - 1, false, false},
        {"dated in the future", future, false, false},
    };
    for (const bool byList : {true, false})
    {
        SCOPED_TRACE(byList ? "changes found by the list" : "changes found by the stored copies");
        const wxString source = m_dir / (byList ? "list/source" : "copies/source");
        const wxString backupDir = m_backupRoot + (byList ? "/list" : "/copies");
        for (size_t i = 0; i < sizeof files / sizeof files[0]; ++i)
        {
            const wxString path = source + wxString::Format("/f%zu.txt", i);
            WriteFile(path, "first");
            SetMTime(path, files[i].mtime);
        }
        BackUp(source, backupDir);
        const wxString listing = PlaceRun(backupDir, start, start + 2);
        if (!byList)
        {
            ASSERT_TRUE(wxRemoveFile(listing + ".txt"));
        }
        std::string expected;
        for (size_t i = 0; i < sizeof files / sizeof files[0]; ++i)
        {
            const wxString path = source + wxString::Format("/f%zu.txt", i);
            if (files[i].rewritten)
            {
                WriteFile(path, "second");
                SetMTime(path, files[i].mtime);
            }
            if (files[i].storedAgain)
                expected += (expected.empty() ? "" : " ") + Utf8(wxString::Format("/f%zu.txt:Saved", i));
        }

        auto next = BackUp(source, backupDir);
        EXPECT_EQ(expected, Outcome(*next));
        const std::vector<wxString> folders = Folders(backupDir);
        ASSERT_EQ(2u, folders.size());
        for (size_t i = 0; i < sizeof files / sizeof files[0]; ++i)
        {
            SCOPED_TRACE(files[i].name);
            const wxString copy = folders[1] + wxString::Format("/f%zu.txt", i);
            EXPECT_EQ(files[i].storedAgain, FileExistsAt(copy));
            if (files[i].storedAgain)
            {
                EXPECT_EQ(files[i].rewritten ? "second" : "first", ReadFile(copy));
            }
        }

        // A continuation of that run on another medium takes what it stored
        // as stored, and the run after it, whose list was written long after
        // every one of these times, finds nothing changed.
        auto continuation = BackUp(source, backupDir, next.get());
        EXPECT_EQ("", Outcome(*continuation));
        EXPECT_EQ("", Outcome(*BackUp(source, backupDir)));
    }
}

// The change right after a backup, within the same second as the version it
// stored, is stored by the next backup, however soon that follows.
TEST_P(ChangedFiles, AChangeInTheSecondOfItsBackupIsStoredByTheNext)
{
    const wxString source = m_dir / "source";
    const wxString backupDir = m_backupRoot + "/backup";
    WriteFile(source + "/notes.txt", "draft\n");
    BackUp(source, backupDir);
    WriteFile(source + "/notes.txt", "final text\n");
    EXPECT_EQ("/notes.txt:Saved", Outcome(*BackUp(source, backupDir)));

    const wxString target = m_dir / "restored";
    auto restore = MakeJob(JOB_RESTORE, OVERWRITE_NEWER, false, target, backupDir);
    ASSERT_TRUE(restore->PrepareJob(true, false, false)) << Utf8(restore->m_message);
    RunJob(*restore);
    EXPECT_TRUE(restore->m_success);
    EXPECT_EQ("final text\n", ReadFile(target + "/notes.txt"));
}

INSTANTIATE_TEST_SUITE_P(Destinations, ChangedFiles, testing::Values(Medium::SYSTEM_DISK, Medium::EXFAT_STICK),
                         [](const testing::TestParamInfo<Medium>& info) {
                             return std::string(info.param == Medium::SYSTEM_DISK ? "OnTheSystemDisk"
                                                                                  : "OnAnExfatStick");
                         });

// A file that counted as changed only by its listed time and then could not
// be stored is tried again by the run after, although the list written
// meanwhile was written long after its time.
TEST(ChangedFileNotStored, IsTriedAgainByTheNextRun)
{
    QS_SKIP_UNLESS_NOBODY();
    TempDir dir;
    const wxString source = dir / "source";
    const wxString backupDir = dir / "backup";
    const long long start = kTime + 1000;
    WriteFile(source + "/notes.txt", "draft");
    SetMTime(source + "/notes.txt", start);
    WriteFile(source + "/other.txt", "other");
    SetMTime(source + "/other.txt", kTime);
    ASSERT_EQ(0, nftw(Utf8(dir.Path()).c_str(), ChownToNobody, 16, FTW_PHYS));
    EXPECT_EQ("/notes.txt:Saved /other.txt:Saved", BackUpInChild(source, backupDir, 1, true));
    PlaceRun(backupDir, start, start);

    WriteFile(source + "/notes.txt", "final text");
    SetMTime(source + "/notes.txt", start);
    ASSERT_EQ(0, chmod(Utf8(source + "/notes.txt").c_str(), 0));
    WriteFile(source + "/other.txt", "other, changed");
    SetMTime(source + "/other.txt", kTime + 60);
    EXPECT_EQ("/notes.txt:failed /other.txt:Saved", BackUpInChild(source, backupDir, 1, true));

    ASSERT_EQ(0, chmod(Utf8(source + "/notes.txt").c_str(), 0644));
    EXPECT_EQ("/notes.txt:Saved", BackUpInChild(source, backupDir, 1, true));
    const std::vector<wxString> folders = Folders(backupDir);
    ASSERT_EQ(3u, folders.size());
    EXPECT_EQ("final text", ReadFile(folders[2] + "/notes.txt"));
}
