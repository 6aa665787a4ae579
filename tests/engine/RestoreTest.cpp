#include <gtest/gtest.h>

#include <wx/filefn.h>
#include <wx/thread.h>
#include <wx/utils.h>

#include "BackupCopy.h"
#include "JobFixtures.h"
#include "TestSupport.h"
#include "Volume.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
constexpr long long kSplitTime = 1065960309;  // the time every part of a split carries
constexpr long long kOldTime = 1000000000;
constexpr long long kNewTime = 1100000000;

const char* const kNewest = "RA_VOVIDU_2003-10-12_14-05-09";
const char* const kMiddle = "RA_VOVIDU_2003-10-11_10-00-00";
const char* const kOldest = "RA_VOVIDU_2002-12-31_23-59-59";

void Store(const wxString& path, const std::string& bytes, long long mtime)
{
    WriteFile(path, bytes);
    SetMTime(path, mtime);
}

std::string KiloBytes(size_t size)
{
    return std::to_string((size + 1023) / 1024) + " kB";
}

std::string Line(const wxString& path, size_t size, const std::string& status)
{
    return std::string(path.utf8_str()) + "\t" + KiloBytes(size) + "\t" + status;
}

std::vector<std::string> Remaining(const BackupCopy& job)
{
    std::vector<std::string> names;
    for (size_t i = 0; i < job.m_fileList.GetCount(); ++i)
        names.push_back(std::string(job.m_fileList[i].m_name.utf8_str()));
    return names;
}

// One restore job on one medium. The first job of a restore gets the listed
// names; a continuation gets the previous job's remaining list and
// statistics, as the main dialog passes them on.
// threads: how many threads copy (0: as the job chooses).
std::unique_ptr<BackupCopy> MakeRestore(const wxString& target, const wxString& backupDir, int medium,
                                        const BackupCopy* previous, const std::vector<wxString>& listed,
                                        int mode, int threads)
{
    return MakeRestoreJob(target, backupDir, medium, previous, listed, kSplitTime, mode, threads);
}

std::unique_ptr<BackupCopy> Restore(const wxString& target, const wxString& backupDir, int medium,
                                    const BackupCopy* previous, const std::vector<wxString>& listed = {},
                                    int mode = OVERWRITE_NEWER, int threads = 0)
{
    auto job = MakeRestore(target, backupDir, medium, previous, listed, mode, threads);
    RunJob(*job);
    return job;
}
}

TEST(Restore, EachFileOnceFromTheNewestFolderThatHoldsIt)
{
    TempDir dir;
    const wxString backupDir = dir / "backup";
    const wxString target = dir / "target";
    Store(backupDir + "/" + kNewest + "/docs/a.txt", "newest", kNewTime);
    Store(backupDir + "/" + kMiddle + "/docs/a.txt", "middle", kOldTime);
    Store(backupDir + "/" + kOldest + "/docs/a.txt", "oldest", kOldTime);
    // The newest folder wrote the list; an older folder's copy answers an
    // entry only with the entry's time, as the backup that stored it gave it.
    Store(backupDir + "/" + kOldest + "/b.txt", "only in the oldest", kSplitTime);
    // Deleted from the source before the last backup: not in the list.
    Store(backupDir + "/" + kMiddle + "/gone.txt", "deleted", kOldTime);

    auto job = Restore(target, backupDir, 1, nullptr, {"/docs/a.txt", "/b.txt"});

    EXPECT_EQ("newest", ReadFile(target + "/docs/a.txt"));
    EXPECT_EQ(kNewTime, GetMTime(target + "/docs/a.txt"));
    EXPECT_EQ("only in the oldest", ReadFile(target + "/b.txt"));
    EXPECT_EQ("b.txt docs", ListDir(target));
    EXPECT_EQ((std::vector<std::string>{
                  Line(backupDir + "/" + kNewest + "/docs/a.txt", 6, "Restored"),
                  Line(backupDir + "/" + kOldest + "/b.txt", 18, "Restored"),
              }),
              Report(*job));
    EXPECT_TRUE(job->m_success);
    EXPECT_TRUE(job->m_fileList.IsEmpty());
    EXPECT_EQ(2, job->m_stats.m_fileCount);
}

TEST(Restore, DamagedNewestCopyIsReportedAndNotTakenFromAnOlderFolder)
{
    TempDir dir;
    const wxString backupDir = dir / "backup";
    const wxString target = dir / "target";
    std::string damaged = Gzip(RandomBytes(5000, 1));
    damaged.resize(damaged.size() / 2);
    const wxString newest = backupDir + "/" + kNewest + "/a.txt.GZIP";
    Store(newest, damaged, kNewTime);
    Store(backupDir + "/" + kOldest + "/a.txt", "older but sound", kOldTime);

    auto job = Restore(target, backupDir, 1, nullptr, {"/a.txt"});

    EXPECT_FALSE(FileExistsAt(target + "/a.txt"));
    EXPECT_EQ(std::vector<std::string>{Line(newest, damaged.size(), "Could not copy file !")}, Report(*job));
    EXPECT_TRUE(job->m_message.StartsWith("Could not copy some files ! Last file was\n" + newest + " date:"));
    // The entry was met, so the restore counts as complete.
    EXPECT_TRUE(job->m_success);
    EXPECT_EQ(0, job->m_stats.m_fileCount);
}

