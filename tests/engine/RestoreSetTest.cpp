// The restore of a backup set over several media takes each file from the
// copy that stored its listed version, wherever that lies in the set: a
// stick used again as a later medium keeps older folders (another source's,
// or an older backup of this source) whose copies never stand in for the
// set's. And the first part of a split that was never continued (the user
// ended the backup at the question for the next medium, or an earlier
// program left it) is never joined onto a later backup of the file.
#include <gtest/gtest.h>

#include <wx/filefn.h>
#include <wx/utils.h>

#include "BackupCopy.h"
#include "JobFixtures.h"
#include "RestoreMatch.h"
#include "TestSupport.h"
#include "Volume.h"

#include <ctime>
#include <memory>
#include <string>

namespace
{
constexpr long long kTime = 1065960309;

std::unique_ptr<BackupCopy> FirstMedium(const wxString& source, const wxString& backupDir, bool zlib)
{
    auto job = MakeJob(JOB_BACKUP, OVERWRITE_NEWER, zlib, source, backupDir);
    EXPECT_TRUE(job->PrepareJob(true, true, true)) << Utf8(job->m_message);
    return job;
}

// The continuation after Yes at the question for the next medium, prepared;
// a question of its preparation (a log of another source) is let pass.
std::unique_ptr<BackupCopy> NextMedium(const BackupCopy& ended)
{
    auto next = ContinuationJob(ended);
    if (!next->PrepareJob(false, true, true))
    {
        EXPECT_TRUE(next->m_message.EndsWith("proceed ?")) << Utf8(next->m_message);
        EXPECT_TRUE(next->ProceedAfterQuestion()) << Utf8(next->m_message);
    }
    return next;
}

// The parts of split files below dir, by path.
std::string PartsBelow(const wxString& dir)
{
    std::string parts;
    for (const auto& file : TreeFiles(dir))
    {
        if (file.first.size() > 10 && file.first.compare(file.first.size() - 10, 10, ".RA_VOVIDU") == 0)
            parts += file.first + " ";
    }
    return parts;
}

// A backup of source into the folder "backup" of sticks, started on stick
// first and continued on the next sticks; each time the user changes the
// sticks, which takes more than a second. Returns the stick it ended on.
int BackUpChangingSticks(Media& sticks, const wxString& source, int first, bool zlib)
{
    sticks.Insert(first);
    auto job = FirstMedium(source, sticks / "backup", zlib);
    RunJob(*job);
    while (!job->m_success && job->m_stats.m_mediaNumber < sticks.Count())
    {
        wxMilliSleep(1100);
        sticks.Insert(job->m_stats.m_mediaNumber + 1);
        auto next = NextMedium(*job);
        RunJob(*next);
        job = std::move(next);
    }
    EXPECT_TRUE(job->m_success) << Utf8(job->m_message);
    return job->m_success ? job->m_stats.m_mediaNumber : 0;
}

const char* KindName(MediaKind kind)
{
    return kind == MediaKind::Exfat ? "exFAT" : "tmpfs";
}
}

