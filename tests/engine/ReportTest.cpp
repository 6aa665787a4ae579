/*
 * Tests how a BackupCopy job turns one copied, restored or evaluated file into a report line and
 * running totals through AddReportLine. Each case builds its files in a fresh TempDir with
 * MakeFile, sets m_job and the compression flag, makes one or more calls, then checks the
 * tab-separated line in m_report, the counters in m_stats and m_message. The table covers rounding
 * to whole kilobytes, when a percentage appears, which of the two files each job kind measures,
 * and sizes past the 32-bit counters. The last test appends from a second thread while the main
 * thread polls under m_reportLock.
 */
#include <gtest/gtest.h>

#include <wx/thread.h>

#include "BackupCopy.h"
#include "TestSupport.h"

#include <fcntl.h>
#include <unistd.h>

namespace
{
constexpr long long kMissing = -1;  // no file at that path
constexpr long long kNoPath = -2;   // an empty path is passed

// A file of the given size: real bytes for small sizes, a sparse file for
// sizes beyond what a test should write.
void MakeFile(const wxString& path, long long size, const std::string& pattern = "x")
{
    // Both kMissing and kNoPath are negative, so neither case leaves a file on disk.
    if (size < 0)
        return;
    // Above 1 MiB an empty file is stretched with ftruncate, so the 4 GiB and 2 TiB cases need no
    // real writes; such a file holds zeros, not the pattern.
    if (size > (1 << 20))
    {
        WriteFile(path, "");
        const int fd = open(path.utf8_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(0, ftruncate(fd, static_cast<off_t>(size)));
        close(fd);
        return;
    }
    std::string bytes;
    // The pattern repeats until long enough and is then cut, so 25 bytes of the 11-byte
    // "quillstead " pattern end three bytes into its third copy.
    while (bytes.size() < static_cast<size_t>(size))
        bytes += pattern;
    bytes.resize(static_cast<size_t>(size));
    WriteFile(path, bytes);
}

// Expected m_stats values in field order: the measured size as whole kB plus leftover bytes, the
// original size split the same way, then the number of counted files.
struct Counters
{
    int32_t kBytes, restBytes, kBytesOriginal, restBytesOriginal, fileCount;
};

// Every check also expects m_dirCount 0 and m_mediaNumber 1, values these AddReportLine calls must
// not disturb.
void ExpectCounters(const BackupStatistics& stats, const Counters& expected)
{
    EXPECT_EQ(expected.kBytes, stats.m_kBytes);
    EXPECT_EQ(expected.restBytes, stats.m_restBytes);
    EXPECT_EQ(expected.kBytesOriginal, stats.m_kBytesOriginal);
    EXPECT_EQ(expected.restBytesOriginal, stats.m_restBytesOriginal);
    EXPECT_EQ(expected.fileCount, stats.m_fileCount);
    EXPECT_EQ(0, stats.m_dirCount);
    EXPECT_EQ(1, stats.m_mediaNumber);
}

struct LineCase
{
    const char* name;
    int job;
    bool zlib;
    long long pathSize;    // size of the file read
    long long secondSize;  // size of the file written
    // status is what AddReportLine receives and statusShown what the line must end with; they
    // differ when the size cannot be measured.
    const char* status;
    // With count false the line is still added, but the expected counters stay at zero.
    bool count;
    const char* sizeField;
    const char* statusShown;
    Counters counters;
};

// The line rounds sizes up to whole kB, so 1025 bytes shows 2 kB while the counters keep 1 kB and
// 1 byte. A written-to-read percentage is shown truncated, e.g. 600 of 1025 gives 58%, and the
// table expects one only strictly between 0.1 and 200 percent. 2^41 - 1 bytes still fits as
// 2147483647 kB and 1023 bytes, but 2^41 bytes would need 2^31 kB and is reported as unmeasurable.
const LineCase kLineCases[] = {
    {"empty file", JOB_BACKUP, false, 0, kNoPath, "Saved", true, "0 kB", "Saved", {0, 0, 0, 0, 1}},
    {"1024 bytes", JOB_BACKUP, false, 1024, kNoPath, "Saved", true, "1 kB", "Saved", {1, 0, 0, 0, 1}},
    {"1025 bytes", JOB_BACKUP, false, 1025, kNoPath, "Saved", true, "2 kB", "Saved", {1, 1, 0, 0, 1}},
    {"25 stored in 11", JOB_BACKUP, true, 25, 11, "Saved", true, "1 kB (43%)", "Saved", {0, 11, 0, 25, 1}},
    {"1025 stored in 600", JOB_BACKUP, true, 1025, 600, "Saved", true, "1 kB (58%)", "Saved", {0, 600, 1, 1, 1}},
    {"exactly 200 percent", JOB_BACKUP, true, 100, 200, "Saved", true, "1 kB", "Saved", {0, 200, 0, 100, 1}},
    {"exactly 0.1 percent", JOB_BACKUP, true, 10000, 10, "Saved", true, "1 kB", "Saved", {0, 10, 9, 784, 1}},
    {"199.9 percent", JOB_BACKUP, true, 1000, 1999, "Saved", true, "2 kB (199%)", "Saved", {1, 975, 0, 1000, 1}},
    {"0.5 percent", JOB_BACKUP, true, 2000, 10, "Saved", true, "1 kB (0%)", "Saved", {0, 10, 1, 976, 1}},
    {"300 percent still counts the original", JOB_BACKUP, true, 10, 30, "Saved", true, "1 kB", "Saved",
     {0, 30, 0, 10, 1}},
    {"empty original has no percentage", JOB_BACKUP, true, 0, 20, "Saved", true, "1 kB", "Saved", {0, 20, 0, 0, 1}},
    {"missing original has no percentage", JOB_BACKUP, true, kMissing, 20, "Saved", true, "1 kB", "Saved",
     {0, 20, 0, 0, 1}},
    {"stored copy missing", JOB_BACKUP, true, 100, kMissing, "Saved", true, "0 kB", "Could not determine size !",
     {0, 0, 0, 0, 1}},
    {"failed copy keeps its status", JOB_BACKUP, true, 100, kMissing, "Could not copy file !", false, "0 kB",
     "Could not copy file !", {0, 0, 0, 0, 0}},
    {"restore measures the file read", JOB_RESTORE, true, 1025, 10, "Restored", true, "2 kB", "Restored",
     {1, 1, 0, 0, 1}},
    {"single-file restore measures the file read", JOB_FIND_FILE, true, 1024, 10, "Restored", true, "1 kB",
     "Restored", {1, 0, 0, 0, 1}},
    {"restore of a missing copy", JOB_RESTORE, false, kMissing, kNoPath, "Restored", false, "0 kB",
     "Could not determine size !", {0, 0, 0, 0, 0}},
    {"not counted", JOB_BACKUP, false, 1025, kNoPath, "Saved", false, "2 kB", "Saved", {0, 0, 0, 0, 0}},
    {"evaluation without compression", JOB_SIZE_EVALUATION, false, 1025, kNoPath, "Size evaluated", true, "2 kB",
     "Size evaluated", {1, 1, 0, 0, 1}},
    {"evaluation of an empty file compressed", JOB_SIZE_EVALUATION, true, 0, kNoPath, "Size evaluated", true,
     "1 kB", "Size evaluated", {0, 20, 0, 0, 1}},
    // "quillstead " 100 times compresses to a 41-byte gzip file.
    {"evaluation compressed", JOB_SIZE_EVALUATION, true, 1100, kNoPath, "Size evaluated", true, "1 kB (3%)",
     "Size evaluated", {0, 41, 1, 76, 1}},
    {"evaluation of a missing file compressed", JOB_SIZE_EVALUATION, true, kMissing, kNoPath, "Size evaluated", true,
     "0 kB", "Could not determine size !", {0, 0, 0, 0, 1}},
    {"4 GiB stored in 2 GiB", JOB_BACKUP, true, (1LL << 32) + 1024, 1LL << 31, "Saved", true, "2097152 kB (49%)",
     "Saved", {2097152, 0, 4194305, 0, 1}},
    {"one byte under 2 TiB", JOB_BACKUP, false, (1LL << 41) - 1, kNoPath, "Saved", true, "2147483648 kB", "Saved",
     {2147483647, 1023, 0, 0, 1}},
    {"2 TiB", JOB_BACKUP, false, 1LL << 41, kNoPath, "Saved", true, "0 kB", "Could not determine size !",
     {0, 0, 0, 0, 1}},
};
}

TEST(ReportLine, SizesPercentagesStatusesAndCounters)
{
    for (const LineCase& c : kLineCases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const wxString path = dir / "read.bin";
        // kNoPath passes an empty wxString as the second name rather than the path of a missing
        // file.
        const wxString second = c.secondSize == kNoPath ? wxString() : dir / "written.bin";
        // The read file gets the text pattern so that the compressed evaluation sizes in the table
        // stay fixed.
        MakeFile(path, c.pathSize, "quillstead ");
        MakeFile(second, c.secondSize);

        BackupCopy job(OVERWRITE_NEWER, c.zlib);
        // m_job is set after construction; it decides which of the two files is measured.
        job.m_job = c.job;
        EXPECT_TRUE(job.AddReportLine(path, second, c.status, c.count));

        ASSERT_EQ(1u, job.m_report.GetCount());
        EXPECT_EQ(path + "\t" + c.sizeField + "\t" + c.statusShown, job.m_report[0]);
        // The report keeps every line of a run: none holds spare room.
        EXPECT_EQ(job.m_report[0].length(), job.m_report[0].capacity());
        ExpectCounters(job.m_stats, c.counters);
    }
}

TEST(ReportLine, CountersKeepTheExactByteSum)
{
    TempDir dir;
    MakeFile(dir / "a", 1024);
    MakeFile(dir / "b", 1025);
    MakeFile(dir / "c", 1023);
    BackupCopy job(OVERWRITE_NEWER, false);
    job.m_job = JOB_BACKUP;
    job.AddReportLine(dir / "a", "", "Saved", true);
    job.AddReportLine(dir / "b", "", "Saved", true);
    // 1024 + 1025 bytes make 2049: 2 kB and 1 byte.
    ExpectCounters(job.m_stats, {2, 1, 0, 0, 2});
    // 2049 + 1023 bytes: the rest carries over into a whole kilobyte.
    job.AddReportLine(dir / "c", "", "Saved", true);
    ExpectCounters(job.m_stats, {3, 0, 0, 0, 3});
    EXPECT_EQ(3u, job.m_report.GetCount());
}

TEST(ReportLine, UndeterminableSizeMessageNamesTheFirstFile)
{
    TempDir dir;
    {
        SCOPED_TRACE("without a second name");
        BackupCopy job(OVERWRITE_NEWER, false);
        job.m_job = JOB_RESTORE;
        job.AddReportLine(dir / "gone1", "", "Restored", true);
        job.AddReportLine(dir / "gone2", "", "Restored", true);
        // Two failing calls leave the message naming gone1, so the first failure is kept rather
        // than the last.
        EXPECT_EQ("Could not determine the size of some files ! Last file was " + dir / "gone1" + ".", job.m_message);
    }
    {
        SCOPED_TRACE("with a second name");
        MakeFile(dir / "src", 10);
        BackupCopy job(OVERWRITE_NEWER, true);
        job.m_job = JOB_BACKUP;
        // src exists but the compressed copy does not; a compressed backup measures the written
        // name, so the message lists both names.
        job.AddReportLine(dir / "src", dir / "stored.GZIP", "Saved", true);
        EXPECT_EQ("Could not determine the size of some files ! Last files were\n" + dir / "src" + " and\n" +
                      dir / "stored.GZIP" + ".",
                  job.m_message);
    }
    {
        SCOPED_TRACE("an earlier failure message stays");
        BackupCopy job(OVERWRITE_NEWER, true);
        job.m_job = JOB_BACKUP;
        job.m_message = "Could not copy some files ! Last file was\nx date:y.";
        // count is false and a message is already set; it must come through unchanged.
        job.AddReportLine(dir / "src", dir / "stored.GZIP", "Could not copy file !", false);
        EXPECT_EQ("Could not copy some files ! Last file was\nx date:y.", job.m_message);
    }
    {
        SCOPED_TRACE("a known size sets no message");
        BackupCopy job(OVERWRITE_NEWER, false);
        job.m_job = JOB_BACKUP;
        job.AddReportLine(dir / "src", "", "Saved", true);
        EXPECT_EQ("", job.m_message);
    }
}

TEST(ReportLine, EvaluationLeavesNoTemporaryFile)
{
    TempDir dir;
    TempDir temp;
    MakeFile(dir / "src", 5000, "quillstead ");
    // ScopedTempDirEnv directs temporary files into temp while env lives, so anything left over
    // from compressing would show up in ListDir.
    ScopedTempDirEnv env(temp.Path());
    BackupCopy job(OVERWRITE_NEWER, true);
    job.m_job = JOB_SIZE_EVALUATION;
    job.AddReportLine(dir / "src", "", "Size evaluated", true);
    // The missing file checks that nothing is left behind on the failure path too.
    job.AddReportLine(dir / "missing", "", "Size evaluated", true);
    EXPECT_EQ("", ListDir(temp.Path()));
    ASSERT_EQ(2u, job.m_report.GetCount());
    EXPECT_TRUE(job.m_report[0].EndsWith("\tSize evaluated"));
    EXPECT_TRUE(job.m_report[1].EndsWith("\tCould not determine size !"));
}

namespace
{
// Appends counted lines of one 1000-byte file on a thread of its own.
class Reporter : public wxThread
{
public:
    // Joinable, so the test must Wait on it to join it.
    Reporter(BackupCopy& job, const wxString& path, int lines)
        : wxThread(wxTHREAD_JOINABLE), m_job(job), m_path(path), m_lines(lines) {}