TEST(Restore, EscapedAndCompressedNamesComeBackUnderTheirSourceNames)
{
    struct Row
    {
        const char* stored;
        bool compressed;
        const char* source;
    };
    const Row rows[] = {
        {"/b.GZIP.DMY.GZIP", true, "/b.GZIP"},
        {"/c.GZIP.DMY", false, "/c.GZIP"},
        {"/d.DMY.DMY1", false, "/d.DMY"},
        {"/e.DMY1.DMY.GZIP", true, "/e.DMY1"},
        {"/f.RA_VOVIDU.DMY", false, "/f.RA_VOVIDU"},
        {"/g.gzip.GZIP", true, "/g.gzip"},
        {"/h.gzip", false, "/h.gzip"},
        {"/sub/i.txt.GZIP", true, "/sub/i.txt"},
    };
    TempDir dir;
    const wxString backupDir = dir / "backup";
    const wxString target = dir / "target";
    std::vector<wxString> listed;
    for (const auto& row : rows)
    {
        const std::string content = std::string("content of ") + row.source;
        Store(backupDir + "/" + kNewest + row.stored, row.compressed ? Gzip(content) : content, kOldTime);
        listed.push_back(row.source);
    }

    auto job = Restore(target, backupDir, 1, nullptr, listed);

    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.stored);
        EXPECT_EQ(std::string("content of ") + row.source, ReadFile(target + row.source));
        EXPECT_EQ(kOldTime, GetMTime(target + row.source));
    }
    EXPECT_EQ("b.GZIP c.GZIP d.DMY e.DMY1 f.RA_VOVIDU g.gzip h.gzip sub", ListDir(target));
    EXPECT_EQ("i.txt", ListDir(target + "/sub"));
    EXPECT_TRUE(job->m_success);
    EXPECT_EQ(static_cast<int>(listed.size()), job->m_stats.m_fileCount);
}

TEST(Restore, OverwriteNoneRefusesEveryExistingFileAndStillCompletes)
{
    TempDir dir;
    const wxString backupDir = dir / "backup";
    const wxString target = dir / "target";
    const char* const names[] = {"/a.txt", "/b.txt", "/sub/c.txt"};
    std::vector<wxString> listed;
    for (const char* name : names)
    {
        Store(backupDir + "/" + kNewest + name, "stored", kNewTime);
        Store(target + name, "the user's", kOldTime);
        listed.push_back(name);
    }

    auto job = Restore(target, backupDir, 1, nullptr, listed, OVERWRITE_NONE);

    const std::vector<std::string> report = Report(*job);
    ASSERT_EQ(3u, report.size());
    for (const char* name : names)
    {
        SCOPED_TRACE(name);
        EXPECT_EQ("the user's", ReadFile(target + name));
        EXPECT_EQ(kOldTime, GetMTime(target + name));
        const std::string line = Line(backupDir + "/" + kNewest + name, 6, "Could not override !");
        // The report names the stored copy and its size.
        EXPECT_NE(report.end(), std::find(report.begin(), report.end(), line));
    }
    // The subdirectory comes after the files of the top: its file was the
    // last refusal.
    EXPECT_TRUE(job->m_message.StartsWith("Could not overwrite some files ! Last file was\n" + target +
                                          "/sub/c.txt date:"));
    EXPECT_TRUE(job->m_success);
    EXPECT_TRUE(job->m_fileList.IsEmpty());
    EXPECT_EQ(0, job->m_stats.m_fileCount);
}

TEST(Restore, CompleteOnlyOnMediumOneWithNothingLeft)
{
    struct Row
    {
        int medium;
        bool missingFile;
        bool complete;
    };
    const Row rows[] = {{1, false, true}, {2, false, false}, {1, true, false}, {3, true, false}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(testing::Message() << "medium " << row.medium << (row.missingFile ? ", a file missing" : ""));
        TempDir dir;
        Store(dir / "backup/" + kNewest + "/a.txt", "a", kOldTime);
        std::vector<wxString> listed = {"/a.txt"};
        if (row.missingFile)
            listed.push_back("/on/no/medium.txt");
        auto job = Restore(dir / "target", dir / "backup", row.medium, nullptr, listed);
        EXPECT_EQ(row.complete, job->m_success);
        EXPECT_EQ(row.missingFile ? std::vector<std::string>{"/on/no/medium.txt"} : std::vector<std::string>{},
                  Remaining(*job));
        // On a later medium the copy is held until the earlier media say
        // whether it is whole.
        EXPECT_EQ("a", ReadFile(AsHeld(dir / "target/a.txt")));
        EXPECT_EQ(row.medium == 1, FileExistsAt(dir / "target/a.txt"));
    }
}

TEST(Restore, WalksOnlyRegularFilesAndRealDirectories)
{
    TempDir dir;
    const wxString backupDir = dir / "backup";
    const wxString folder = backupDir + "/" + kNewest;
    const wxString target = dir / "target";
    Store(folder + "/a.txt", "a", kOldTime);
    Store(dir / "elsewhere/linked.txt", "outside", kOldTime);
    Store(dir / "elsewhere/sub/far.txt", "far", kOldTime);
    ASSERT_EQ(0, symlink("../../elsewhere/linked.txt", (folder + "/l.txt").utf8_str()));
    ASSERT_EQ(0, symlink("../../elsewhere/sub", (folder + "/sub").utf8_str()));
    ASSERT_EQ(0, symlink(".", (folder + "/loop").utf8_str()));
    ASSERT_EQ(0, symlink("nowhere", (folder + "/dangling.txt").utf8_str()));
    ASSERT_EQ(0, mkfifo((folder + "/fifo").utf8_str(), 0644));

    auto job = Restore(target, backupDir, 1, nullptr,
                       {"/a.txt", "/l.txt", "/sub/far.txt", "/loop/a.txt", "/dangling.txt", "/fifo"});

    EXPECT_EQ("a.txt l.txt", ListDir(target));
    // A link to a regular file gives that file's content.
    EXPECT_EQ("outside", ReadFile(target + "/l.txt"));
    EXPECT_EQ((std::vector<std::string>{"/sub/far.txt", "/loop/a.txt", "/dangling.txt", "/fifo"}), Remaining(*job));
    EXPECT_FALSE(job->m_success);
}