// Stick 2 holds an older folder (of another source, or an older backup of
// this source) with copies of a.txt and b.txt that the set stored on stick
// 1. The restore of stick 2 passes them by and keeps the entries for stick
// 1, which gives the set's own copies; the copies of stick 2's older folder
// would have made the restore look complete with the wrong bytes. After a
// change of time zone every listed time is shifted by whole quarter hours,
// which the copies of the list's own folder show.
TEST(RestoreSet, AReusedStickGivesBackOnlyTheSetsCopies)
{
    struct Row
    {
        const char* name;
        bool otherSource;
        const char* restoreZone;
    };
    const Row rows[] = {
        {"a backup of another source", true, nullptr},
        {"an older backup of this source", false, nullptr},
        {"an older backup of this source, restored five and a half hours east", false, "XST-5:30"},
        {"a backup of another source, restored one hour west", true, "YST1"},
    };
    const ScopedTimeZone utc("UTC0");
    for (const MediaKind kind : {MediaKind::Tmpfs, MediaKind::Exfat})
    {
        for (const bool zlib : {false, true})
        {
            for (const Row& row : rows)
            {
                SCOPED_TRACE(std::string(row.name) + ", " + KindName(kind) + (zlib ? ", compressed" : ", plain"));
                TempDir dir;
                Media sticks(dir / "drive", 2, 8 << 20, kind);
                QS_SKIP_UNLESS_MEDIA(sticks);
                const wxString source = dir / "source";
                const wxString backupDir = sticks / "backup";

                // The older folder on stick 2, as that stick's medium 1.
                const wxString older = row.otherSource ? dir / "elsewhere" : source;
                PutUnder(older, "/a.txt", "an old a", kTime);
                PutUnder(older, "/b.txt", "an old b", kTime + 2);
                PutUnder(older, "/d/big.bin", "an old big file", kTime + 4);
                sticks.Insert(2);
                auto old = FirstMedium(older, backupDir, zlib);
                RunJob(*old);
                ASSERT_TRUE(old->m_success) << Utf8(old->m_message);
                // Made a year before the set.
                const wxString list = zlib ? ".txt.GZIP" : ".txt";
                const wxString lastYear = backupDir + "/RA_VOVIDU_2002-10-12_14-05-09";
                ASSERT_TRUE(wxRenameFile(old->m_folder, lastYear));
                ASSERT_TRUE(wxRenameFile(old->m_folder + list, lastYear + list));

                // The set: a.txt and b.txt fill stick 1 with the first part
                // of big.bin, whose rest goes onto stick 2.
                PutUnder(source, "/a.txt", "the current a", kTime + 10);
                PutUnder(source, "/b.txt", "the current b", kTime + 13);
                PutUnder(source, "/d/big.bin", RandomBytes(10 << 20, 5), kTime + 20);
                sticks.Insert(1);
                auto job = FirstMedium(source, backupDir, zlib);
                RunJob(*job);
                ASSERT_FALSE(job->m_success);
                ASSERT_NE("", PartsBelow(job->m_folder));
                sticks.Insert(2);
                auto next = NextMedium(*job);
                RunJob(*next);
                ASSERT_TRUE(next->m_success) << Utf8(next->m_message);
                ASSERT_EQ(2, next->m_stats.m_mediaNumber);
                ASSERT_TRUE(FileExistsAt(lastYear + (zlib ? "/a.txt.GZIP" : "/a.txt")));
                ASSERT_FALSE(FileExistsAt(next->m_folder + "/a.txt"));

                std::unique_ptr<ScopedTimeZone> moved;
                if (row.restoreZone != nullptr)
                    moved.reset(new ScopedTimeZone(row.restoreZone));
                EXPECT_TRUE(RestoreFromLastMedium(sticks, backupDir, dir / "restored", 2));
                EXPECT_TRUE(TreeFiles(dir / "restored", true) == TreeFiles(source, true))
                    << "the restored tree is not the source";
            }
        }
    }
}

