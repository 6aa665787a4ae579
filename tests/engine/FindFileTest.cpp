#include <gtest/gtest.h>

#include <wx/thread.h>
#include <wx/utils.h>

#include "BackupCopy.h"
#include "JobFixtures.h"
#include "TestSupport.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <ctime>
#include <fstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
constexpr long long kTime = 1065960309;

// Three chosen folders, given in an order that is not their names' order.
struct Folders
{
    TempDir dir;
    wxString first = dir / "c-first";
    wxString second = dir / "a-second";
    wxString third = dir / "b-third";

    Folders()
    {
        const char* const files[] = {
            "c-first/docs/report.txt",
            "c-first/docs/Report.txt",   // another file on this platform
            "c-first/other/report.txt.GZIP",
            "c-first/other/report.txt.bak",
            "c-first/x.GZIP.DMY",        // the source file x.GZIP
            "c-first/y.DMY.DMY1.GZIP",   // the source file y.DMY, compressed
            "c-first/a.txt",
            "c-first/big",               // the last part of a split file
            "c-first/big.GZIP.RA_VOVIDU",
            "a-second/docs/report.txt.GZIP",
            "a-second/docs/b.txt.GZIP",
            "a-second/docs/c.txt.GZIP",
            "b-third/docs/report.txt",
            "b-third/deep/er/report.txt",
        };
        for (const char* name : files)
        {
            WriteFile(dir / name, name);
            SetMTime(dir / name, kTime);
        }
        // Only regular files and real directories are searched.
        symlink(".", (dir / "c-first/loop").utf8_str());
        symlink("../docs", (dir / "b-third/deep/docs").utf8_str());
        mkfifo((dir / "b-third/report.txt").utf8_str(), 0644);
        mkfifo((dir / "b-third/docs/report.txt.GZIP").utf8_str(), 0644);
    }

    std::vector<wxString> All() const { return {first, second, third}; }
};

// A search as the single-file restore dialog sets it up: the folders are
// given after Setup, which scans nothing for a search.
void SetUpSearch(BackupCopy& job, const wxString& pattern, const std::vector<wxString>& folders)
{
    job.Setup(pattern, wxEmptyString, BackupCopy::ExcludeData(), JOB_FIND_FILE, nullptr, nullptr);
    for (const auto& folder : folders)
        job.m_backups.Add(folder);
}

std::unique_ptr<BackupCopy> MakeSearch(const wxString& pattern, const std::vector<wxString>& folders)
{
    auto job = std::make_unique<BackupCopy>(OVERWRITE_NEWER, false);
    SetUpSearch(*job, pattern, folders);
    return job;
}

// A search that tells which thread runs it and when a cancel request is in
// (the toolkit calls OnDelete right after it has set the request).
class CancelProbe : public BackupCopy
{
public:
    CancelProbe() : BackupCopy(OVERWRITE_NEWER, false) {}
    std::atomic<bool> m_cancelAsked{false};
    std::atomic<long> m_threadId{0};

    ExitCode Entry() override
    {
        m_threadId = syscall(SYS_gettid);
        return BackupCopy::Entry();
    }

protected:
    void OnDelete() override { m_cancelAsked = true; }
};

// Whether the thread sleeps in a futex wait, which for a search can only be
// its report lock.
bool WaitsInFutex(long threadId)
{
    std::ifstream in("/proc/self/task/" + std::to_string(threadId) + "/syscall");
    long number = -1;
    in >> number;
    return number == SYS_futex;
}

// Runs the search and asks for its end while its first line waits for the
// lock, so the cancel request comes after the first cancel point and before
// the next one.
void RunAndCancelAtFirstLine(CancelProbe& job)
{
    ASSERT_EQ(wxTHREAD_NO_ERROR, job.Create());
    std::thread canceller;
    {
        wxCriticalSectionLocker lock(job.m_reportLock);
        ASSERT_EQ(wxTHREAD_NO_ERROR, job.Run());
        while (job.m_threadId == 0 || !WaitsInFutex(job.m_threadId))
            wxMilliSleep(1);
        canceller = std::thread([&job] { job.Delete(); });
        while (!job.m_cancelAsked)
            wxMilliSleep(1);
    }
    canceller.join();
}

std::string LocalStamp(long long seconds)
{
    const time_t t = static_cast<time_t>(seconds);
    struct tm local;
    localtime_r(&t, &local);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// The path of every line, checking its date field on the way.
std::vector<std::string> FoundPaths(BackupCopy& job)
{
    std::vector<std::string> paths;
    for (const auto& line : Report(job))
    {
        const std::string stamp = LocalStamp(kTime) + "\t";
        EXPECT_EQ(stamp, line.substr(0, stamp.size())) << line;
        paths.push_back(line.substr(std::min(stamp.size(), line.size())));
    }
    return paths;
}
}