TEST(Restore, CancelStopsBeforeTheNextSubdirectory)
{
    TempDir dir;
    const wxString backupDir = dir / "backup";
    const wxString target = dir / "target";
    Store(backupDir + "/" + kNewest + "/top.txt", "top", kOldTime);
    Store(backupDir + "/" + kNewest + "/sub/below.txt", "below", kOldTime);

    CancellableJob job;
    BackupStatistics stats;
    stats.m_mediaNumber = 1;
    job.Setup(target, backupDir, BackupCopy::ExcludeData(), JOB_RESTORE, &stats, nullptr);
    job.m_fileList.Add(FileInfo("/top.txt", wxDateTime(static_cast<time_t>(kOldTime))));
    job.m_fileList.Add(FileInfo("/sub/below.txt", wxDateTime(static_cast<time_t>(kOldTime))));

    // The walk stops at its next cancel point, the subdirectory.
    RunJobCancelledAtFirstLine(job);

    EXPECT_EQ("top", ReadFile(target + "/top.txt"));
    EXPECT_FALSE(FileExistsAt(target + "/sub"));
    EXPECT_EQ(std::vector<std::string>{"/sub/below.txt"}, Remaining(job));
    EXPECT_FALSE(job.m_success);
}

// A file split over three media is restored medium 3 first; each earlier
// medium puts its part in front of what the target already holds.
TEST(RestoreJoin, PartsOfThreeMediaAreJoinedInFront)
{
    struct Row
    {
        const char* source;   // source-relative name
        const char* stored;   // stored name of the last part
        bool compressed;
    };
    const Row rows[] = {
        {"/x.bin", "/x.bin", false},
        {"/x.bin", "/x.bin", true},
        {"/deep/r.DMY", "/deep/r.DMY.DMY1", true},
        {"/e.RA_VOVIDU", "/e.RA_VOVIDU.DMY", false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(testing::Message() << row.stored << (row.compressed ? " compressed" : ""));
        TempDir dir;
        const wxString target = dir / "target";
        const std::string content = RandomBytes(40000, 3) + std::string(40000, 'q');
        const std::string stream = row.compressed ? Gzip(content) : content;
        const size_t cut1 = stream.size() / 3, cut2 = 2 * stream.size() / 3;
        ASSERT_FALSE(stream[cut1] == '\x1f' && stream[cut1 + 1] == '\x8b');
        const std::string parts[3] = {stream.substr(0, cut1), stream.substr(cut1, cut2 - cut1), stream.substr(cut2)};
        const wxString partName = wxString(row.stored) + (row.compressed ? ".GZIP" : "") + ".RA_VOVIDU";
        wxString media[3];
        for (int k = 0; k < 3; ++k)
        {
            media[k] = dir / wxString::Format("medium%d", k + 1);
            const wxString folder = media[k] + "/" + wxString::Format("RA_VOVIDU_2003-10-1%d_10-00-00", k);
            Store(folder + (k == 2 ? wxString(row.stored) : partName), parts[k], kSplitTime);
        }
        const wxString plain = target + row.source;

        // The later parts are held under a temporary name until the
        // beginning is joined.
        auto job3 = Restore(target, media[2], 3, nullptr, {row.source});
        EXPECT_EQ(parts[2], ReadFile(AsHeld(plain)));
        EXPECT_FALSE(job3->m_success);

        auto job2 = Restore(target, media[1], 2, job3.get());
        EXPECT_EQ(parts[1] + parts[2], ReadFile(AsHeld(plain)));
        EXPECT_FALSE(FileExistsAt(plain));
        EXPECT_FALSE(job2->m_success);
        const wxString part2 = media[1] + "/RA_VOVIDU_2003-10-11_10-00-00" + partName;
        EXPECT_EQ(std::vector<std::string>{Line(part2, parts[1].size(), "Partial file appended")}, Report(*job2));

        auto job1 = Restore(target, media[0], 1, job2.get());
        EXPECT_EQ(content, ReadFile(plain));
        EXPECT_EQ(kSplitTime, GetMTime(plain));
        EXPECT_TRUE(job1->m_success);
        const wxString part1 = media[0] + "/RA_VOVIDU_2003-10-10_10-00-00" + partName;
        EXPECT_EQ(std::vector<std::string>{Line(part1, parts[0].size(), "Partial file appended")}, Report(*job1));
        // Joins are not counted: the file was counted once, when its last
        // part was restored.
        EXPECT_EQ(1, job1->m_stats.m_fileCount);
        // Nothing but the file itself: no part names, no temporary files.
        EXPECT_EQ(std::string(wxFileNameFromPath(plain).utf8_str()), ListDir(wxPathOnly(plain)));
    }
}

TEST(RestoreJoin, MiddlePartThatStartsWithTheGzipMagicStaysRawUntilMediumOne)
{
    TempDir dir;
    const wxString target = dir / "target";
    // Incompressible data: the stream holds the magic bytes somewhere.
    const std::string content = RandomBytes(1 << 20, 11);
    const std::string stream = Gzip(content);
    size_t cut1 = stream.find("\x1f\x8b", 64);
    ASSERT_NE(std::string::npos, cut1);
    const size_t cut2 = cut1 + (stream.size() - cut1) / 2;
    const std::string parts[3] = {stream.substr(0, cut1), stream.substr(cut1, cut2 - cut1), stream.substr(cut2)};
    const wxString folder1 = dir / "medium1/RA_VOVIDU_2003-10-10_10-00-00";
    const wxString folder2 = dir / "medium2/RA_VOVIDU_2003-10-11_10-00-00";
    const wxString folder3 = dir / "medium3/RA_VOVIDU_2003-10-12_10-00-00";
    Store(folder3 + "/x", parts[2], kSplitTime);
    Store(folder2 + "/x.GZIP.RA_VOVIDU", parts[1], kSplitTime);
    Store(folder1 + "/x.GZIP.RA_VOVIDU", parts[0], kSplitTime);
    // Files below the part's directory are walked after it. Both copies
    // carry the listed time (a medium's folder gives only the listed
    // version), and the walk of medium 2 never reaches its own.
    Store(folder2 + "/sub/y.txt", "y from medium 2", kSplitTime);
    Store(folder1 + "/sub/y.txt", "y from medium 1", kSplitTime);

    auto job3 = Restore(target, dir / "medium3", 3, nullptr, {"/x", "/sub/y.txt"});
    auto job2 = Restore(target, dir / "medium2", 2, job3.get());

    // The decompression of the joined slices fails; they are kept as they
    // are, the line is reported, and the walk of medium 2 ends there.
    EXPECT_EQ(parts[1] + parts[2], ReadFile(target + "/x"));
    EXPECT_EQ(std::vector<std::string>{Line(folder2 + "/x.GZIP.RA_VOVIDU", parts[1].size(), "Partial file appended")},
              Report(*job2));
    EXPECT_FALSE(FileExistsAt(target + "/sub"));
    EXPECT_EQ(std::vector<std::string>{"/sub/y.txt"}, Remaining(*job2));
    EXPECT_EQ("x", ListDir(target));

    auto job1 = Restore(target, dir / "medium1", 1, job2.get());
    EXPECT_EQ(content, ReadFile(target + "/x"));
    EXPECT_EQ(kSplitTime, GetMTime(target + "/x"));
    EXPECT_EQ("y from medium 1", ReadFile(target + "/sub/y.txt"));
    EXPECT_TRUE(job1->m_success);
    EXPECT_EQ("sub x", ListDir(target));
}

// The part goes only onto the later parts that this restore wrote, with the
// split file's time; everything else stays as it is.
TEST(RestoreJoin, RefusedUnlessTheTargetHoldsThisRestoresLaterParts)
{
    enum Case
    {
        USERS_FILE_KEPT_BY_THE_RULE,   // the rule refused the last part
        WHOLE_COPY_OF_A_LATER_RUN,     // a later run stored the file whole
        CHANGED_AFTER_THE_RESTORE,     // someone touched the restored file
        WRITTEN_BY_AN_EARLIER_RESTORE, // a new restore starts on medium 1 over
                                       // what an earlier one left
        PART_NAME_TAKEN_IN_THE_TARGET, // the rule protects the part's own name
    };
    const struct
    {
        Case what;
        const char* name;
    } rows[] = {
        {USERS_FILE_KEPT_BY_THE_RULE, "user's file kept by the rule"},
        {WHOLE_COPY_OF_A_LATER_RUN, "whole copy of a later run"},
        {CHANGED_AFTER_THE_RESTORE, "changed after the restore"},
        {WRITTEN_BY_AN_EARLIER_RESTORE, "written by an earlier restore"},
        {PART_NAME_TAKEN_IN_THE_TARGET, "part name taken in the target"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const wxString target = dir / "target";
        const wxString medium1 = dir / "medium1";
        const wxString medium2 = dir / "medium2";
        const wxString part = medium1 + "/" + kOldest + "/x.RA_VOVIDU";
        Store(part, "first half ", kSplitTime);
        Store(medium2 + "/" + kOldest + "/x", "second half", kSplitTime);
        // With its listed time: a copy of another time is no copy of the
        // version listed.
        Store(medium1 + "/" + kOldest + "/sub/z.txt", "z", kSplitTime);

        std::unique_ptr<BackupCopy> job2;
        std::string expected = "second half";
        int mode = OVERWRITE_NEWER;
        wxString refused = target + "/x";
        switch (row.what)
        {
        case USERS_FILE_KEPT_BY_THE_RULE:
            Store(target + "/x", "the user's x", kSplitTime);
            mode = OVERWRITE_NONE;
            job2 = Restore(target, medium2, 2, nullptr, {"/x", "/sub/z.txt"}, mode);
            expected = "the user's x";
            break;
        case WHOLE_COPY_OF_A_LATER_RUN:
            Store(medium2 + "/" + kNewest + "/x", "the whole later x", kNewTime);
            job2 = Restore(target, medium2, 2, nullptr, {"/x", "/sub/z.txt"});
            expected = "the whole later x";
            break;
        case CHANGED_AFTER_THE_RESTORE:
            job2 = Restore(target, medium2, 2, nullptr, {"/x", "/sub/z.txt"});
            SetMTime(AsHeld(target + "/x"), kSplitTime + 1);
            break;
        case WRITTEN_BY_AN_EARLIER_RESTORE:
            // An earlier restore that ended on medium 2 held its copy and
            // took it away; one that went on to medium 1 left the later
            // parts under the plain name, as this file stands.
            Store(target + "/x", "second half", kSplitTime);
            break;
        case PART_NAME_TAKEN_IN_THE_TARGET:
            Store(target + "/x.RA_VOVIDU", "the user's part-named file", kNewTime);
            job2 = Restore(target, medium2, 2, nullptr, {"/x", "/sub/z.txt"});
            refused = target + "/x.RA_VOVIDU";
            break;
        }
        // What the restore of medium 2 wrote is held until medium 1 has been
        // walked; a refused part leaves it whole as it is.
        ASSERT_EQ(expected, ReadFile(AsHeld(target + "/x")));
        const long long timeBefore = GetMTime(AsHeld(target + "/x"));

        std::unique_ptr<BackupCopy> job1;
        if (row.what == WRITTEN_BY_AN_EARLIER_RESTORE)
            job1 = Restore(target, medium1, 1, nullptr, {"/sub/z.txt"}, mode);
        else
            job1 = Restore(target, medium1, 1, job2.get(), {}, mode);

        if (row.what == CHANGED_AFTER_THE_RESTORE)
        {
            // The held copy lies under a name of the restore's own, and a
            // target may date a file anew when it takes a name (a FAT
            // driver does so on a rename): its time no longer decides, the
            // time its copy gave it does, and the part that fits it is
            // joined. This row once expected the refusal, which left only
            // the end part under the file's name.
            EXPECT_EQ("first half second half", ReadFile(target + "/x"));
            const std::vector<std::string> joined = Report(*job1);
            EXPECT_NE(joined.end(), std::find(joined.begin(), joined.end(), Line(part, 11, "Partial file appended")));
            EXPECT_TRUE(job1->m_success);
            continue;
        }
        EXPECT_EQ(expected, ReadFile(target + "/x"));
        EXPECT_EQ(timeBefore, GetMTime(target + "/x"));
        const std::vector<std::string> report = Report(*job1);
        ASSERT_EQ(2u, report.size());
        EXPECT_EQ(Line(part, 11, "Could not override !"), report[0]);
        EXPECT_TRUE(job1->m_message.StartsWith("Could not overwrite some files ! Last file was\n" + refused +
                                               " date:"));
        // The walk went on.
        EXPECT_EQ("z", ReadFile(target + "/sub/z.txt"));
        EXPECT_TRUE(job1->m_success);
    }
}

TEST(RestoreJoin, PartWithoutLaterPartsInTheTarget)
{
    struct Row
    {
        bool stillListed;
        const char* name;
    };
    const Row rows[] = {{false, "its file left the list"}, {true, "its file is still to restore"}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const wxString folder = dir / "backup/" + kOldest;
        const wxString target = dir / "target";
        Store(folder + "/x.GZIP.RA_VOVIDU", "beginning", kSplitTime);
        Store(folder + "/sub/z.txt", "z", kOldTime);
        std::vector<wxString> listed = {"/sub/z.txt"};
        if (row.stillListed)
            listed.push_back("/x");

        auto job = Restore(target, dir / "backup", 1, nullptr, listed);

        EXPECT_EQ("sub", ListDir(target));
        EXPECT_EQ("z", ReadFile(target + "/sub/z.txt"));
        if (row.stillListed)
        {
            EXPECT_EQ((std::vector<std::string>{Line(folder + "/x.GZIP.RA_VOVIDU", 9, "Could not copy file !"),
                                                Line(folder + "/sub/z.txt", 1, "Restored")}),
                      Report(*job));
            EXPECT_TRUE(job->m_message.StartsWith("Could not copy some files ! Last file was\n" + folder +
                                                  "/x.GZIP.RA_VOVIDU date:"));
            EXPECT_EQ(std::vector<std::string>{"/x"}, Remaining(*job));
            EXPECT_FALSE(job->m_success);
        }
        else
        {
            EXPECT_EQ(std::vector<std::string>{Line(folder + "/sub/z.txt", 1, "Restored")}, Report(*job));
            EXPECT_TRUE(job->m_message.empty());
            EXPECT_TRUE(job->m_success);
        }
    }
}

namespace
{
// The later parts as the join found them.
std::string g_laterAtJoin;
}

TEST(RestoreJoin, JoinThatDoesNotFitLeavesTheLaterPartsIntact)
{
    TempDir dir;
    Media target(dir / "target", 1, 256 * 1024);
    QS_SKIP_UNLESS_MEDIA(target);
    target.Insert(1);
    const wxString medium1 = dir / "medium1/" + kOldest;
    const wxString medium2 = dir / "medium2/" + kOldest;
    const std::string later = RandomBytes(100 * 1024, 5);
    Store(medium2 + "/x", later, kSplitTime);
    Store(medium1 + "/sub/z.txt", "z", kOldTime);

    auto job2 = Restore(target.Path(), dir / "medium2", 2, nullptr, {"/x", "/sub/z.txt"});
    ASSERT_EQ(later, ReadFile(AsHeld(target / "x")));
    // The joined data needs the part's room and the later parts' room again.
    const int64_t room = target.FreeBytes();
    ASSERT_GT(room, 0);
    const std::string beginning = RandomBytes(static_cast<size_t>(room), 6);
    Store(medium1 + "/x.RA_VOVIDU", beginning, kSplitTime);

    BackupCopy::s_beforeJoinWrite = [](const wxString& plain) { g_laterAtJoin = ReadFile(AsHeld(plain)); };
    auto job1 = Restore(target.Path(), dir / "medium1", 1, job2.get());
    BackupCopy::s_beforeJoinWrite = nullptr;

    // The later parts were intact when the join failed; without their
    // beginning they are no whole file, so the end of the restore takes
    // them away, as it does after every restore that ends without a
    // file's beginning (they once stayed under the file's name), and x is
    // named as not restored.
    EXPECT_EQ(later, g_laterAtJoin);
    EXPECT_FALSE(FileExistsAt(target / "x"));
    EXPECT_EQ("", ListDir(target.Path()));
    // A failed join ends the walk of the medium. The file the walk did not
    // reach is named after it as well (this once ended with the join's line
    // alone, and nothing said that z.txt was left).
    EXPECT_EQ((std::vector<std::string>{Line(medium1 + "/x.RA_VOVIDU", beginning.size(), "Could not copy file !"),
                                        Line(medium2 + "/x", later.size(), "Could not copy file !"),
                                        Line(target / "sub/z.txt", 0, "Not found in the backups !")}),
              Report(*job1));
    EXPECT_TRUE(job1->m_message.StartsWith("Could not copy some files ! Last file was\n" + medium1 +
                                           "/x.RA_VOVIDU date:"));
    EXPECT_TRUE(job1->m_message.EndsWith("\nFiles of the list that were not restored: 2 !"));
    EXPECT_EQ(std::vector<std::string>{"/sub/z.txt"}, Remaining(*job1));
    EXPECT_FALSE(job1->m_success);
}

// A medium that was full to its last byte holds an empty part; the file then
// starts afresh on the next medium, stored whole.
TEST(RestoreJoin, EmptyPartLeavesTheWholeCopyAlone)
{
    struct Row
    {
        const char* whole;
        const char* part;
        bool compressed;
    };
    const Row rows[] = {
        {"/f.gz", "/f.gz.RA_VOVIDU", false},
        // The source file is itself gzip data: unpacking it once more would
        // replace it with its content.
        {"/f.gz.GZIP", "/f.gz.GZIP.RA_VOVIDU", true},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.part);
        TempDir dir;
        const wxString target = dir / "target";
        const std::string source = Gzip("the content of a gzip file of the user's");
        Store(dir / "medium2/" + kOldest + row.whole, row.compressed ? Gzip(source) : source, kSplitTime);
        const wxString part = dir / "medium1/" + kOldest + row.part;
        Store(part, "", kSplitTime);

        auto job2 = Restore(target, dir / "medium2", 2, nullptr, {"/f.gz"});
        ASSERT_EQ(source, ReadFile(AsHeld(target + "/f.gz")));
        auto job1 = Restore(target, dir / "medium1", 1, job2.get());

        EXPECT_EQ(source, ReadFile(target + "/f.gz"));
        EXPECT_EQ(kSplitTime, GetMTime(target + "/f.gz"));
        EXPECT_EQ(std::vector<std::string>{Line(part, 0, "Partial file appended")}, Report(*job1));
        EXPECT_TRUE(job1->m_success);
        EXPECT_EQ("f.gz", ListDir(target));
    }
}

namespace
{
std::vector<std::string> Sorted(std::vector<std::string> lines)
{
    std::sort(lines.begin(), lines.end());
    return lines;
}

const int kThreadCounts[] = {1, 4};
}

// A link planted in the target is never written through: a link where a
// directory is needed stops the files below it, each with its line, and the
// rest of the restore goes on; a link where the file goes is replaced by the
// file, as any file there would be.
TEST(RestoreLinks, NothingIsWrittenThroughALinkInTheTarget)
{
    enum Obstacle
    {
        NONE,
        SUB,    // sub/b.txt and sub/deeper/c.txt fail
        DEEPER, // sub/deeper/c.txt fails
    };
    struct Row
    {
        const char* name;
        const char* at;     // the link, below the target
        const char* points; // what it names, below the test's directory
        Obstacle obstacle;
    };
    const Row rows[] = {
        {"directory link at depth 1", "sub", "../outside", SUB},
        {"directory link at depth 2", "sub/deeper", "../../outside", DEEPER},
        {"link to a file where a directory goes", "sub", "../outside/file.txt", SUB},
        {"dangling link where a directory goes", "sub", "../outside/missing", SUB},
        {"link to a file at the file's place", "a.txt", "../outside/file.txt", NONE},
        {"dangling link at the file's place", "a.txt", "../outside/missing.txt", NONE},
        {"directory link at the file's place", "a.txt", "../outside", NONE},
    };
    const char* const names[] = {"/a.txt", "/sub/b.txt", "/sub/deeper/c.txt", "/z/d.txt"};
    for (const Row& row : rows)
    {
        for (const int threads : kThreadCounts)
        {
            SCOPED_TRACE(testing::Message() << row.name << ", " << threads << " thread(s)");
            TempDir dir;
            const wxString folder = dir / "backup/" + kNewest;
            const wxString target = dir / "target";
            std::vector<wxString> listed;
            for (const char* name : names)
            {
                Store(folder + name, std::string("stored ") + name, kNewTime);
                listed.push_back(name);
            }
            Store(dir / "outside/b.txt", "outside's b", kOldTime);
            Store(dir / "outside/deeper/c.txt", "outside's c", kOldTime);
            Store(dir / "outside/file.txt", "outside's file", kOldTime);
            ASSERT_TRUE(wxMkdir(target) && wxMkdir(target + "/sub"));
            if (wxString(row.at) == "sub")
            {
                ASSERT_TRUE(wxRmdir(target + "/sub"));
            }
            ASSERT_EQ(0, symlink(row.points, (target + "/" + row.at).utf8_str()));
            const auto outsideBefore = EntryTree(dir / "outside");

            auto job = Restore(target, dir / "backup", 1, nullptr, listed, OVERWRITE_NEWER, threads);

            EXPECT_EQ(outsideBefore, EntryTree(dir / "outside"));
            EXPECT_FALSE(FileExistsAt(dir / "outside/missing"));
            EXPECT_FALSE(FileExistsAt(dir / "outside/missing.txt"));
            std::vector<std::string> expected;
            for (const char* name : names)
            {
                const wxString stored = folder + name;
                const size_t size = std::string("stored ").size() + strlen(name);
                const bool blocked = (row.obstacle == SUB && wxString(name).StartsWith("/sub/")) ||
                                     (row.obstacle == DEEPER && wxString(name).StartsWith("/sub/deeper/"));
                if (blocked)
                    expected.push_back(Line(stored, size, "Could not copy file !"));
                else
                {
                    expected.push_back(Line(stored, size, "Restored"));
                    struct stat st;
                    ASSERT_EQ(0, lstat((target + name).utf8_str(), &st)) << name;
                    EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
                    EXPECT_EQ(std::string("stored ") + name, ReadFile(target + name));
                }
            }
            EXPECT_EQ(Sorted(expected), Sorted(Report(*job)));
            if (row.obstacle != NONE)
            {
                // The link stays as it was.
                char points[256] = {};
                ASSERT_GT(readlink((target + "/" + row.at).utf8_str(), points, sizeof points - 1), 0);
                EXPECT_STREQ(row.points, points);
                EXPECT_EQ("Could not create dir '" + target + "/" + row.at + "' !", job->m_message);
            }
            else
                EXPECT_EQ("", job->m_message);
            // Every file was met; the blocked ones have their lines.
            EXPECT_TRUE(job->m_fileList.IsEmpty());
            EXPECT_EQ(row.obstacle == NONE ? 4 : row.obstacle == SUB ? 2 : 3, job->m_stats.m_fileCount);
        }
    }
}

// The single-file restore keeps to the same rule: a link, or a level that
// leads back up, where a directory of the target goes is an obstacle.
TEST(RestoreLinks, SingleFileRestoreIsNotWrittenThroughALink)
{
    struct Row
    {
        const char* name;
        const char* target;   // below the source directory
        const char* obstacle; // below it too; none: restored
    };
    const Row rows[] = {
        {"directory link at depth 1", "sub/b.txt", "sub"},
        {"directory link at depth 2", "real/sub/b.txt", "real/sub"},
        {"a level that leads back up", "real/../../outside/b.txt", "real/.."},
        {"real directories", "real/b.txt", nullptr},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const wxString source = dir / "source";
        const wxString copy = dir / "backup/" + kNewest + "/b.txt";
        Store(copy, "stored b", kNewTime);
        Store(dir / "outside/b.txt", "outside's b", kOldTime);
        ASSERT_TRUE(wxMkdir(source) && wxMkdir(source + "/real"));
        ASSERT_EQ(0, symlink("../outside", (source + "/sub").utf8_str()));
        ASSERT_EQ(0, symlink("../../outside", (source + "/real/sub").utf8_str()));
        const auto outsideBefore = EntryTree(dir / "outside");

        // A search object: its backup dir field is the restore root.
        auto job = MakeJob(JOB_FIND_FILE, OVERWRITE_NEWER, false, "b.txt", source);
        EXPECT_TRUE(job->CopyOneFile(copy, source + "/" + row.target));

        EXPECT_EQ(outsideBefore, EntryTree(dir / "outside"));
        if (row.obstacle != nullptr)
        {
            EXPECT_EQ("Could not create dir '" + source + "/" + row.obstacle + "' !", job->m_message);
            EXPECT_EQ(std::vector<std::string>{Line(copy, 8, "Could not copy file !")}, Report(*job));
        }
        else
        {
            EXPECT_EQ("", job->m_message);
            EXPECT_EQ("stored b", ReadFile(source + "/" + row.target));
        }
    }
}

// A restore killed while it writes a new file leaves nothing under the
// file's name (at most a temporary file, whose name marks it); the next
// restore with the default rule restores the file whole.
TEST(RestoreKilled, CutFileIsNeverLeftUnderItsName)
{
    const std::string big = RandomBytes(4 << 20, 21);
    struct Row
    {
        const char* stored;
        bool compressed;
    };
    const Row rows[] = {{"/big.bin", false}, {"/big.bin.GZIP", true}};
    for (const Row& row : rows)
    {
        for (const int threads : kThreadCounts)
        {
            SCOPED_TRACE(testing::Message() << row.stored << ", " << threads << " thread(s)");
            TempDir dir;
            const wxString backupDir = dir / "backup";
            const wxString target = dir / "target";
            const wxString stored = backupDir + "/" + kNewest + row.stored;
            Store(stored, row.compressed ? Gzip(big) : big, kNewTime);
            const std::vector<wxString> listed = {"/big.bin"};

            // The child dies by the file size limit part-way through the
            // file, as by any kill: nothing of the job runs after it.
            auto doomed = MakeRestore(target, backupDir, 1, nullptr, listed, OVERWRITE_NEWER, threads);
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0)
            {
                const rlimit size = {1 << 20, 1 << 20};
                const rlimit core = {0, 0};
                setrlimit(RLIMIT_CORE, &core);
                signal(SIGXFSZ, SIG_DFL);
                setrlimit(RLIMIT_FSIZE, &size);
                doomed->DoRestore();
                _exit(0);
            }
            int status = 0;
            ASSERT_EQ(child, waitpid(child, &status, 0));
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;
            EXPECT_FALSE(FileExistsAt(target + "/big.bin"));
            for (const auto& entry : EntryTree(target))
                EXPECT_EQ(0u, entry.first.rfind(".qs-", 0)) << entry.first;

            auto job = Restore(target, backupDir, 1, nullptr, listed, OVERWRITE_NEWER, threads);

            EXPECT_EQ(big, ReadFile(target + "/big.bin"));
            EXPECT_EQ(kNewTime, GetMTime(target + "/big.bin"));
            const size_t storedSize = row.compressed ? Gzip(big).size() : big.size();
            EXPECT_EQ(std::vector<std::string>{Line(stored, storedSize, "Restored")}, Report(*job));
            EXPECT_TRUE(job->m_success);
        }
    }
}