// Stick 1 fills during a backup with the first part of big.bin. Either the
// user ends the backup at the question for the next medium, which removes
// the part, or the part is one that an earlier program left behind. Once
// room is made, the backup runs again onto stick 1, splits big.bin anew and
// goes on onto stick 2: the restore of the set joins only the part that
// its own run continued, never the abandoned one in front of it.
TEST(RestoreSet, AnAbandonedSplitIsRemovedAndNeverJoined)
{
    struct Row
    {
        const char* name;
        bool abandon; // the user ends the backup at the question
    };
    const Row rows[] = {
        {"No at the question for the next medium", true},
        {"a part left by an earlier program", false},
    };
    for (const MediaKind kind : {MediaKind::Tmpfs, MediaKind::Exfat})
    {
        for (const bool zlib : {false, true})
        {
            for (const Row& row : rows)
            {
                SCOPED_TRACE(std::string(row.name) + ", " + KindName(kind) + (zlib ? ", compressed" : ", plain"));
                TempDir dir;
                Media sticks(dir / "drive", 2, 12 << 20, kind);
                QS_SKIP_UNLESS_MEDIA(sticks);
                const wxString source = dir / "source";
                const wxString backupDir = sticks / "backup";
                PutUnder(source, "/a.txt", "small", kTime);
                PutUnder(source, "/d/big.bin", RandomBytes(14 << 20, 7), kTime + 1);

                sticks.Insert(1);
                WriteFile(sticks / "filler", RandomBytes(5 << 20, 8));
                auto first = FirstMedium(source, backupDir, zlib);
                RunJob(*first);
                ASSERT_FALSE(first->m_success);
                const wxString part = first->m_folder + (zlib ? "/d/big.bin.GZIP.RA_VOVIDU" : "/d/big.bin.RA_VOVIDU");
                ASSERT_TRUE(FileExistsAt(part));
                if (row.abandon)
                {
                    first->AbandonSplit();
                    EXPECT_FALSE(FileExistsAt(part));
                    EXPECT_FALSE(FileExistsAt(first->m_folder + "/d")) << "the directory the part leaves empty is removed";
                    EXPECT_TRUE(FileExistsAt(first->m_folder + (zlib ? "/a.txt.GZIP" : "/a.txt")));
                    EXPECT_EQ(0, BackupCopy::s_splitOffset);
                }
                else
                {
                    // An earlier program knew no end of a split; the next
                    // backup begins afresh.
                    BackupCopy::s_splitOffset = 0;
                }
                ASSERT_TRUE(wxRemoveFile(sticks / "filler"));

                auto again = FirstMedium(source, backupDir, zlib);
                RunJob(*again);
                ASSERT_FALSE(again->m_success) << "big.bin fits no stick whole";
                EXPECT_NE("", PartsBelow(again->m_folder));
                sticks.Insert(2);
                auto next = NextMedium(*again);
                RunJob(*next);
                ASSERT_TRUE(next->m_success) << Utf8(next->m_message);
                sticks.Insert(1);
                EXPECT_EQ(row.abandon ? "" : zlib ? "d/big.bin.GZIP.RA_VOVIDU " : "d/big.bin.RA_VOVIDU ",
                          PartsBelow(first->m_folder));

                EXPECT_TRUE(RestoreFromLastMedium(sticks, backupDir, dir / "restored", 2));
                EXPECT_EQ(ReadFile(source + "/d/big.bin").size(), ReadFile(dir / "restored/d/big.bin").size());
                EXPECT_TRUE(TreeFiles(dir / "restored", true) == TreeFiles(source, true))
                    << "the restored tree is not the source";
            }
        }
    }
}

// The user may have put another medium in before the backup ends at the
// question: a file there under the part's path is no part of this job, and
// stays; so does the part on its own medium, which no restore joins.
TEST(RestoreSet, AnAbandonedSplitLeavesAnotherMediumAlone)
{
    TempDir dir;
    Media media(dir / "drive", 2, 4 << 20);
    QS_SKIP_UNLESS_MEDIA(media);
    const wxString source = dir / "source";
    PutUnder(source, "/big.bin", RandomBytes(5 << 20, 11), kTime);
    media.Insert(1);
    auto job = FirstMedium(source, media / "backup", false);
    RunJob(*job);
    ASSERT_FALSE(job->m_success);
    const wxString part = job->m_folder + "/big.bin.RA_VOVIDU";
    ASSERT_TRUE(FileExistsAt(part));

    media.Insert(2);
    PutUnder(job->m_folder, "/big.bin.RA_VOVIDU", "a file of medium 2", kTime);
    job->AbandonSplit();
    EXPECT_EQ("a file of medium 2", ReadFile(part));
    EXPECT_EQ(0, BackupCopy::s_splitOffset);
    media.Insert(1);
    EXPECT_TRUE(FileExistsAt(part));
}