TEST(FindFile, NameAndPathPatterns)
{
    struct Row
    {
        const char* pattern;
        // Found copies, by folder in the order of the chosen folders; within
        // one folder in any order.
        std::vector<std::vector<const char*>> found;
    };
    const Row rows[] = {
        // A name is found in every directory of every folder, compressed or
        // not, and letter case counts.
        {"report.txt",
         {{"c-first/docs/report.txt", "c-first/other/report.txt.GZIP"},
          {"a-second/docs/report.txt.GZIP"},
          {"b-third/docs/report.txt", "b-third/deep/er/report.txt"}}},
        {"Report.txt", {{"c-first/docs/Report.txt"}, {}, {}}},
        // The source's name comes back after the dummy suffix is cut.
        {"x.GZIP", {{"c-first/x.GZIP.DMY"}, {}, {}}},
        {"y.DMY", {{"c-first/y.DMY.DMY1.GZIP"}, {}, {}}},
        {"?.txt", {{"c-first/a.txt"}, {"a-second/docs/b.txt.GZIP", "a-second/docs/c.txt.GZIP"}, {}}},
        {"report.txt.*", {{"c-first/other/report.txt.GZIP", "c-first/other/report.txt.bak"},
                          {"a-second/docs/report.txt.GZIP"}, {}}},
        // The last part of a split file is listed like a whole copy; the
        // part that filled a medium is matched only by its own name.
        {"big", {{"c-first/big"}, {}, {}}},
        {"big*", {{"c-first/big", "c-first/big.GZIP.RA_VOVIDU"}, {}, {}}},
        {"", {{}, {}, {}}},
        {"nothing.txt", {{}, {}, {}}},
        // A path names one directory: its uncompressed copy, or where there
        // is none its compressed one.
        {"/docs/report.txt",
         {{"c-first/docs/report.txt"}, {"a-second/docs/report.txt.GZIP"}, {"b-third/docs/report.txt"}}},
        {"\\docs\\report.txt",
         {{"c-first/docs/report.txt"}, {"a-second/docs/report.txt.GZIP"}, {"b-third/docs/report.txt"}}},
        {"/docs/report.txt.GZIP", {{}, {"a-second/docs/report.txt.GZIP"}, {}}},
        {"/docs/REPORT.TXT", {{}, {}, {}}},
        // Compressed copies found by a wildcard are each listed once.
        {"/docs/*", {{"c-first/docs/report.txt", "c-first/docs/Report.txt"},
                     {"a-second/docs/report.txt.GZIP", "a-second/docs/b.txt.GZIP", "a-second/docs/c.txt.GZIP"},
                     {"b-third/docs/report.txt"}}},
        {"/a.txt", {{"c-first/a.txt"}, {}, {}}},
        {"/report.txt", {{}, {}, {}}},
        {"/deep/docs/report.txt", {{}, {}, {}}},
        {"/missing/report.txt", {{}, {}, {}}},
    };
    Folders folders;
    const std::vector<wxString> chosen = folders.All();
    for (const auto& row : rows)
    {
        SCOPED_TRACE(std::string("pattern \"") + row.pattern + "\"");
        auto job = MakeSearch(row.pattern, chosen);
        RunJob(*job);
        EXPECT_TRUE(job->m_success);
        const std::vector<std::string> paths = FoundPaths(*job);

        std::vector<std::string> expected;
        size_t start = 0;
        for (size_t f = 0; f < row.found.size(); ++f)
        {
            std::vector<std::string> inFolder;
            for (const char* name : row.found[f])
                inFolder.push_back(std::string((folders.dir / name).utf8_str()));
            expected.insert(expected.end(), inFolder.begin(), inFolder.end());
            // Lines of one folder come together, in the folders' order.
            ASSERT_LE(start + inFolder.size(), paths.size());
            std::vector<std::string> got(paths.begin() + static_cast<long>(start),
                                         paths.begin() + static_cast<long>(start + inFolder.size()));
            std::sort(got.begin(), got.end());
            std::sort(inFolder.begin(), inFolder.end());
            EXPECT_EQ(inFolder, got) << "folder " << f + 1;
            start += inFolder.size();
        }
        EXPECT_EQ(expected.size(), paths.size());
    }
}

TEST(FindFile, ResultLineCarriesTheCopysLocalTimeAndFullPath)
{
    TempDir dir;
    const wxString copy = dir / "RA_VOVIDU_2003-10-12_14-05-09/docs/report.txt.GZIP";
    WriteFile(copy, "x");
    SetMTime(copy, 1065967509);
    // A trailing separator of the chosen folder is not repeated.
    auto job = MakeSearch("/docs/report.txt", {dir / "RA_VOVIDU_2003-10-12_14-05-09/"});
    RunJob(*job);
    EXPECT_EQ(std::vector<std::string>{LocalStamp(1065967509) + "\t" + std::string(copy.utf8_str())}, Report(*job));
    EXPECT_EQ(0, job->m_stats.m_fileCount);
}