// A file where the backup has a directory fails the files below it, at
// whatever point of the walk it stands; the walk goes on. (This restore used
// to end its walk there and name the files it left as not found; a
// directory that cannot be made now fails only its own files.)
TEST(RestoreWalkEnd, EveryFileItLeavesIsNamed)
{
    // Three folders, walked newest first, each with one directory of its
    // own; the obstacle stands where the directory of one of them goes.
    const char* const folders[] = {kNewest, kMiddle, kOldest};
    const char* const files[] = {"/d1/f1.txt", "/d2/f2.txt", "/d3/f3.txt"};
    const struct
    {
        const char* name;
        int at;
    } rows[] = {{"at the start", 0}, {"in the middle", 1}, {"at the end", 2}};
    for (const auto& row : rows)
    {
        for (const int threads : kThreadCounts)
        {
            SCOPED_TRACE(testing::Message() << row.name << ", " << threads << " thread(s)");
            TempDir dir;
            const wxString backupDir = dir / "backup";
            const wxString target = dir / "target";
            std::vector<wxString> listed;
            for (int k = 0; k < 3; ++k)
            {
                // The listed version, with the listed time.
                Store(backupDir + "/" + folders[k] + files[k], "content", kSplitTime);
                listed.push_back(files[k]);
            }
            const wxString obstacle = target + "/d" + std::to_string(row.at + 1);
            Store(obstacle, "a file of the user's", kOldTime);

            auto job = Restore(target, backupDir, 1, nullptr, listed, OVERWRITE_NEWER, threads);

            std::vector<std::string> expected;
            for (int k = 0; k < 3; ++k)
            {
                const wxString stored = backupDir + "/" + folders[k] + files[k];
                expected.push_back(Line(stored, 7, k == row.at ? "Could not copy file !" : "Restored"));
                if (k != row.at)
                {
                    EXPECT_EQ("content", ReadFile(target + files[k])) << files[k];
                }
            }
            EXPECT_EQ(expected, Report(*job));
            EXPECT_EQ(std::vector<std::string>(), Remaining(*job));
            EXPECT_EQ("Could not create dir '" + obstacle + "' !", job->m_message);
            EXPECT_EQ("a file of the user's", ReadFile(obstacle));
            EXPECT_FALSE(job->m_success);
        }
    }
}