// A backup that a stick of its own holds whole, after an abandoned split of
// the same file on that stick: the part is passed by, and the file is the
// whole copy.
TEST(RestoreSet, AnAbandonedPartIsNotJoinedOntoAWholeCopyOfTheSameMedium)
{
    for (const bool zlib : {false, true})
    {
        SCOPED_TRACE(zlib ? "compressed" : "plain");
        TempDir dir;
        Media sticks(dir / "drive", 1, 8 << 20);
        QS_SKIP_UNLESS_MEDIA(sticks);
        const wxString source = dir / "source";
        const wxString backupDir = sticks / "backup";
        PutUnder(source, "/big.bin", RandomBytes(3 << 20, 9), kTime);
        sticks.Insert(1);
        WriteFile(sticks / "filler", RandomBytes(6 << 20, 10));
        auto first = FirstMedium(source, backupDir, zlib);
        RunJob(*first);
        ASSERT_FALSE(first->m_success);
        ASSERT_NE("", PartsBelow(first->m_folder));
        BackupCopy::s_splitOffset = 0;
        ASSERT_TRUE(wxRemoveFile(sticks / "filler"));
        auto again = FirstMedium(source, backupDir, zlib);
        RunJob(*again);
        ASSERT_TRUE(again->m_success) << Utf8(again->m_message);

        EXPECT_TRUE(RestoreFromLastMedium(sticks, backupDir, dir / "restored", 1));
        EXPECT_TRUE(TreeFiles(dir / "restored", true) == TreeFiles(source, true))
            << "the restored tree is not the source";
    }
}

// Two backups each split big.bin, the first over sticks 1 and 2, the
// second from stick 2 on. The file is dated in the hour repeated when
// summer time ends, whose listed time reads back as the other reading, so
// every backup stores it again with the same time, and the parts of both
// splits carry one time. The restore of the second joins its own part of
// stick 2 in front of the rest; stick 1's part belongs to the first
// backup, whose rest lies in the older folder of stick 2, and is never
// joined in front, although stick 1 is restored for a.txt; nor by the
// single-file restore of the end.
TEST(RestoreSet, APartOfAnEarlierSplitOfTheSameFileIsNotJoinedInFront)
{
    // 2023-10-29 02:30 winter time, the second 02:30 of that night.
    constexpr long long kRepeatedHour = 1698543000;
    const ScopedTimeZone berlin("Europe/Berlin");
    for (const MediaKind kind : {MediaKind::Tmpfs, MediaKind::Exfat})
    {
        for (const bool zlib : {false, true})
        {
            SCOPED_TRACE(std::string(KindName(kind)) + (zlib ? ", compressed" : ", plain"));
            TempDir dir;
            Media sticks(dir / "drive", 4, 8 << 20, kind);
            QS_SKIP_UNLESS_MEDIA(sticks);
            const wxString source = dir / "source";
            PutUnder(source, "/a.txt", "only on stick 1", kTime);
            PutUnder(source, "/d/big.bin", RandomBytes(10 << 20, 21), kRepeatedHour);
            ASSERT_EQ(2, BackUpChangingSticks(sticks, source, 1, zlib));
            sticks.Insert(1);
            ASSERT_NE("", PartsBelow(sticks / "backup"));

            // The next backup's folders are a second newer.
            wxMilliSleep(1100);
            // On exFAT the rest takes two more sticks.
            const int last = BackUpChangingSticks(sticks, source, 2, zlib);
            ASSERT_LE(3, last);
            sticks.Insert(2);
            ASSERT_NE("", PartsBelow(sticks / "backup")) << "the second backup split big.bin on stick 2";

            const RestoreOutcome restored = RestoreOverMedia(sticks, dir / "restored", last);
            std::string rows;
            for (const std::string& row : restored.report)
                rows += row + "\n";
            EXPECT_TRUE(restored.complete) << rows;
            EXPECT_EQ(ReadFile(source + "/d/big.bin").size(), ReadFile(dir / "restored/d/big.bin").size());
            EXPECT_TRUE(TreeFiles(dir / "restored", true) == TreeFiles(source, true))
                << "the restored tree is not the source";

            // The single-file restore of the end that the search found on the
            // last stick joins the second backup's parts, and stick 1 holds
            // no beginning of that copy.
            sticks.Insert(last);
            BackupCopy scan(OVERWRITE_NONE, false);
            scan.m_backupDir = sticks / "backup";
            scan.ScanBackups();
            ASSERT_FALSE(scan.m_backups.empty());
            const wxString end = scan.m_backups[0] + "/d/big.bin";
            ASSERT_TRUE(FileExistsAt(end));
            const wxString target = dir / "single";
            auto search = MakeJob(JOB_FIND_FILE, OVERWRITE_ALL, false, "big*", target);
            search->m_backups = scan.m_backups;
            ASSERT_TRUE(search->HoldFoundCopy(end, target + "/big.bin")) << Utf8(search->m_message);
            for (int medium = last - 1; medium >= 1; --medium)
            {
                SCOPED_TRACE("single-file restore, stick " + std::to_string(medium));
                sticks.Insert(medium);
                int inDrive = 0;
                EXPECT_EQ(medium > 1 ? BackupCopy::BeginningJoin::JOINED : BackupCopy::BeginningJoin::NONE_THERE,
                          search->JoinBeginning(medium, inDrive));
            }
            ASSERT_TRUE(search->PlaceHeldCopy()) << Utf8(search->m_message);
            EXPECT_TRUE(ReadFile(target + "/big.bin") == ReadFile(source + "/d/big.bin")) << "big.bin is not whole";
        }
    }
}

