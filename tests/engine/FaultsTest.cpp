// Engine faults found by hostile tests, each shown mended with real files:
// long paths, backslashes in names, a backup dir inside the source tree,
// empty job directories, backup folders out of order and a restore that
// misses files.
#include <gtest/gtest.h>

#include <wx/datetime.h>
#include <wx/filefn.h>
#include <wx/utils.h>

#include "BackupCopy.h"
#include "FolderNames.h"
#include "JobFixtures.h"
#include "TestSupport.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
constexpr long long kTime = 1065960309;

struct FileState
{
    std::string bytes;
    long long mtime;
    bool operator==(const FileState& o) const { return bytes == o.bytes && mtime == o.mtime; }
};

// Every regular file below root by its relative path ("/a/b.txt").
std::map<std::string, FileState> Files(const wxString& root)
{
    std::map<std::string, FileState> files;
    const fs::path base(Utf8(root));
    if (!fs::exists(base))
        return files;
    for (const auto& entry : fs::recursive_directory_iterator(base))
    {
        if (entry.is_regular_file() && !entry.is_symlink())
        {
            const wxString path = wxString::FromUTF8(entry.path().c_str());
            files["/" + fs::relative(entry.path(), base).string()] = FileState{ReadFile(path), GetMTime(path)};
        }
    }
    return files;
}

// Everything below root, directories included.
std::vector<std::string> Entries(const wxString& root)
{
    std::vector<std::string> entries;
    const fs::path base(Utf8(root));
    if (!fs::exists(base))
        return entries;
    for (const auto& entry : fs::recursive_directory_iterator(base))
        entries.push_back("/" + fs::relative(entry.path(), base).string());
    std::sort(entries.begin(), entries.end());
    return entries;
}

void Put(const wxString& root, const std::string& rel, const std::string& bytes, long long mtime)
{
    const wxString path = root + wxString::FromUTF8(rel.c_str());
    WriteFile(path, bytes);
    SetMTime(path, mtime);
}

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Report lines that tell of a failure: the dialogs show them in red.
std::vector<std::string> Failures(const std::vector<std::string>& report)
{
    std::vector<std::string> failures;
    for (const auto& line : report)
        if (EndsWith(line, "!"))
            failures.push_back(line);
    return failures;
}

std::unique_ptr<BackupCopy> BackUp(const wxString& source, const wxString& backupDir, bool zlib,
                                   int job = JOB_BACKUP)
{
    auto copy = MakeJob(job, OVERWRITE_NEWER, zlib, source, backupDir);
    EXPECT_TRUE(copy->PrepareJob(true, true, true)) << Utf8(copy->m_message);
    RunJob(*copy);
    EXPECT_TRUE(copy->m_success) << Utf8(copy->m_message);
    return copy;
}

std::unique_ptr<BackupCopy> Restore(const wxString& target, const wxString& backupDir, int mode = OVERWRITE_NEWER)
{
    auto copy = MakeJob(JOB_RESTORE, mode, false, target, backupDir);
    // The log names another source dir: the user answers OK.
    if (!copy->PrepareJob(true, false, true))
    {
        EXPECT_TRUE(copy->m_message.EndsWith("?")) << Utf8(copy->m_message);
    }
    RunJob(*copy);
    return copy;
}

// The lines of a search for pattern in the given backup folders.
std::vector<std::string> Search(const wxString& pattern, const wxArrayString& folders)
{
    auto job = MakeJob(JOB_FIND_FILE, OVERWRITE_NEWER, false, pattern, wxString());
    job->m_backups = folders;
    RunJob(*job);
    return Report(*job);
}

// The names of the backup folders in a backup dir, newest first.
std::vector<std::string> FolderNames(const wxString& backupDir)
{
    auto job = MakeJob(JOB_SIZE_EVALUATION, OVERWRITE_NEWER, false, "/nowhere", backupDir);
    std::vector<std::string> names;
    for (const auto& folder : job->m_backups)
        names.push_back(Utf8(folder.AfterLast('/')));
    return names;
}

// A relative path "/d.../n..." of exactly `length` bytes once joined to a
// base of baseLength bytes, with names of at most 200 bytes.
std::string RelativePathOf(size_t length, size_t baseLength)
{
    std::string rel;
    size_t left = length - baseLength;
    char letter = 'a';
    while (left > 201 + 20)
    {
        rel += "/" + std::string(200, letter);
        letter = letter == 'z' ? 'a' : static_cast<char>(letter + 1);
        left -= 201;
    }
    rel += "/" + std::string(left - 1, 'f');
    return rel;
}
}

