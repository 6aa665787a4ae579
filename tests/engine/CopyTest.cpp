/*
 * Exercises BackupCopy's name escaping and its single-file copy through table-driven gtest cases.
 * AddDummyExtension and RemoveDummyExtension are checked as a pair; CopyOneFile is then driven by
 * jobs from MakeJob in backup, restore and find-file modes, each row in fresh TempDir trees. Every
 * case checks the disk result together with the job's record of it: the one m_report line per file
 * (path, size in kB, status), the m_stats counters and m_message. Backup rows feed their stored
 * copy into a restore job, so the two directions are checked against each other.
 */
#include <gtest/gtest.h>

#include <wx/filefn.h>

#include "BackupCopy.h"
#include "JobFixtures.h"
#include "TestSupport.h"

#include <memory>
#include <sys/stat.h>

namespace
{
// Returns the permission bits of path, including the setuid, setgid and sticky bits kept by the
// 07777 mask, or -1 when stat fails, so a missing file never matches an expected mode.
int Mode(const wxString& path)
{
    struct stat st;
    if (stat(path.utf8_str(), &st) != 0)
        return -1;
    return st.st_mode & 07777;
}

// ASSERT_EQ in a void helper returns from the helper only; the calling test records the failure
// and goes on.
void SetMode(const wxString& path, int mode)
{
    ASSERT_EQ(0, chmod(path.utf8_str(), static_cast<mode_t>(mode)));
}
}

// Reserved endings are matched case-sensitively and only after the last dot. A name ending in
// .GZIP, .DMY1 or .RA_VOVIDU gets .DMY, a name ending in .DMY gets .DMY1 instead, and directory
// parts, bare words and the empty name stay as they are.
TEST(DummySuffix, AddEscapesTheReservedEndings)
{
    struct Row
    {
        const char* name;
        const char* expected;
    };
    const Row rows[] = {
        {"a.txt", "a.txt"},
        {"a.GZIP", "a.GZIP.DMY"},
        {"a.DMY1", "a.DMY1.DMY"},
        {"a.RA_VOVIDU", "a.RA_VOVIDU.DMY"},
        {"a.DMY", "a.DMY.DMY1"},
        {"a.DMY.DMY1", "a.DMY.DMY1.DMY"},
        {"a.DMY1.DMY", "a.DMY1.DMY.DMY1"},
        {"a.gzip", "a.gzip"},
        {"a.dmy", "a.dmy"},
        {"a.ra_vovidu", "a.ra_vovidu"},
        {"/d.GZIP/a.txt", "/d.GZIP/a.txt"},
        {"GZIP", "GZIP"},
        {"", ""},
    };
    for (const Row& row : rows)
    {
        // Inside a loop, the trace names the row that failed.
        SCOPED_TRACE(row.name);
        wxString name = row.name;
        BackupCopy::AddDummyExtension(name);
        EXPECT_EQ(row.expected, name);
    }
}