// The times that make a stored copy the listed version: exact, within FAT's
// 2 s on even stored seconds, and shifted by a change of time zone of whole
// quarter hours, which only a copy of the listed version shows.
TEST(RestoreSet, TimesOfTheListedVersion)
{
    const int64_t listed = 1065960309; // odd
    struct Row
    {
        const char* name;
        int64_t stored;
        int64_t shift;
        bool matches;
    };
    const Row rows[] = {
        {"the same second", listed, 0, true},
        {"FAT's even second before", listed - 1, 0, true},
        {"FAT's even second after", listed + 1, 0, true},
        {"an odd second before: kept exactly, another version", listed - 2, 0, false},
        {"two seconds after", listed + 2, 0, false},
        {"an hour later, no shift", listed + 3600, 0, false},
        {"an hour later, shifted an hour", listed + 3600, 3600, true},
        {"five and a half hours earlier, shifted so", listed - 19800, -19800, true},
        {"shifted, and FAT's even second", listed + 2700 - 1, 2700, true},
        {"shifted, a minute off", listed + 2760, 2700, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.matches, RestoreMatch::TimesMatch(listed, row.stored, row.shift));
    }

    struct ShiftRow
    {
        const char* name;
        int64_t stored;
        bool found;
        int64_t shift;
    };
    const ShiftRow shifts[] = {
        {"no change", listed, true, 0},
        {"no change, FAT", listed - 1, true, 0},
        {"one hour east", listed + 3600, true, 3600},
        {"one hour west, FAT", listed - 3600 + 1, true, -3600},
        {"a quarter hour", listed + 900, true, 900},
        {"five and three quarter hours west", listed - 20700, true, -20700},
        {"fourteen hours east", listed + 14 * 3600, true, 14 * 3600},
        {"a copy changed 7 minutes later", listed + 420, false, 0},
        {"a copy changed 3 s later", listed + 3, false, 0},
        {"more than a day later", listed + 27 * 3600, false, 0},
    };
    for (const ShiftRow& row : shifts)
    {
        SCOPED_TRACE(row.name);
        int64_t shift = 12345;
        EXPECT_EQ(row.found, RestoreMatch::QuarterHourShift(listed, row.stored, shift));
        EXPECT_EQ(row.found ? row.shift : 12345, shift);
    }
}