TEST(FindFile, ResultLinesOfCopiesDatedBefore1970)
{
    // The second before 1970 is no "unknown time".
    for (const long long when : {-1LL, -14182940LL, 0LL})
    {
        SCOPED_TRACE(when);
        TempDir dir;
        const wxString copy = dir / "RA_VOVIDU_2003-10-12_14-05-09/docs/report.txt";
        WriteFile(copy, "x");
        SetMTime(copy, when);
        auto job = MakeSearch("/docs/report.txt", {dir / "RA_VOVIDU_2003-10-12_14-05-09"});
        RunJob(*job);
        EXPECT_EQ(std::vector<std::string>{LocalStamp(when) + "\t" + std::string(copy.utf8_str())}, Report(*job));
    }
}

TEST(FindFile, CancelKeepsTheLinesFoundSoFar)
{
    struct Row
    {
        const char* pattern;
        const char* stopsBefore;
    };
    // A name pattern stops before the next subdirectory, a path pattern
    // before the next folder.
    const Row rows[] = {{"report.txt", "the first subdirectory"}, {"/docs/report.txt", "the second folder"}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.stopsBefore);
        TempDir dir;
        for (const char* name : {"f1/report.txt", "f1/docs/report.txt", "f1/sub/report.txt", "f2/docs/report.txt"})
            WriteFile(dir / name, "r");
        CancelProbe job;
        SetUpSearch(job, row.pattern, {dir / "f1", dir / "f2"});
        RunAndCancelAtFirstLine(job);
        const std::string first = row.pattern[0] == '/' ? "f1/docs/report.txt" : "f1/report.txt";
        const std::vector<std::string> lines = Report(job);
        ASSERT_EQ(1u, lines.size());
        EXPECT_NE(std::string::npos, lines[0].find("\t" + std::string((dir / first).utf8_str())));
        EXPECT_TRUE(job.m_success);
    }
}

TEST(FindFile, DotPiecesFindNothingAndDottedNamesAreFound)
{
    TempDir dir;
    const wxString folder = dir / "backup/RA_VOVIDU_2003-10-12_14-05-09";
    const char* const stored[] = {
        "a.txt", "docs/a.txt", "docs/..a", "docs/a..", "docs/...", "docs/.a",
        // Names that leave nothing, "." or ".." once ".GZIP" or a dummy
        // suffix is cut store no source file: their restore would write the
        // source directory or the one above it.
        "docs/..GZIP", "docs/...GZIP", "docs/.GZIP", "docs/.DMY", "docs/..DMY1",
    };
    for (const char* name : stored)
    {
        WriteFile(folder + "/" + name, name);
        SetMTime(folder + "/" + name, kTime);
    }
    // What a pattern that climbs out of the folder would reach.
    for (const char* name : {"backup/secret.txt", "backup/outside/secret.txt", "outside/secret.txt"})
    {
        WriteFile(dir / name, "secret");
        SetMTime(dir / name, kTime);
    }

    struct Row
    {
        const char* pattern;
        std::vector<const char*> found; // in any order
    };
    const Row rows[] = {
        // Leading.
        {"/../../outside/secret.txt", {}},
        {"/../outside/secret.txt", {}},
        {"/../secret.txt", {}},
        {"../secret.txt", {}},
        {"/./docs/a.txt", {}},
        {"./docs/a.txt", {}},
        {"\\..\\..\\outside\\secret.txt", {}},
        {"/../../outside/*", {}},
        // Middle.
        {"/docs/../a.txt", {}},
        {"/docs/./a.txt", {}},
        {"/docs/../../../outside/secret.txt", {}},
        {"\\docs\\..\\a.txt", {}},
        // Trailing.
        {"/docs/..", {}},
        {"/docs/.", {}},
        {"/docs/a.txt/..", {}},
        // Alone.
        {".", {}},
        {"..", {}},
        {"/.", {}},
        {"/..", {}},
        {"\\..", {}},
        // Names that merely hold dots are names.
        {"/docs/..a", {"docs/..a"}},
        {"/docs/a..", {"docs/a.."}},
        {"/docs/...", {"docs/..."}},
        {"/docs/.a", {"docs/.a"}},
        {"\\docs\\..a", {"docs/..a"}},
        {"..a", {"docs/..a"}},
        {"a..", {"docs/a.."}},
        {"...", {"docs/..."}},
        {"..*", {"docs/..a", "docs/..."}},
        {"/docs/..*", {"docs/..a", "docs/..."}},
        {"/docs/..GZIP", {}},
        {"/docs/.?GZIP", {}},
        {"*", {"a.txt", "docs/a.txt", "docs/..a", "docs/a..", "docs/...", "docs/.a"}},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(std::string("pattern \"") + row.pattern + "\"");
        auto job = MakeSearch(row.pattern, {folder});
        RunJob(*job);
        EXPECT_TRUE(job->m_success);
        std::vector<std::string> paths = FoundPaths(*job);
        std::vector<std::string> expected;
        for (const char* name : row.found)
            expected.push_back(std::string((folder + "/" + name).utf8_str()));
        std::sort(paths.begin(), paths.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, paths);
    }
}