// The toolkit's wxPathOnly overflowed its buffer on a path of 1024
// characters and gave "" for longer ones. Each source path, stored copy and
// restored file below has the length of its row (the compressed copy five
// bytes more); the tree round-trips through a backup, a restore, a restore
// over the restored files and a search.
TEST(LongPaths, RoundTripAtEveryLength)
{
    const size_t lengths[] = {1019, 1023, 1024, 1025, 2048, 3800};
    for (const bool zlib : {false, true})
    {
        for (const size_t length : lengths)
        {
            SCOPED_TRACE(std::to_string(length) + (zlib ? " bytes, compressed" : " bytes, plain"));
            TempDir dir;
            // The source dir, the restore target and the backup folder
            // ("<dir>/b/RA_VOVIDU_..." ) all have the same length.
            const wxString source = dir / wxString('s', 31);
            const wxString target = dir / wxString('r', 31);
            const wxString backupDir = dir / "b";
            const size_t base = Utf8(source).size();
            ASSERT_EQ(base, Utf8(backupDir).size() + 30);
            const std::string rel = RelativePathOf(length, base);
            ASSERT_EQ(length, base + rel.size());
            Put(source, rel, "long path " + std::to_string(length), kTime);
            Put(source, "/short.txt", "short", kTime + 1);
            // A sibling in the same deep directory.
            const std::string sibling = rel.substr(0, rel.rfind('/')) + "/x";
            Put(source, sibling, "sibling", kTime + 2);

            auto backup = BackUp(source, backupDir, zlib);
            EXPECT_TRUE(Failures(Report(*backup)).empty());
            EXPECT_EQ(3, backup->m_stats.m_fileCount);
            ASSERT_EQ(1u, FolderNames(backupDir).size());
            const wxString folder = backupDir + "/" + wxString(FolderNames(backupDir)[0]);
            const std::string stored = Utf8(folder) + rel + (zlib ? ".GZIP" : "");
            EXPECT_EQ(length + (zlib ? 5 : 0), stored.size());
            EXPECT_TRUE(FileExistsAt(wxString::FromUTF8(stored.c_str())));

            const auto sourceFiles = Files(source);
            auto restore = Restore(target, backupDir);
            EXPECT_TRUE(restore->m_success) << Utf8(restore->m_message);
            EXPECT_TRUE(Failures(Report(*restore)).empty());
            EXPECT_TRUE(sourceFiles == Files(target));

            // Over the restored files, through a temporary file beside each.
            Put(target, rel, "changed", kTime + 100);
            auto again = Restore(target, backupDir, OVERWRITE_ALL);
            EXPECT_TRUE(again->m_success) << Utf8(again->m_message);
            EXPECT_TRUE(Failures(Report(*again)).empty());
            EXPECT_TRUE(sourceFiles == Files(target));

            // The search finds the copy by its path and by its name.
            wxArrayString folders;
            folders.Add(folder);
            const auto byPath = Search(wxString::FromUTF8(rel.c_str()), folders);
            ASSERT_EQ(1u, byPath.size());
            EXPECT_TRUE(EndsWith(byPath[0], "\t" + stored));
            const auto byName = Search(wxString::FromUTF8(rel.substr(rel.rfind('/') + 1).c_str()), folders);
            ASSERT_EQ(1u, byName.size());
            EXPECT_TRUE(EndsWith(byName[0], "\t" + stored));
        }
    }
}