// Exactly one trailing .DMY or .DMY1 comes off, so each output of the escaping table maps back to
// its input, e.g. a.DMY.DMY1 to a.DMY. The return value tells whether anything was removed;
// lowercase or other digits leave the name as it is and return false.
TEST(DummySuffix, RemoveTakesOffAtMostOneSuffix)
{
    struct Row
    {
        const char* name;
        const char* expected;
        bool removed;
    };
    const Row rows[] = {
        {"a.DMY1", "a", true},
        {"a.DMY", "a", true},
        {"a.DMY.DMY1", "a.DMY", true},
        {"a.DMY1.DMY", "a.DMY1", true},
        {"a.GZIP.DMY", "a.GZIP", true},
        {"a.txt", "a.txt", false},
        {"a.dmy", "a.dmy", false},
        {"a.DMY2", "a.DMY2", false},
        {"", "", false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        wxString name = row.name;
        EXPECT_EQ(row.removed, BackupCopy::RemoveDummyExtension(name));
        EXPECT_EQ(row.expected, name);
    }
}

// Every source name is stored under its escaped name and comes back under its
// own name, with its content and time, compressed or not.
TEST(CopyOneFile, StoredNamesAndTheirRestore)
{
    struct Row
    {
        const char* source;
        bool zlib;
        const char* stored;
    };
    // The stored name is the escaped name followed by .GZIP when the job compresses. For example,
    // a.DMY escapes to a.DMY.DMY1 and then becomes a.DMY.DMY1.GZIP; the restore undoes the two
    // steps in reverse order.
    const Row rows[] = {
        {"a.txt", false, "a.txt"},
        {"a.GZIP", false, "a.GZIP.DMY"},
        {"a.RA_VOVIDU", false, "a.RA_VOVIDU.DMY"},
        {"a.DMY", false, "a.DMY.DMY1"},
        {"a.DMY1", false, "a.DMY1.DMY"},
        {"a.gzip", false, "a.gzip"},
        {"a.txt", true, "a.txt.GZIP"},
        {"a.GZIP", true, "a.GZIP.DMY.GZIP"},
        {"a.RA_VOVIDU", true, "a.RA_VOVIDU.DMY.GZIP"},
        {"a.DMY", true, "a.DMY.DMY1.GZIP"},
        {"a.DMY1", true, "a.DMY1.DMY.GZIP"},
        {"a.gzip", true, "a.gzip.GZIP"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::string(row.source) + (row.zlib ? " compressed" : ""));
        TempDir src, backup, restored;
        const std::string content = "content of " + std::string(row.source) + "\n" + RandomBytes(3000, 3);
        WriteFile(src / (wxString("docs/") + row.source), content);
        SetMTime(src / (wxString("docs/") + row.source), OctoberTwelfth());

        auto job = MakeJob(JOB_BACKUP, OVERWRITE_NEWER, row.zlib, src.Path(), backup.Path());
        const wxString folder = backup / "RA_VOVIDU_2003-10-12_14-05-09";
        bool stored = false;
        // The destination is given under the source's own name, and CopyOneFile adds the escape
        // and compression suffixes itself, which is why the listing shows the stored name.
        EXPECT_TRUE(job->CopyOneFile(src / (wxString("docs/") + row.source), folder + "/docs/" + row.source, &stored));
        EXPECT_TRUE(stored);
        EXPECT_EQ(row.stored, ListDir(folder + "/docs"));
        EXPECT_EQ(OctoberTwelfth(), GetMTime(folder + "/docs/" + row.stored));
        // Only a plain copy's bytes can be compared directly; a compressed copy's content is
        // checked through the restore below.
        if (!row.zlib)
        {
            EXPECT_EQ(content, ReadFile(folder + "/docs/" + row.stored));
        }
        ASSERT_EQ(1u, job->m_report.GetCount());
        EXPECT_TRUE(job->m_report[0].StartsWith(src / (wxString("docs/") + row.source) + "\t"));
        EXPECT_TRUE(job->m_report[0].EndsWith("\tSaved"));
        EXPECT_EQ("", job->m_message);

        // The restore job is made with compression off yet must give back compressed copies, so
        // the .GZIP ending of the stored name is what makes it decompress.
        auto restore = MakeJob(JOB_RESTORE, OVERWRITE_NEWER, false, restored.Path(), backup.Path());
        stored = false;
        // Here the destination carries the stored name, and the listing must show the source name:
        // the restore strips .GZIP and one dummy suffix before writing.
        EXPECT_TRUE(restore->CopyOneFile(folder + "/docs/" + row.stored, restored / (wxString("docs/") + row.stored), &stored));
        EXPECT_TRUE(stored);
        EXPECT_EQ(row.source, ListDir(restored / "docs"));
        EXPECT_EQ(content, ReadFile(restored / (wxString("docs/") + row.source)));
        EXPECT_EQ(OctoberTwelfth(), GetMTime(restored / (wxString("docs/") + row.source)));
        ASSERT_EQ(1u, restore->m_report.GetCount());
        // Both kinds of stored copy hold a little under 3 kB.
        EXPECT_EQ(folder + "/docs/" + row.stored + "\t3 kB\tRestored", restore->m_report[0]);
        EXPECT_EQ(1, restore->m_stats.m_fileCount);
        // The restore created the directory docs below the target root.
        EXPECT_EQ(1, restore->m_stats.m_dirCount);
    }
}

// 1500 bytes are reported rounded up to 2 kB, while the counters keep whole kilobytes and the
// rest: 1500 = 1 × 1024 + 476.
TEST(CopyOneFile, BackupLineAndCounters)
{
    TempDir src, backup;
    WriteFile(src / "a.txt", std::string(1500, 'q'));
    auto job = MakeJob(JOB_BACKUP, OVERWRITE_NEWER, false, src.Path(), backup.Path());
    const wxString folder = backup / "RA_VOVIDU_2003-10-12_14-05-09";
    // Without the third argument the caller learns nothing about whether the file was stored; only
    // the report and counters show it.
    EXPECT_TRUE(job->CopyOneFile(src / "a.txt", folder + "/a.txt"));
    ASSERT_EQ(1u, job->m_report.GetCount());
    EXPECT_EQ(src / "a.txt" + "\t2 kB\tSaved", job->m_report[0]);
    EXPECT_EQ(1, job->m_stats.m_kBytes);
    EXPECT_EQ(476, job->m_stats.m_restBytes);
    EXPECT_EQ(1, job->m_stats.m_fileCount);
    // The backup folder itself was created for its first file.
    EXPECT_EQ(1, job->m_stats.m_dirCount);
}

// existingAge > 0 makes the user's file older than the stored copy. NONE never replaces, ALL
// always does, and NEWER replaces only when the stored copy is strictly newer, so equal times keep
// the user's file.
TEST(CopyOneFile, OverwriteModes)
{
    struct Row
    {
        const char* name;
        int mode;
        int existingAge;  // seconds the existing file is older than the copy
        bool replaced;
        // Rows given four values take this default. The pre-1970 rows override it with negative
        // times, which must compare as ordinary numbers.
        long long copyTime = OctoberTwelfth();
    };
    const Row rows[] = {
        {"none, existing older", OVERWRITE_NONE, 10, false},
        {"none, same time", OVERWRITE_NONE, 0, false},
        {"none, existing newer", OVERWRITE_NONE, -10, false},
        {"all, existing older", OVERWRITE_ALL, 10, true},
        {"all, same time", OVERWRITE_ALL, 0, true},
        {"all, existing newer", OVERWRITE_ALL, -10, true},
        {"newer, existing older", OVERWRITE_NEWER, 10, true},
        {"newer, same time", OVERWRITE_NEWER, 0, false},
        {"newer, existing newer", OVERWRITE_NEWER, -10, false},
        // The second before 1970 is a time like any other, not "no time".
        {"newer, existing older, before 1970", OVERWRITE_NEWER, 10, true, -1},
        {"newer, same time, before 1970", OVERWRITE_NEWER, 0, false, -1},
        {"newer, existing newer, before 1970", OVERWRITE_NEWER, -10, false, -1},
        {"newer, existing older, 1969", OVERWRITE_NEWER, 10, true, -14182940},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        TempDir backup, target;
        const wxString storedCopy = backup / "RA_VOVIDU_2003-10-12_14-05-09/a.txt";
        WriteFile(storedCopy, "stored copy");
        SetMTime(storedCopy, row.copyTime);
        WriteFile(target / "a.txt", "user's file");
        // For example, an age of 10 puts the user's file at copyTime - 10, which NEWER replaces.
        SetMTime(target / "a.txt", row.copyTime - row.existingAge);

        auto job = MakeJob(JOB_RESTORE, row.mode, false, target.Path(), backup.Path());
        bool stored = false;
        // A refusal is not a failure: CopyOneFile still returns true and sets stored, and only the
        // report status, the message and the missing file count show it.
        EXPECT_TRUE(job->CopyOneFile(storedCopy, target / "a.txt", &stored));
        EXPECT_TRUE(stored);
        EXPECT_EQ(row.replaced ? "stored copy" : "user's file", ReadFile(target / "a.txt"));
        EXPECT_EQ(row.replaced ? row.copyTime : row.copyTime - row.existingAge, GetMTime(target / "a.txt"));
        EXPECT_EQ("a.txt", ListDir(target.Path()));
        ASSERT_EQ(1u, job->m_report.GetCount());
        // Even an 11-byte file is reported as 1 kB, since sizes are rounded up to whole kilobytes.
        EXPECT_EQ(storedCopy + "\t1 kB\t" + (row.replaced ? "Restored" : "Could not override !"), job->m_report[0]);
        EXPECT_EQ(row.replaced ? 1 : 0, job->m_stats.m_fileCount);
        EXPECT_EQ(row.replaced, job->m_message.empty());
    }
}

TEST(CopyOneFile, RefusalNamesTheExistingFileWithItsDateAndTime)
{
    TempDir backup, target;
    const wxString storedCopy = backup / "RA_VOVIDU_2003-10-12_14-05-09/a.GZIP.DMY.GZIP";
    // The stored copy is gzip data. Restoring it would first strip .GZIP, then .DMY, giving
    // a.GZIP, the existing file.
    WriteFile(storedCopy, Gzip("new"));
    WriteFile(target / "a.GZIP", "old");
    SetMTime(target / "a.GZIP", OctoberTwelfth());

    auto job = MakeJob(JOB_RESTORE, OVERWRITE_NONE, false, target.Path(), backup.Path());
    EXPECT_TRUE(job->CopyOneFile(storedCopy, target / "a.GZIP.DMY.GZIP"));
    // The rule looks at the name the restore would finally write.
    EXPECT_EQ("Could not overwrite some files ! Last file was\n" + target / "a.GZIP" + " date:10/12/03 14:05:09.",
              job->m_message);
    ASSERT_EQ(1u, job->m_report.GetCount());
    EXPECT_EQ(storedCopy + "\t1 kB\tCould not override !", job->m_report[0]);
    EXPECT_EQ("old", ReadFile(target / "a.GZIP"));
    EXPECT_EQ("a.GZIP", ListDir(target.Path()));
}

// With compression on, a.GZIP would be stored as a.GZIP.DMY.GZIP. That name already exists, so
// OVERWRITE_NONE refuses, and the report line names the source.
TEST(CopyOneFile, BackupRuleTestsTheStoredName)
{
    TempDir src, backup;
    const wxString folder = backup / "RA_VOVIDU_2003-10-12_14-05-09";
    WriteFile(src / "a.GZIP", "source");
    WriteFile(folder + "/a.GZIP.DMY.GZIP", "there before");
    auto job = MakeJob(JOB_BACKUP, OVERWRITE_NONE, true, src.Path(), backup.Path());
    EXPECT_TRUE(job->CopyOneFile(src / "a.GZIP", folder + "/a.GZIP"));
    EXPECT_EQ("there before", ReadFile(folder + "/a.GZIP.DMY.GZIP"));
    ASSERT_EQ(1u, job->m_report.GetCount());
    EXPECT_EQ(src / "a.GZIP" + "\t1 kB\tCould not override !", job->m_report[0]);
}

// A restore that fails on an existing file leaves it exactly as it was, and
// no temporary file beside it.
TEST(CopyOneFile, FailedCopyLeavesAnExistingTargetUntouched)
{
    // Half of this gzip stream is a truncated copy that decompression cannot finish.
    const std::string content = RandomBytes(200000, 3);
    const std::string gz = Gzip(content);
    struct Row
    {
        const char* name;
        const char* stored;   // stored copy's name
        std::string bytes;    // its bytes; empty: it vanished before the copy
        const char* target;   // the user's file
        const char* failLine; // second name of the failure line
    };
    const Row rows[] = {
        {"damaged compressed copy", "a.txt.GZIP", gz.substr(0, gz.size() / 2), "a.txt", "a.txt"},
        {"damaged compressed copy with a dummy suffix", "a.GZIP.DMY.GZIP", gz.substr(0, gz.size() / 2), "a.GZIP",
         "a.GZIP.DMY"},
        {"copy vanished before the copy", "a.txt", "", "a.txt", "a.txt"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        TempDir backup, target;
        const wxString storedCopy = backup / "RA_VOVIDU_2003-10-12_14-05-09/" + row.stored;
        if (!row.bytes.empty())
        {
            WriteFile(storedCopy, row.bytes);
            SetMTime(storedCopy, OctoberTwelfth());
        }
        WriteFile(target / row.target, "user's file");
        // An unusual mode and an old time make any replacement or change to the file's bits or
        // times visible afterwards.
        SetMode(target / row.target, 0604);
        SetMTime(target / row.target, 1000000000);

        auto job = MakeJob(JOB_RESTORE, OVERWRITE_ALL, false, target.Path(), backup.Path());
        // stored starts true so the test sees CopyOneFile clear it on failure.
        bool stored = true;
        EXPECT_TRUE(job->CopyOneFile(storedCopy, target / row.stored, &stored));
        EXPECT_FALSE(stored);
        EXPECT_EQ("user's file", ReadFile(target / row.target));
        EXPECT_EQ(0604, Mode(target / row.target));
        EXPECT_EQ(1000000000, GetMTime(target / row.target));
        EXPECT_EQ(row.target, ListDir(target.Path()));
        // The failure message names the stored copy with its date alone. It has an empty date when
        // the copy no longer exists.
        EXPECT_EQ("Could not copy some files ! Last file was\n" + storedCopy + " date:" +
                      (row.bytes.empty() ? "" : "10/12/03") + ".",
                  job->m_message);
        ASSERT_EQ(1u, job->m_report.GetCount());
        // Rounds up as the report does: a vanished copy of 0 bytes gives "0 kB", and any partial
        // kilobyte counts as one.
        const size_t kiloBytes = (row.bytes.size() + 1023) / 1024;
        EXPECT_EQ(storedCopy + "\t" + std::to_string(kiloBytes) + " kB\tCould not copy file !", job->m_report[0]);
        EXPECT_EQ(0, job->m_stats.m_fileCount);
    }
}

// A copy that fails where no file was leaves no file.
TEST(CopyOneFile, FailedNewCopyLeavesNothing)
{
    // The two damaged rows cut the same stream at a half and at a third, so truncation at
    // different points is covered.
    const std::string gz = Gzip(RandomBytes(200000, 3));
    struct Row
    {
        const char* name;
        int job;
        bool zlib;
        const char* source;  // name of the file read
        std::string bytes;   // its bytes; empty: it vanished before the copy
        const char* target;
    };
    const Row rows[] = {
        {"restore of a damaged compressed copy", JOB_RESTORE, false, "a.txt.GZIP", gz.substr(0, gz.size() / 2),
         "a.txt.GZIP"},
        {"single-file restore of a damaged copy", JOB_FIND_FILE, false, "a.txt.GZIP", gz.substr(0, gz.size() / 3),
         "a.txt.GZIP"},
        {"backup of a vanished file", JOB_BACKUP, false, "a.txt", "", "a.txt"},
        {"compressed backup of a vanished file", JOB_BACKUP, true, "a.txt", "", "a.txt"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        TempDir from, to;
        if (!row.bytes.empty())
            WriteFile(from / row.source, row.bytes);
        auto job = MakeJob(row.job, OVERWRITE_NEWER, row.zlib, from.Path(), to.Path());
        bool stored = true;
        // The target sits in a subdirectory, and afterwards nothing may be left there, neither the
        // copy nor a temporary file.
        EXPECT_TRUE(job->CopyOneFile(from / row.source, to / (wxString("dir/") + row.target), &stored));
        EXPECT_FALSE(stored);
        EXPECT_EQ("", ListDir(to / "dir"));
        ASSERT_EQ(1u, job->m_report.GetCount());
        EXPECT_TRUE(job->m_report[0].StartsWith(from / row.source + "\t"));
        // Only the closing " !" is checked, since the exact failure status may differ between
        // rows.
        EXPECT_TRUE(job->m_report[0].EndsWith(" !"));
        EXPECT_TRUE(job->m_message.StartsWith("Could not copy some files ! Last file was\n" + from / row.source));
    }
}

// A replacement gets the bits of its stored copy, plain or decompressed. A
// decompressed copy used to keep the bits of the file it replaces, when a
// compressed copy carried only a new file's bits; it now carries its
// source's, which the restore gives back as a plain copy's.
TEST(CopyOneFile, ReplacementPermissionsAndTimes)
{
    struct Row
    {
        const char* name;
        const char* stored;
        bool existing;
        int expectedMode;
    };
    const Row rows[] = {
        {"plain copy over a file", "a.txt", true, 0640},
        {"plain copy into a new place", "a.txt", false, 0640},
        {"decompressed copy over a file", "a.txt.GZIP", true, 0640},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        TempDir backup, target;
        const wxString storedCopy = backup / row.stored;
        // Names ending in .GZIP get gzip data, so that row must decompress. Every destination is
        // passed under the stored name, so a.txt.GZIP has to arrive as a.txt.
        WriteFile(storedCopy, wxString(row.stored).EndsWith(".GZIP") ? Gzip("restored") : std::string("restored"));
        SetMode(storedCopy, 0640);
        SetMTime(storedCopy, OctoberTwelfth());
        if (row.existing)
        {
            WriteFile(target / "a.txt", "user's file");
            SetMode(target / "a.txt", 0606);
        }
        auto job = MakeJob(JOB_RESTORE, OVERWRITE_ALL, false, target.Path(), backup.Path());
        EXPECT_TRUE(job->CopyOneFile(storedCopy, target / row.stored));
        EXPECT_EQ("restored", ReadFile(target / "a.txt"));
        // 0640 is the stored copy's mode, not the 0606 of the file it replaces.
        EXPECT_EQ(row.expectedMode, Mode(target / "a.txt"));
        EXPECT_EQ(OctoberTwelfth(), GetMTime(target / "a.txt"));
        EXPECT_EQ("a.txt", ListDir(target.Path()));
    }
}

TEST(CopyOneFile, MissingDirectoryIsCreatedWithItsParents)
{
    TempDir backup, target;
    WriteFile(backup / "b.txt", "b");
    auto job = MakeJob(JOB_RESTORE, OVERWRITE_NEWER, false, target.Path(), backup.Path());
    // None of x, y or z exists beforehand, so each is made in turn and each adds one to
    // m_dirCount.
    EXPECT_TRUE(job->CopyOneFile(backup / "b.txt", target / "x/y/z/b.txt"));
    EXPECT_EQ("b", ReadFile(target / "x/y/z/b.txt"));
    EXPECT_EQ(3, job->m_stats.m_dirCount);
}

// A directory that cannot be made concerns its own files only: they fail
// with a row each and the walk goes on (it used to stop the whole backup
// and ask for another medium, which a full medium alone is a reason for).
TEST(CopyOneFile, DirectoryThatCannotBeMadeFailsItsFilesAlone)
{
    TempDir src, backup;
    WriteFile(src / "a.txt", "a");
    WriteFile(src / "b.txt", "b");
    // A plain file where a directory is needed makes every path below blocker impossible to
    // create.
    WriteFile(backup / "blocker", "a file where a directory should be");
    auto job = MakeJob(JOB_BACKUP, OVERWRITE_NEWER, false, src.Path(), backup.Path());
    for (const char* name : {"a.txt", "b.txt"})
    {
        bool stored = true;
        // CopyOneFile returns true although nothing was stored, so a caller's walk goes on to the
        // next file.
        EXPECT_TRUE(job->CopyOneFile(src / name, backup / (wxString("blocker/sub/") + name), &stored));
        EXPECT_FALSE(stored);
    }
    // The message names blocker, the part of the path that exists as a file, not the deeper
    // blocker/sub.
    EXPECT_EQ("Could not create dir '" + backup / "blocker" + "' !", job->m_message);
    ASSERT_EQ(2u, job->m_report.GetCount());
    EXPECT_EQ(src / "b.txt" + "\t1 kB\tCould not copy file !", job->m_report[1]);
    EXPECT_EQ("a file where a directory should be", ReadFile(backup / "blocker"));
}