// The restore of a set meets the file on medium 2: the restore that ends on
// medium 1, where every other file comes back, is still not successful.
TEST(RestoreWalkEnd, AnObstacleMetOnALaterMediumFailsTheSet)
{
    for (const int threads : kThreadCounts)
    {
        SCOPED_TRACE(testing::Message() << threads << " thread(s)");
        TempDir dir;
        const wxString target = dir / "target";
        const wxString medium1 = dir / "medium1";
        const wxString medium2 = dir / "medium2";
        Store(medium2 + "/" + kNewest + "/d1/f1.txt", "below the obstacle", kSplitTime);
        Store(medium1 + "/" + kNewest + "/f2.txt", "content", kSplitTime);
        const wxString obstacle = target + "/d1";
        Store(obstacle, "a file of the user's", kOldTime);

        auto job2 = Restore(target, medium2, 2, nullptr, {"/d1/f1.txt", "/f2.txt"}, OVERWRITE_NEWER, threads);
        EXPECT_EQ(std::vector<std::string>{Line(medium2 + "/" + kNewest + "/d1/f1.txt", 18, "Could not copy file !")},
                  Report(*job2));
        auto job1 = Restore(target, medium1, 1, job2.get(), {}, OVERWRITE_NEWER, threads);
        EXPECT_EQ("content", ReadFile(target + "/f2.txt"));
        EXPECT_EQ("a file of the user's", ReadFile(obstacle));
        EXPECT_FALSE(job1->m_success);
    }
}