// A backslash is an ordinary character of a name on this platform.
// Every tree of the table round-trips with every file in its own place, and
// a search by path finds each file's own copy.
TEST(Backslashes, AreOrdinaryCharacters)
{
    const std::vector<std::vector<std::string>> trees = {
        {"/trail\\/a.txt", "/trail/a.txt"},
        {"/\\lead.txt", "/plain.txt"},
        {"/back", "/back\\slash"},
        {"/back\\slash", "/back"},
        {"/dir\\sub/x.txt", "/dir/sub/x.txt", "/dir/x.txt"},
        {"/a\\b\\c.txt", "/a\\/\\b", "/\\/\\"},
        {"/end\\", "/end"},
    };
    for (const bool zlib : {false, true})
    {
        for (const auto& tree : trees)
        {
            SCOPED_TRACE(tree[0] + (zlib ? ", compressed" : ", plain"));
            TempDir dir;
            const wxString source = dir / "src";
            const wxString target = dir / "restored";
            const wxString backupDir = dir / "backup";
            long long t = kTime;
            for (const auto& rel : tree)
                Put(source, rel, "content of " + rel, t++);
            const auto sourceFiles = Files(source);
            ASSERT_EQ(tree.size(), sourceFiles.size());

            auto backup = BackUp(source, backupDir, zlib);
            EXPECT_TRUE(Failures(Report(*backup)).empty());
            EXPECT_EQ(static_cast<int>(tree.size()), backup->m_stats.m_fileCount);

            auto restore = Restore(target, backupDir);
            EXPECT_TRUE(restore->m_success) << Utf8(restore->m_message);
            EXPECT_TRUE(Failures(Report(*restore)).empty());
            EXPECT_TRUE(sourceFiles == Files(target));

            // Nothing changed: a second run stores nothing.
            auto second = BackUp(source, backupDir, zlib);
            EXPECT_TRUE(Report(*second).empty());

            wxArrayString folders;
            folders.Add(backupDir + "/" + wxString(FolderNames(backupDir)[0]));
            for (const auto& rel : tree)
            {
                // The name part is a wildcard pattern, in which a
                // backslash escapes the next character: only paths whose
                // names hold none are looked for by path.
                if (rel.substr(rel.rfind('/')).find('\\') != std::string::npos)
                    continue;
                const auto found = Search(wxString::FromUTF8(rel.c_str()), folders);
                ASSERT_EQ(1u, found.size()) << rel;
                EXPECT_TRUE(EndsWith(found[0], Utf8(folders[0]) + rel + (zlib ? ".GZIP" : ""))) << found[0];
            }
        }
    }
}

// A backup dir inside the source tree, however its path spells it,
// is left out of the walk silently, like an excluded directory.
TEST(BackupDirInsideSource, IsNeverEntered)
{
    struct Row
    {
        const char* name;
        const char* backupDir; // below the temporary dir; "link" names the source
        const char* inside;    // the backup dir's path below the source
    };
    const Row rows[] = {
        {"directly", "src/bk", "/bk"},
        {"deeper", "src/sub/bk", "/sub/bk"},
        {"through a link to the source", "link/bk", "/bk"},
        {"with a dot", "src/./bk", "/bk"},
        {"with a double slash", "src//sub/bk", "/sub/bk"},
        {"with a trailing slash", "src/bk/", "/bk"},
        {"through a parent step", "src/sub/../bk", "/bk"},
    };
    for (const Row& row : rows)
    {
        for (const int jobType : {JOB_BACKUP, JOB_SIZE_EVALUATION})
        {
            SCOPED_TRACE(std::string(row.name) + (jobType == JOB_BACKUP ? ", backup" : ", size evaluation"));
            TempDir dir;
            const wxString source = dir / "src";
            Put(source, "/a.txt", "a", kTime);
            Put(source, "/sub/b.txt", "b", kTime + 1);
            Put(source, "/sub/c/d.txt", "d", kTime + 2);
            ASSERT_EQ(0, symlink(Utf8(source).c_str(), Utf8(dir / "link").c_str()));
            const wxString backupDir = dir / row.backupDir;
            const wxString realBackupDir = source + row.inside;
            ASSERT_TRUE(wxMkdir(realBackupDir));

            for (int run = 0; run < 2; ++run)
            {
                SCOPED_TRACE(run == 0 ? "first run" : "second run");
                if (run == 1)
                {
                    Put(source, "/sub/b.txt", "b changed", kTime + 10);
                    // A second run starts in another second.
                    wxMilliSleep(1100);
                }
                auto job = BackUp(source, backupDir, false, jobType);
                const auto report = Report(*job);
                EXPECT_TRUE(Failures(report).empty());
                // Rows name full paths, whose temporary part may end in the
                // backup dir's own name: look for its whole path.
                for (const auto& line : report)
                    EXPECT_EQ(std::string::npos, line.find(Utf8(source) + row.inside + "/")) << line;
                EXPECT_EQ(run == 0 ? 3u : 1u, report.size());
                if (jobType != JOB_BACKUP)
                    break;
                // Nothing of the backup dir is in the new folder or its list.
                const auto names = FolderNames(realBackupDir);
                ASSERT_EQ(static_cast<size_t>(run + 1), names.size());
                const wxString folder = realBackupDir + "/" + wxString(names[0]);
                for (const auto& entry : Entries(folder))
                    EXPECT_EQ(std::string::npos, entry.find(Utf8(realBackupDir.AfterLast('/')))) << entry;
                EXPECT_EQ(3u, job->m_fileList.GetCount());
                for (size_t i = 0; i < job->m_fileList.GetCount(); ++i)
                    EXPECT_FALSE(job->m_fileList[i].m_name.StartsWith(wxString(row.inside) + "/"));
            }
        }
    }
}