    ExitCode Entry() override
    {
        for (int i = 0; i < m_lines; ++i)
            m_job.AddReportLine(m_path, "", "Saved", true);
        return nullptr;
    }

private:
    // The job is held by reference and shared with the polling thread, so it must outlive this
    // thread.
    BackupCopy& m_job;
    wxString m_path;
    int m_lines;
};
}

// What the dialog's poll copies under the lock always has its lines and its
// counters in step.
TEST(ReportLine, PollUnderTheLockSeesLinesAndCountersTogether)
{
    TempDir dir;
    MakeFile(dir / "src", 1000);
    BackupCopy job(OVERWRITE_NEWER, false);
    job.m_job = JOB_BACKUP;
    const int lines = 3000;
    Reporter reporter(job, dir / "src", lines);
    ASSERT_EQ(wxTHREAD_NO_ERROR, reporter.Run());

    int polls = 0;
    int mismatches = 0;
    for (bool done = false; !done; ++polls)
    {
        // The lock is held for a single poll and released at the end of each iteration, which lets
        // the reporter append between polls.
        wxCriticalSectionLocker lock(job.m_reportLock);
        // Rebuilds the byte total from kB and rest in 64 bits; each counted line adds exactly 1000
        // bytes.
        const int64_t bytes = int64_t(job.m_stats.m_kBytes) * 1024 + job.m_stats.m_restBytes;
        if (static_cast<int64_t>(job.m_report.GetCount()) != job.m_stats.m_fileCount ||
            bytes != 1000LL * job.m_stats.m_fileCount)
            ++mismatches;
        // Polling stops once the last line has been counted.
        done = job.m_stats.m_fileCount == lines;
    }
    // Wait joins the thread before job and the file it reads go out of scope.
    reporter.Wait();
    EXPECT_EQ(0, mismatches) << "in " << polls << " polls";
    EXPECT_EQ(static_cast<size_t>(lines), job.m_report.GetCount());
}