// A restore of the newest backup into the user's older copy of the tree, in
// which a file stands where the newer tree has a directory (an update turned
// doc/summary.gz into a directory): the files below that directory fail,
// each with its row, the user's file stays, and every file of the other
// folders is restored as the overwrite mode says. The job is not successful.
TEST(RestoreWalkEnd, AFileWhereTheTreeHasADirectoryFailsOnlyTheFilesBelowIt)
{
    struct File
    {
        const char* name;
        bool inOlderTree; // the user's older copy holds an older version
    };
    const File files[] = {
        {"/a/first.txt", true},          {"/doc/changelog", true},       {"/doc/summary.gz/part1.txt", false},
        {"/doc/summary.gz/deep/part2.txt", false}, {"/doc/zz/new.txt", false}, {"/z/last.txt", true},
        {"/z/added.txt", false},
    };
    const struct
    {
        const char* name;
        int mode;
    } modes[] = {{"overwrite none", OVERWRITE_NONE}, {"overwrite newer", OVERWRITE_NEWER},
                 {"overwrite all", OVERWRITE_ALL}};
    for (const auto& mode : modes)
    {
        for (const int threads : kThreadCounts)
        {
            SCOPED_TRACE(testing::Message() << mode.name << ", " << threads << " thread(s)");
            TempDir dir;
            const wxString backupDir = dir / "backup";
            const wxString target = dir / "target";
            // The older backup held summary.gz as a file; it is not listed.
            Store(backupDir + "/" + kOldest + "/doc/summary.gz", "older summary", kOldTime);
            std::vector<wxString> listed;
            for (const File& file : files)
            {
                Store(backupDir + "/" + kNewest + file.name, std::string("new ") + file.name, kSplitTime);
                listed.push_back(file.name);
                if (file.inOlderTree)
                    Store(target + file.name, std::string("old ") + file.name, kOldTime);
            }
            Store(target + "/doc/summary.gz", "the user's summary", kOldTime);

            auto job = Restore(target, backupDir, 1, nullptr, listed, mode.mode, threads);

            std::vector<std::string> expected;
            for (const File& file : files)
            {
                SCOPED_TRACE(file.name);
                const wxString stored = backupDir + "/" + kNewest + file.name;
                const size_t size = 4 + strlen(file.name);
                const bool below = wxString(file.name).StartsWith("/doc/summary.gz/");
                const bool refused = file.inOlderTree && mode.mode == OVERWRITE_NONE;
                expected.push_back(Line(stored, size, below     ? "Could not copy file !"
                                                      : refused ? "Could not override !"
                                                                : "Restored"));
                if (!below)
                {
                    EXPECT_EQ(std::string(refused ? "old " : "new ") + file.name, ReadFile(target + file.name));
                }
            }
            EXPECT_EQ(Sorted(expected), Sorted(Report(*job)));
            EXPECT_EQ("the user's summary", ReadFile(target + "/doc/summary.gz"));
            EXPECT_EQ(std::vector<std::string>(), Remaining(*job));
            // The last failure names the directory; with overwrite none a
            // refusal after it may name its file instead.
            if (mode.mode != OVERWRITE_NONE)
            {
                EXPECT_EQ("Could not create dir '" + target + "/doc/summary.gz' !", job->m_message);
            }
            EXPECT_FALSE(job->m_success);
            const int restored = mode.mode == OVERWRITE_NONE ? 2 : 5;
            EXPECT_EQ(restored, job->m_stats.m_fileCount);
            for (const auto& entry : EntryTree(target))
                EXPECT_EQ(std::string::npos, entry.first.find(".qs-")) << entry.first;
        }
    }
}