// A job without its source or backup directory is refused by the
// preparation, which says which one is missing, and does nothing when it is
// run all the same: nothing is written below "/".
TEST(EmptyJobDirs, AreRefused)
{
    struct Row
    {
        bool emptySource;
        bool emptyBackup;
        const char* named; // the directory the message names
    };
    const Row rows[] = {
        {true, false, "No source directory given !"},
        {false, true, "No backup directory given !"},
        {true, true, "No source directory given !"},
    };
    const std::string probe = "qs-fault-5-" + std::to_string(getpid());
    const bool rootLogBefore = wxFileExists("/backup.txt");
    for (const Row& row : rows)
    {
        for (const int jobType : {JOB_BACKUP, JOB_SIZE_EVALUATION, JOB_RESTORE})
        {
            SCOPED_TRACE(std::string(row.named) + " job " + std::to_string(jobType));
            TempDir dir;
            // A real tree and a real backup of it, for the directory given.
            const wxString source = dir / "src";
            const wxString backupDir = dir / "backup";
            Put(source, "/" + probe, "probe", kTime);
            BackUp(source, backupDir, false);
            const auto sourceBefore = Entries(source);
            const auto backupBefore = Entries(backupDir);

            auto job = MakeJob(jobType, OVERWRITE_ALL, false, row.emptySource ? wxString() : source,
                               row.emptyBackup ? wxString() : backupDir);
            EXPECT_FALSE(job->PrepareJob(true, true, true));
            EXPECT_EQ(wxString(row.named), job->m_message);
            // Reached all the same.
            RunJob(*job);
            EXPECT_FALSE(job->m_success);
            EXPECT_EQ(wxString(row.named), job->m_message);
            EXPECT_TRUE(Report(*job).empty());
            EXPECT_EQ(0, job->m_stats.m_fileCount);
            EXPECT_EQ(0, job->m_stats.m_dirCount);

            EXPECT_EQ(sourceBefore, Entries(source));
            EXPECT_EQ(backupBefore, Entries(backupDir));
            EXPECT_FALSE(wxFileExists("/" + probe));
            if (!rootLogBefore)
            {
                EXPECT_FALSE(wxFileExists("/backup.txt"));
            }
        }
    }
}

