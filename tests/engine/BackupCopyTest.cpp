/*
 * Tests the BackupCopy job object on its own: the defaults of a new job, what Setup copies from
 * its arguments, and how Setup scans the backup dir for dated folders into m_backups. Without a
 * previous list, Setup clears the report and file list and resets the static split offset to 0.
 * With one, it deep-copies that list and the given statistics and leaves the offset alone. Because
 * s_splitOffset is static and shared, the test that sets it restores it. The last test runs a job
 * on its own thread through Create, Run and Wait.
 */
#include <gtest/gtest.h>

#include <wx/dir.h>
#include <wx/filefn.h>

#include "BackupCopy.h"
#include "TestSupport.h"

namespace
{
// One entry in each of the three exclusion arrays, so Setup's copy of each array can be checked
// separately.
BackupCopy::ExcludeData SomeExclusions()
{
    BackupCopy::ExcludeData ex;
    ex.m_paths.Add("/tmp");
    ex.m_files.Add("/a/b.txt");
    ex.m_extensions.Add("obj");
    return ex;
}

// Puts "|" only between items, so an empty array gives "" and a single item gives just that item.
wxString Joined(const wxArrayString& items)
{
    wxString out;
    for (const wxString& item : items)
        out += (out.empty() ? "" : "|") + item;
    return out;
}
}

TEST(BackupCopy, NewObjectHasItsDefaults)
{
    BackupCopy job(OVERWRITE_ALL, true);
    EXPECT_EQ(OVERWRITE_ALL, job.m_overwriteMode);
    EXPECT_TRUE(job.m_useZlib);
    EXPECT_EQ(1, job.m_stats.m_mediaNumber);
    EXPECT_EQ(0, job.m_stats.m_kBytes);
    EXPECT_EQ(0, job.m_stats.m_restBytes);
    EXPECT_EQ(0, job.m_stats.m_kBytesOriginal);
    EXPECT_EQ(0, job.m_stats.m_restBytesOriginal);
    EXPECT_EQ(0, job.m_stats.m_fileCount);
    EXPECT_EQ(0, job.m_stats.m_dirCount);
    EXPECT_EQ(65535u, BackupCopy::kBufferSize);
    ASSERT_NE(nullptr, job.m_buffer);
    // The whole buffer is usable.
    job.m_buffer[0] = 1;
    // The last valid index is kBufferSize - 1, that is 65534; writing there and at 0 checks that
    // the buffer spans its whole size.
    job.m_buffer[BackupCopy::kBufferSize - 1] = 2;
    EXPECT_TRUE(job.m_fileList.IsEmpty());
    EXPECT_TRUE(job.m_backups.IsEmpty());
    EXPECT_TRUE(job.m_report.IsEmpty());
    EXPECT_TRUE(job.m_message.empty());
    EXPECT_TRUE(job.IsDetached() == false);
}

TEST(BackupCopy, SetupWithoutPreviousListResetsTheSplitAndScans)
{
    TempDir dir;
    wxMkdir(dir / "RA_VOVIDU_2003-10-12_14-05-09");
    // A value left by an earlier split; Setup without a previous list must put it back to 0.
    BackupCopy::s_splitOffset = 12345;

    BackupCopy job(OVERWRITE_NEWER, false);
    // A stale report line and file list entry, which Setup is expected to clear.
    job.m_report.Add("old line");
    job.m_fileList.Add(FileInfo("/stale", wxInvalidDateTime));
    job.Setup("/src", dir.Path(), SomeExclusions(), JOB_BACKUP, nullptr, nullptr);

    EXPECT_EQ(0, BackupCopy::s_splitOffset);
    EXPECT_TRUE(job.m_success);
    EXPECT_EQ(JOB_BACKUP, job.m_job);
    EXPECT_EQ("/src", job.m_sourceDir);
    EXPECT_EQ(dir.Path(), job.m_backupDir);
    EXPECT_EQ("/tmp", Joined(job.m_exclude.m_paths));
    EXPECT_EQ("/a/b.txt", Joined(job.m_exclude.m_files));
    EXPECT_EQ("obj", Joined(job.m_exclude.m_extensions));
    EXPECT_TRUE(job.m_report.IsEmpty());
    EXPECT_TRUE(job.m_fileList.IsEmpty());
    EXPECT_EQ(dir / "RA_VOVIDU_2003-10-12_14-05-09", Joined(job.m_backups));
    EXPECT_EQ(1, job.m_stats.m_mediaNumber);
}