// The name of a new backup folder is always later than the newest
// existing one's, whatever the clock says.
TEST(NewFolderName, IsLaterThanTheNewest)
{
    struct Row
    {
        const char* newest;   // "" for a backup dir without folders
        const char* expected; // "now" for the name of the clock's time
    };
    const Row rows[] = {
        {"", "now"},
        {"RA_VOVIDU_2003-10-12_14-05-09", "now"},
        {"RA_VOVIDU_2099-06-15_10-20-30", "RA_VOVIDU_2099-06-15_10-20-31"},
        {"RA_VOVIDU_2099-06-15_10-20-59", "RA_VOVIDU_2099-06-15_10-21-00"},
        {"RA_VOVIDU_2099-06-15_10-59-59", "RA_VOVIDU_2099-06-15_11-00-00"},
        {"RA_VOVIDU_2099-06-15_23-59-59", "RA_VOVIDU_2099-06-16_00-00-00"},
        {"RA_VOVIDU_2099-02-28_23-59-59", "RA_VOVIDU_2099-03-01_00-00-00"},
        {"RA_VOVIDU_2096-02-28_23-59-59", "RA_VOVIDU_2096-02-29_00-00-00"},
        {"RA_VOVIDU_2100-02-28_23-59-59", "RA_VOVIDU_2100-03-01_00-00-00"},
        {"RA_VOVIDU_2099-04-30_23-59-59", "RA_VOVIDU_2099-05-01_00-00-00"},
        {"RA_VOVIDU_2099-12-31_23-59-59", "RA_VOVIDU_2100-01-01_00-00-00"},
        // Fields out of their range still give a later name.
        {"RA_VOVIDU_2099-06-15_10-20-75", "RA_VOVIDU_2099-06-15_10-21-00"},
        {"RA_VOVIDU_2099-13-40_10-20-30", "RA_VOVIDU_2099-13-40_10-20-31"},
    };
    const wxDateTime now(15, wxDateTime::Mar, 2026, 9, 30, 0);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.newest);
        wxArrayString backups;
        if (*row.newest != '\0')
        {
            backups.Add(wxString("/media/backup/") + row.newest);
            backups.Add("/media/backup/RA_VOVIDU_2001-01-01_00-00-00");
        }
        const wxString expected =
            std::string(row.expected) == "now" ? wxString("RA_VOVIDU_2026-03-15_09-30-00") : wxString(row.expected);
        EXPECT_EQ(expected, NewBackupFolderName(now, backups));
    }
    // The same second as the newest folder: one second later.
    wxArrayString same;
    same.Add("/b/RA_VOVIDU_2026-03-15_09-30-00");
    EXPECT_EQ(wxString("RA_VOVIDU_2026-03-15_09-30-01"), NewBackupFolderName(now, same));
    // A continuation names its folder on the next medium later than the
    // folder it continues, whatever that medium holds.
    struct After
    {
        const char* newest; // on the next medium; "" for none
        const char* continued;
        const char* expected;
    };
    const After afters[] = {
        {"", "RA_VOVIDU_2026-03-15_09-30-00", "RA_VOVIDU_2026-03-15_09-30-01"},
        {"", "RA_VOVIDU_2026-03-15_09-29-59", "RA_VOVIDU_2026-03-15_09-30-00"},
        {"RA_VOVIDU_2002-01-01_00-00-00", "RA_VOVIDU_2026-03-15_09-30-07", "RA_VOVIDU_2026-03-15_09-30-08"},
        {"RA_VOVIDU_2099-01-01_00-00-00", "RA_VOVIDU_2026-03-15_09-30-07", "RA_VOVIDU_2099-01-01_00-00-01"},
    };
    for (const After& row : afters)
    {
        SCOPED_TRACE(std::string(row.newest) + " / " + row.continued);
        wxArrayString backups;
        if (*row.newest != '\0')
            backups.Add(wxString("/media/backup/") + row.newest);
        EXPECT_EQ(wxString(row.expected),
                  NewBackupFolderName(now, backups, wxString("/media/backup/") + row.continued));
    }
}

// After the clock went back (a newest folder
// later than now), and for two backups within one second, the new folder
// sorts first and the restore takes its copies.
TEST(NewFolderName, NewBackupSortsFirst)
{
    for (const bool zlib : {false, true})
    {
        SCOPED_TRACE(zlib ? "compressed" : "plain");
        TempDir dir;
        const wxString source = dir / "src";
        const wxString backupDir = dir / "backup";
        Put(source, "/a.txt", "first", kTime);
        BackUp(source, backupDir, zlib);
        // The first backup was made in a time zone further east.
        const std::string made = FolderNames(backupDir)[0];
        const std::string future = "RA_VOVIDU_2099-12-31_23-59-59";
        const wxString list = zlib ? ".txt.GZIP" : ".txt";
        ASSERT_TRUE(wxRenameFile(backupDir + "/" + made, backupDir + "/" + future));
        ASSERT_TRUE(wxRenameFile(backupDir + "/" + made + list, backupDir + "/" + future + list));

        Put(source, "/a.txt", "second", kTime + 10);
        Put(source, "/added.txt", "added", kTime + 11);
        BackUp(source, backupDir, zlib);
        EXPECT_EQ((std::vector<std::string>{"RA_VOVIDU_2100-01-01_00-00-00", future}), FolderNames(backupDir));

        // Two more backups right after each other.
        Put(source, "/a.txt", "third", kTime + 20);
        BackUp(source, backupDir, zlib);
        Put(source, "/a.txt", "fourth", kTime + 30);
        Put(source, "/late.txt", "late", kTime + 31);
        BackUp(source, backupDir, zlib);
        EXPECT_EQ((std::vector<std::string>{"RA_VOVIDU_2100-01-01_00-00-02", "RA_VOVIDU_2100-01-01_00-00-01",
                                            "RA_VOVIDU_2100-01-01_00-00-00", future}),
                  FolderNames(backupDir));

        const wxString target = dir / "restored";
        auto restore = Restore(target, backupDir);
        EXPECT_TRUE(restore->m_success) << Utf8(restore->m_message);
        EXPECT_TRUE(Files(source) == Files(target));
    }
}

// Two backups within one second get two
// folders, the second later than the first.
TEST(NewFolderName, TwoBackupsWithinOneSecond)
{
    TempDir dir;
    const wxString source = dir / "src";
    const wxString backupDir = dir / "backup";
    // Right at the start of a second, so that both runs fall into it.
    const time_t start = time(nullptr);
    while (time(nullptr) == start)
        wxMilliSleep(5);
    Put(source, "/a.txt", "one", kTime);
    BackUp(source, backupDir, false);
    Put(source, "/a.txt", "two", kTime + 1);
    BackUp(source, backupDir, false);
    const auto names = FolderNames(backupDir);
    ASSERT_EQ(2u, names.size());
    EXPECT_GT(names[0], names[1]);
    EXPECT_EQ("two", ReadFile(backupDir + "/" + wxString(names[0]) + "/a.txt"));
    EXPECT_EQ("one", ReadFile(backupDir + "/" + wxString(names[1]) + "/a.txt"));
}

// A restore on medium 1 that leaves files of the list behind says
// how many, and each gets a failure line (red in the dialog).
TEST(RestoreMissingFiles, AreReported)
{
    struct Row
    {
        const char* name;
        bool newestOnly;        // the user ticked only the newest folder
        bool failedCopy;        // a file's copy failed at backup time
        int medium;             // the medium the restore runs on
        std::vector<std::string> missing;
    };
    const Row rows[] = {
        {"every folder", false, false, 1, {}},
        {"newest folder only", true, false, 1, {"/a.txt", "/sub/b.txt"}},
        {"a copy that failed", false, true, 1, {"/locked.txt"}},
        {"both", true, true, 1, {"/a.txt", "/locked.txt", "/sub/b.txt"}},
        {"on medium 2", true, false, 2, {}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const wxString source = dir / "src";
        const wxString backupDir = dir / "backup";
        Put(source, "/a.txt", "a", kTime);
        Put(source, "/sub/b.txt", "b", kTime + 1);
        BackUp(source, backupDir, false);
        wxMilliSleep(1100);
        Put(source, "/c.txt", "c", kTime + 2);
        if (row.failedCopy)
        {
            Put(source, "/locked.txt", "locked", kTime + 3);
            chmod(Utf8(source + "/locked.txt").c_str(), 0);
        }
        auto second = BackUp(source, backupDir, false);
        if (row.failedCopy)
        {
            chmod(Utf8(source + "/locked.txt").c_str(), 0644);
            if (Failures(Report(*second)).empty())
            {
                // Running as root: every file can be read. The copy is
                // removed from the folder as if it had failed.
                ASSERT_TRUE(wxRemoveFile(backupDir + "/" + wxString(FolderNames(backupDir)[0]) + "/locked.txt"));
            }
        }

        const wxString target = dir / "restored";
        auto job = MakeJob(JOB_RESTORE, OVERWRITE_NEWER, false, target, backupDir);
        if (!job->PrepareJob(true, false, true))
        {
            EXPECT_TRUE(job->m_message.EndsWith("?")) << Utf8(job->m_message);
        }
        job->m_stats.m_mediaNumber = row.medium;
        if (row.newestOnly)
            job->m_backups.RemoveAt(1);
        RunJob(*job);

        std::vector<std::string> expected;
        for (const auto& rel : row.missing)
            expected.push_back(Utf8(target) + rel + "\t0 kB\tNot found in the backups !");
        auto failures = Failures(Report(*job));
        std::sort(failures.begin(), failures.end());
        EXPECT_EQ(expected, failures);
        if (row.missing.empty())
        {
            EXPECT_TRUE(job->m_message.empty()) << Utf8(job->m_message);
        }
        else
        {
            EXPECT_EQ("Files of the list that were not restored: "
                          + std::to_string(row.missing.size()) + " !",
                      Utf8(job->m_message));
        }
        EXPECT_EQ(row.missing.empty() && row.medium == 1, job->m_success);
        EXPECT_EQ(row.medium == 1 ? row.missing.size() : (row.newestOnly ? 2u : 0u), job->m_fileList.GetCount());
        // Not counted.
        EXPECT_EQ(static_cast<int>(Files(target).size()), job->m_stats.m_fileCount);
    }
}