TEST(BackupCopy, SetupOfAContinuationKeepsTheSplitAndCopiesListAndStatistics)
{
    TempDir dir;
    // Set before Setup, since a continuation must keep the split offset where the previous medium
    // left it.
    BackupCopy::s_splitOffset = 4096;

    FileInfoManager previous;
    const wxDateTime when(12, wxDateTime::Oct, 2003, 10, 11, 12);
    previous.Add(FileInfo("/a.txt", when, true));
    previous.Add(FileInfo("/b.txt", wxInvalidDateTime, false));
    BackupStatistics stats;
    stats.m_kBytes = 7;
    stats.m_restBytes = 8;
    stats.m_kBytesOriginal = 9;
    stats.m_restBytesOriginal = 10;
    stats.m_fileCount = 11;
    stats.m_dirCount = 12;
    stats.m_mediaNumber = 3;

    BackupCopy job(OVERWRITE_NEWER, false);
    job.Setup("/src", dir.Path(), BackupCopy::ExcludeData(), JOB_BACKUP, &stats, &previous);

    EXPECT_EQ(4096, BackupCopy::s_splitOffset);
    EXPECT_TRUE(job.m_fileListLoaded);
    ASSERT_EQ(2u, job.m_fileList.GetCount());
    EXPECT_EQ("/a.txt", job.m_fileList[0].m_name);
    EXPECT_TRUE(job.m_fileList[0].m_time == when);
    EXPECT_TRUE(job.m_fileList[0].m_marked);
    EXPECT_EQ("/b.txt", job.m_fileList[1].m_name);
    EXPECT_FALSE(job.m_fileList[1].m_time.IsValid());
    EXPECT_FALSE(job.m_fileList[1].m_marked);
    // A deep copy: the previous list stays the caller's.
    previous.AddOrUpdate(FileInfo("/a.txt", wxInvalidDateTime, false));
    EXPECT_TRUE(job.m_fileList[0].m_time == when);
    EXPECT_TRUE(job.m_fileList[0].m_marked);

    EXPECT_EQ(7, job.m_stats.m_kBytes);
    EXPECT_EQ(8, job.m_stats.m_restBytes);
    EXPECT_EQ(9, job.m_stats.m_kBytesOriginal);
    EXPECT_EQ(10, job.m_stats.m_restBytesOriginal);
    EXPECT_EQ(11, job.m_stats.m_fileCount);
    EXPECT_EQ(12, job.m_stats.m_dirCount);
    EXPECT_EQ(3, job.m_stats.m_mediaNumber);
    // The offset is static and shared by every test in the process, so it goes back to 0 for the
    // tests that follow.
    BackupCopy::s_splitOffset = 0;
}

TEST(BackupCopy, SetupWithAnEmptyPreviousListStillCountsAsLoaded)
{
    TempDir dir;
    FileInfoManager previous;
    BackupCopy job(OVERWRITE_NEWER, false);
    // An empty but non-null previous list still sets m_fileListLoaded; only a null pointer means
    // no list.
    job.Setup("/src", dir.Path(), BackupCopy::ExcludeData(), JOB_RESTORE, nullptr, &previous);
    EXPECT_TRUE(job.m_fileListLoaded);
    EXPECT_TRUE(job.m_fileList.IsEmpty());
}

TEST(BackupCopy, SetupOfASearchDoesNotScan)
{
    TempDir dir;
    wxMkdir(dir / "RA_VOVIDU_2003-10-12_14-05-09");
    BackupCopy job(OVERWRITE_NEWER, false);
    // For JOB_FIND_FILE the first argument is a search pattern rather than a source dir, and the
    // dated folder in the backup dir is not scanned into m_backups.
    job.Setup("*.txt", dir.Path(), BackupCopy::ExcludeData(), JOB_FIND_FILE, nullptr, nullptr);
    EXPECT_TRUE(job.m_backups.IsEmpty());
}

TEST(BackupCopy, ScanTakesDatedFoldersNewestFirst)
{
    TempDir dir;
    wxMkdir(dir / "RA_VOVIDU_2003-10-12_14-05-09");
    wxMkdir(dir / "RA_VOVIDU_2003-10-12_14-05-10");
    wxMkdir(dir / "RA_VOVIDU_2002-12-31_23-59-59");
    // Not taken: lower case, a file, the prefix not at the start.
    wxMkdir(dir / "ra_vovidu_2009-01-01_00-00-00");
    WriteFile(dir / "RA_VOVIDU_2010-01-01_00-00-00", "file");
    wxMkdir(dir / "xRA_VOVIDU_2011-01-01_00-00-00");
    // Taken: an undated one (sorts last) and a short one.
    wxMkdir(dir / "RA_VOVIDU_copy_of_an_old_disk");
    wxMkdir(dir / "RA_VOVIDU_2004");
    // Names of other forms are never mistaken for dates.
    WriteFile(dir / "RA_VOVIDU_2003-10-12_14-05-09.txt", "");

    BackupCopy job(OVERWRITE_NEWER, false);
    // The backup dir is given with a trailing "/", yet each expected path has a single one,
    // because AppendPath drops a trailing separator of its base.
    job.Setup("/src", dir.Path() + "/", BackupCopy::ExcludeData(), JOB_BACKUP, nullptr, nullptr);

    const wxString base = dir.Path();
    // "RA_VOVIDU_2004" reads as year 2004, with the fields past the end of the name read as 0, so
    // it is newer than 2003-10-12 and comes first. The undated name reads every field as 0 and
    // sorts last.
    EXPECT_EQ(base + "/RA_VOVIDU_2004|" + base + "/RA_VOVIDU_2003-10-12_14-05-10|" + base
                  + "/RA_VOVIDU_2003-10-12_14-05-09|" + base + "/RA_VOVIDU_2002-12-31_23-59-59|" + base
                  + "/RA_VOVIDU_copy_of_an_old_disk",
              Joined(job.m_backups));
}

TEST(BackupCopy, ScanKeepsListingOrderOfEqualDates)
{
    TempDir dir;
    // Same date at the fixed positions; the rest of the names differ.
    wxMkdir(dir / "RA_VOVIDU_2003-10-12_14-05-09_b");
    wxMkdir(dir / "RA_VOVIDU_2003-10-12_14-05-09_a");
    wxMkdir(dir / "RA_VOVIDU_2003-10-12_14-05-09_c");
    wxMkdir(dir / "RA_VOVIDU_2001-01-01_00-00-00");

    // The expected order is the directory listing's own.
    wxArrayString listed;
    {
        wxDir d(dir.Path());
        wxString name;
        // Only names starting with RA_VOVIDU_2003 are listed here, so the three equal dates keep
        // the listing's own order; the older 2001 folder is appended after them.
        for (bool more = d.GetFirst(&name, "RA_VOVIDU_2003*", wxDIR_DIRS); more; more = d.GetNext(&name))
            listed.Add(dir / name);
    }
    listed.Add(dir / "RA_VOVIDU_2001-01-01_00-00-00");

    BackupCopy job(OVERWRITE_NEWER, false);
    job.Setup("/src", dir.Path(), BackupCopy::ExcludeData(), JOB_BACKUP, nullptr, nullptr);
    EXPECT_EQ(Joined(listed), Joined(job.m_backups));
}

TEST(BackupCopy, ScanReadsFieldsAsTheCLibraryWideAtoiDoes)
{
    TempDir dir;
    // A month " 9" reads as 9, "+8" as 8; the year "-001" as -1, below 0;
    // fields beyond the end of a short name read as 0.
    wxMkdir(dir / "RA_VOVIDU_2003-+8-12_14-05-09");
    wxMkdir(dir / "RA_VOVIDU_2003- 9-12_14-05-09");
    wxMkdir(dir / "RA_VOVIDU_-001-01-01_00-00-00");
    wxMkdir(dir / "RA_VOVIDU_x");
    BackupCopy job(OVERWRITE_NEWER, false);
    job.Setup("/src", dir.Path(), BackupCopy::ExcludeData(), JOB_BACKUP, nullptr, nullptr);
    const wxString base = dir.Path();
    // " 9" reads as 9 and "+8" as 8, so September comes before August. "RA_VOVIDU_x" reads as year
    // 0, still above the year -1 of "-001", which therefore comes last.
    EXPECT_EQ(base + "/RA_VOVIDU_2003- 9-12_14-05-09|" + base + "/RA_VOVIDU_2003-+8-12_14-05-09|" + base
                  + "/RA_VOVIDU_x|" + base + "/RA_VOVIDU_-001-01-01_00-00-00",
              Joined(job.m_backups));
}

TEST(BackupCopy, ScanOfAMissingBackupDirFindsNothing)
{
    TempDir dir;
    BackupCopy job(OVERWRITE_NEWER, false);
    // A backup dir that does not exist leaves m_backups empty and sets no message.
    job.Setup("/src", dir / "missing", BackupCopy::ExcludeData(), JOB_BACKUP, nullptr, nullptr);
    EXPECT_TRUE(job.m_backups.IsEmpty());
    EXPECT_TRUE(job.m_message.empty());
}

TEST(BackupCopy, ThreadRunsAndIsJoined)
{
    TempDir dir;
    BackupCopy job(OVERWRITE_NEWER, false);
    job.Setup(dir / "empty-source", dir / "empty-backup", BackupCopy::ExcludeData(), JOB_FIND_FILE, nullptr,
              nullptr);
    // A message set beforehand; the run is expected to leave m_message empty once it ends.
    job.m_message = "Log file 'x' not found, proceed ?";
    ASSERT_EQ(wxTHREAD_NO_ERROR, job.Create());
    job.SetPriority(75);
    ASSERT_EQ(wxTHREAD_NO_ERROR, job.Run());
    // Wait returns the thread's exit code, which is expected to be null for this run.
    EXPECT_EQ(nullptr, job.Wait());
    EXPECT_TRUE(job.m_message.empty());
}
