// A restore gives back every file of its list whose listed version lies in
// the backups, whatever its time: before 1970, at the epoch, beyond 2038, in
// the hour that the end of summer time repeats or just after the hour its
// beginning skips, and times that the backup medium could not keep (FAT
// holds 1980 to 2107, to 2 s). The parts of a split file are joined across
// media and targets that keep times differently, never refused so that only
// the end would come back as the whole file.
#include <gtest/gtest.h>

#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/utils.h>

#include "BackupCopy.h"
#include "JobFixtures.h"
#include "RestoreMatch.h"
#include "TestSupport.h"
#include "Volume.h"

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
// 2023-06-01 12:00:01 UTC, a summer day.
constexpr long long kJune = 1685620801;
// 2023-10-29 00:30:00 UTC: 02:30 summer time in Berlin, the first of the two
// 02:30 of that night; the list's 02:30 reads back as the second.
constexpr long long kRepeatedHour = 1698539400;
// 2023-03-26 01:00:00 UTC: 03:00 summer time in Berlin, the first second
// after the hour that the beginning of summer time skips.
constexpr long long kAfterSkippedHour = 1679792400;
// A folder name older than any the tests' backups get, and a time before
// it, at which its run wrote its list.
const char* const kOlderFolder = "RA_VOVIDU_2020-01-01_10-00-00";
constexpr long long kOlderList = 1577836800;
// A run that ran through the night of the repeated hour: a file dated then
// may have changed after it was read, and the next backup stores it again.
const char* const kNightFolder = "RA_VOVIDU_2023-10-29_01-00-00";
constexpr long long kNightList = kRepeatedHour + 7200;

// One backup of source into backupDir on the medium in the drive; the
// folder it wrote is renamed to older, with its list, when given (as if it
// had been made earlier, its list written at listTime). The folder's path.
wxString BackUp(const wxString& source, const wxString& backupDir, bool zlib, const char* older = nullptr,
                long long listTime = kOlderList)
{
    auto job = MakeJob(JOB_BACKUP, OVERWRITE_NEWER, zlib, source, backupDir);
    EXPECT_TRUE(job->PrepareJob(true, true, true)) << Utf8(job->m_message);
    RunJob(*job);
    EXPECT_TRUE(job->m_success) << Utf8(job->m_message);
    if (older == nullptr)
        return job->m_folder;
    const wxString folder = backupDir + "/" + older;
    const wxString list = zlib ? ".txt.GZIP" : ".txt";
    EXPECT_TRUE(wxRenameFile(job->m_folder, folder));
    EXPECT_TRUE(wxRenameFile(job->m_folder + list, folder + list));
    SetMTime(folder + list, listTime);
    return folder;
}

// The first of two backups of source on media of kind: made older by its
// folder's name (older, its list written at listTime) where the medium can
// rename a folder; the FAT driver of the tests loses what a renamed
// directory holds, so there the next backup waits for a name of its own.
void BackUpFirst(MediaKind kind, const wxString& source, const wxString& backupDir, bool zlib, const char* older,
                 long long listTime = kOlderList)
{
    if (kind != MediaKind::Fat)
    {
        BackUp(source, backupDir, zlib, older, listTime);
        return;
    }
    BackUp(source, backupDir, zlib);
    wxMilliSleep(1100);
}

// The report lines that end with status.
std::vector<std::string> LinesWith(const std::vector<std::string>& report, const std::string& status)
{
    std::vector<std::string> lines;
    for (const auto& line : report)
    {
        if (line.size() >= status.size() && line.compare(line.size() - status.size(), status.size(), status) == 0)
            lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> Failures(const std::vector<std::string>& report)
{
    return LinesWith(report, "!");
}

enum class Dated
{
    EXACTLY,
    // A FAT medium on the way: to 2 s.
    TWO_SECONDS,
    // The target's driver dates a file anew when it is renamed.
    ANEW,
};

// The restored tree holds the source's files with their bytes, each dated
// as its source or as dated says.
void ExpectSourceBack(const wxString& source, const wxString& restored, Dated dated)
{
    const auto want = TreeFiles(source);
    const auto got = TreeFiles(restored);
    EXPECT_TRUE(want == got) << "the restored files are not the source's: " << got.size() << " of " << want.size();
    for (const auto& file : want)
    {
        if (got.count(file.first) == 0)
            continue;
        const long long from = GetMTime(source + "/" + wxString::FromUTF8(file.first.c_str()));
        const long long to = GetMTime(restored + "/" + wxString::FromUTF8(file.first.c_str()));
        const long long off = to - from;
        EXPECT_TRUE(dated == Dated::ANEW || off == 0 ||
                    (dated == Dated::TWO_SECONDS && to % 2 == 0 && (off == 1 || off == -1)))
            << file.first << " dated " << to << " instead of " << from;
    }
}

// Brings medium k of media into the drive. The FAT driver of the tests
// reads the times it wrote back shifted by the standard offset of the zone
// it runs in; started in UTC it keeps them (to 2 s), as FAT media do.
void InsertKeepingTimes(Media& media, int k)
{
    const ScopedTimeZone utc("UTC0");
    media.Insert(k);
}

std::function<void(int)> KeepingTimes(Media& media)
{
    return [&media](int k) { InsertKeepingTimes(media, k); };
}

// The media of one drive, each of its own kind: bringing medium k in takes
// the one inside out.
class MixedDrive
{
public:
    MixedDrive(const wxString& drive, const std::vector<MediaKind>& kinds, int64_t size)
    {
        for (const MediaKind kind : kinds)
            m_media.emplace_back(new Media(drive, 1, size, kind));
    }
    ~MixedDrive()
    {
        for (auto& medium : m_media)
        {
            if (medium->Inserted() != 0)
                medium->Eject();
        }
    }
    MixedDrive(const MixedDrive&) = delete;
    MixedDrive& operator=(const MixedDrive&) = delete;

    const Media* NotOk() const
    {
        for (const auto& medium : m_media)
        {
            if (!medium->IsOk())
                return medium.get();
        }
        return nullptr;
    }
    void Insert(int k)
    {
        for (auto& medium : m_media)
        {
            if (medium->Inserted() != 0)
                medium->Eject();
        }
        InsertKeepingTimes(*m_media[static_cast<size_t>(k - 1)], 1);
    }
    int Count() const { return static_cast<int>(m_media.size()); }
    std::function<void(int)> Inserter()
    {
        return [this](int k) { Insert(k); };
    }

private:
    std::vector<std::unique_ptr<Media>> m_media;
};
}

// Five ordinary files and one of the row's time are backed up, then a
// second backup stores what changed (the file of the repeated hour is
// stored again by every backup, its listed time reading back as the other
// 02:30). The restore gives every file back from the folder that holds its
// listed version; where the medium could not keep the listed time, the
// file takes the listed time and its line says so.
TEST(RestoreTimes, EveryListedFileComesBackWhateverItsTime)
{
    struct Row
    {
        const char* name;
        MediaKind kind;
        long long time;
        bool storedAgain; // the second backup stores the file again
        bool timeNotKept; // the medium cannot keep the time
    };
    const Row rows[] = {
        {"in the repeated hour", MediaKind::Tmpfs, kRepeatedHour, true, false},
        {"just after the skipped hour", MediaKind::Tmpfs, kAfterSkippedHour, false, false},
        {"before 1970", MediaKind::Tmpfs, -14182940, false, false},
        {"at the epoch", MediaKind::Tmpfs, 0, false, false},
        {"at @1", MediaKind::Tmpfs, 1, false, false},
        {"one second past 32 bits", MediaKind::Tmpfs, 2147483648LL, false, false},
        {"in 2070", MediaKind::Tmpfs, 3155760000LL, false, false},
        {"in 2100", MediaKind::Tmpfs, 4102444800LL, false, false},
        {"in the repeated hour, on FAT", MediaKind::Fat, kRepeatedHour, true, false},
        {"at @1, on FAT", MediaKind::Fat, 1, false, true},
        {"in 1975, on FAT", MediaKind::Fat, 157766400, false, true},
        {"in 2100, on FAT", MediaKind::Fat, 4102444800LL, false, false},
    };
    const ScopedTimeZone berlin("Europe/Berlin");
    for (const Row& row : rows)
    {
        for (const bool zlib : {false, true})
        {
            SCOPED_TRACE(std::string("a file ") + row.name + (zlib ? ", compressed" : ", plain"));
            TempDir dir;
            Media media(dir / "drive", 1, 8 << 20, row.kind);
            QS_SKIP_UNLESS_MEDIA(media);
            const wxString source = dir / "source";
            const wxString backupDir = media / "backup";
            for (int i = 1; i <= 5; ++i)
                PutUnder(source, "/older/f" + std::to_string(i) + ".txt", "ordinary " + std::to_string(i), kJune + i);
            PutUnder(source, "/d/t.bin", "the file of its time", row.time);
            PutUnder(source, "/changed.txt", "before", kJune);
            InsertKeepingTimes(media, 1);
            if (row.storedAgain)
                BackUpFirst(row.kind, source, backupDir, zlib, kNightFolder, kNightList);
            else
            {
                BackUpFirst(row.kind, source, backupDir, zlib, kOlderFolder);
                PutUnder(source, "/changed.txt", "after", kJune + 100);
            }
            const wxString newest = BackUp(source, backupDir, zlib);
            // Whether a run that did not span the night stores the file
            // again depends on which of the two 02:30 the C library reads
            // back from the list; either way it must come back.
            if (row.kind != MediaKind::Fat)
            {
                ASSERT_EQ(row.storedAgain, FileExistsAt(newest + "/d"));
            }

            const RestoreOutcome outcome = RestoreOverDrive(KeepingTimes(media), backupDir, dir / "restored", 1);
            EXPECT_TRUE(outcome.complete);
            EXPECT_EQ(0u, outcome.left);
            EXPECT_TRUE(Failures(outcome.report).empty()) << Failures(outcome.report)[0];
            ExpectSourceBack(source, dir / "restored", row.kind == MediaKind::Fat ? Dated::TWO_SECONDS : Dated::EXACTLY);
            const auto noted = LinesWith(outcome.report, "Restored with the listed time: the backup medium did not keep it");
            if (row.timeNotKept)
            {
                ASSERT_EQ(1u, noted.size());
                EXPECT_NE(std::string::npos, noted[0].find("/d/t.bin")) << noted[0];
                EXPECT_EQ(row.time, GetMTime(dir / "restored/d/t.bin")) << "the restored file has the listed time";
            }
            else
                EXPECT_TRUE(noted.empty()) << noted[0];
        }
    }
}

// A copy of another version in an older folder is never taken for the
// listed one, also within FAT's 2 s and for times that FAT cannot keep:
// a.txt changed, and its newest copy is gone (as if it had failed).
TEST(RestoreTimes, AnOlderVersionNeverStandsInForTheListedOne)
{
    struct Row
    {
        const char* name;
        MediaKind kind;
        long long time;
    };
    const Row rows[] = {
        {"ordinary times", MediaKind::Tmpfs, kJune},
        {"ordinary times, on FAT", MediaKind::Fat, kJune},
        {"times of 1975, on FAT", MediaKind::Fat, 157766400},
    };
    const ScopedTimeZone berlin("Europe/Berlin");
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        TempDir dir;
        Media media(dir / "drive", 1, 8 << 20, row.kind);
        QS_SKIP_UNLESS_MEDIA(media);
        const wxString source = dir / "source";
        const wxString backupDir = media / "backup";
        PutUnder(source, "/a.txt", "the old a", row.time);
        PutUnder(source, "/b.txt", "the old b", row.time + 2);
        InsertKeepingTimes(media, 1);
        BackUpFirst(row.kind, source, backupDir, false, kOlderFolder);
        PutUnder(source, "/a.txt", "the new a", row.time + 51);
        PutUnder(source, "/b.txt", "the new b", row.time + 60);
        const wxString newest = BackUp(source, backupDir, false);
        ASSERT_TRUE(wxRemoveFile(newest + "/a.txt"));

        const RestoreOutcome outcome = RestoreOverDrive(KeepingTimes(media), backupDir, dir / "restored", 1);
        EXPECT_FALSE(outcome.complete);
        EXPECT_EQ(1u, outcome.left);
        EXPECT_FALSE(FileExistsAt(dir / "restored/a.txt"));
        EXPECT_EQ("the new b", ReadFile(dir / "restored/b.txt"));
        const auto notFound = LinesWith(outcome.report, "Not found in the backups !");
        ASSERT_EQ(1u, notFound.size());
        EXPECT_NE(std::string::npos, notFound[0].find("/a.txt")) << notFound[0];
    }
}

// A list's time in the hour that the end of summer time repeats reads back
// as the first or the second of its two times, whichever zone offset the C
// library met last: the one of the line before it. A copy dated at either
// of the two is the listed version in an older folder whatever the list
// gave and whatever the restore met just before it looks at the copy; one
// two seconds off is another version.
TEST(RestoreTimes, ACopyOfTheRepeatedHourIsListedWhicheverReadingTheListGives)
{
    // 2023-01-15 12:00:00 UTC, a winter day.
    constexpr long long kJanuary = 1673784000;
    struct Row
    {
        const char* name;
        long long night;     // the file of the repeated hour
        long long neighbour; // the file listed before it
    };
    const Row rows[] = {
        {"the second 02:30 after a summer line", kRepeatedHour + 3601, kJune},
        {"the second 02:30 after a winter line", kRepeatedHour + 3601, kJanuary},
        {"the first 02:30 after a summer line", kRepeatedHour + 1, kJune},
        {"the first 02:30 after a winter line", kRepeatedHour + 1, kJanuary},
    };
    const ScopedTimeZone berlin("Europe/Berlin");
    for (const Row& row : rows)
    {
        for (const long long metLast : {kJune, kJanuary})
        {
            SCOPED_TRACE(std::string(row.name) + (metLast == kJune ? ", summer met last" : ", winter met last"));
            TempDir dir;
            const wxString older = dir / "RA_VOVIDU_2023-11-01_10-00-00";
            const wxString own = dir / "RA_VOVIDU_2023-11-02_10-00-00";
            PutUnder(older, "/n.log", "the night's", row.night);
            PutUnder(older, "/o.log", "another version", row.night + 2);
            FileInfoManager written;
            written.Add(FileInfo("a.txt", wxDateTime(static_cast<time_t>(row.neighbour))));
            written.Add(FileInfo("n.log", wxDateTime(static_cast<time_t>(row.night))));
            written.Add(FileInfo("o.log", wxDateTime(static_cast<time_t>(row.night))));
            ASSERT_TRUE(written.SaveList(own + ".txt"));
            FileInfoManager list;
            ASSERT_TRUE(list.LoadList(own + ".txt"));
            ASSERT_EQ(3u, list.size());

            RestoreMatch match;
            wxArrayString folders;
            folders.Add(own);
            folders.Add(older);
            match.BeginMedium(folders, own, 1);
            struct tm met = {};
            const time_t last = static_cast<time_t>(metLast);
            localtime_r(&last, &met);
            met.tm_isdst = -1;
            mktime(&met);
            const FileInfo& night = list[static_cast<size_t>(list.FindByName("n.log"))];
            const FileInfo& other = list[static_cast<size_t>(list.FindByName("o.log"))];
            EXPECT_EQ(RestoreMatch::Answer::LISTED, match.IsListedVersion(older, older + "/n.log", night));
            mktime(&met);
            EXPECT_EQ(RestoreMatch::Answer::NOT_LISTED, match.IsListedVersion(older, older + "/o.log", other));
        }
    }
}

// Backup in Berlin, restore in another zone: every listed time reads back
// shifted, and the shift that most copies of the list's own folder show is
// the one that finds the older folders' copies, whatever one copy dated in
// the repeated hour shows.
TEST(RestoreTimes, AChangeOfTimeZoneIsLearnedFromMostCopiesOfTheList)
{
    struct Row
    {
        const char* name;
        const char* zone;
    };
    const Row rows[] = {
        {"five and a half hours east", "XST-5:30"},
        {"New York", "America/New_York"},
        {"UTC", "UTC0"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        TempDir dir;
        Media media(dir / "drive", 1, 8 << 20);
        QS_SKIP_UNLESS_MEDIA(media);
        const wxString source = dir / "source";
        const wxString backupDir = media / "backup";
        {
            const ScopedTimeZone berlin("Europe/Berlin");
            for (int i = 1; i <= 5; ++i)
                PutUnder(source, "/older/f" + std::to_string(i) + ".txt", "ordinary", kJune + i);
            PutUnder(source, "/night.log", "written in the repeated hour", kRepeatedHour);
            PutUnder(source, "/c1.txt", "one", kJune);
            PutUnder(source, "/c2.txt", "two", kJune);
            PutUnder(source, "/c3.txt", "three", kJune);
            media.Insert(1);
            BackUp(source, backupDir, false, kOlderFolder);
            PutUnder(source, "/c1.txt", "one changed", kJune + 3601);
            PutUnder(source, "/c2.txt", "two changed", kJune + 3603);
            PutUnder(source, "/c3.txt", "three changed", kJune + 3605);
            BackUp(source, backupDir, false);
        }
        const ScopedTimeZone moved(row.zone);
        const RestoreOutcome outcome = RestoreOverMedia(media, dir / "restored", 1);
        EXPECT_TRUE(outcome.complete);
        EXPECT_TRUE(Failures(outcome.report).empty()) << Failures(outcome.report)[0];
        ExpectSourceBack(source, dir / "restored", Dated::EXACTLY);
    }
}

// A file split over two media is joined whatever its time, and whatever
// the media and the target keep of it: FAT keeps the part's time to 2 s
// while the other medium keeps the odd second, or the target does.
TEST(RestoreTimesJoin, ASplitFileIsJoinedWhateverItsTimeAndMedia)
{
    struct Row
    {
        const char* name;
        long long time;
        MediaKind first;
        MediaKind second;
        bool fatTarget;
        size_t size = 5 << 20;
        // Bytes of a file stored before it, which leave it little room on
        // medium 1.
        size_t before = 0;
    };
    const Row rows[] = {
        // A file of one block, most of which lies on medium 2: the FAT
        // driver gave back less of a join just written than it holds.
        {"a small beginning, restored onto FAT", kJune, MediaKind::Tmpfs, MediaKind::Tmpfs, true, 734003,
         (4 << 20) - (48 << 10)},
        {"dated @0", 0, MediaKind::Tmpfs, MediaKind::Tmpfs, false},
        {"dated before 1970", -14182940, MediaKind::Tmpfs, MediaKind::Tmpfs, false},
        {"dated in the repeated hour", kRepeatedHour, MediaKind::Tmpfs, MediaKind::Tmpfs, false},
        {"dated in 2070", 3155760000LL, MediaKind::Tmpfs, MediaKind::Tmpfs, false},
        {"an odd second, medium 1 FAT, medium 2 tmpfs", kJune, MediaKind::Fat, MediaKind::Tmpfs, false},
        {"an odd second, medium 1 tmpfs, medium 2 FAT", kJune, MediaKind::Tmpfs, MediaKind::Fat, false},
        {"an odd second, restored onto FAT", kJune, MediaKind::Tmpfs, MediaKind::Tmpfs, true},
    };
    const ScopedTimeZone berlin("Europe/Berlin");
    for (const Row& row : rows)
    {
        for (const bool zlib : {false, true})
        {
            SCOPED_TRACE(std::string(row.name) + (zlib ? ", compressed" : ", plain"));
            // The copy pool starts a compressed copy that its estimate says
            // fits, and the tests' FAT driver answers a write past its last
            // free byte with EPERM rather than ENOSPC, which the engine can
            // only take for a failed file: the split onto a FAT medium 1 is
            // shown plain here.
            if (zlib && row.first == MediaKind::Fat)
                continue;
            TempDir dir;
            MixedDrive drive(dir / "drive", {row.first, row.second}, 4 << 20);
            if (drive.NotOk() != nullptr)
                GTEST_SKIP() << "no real volume: " << drive.NotOk()->Why();
            std::unique_ptr<Media> target;
            wxString restored = dir / "restored";
            if (row.fatTarget)
            {
                target.reset(new Media(dir / "target", 1, 16 << 20, MediaKind::Fat));
                QS_SKIP_UNLESS_MEDIA(*target);
                InsertKeepingTimes(*target, 1);
                restored = *target / "restored";
            }
            const wxString source = dir / "source";
            PutUnder(source, "/a.txt", "small", kJune + 2);
            if (row.before > 0)
                PutUnder(source, "/b.bin", RandomBytes(row.before, 5), kJune);
            PutUnder(source, "/d/big.bin", RandomBytes(row.size, 3), row.time);
            const wxString backupDir = dir / "drive/backup";
            ASSERT_EQ(2, BackUpOverDrive(drive.Inserter(), drive.Count(), backupDir, source, 1, zlib));

            const RestoreOutcome outcome = RestoreOverDrive(drive.Inserter(), backupDir, restored, 2);
            EXPECT_TRUE(outcome.complete);
            EXPECT_TRUE(Failures(outcome.report).empty()) << Failures(outcome.report)[0];
            EXPECT_EQ(1u, LinesWith(outcome.report, "Partial file appended").size());
            ExpectSourceBack(source, restored,
                             row.fatTarget                                                  ? Dated::ANEW
                             : row.first == MediaKind::Fat || row.second == MediaKind::Fat ? Dated::TWO_SECONDS
                                                                                            : Dated::EXACTLY);
        }
    }
}

// The single-file restore of the end of big.bin, split over a FAT medium 1
// and a tmpfs medium 2 on an odd second: the beginning on medium 1 (dated
// to 2 s) is the one its run wrote, and it is joined in front.
TEST(RestoreTimesJoin, TheSingleFileRestoreJoinsABeginningThatFatDated)
{
    TempDir dir;
    MixedDrive drive(dir / "drive", {MediaKind::Fat, MediaKind::Tmpfs}, 4 << 20);
    if (drive.NotOk() != nullptr)
        GTEST_SKIP() << "no real volume: " << drive.NotOk()->Why();
    const wxString source = dir / "source";
    const std::string big = RandomBytes(5 << 20, 8);
    PutUnder(source, "/big.bin", big, kJune);
    const wxString backupDir = dir / "drive/backup";
    ASSERT_EQ(2, BackUpOverDrive(drive.Inserter(), drive.Count(), backupDir, source, 1, false));
    const auto onlyFolder = [&backupDir] {
        BackupCopy scan(OVERWRITE_NONE, false);
        scan.m_backupDir = backupDir;
        scan.ScanBackups();
        EXPECT_EQ(1u, scan.m_backups.size());
        return scan.m_backups.empty() ? wxString() : scan.m_backups[0];
    };
    const wxString folder2 = onlyFolder();
    drive.Insert(1);
    const wxString folder1 = onlyFolder();
    ASSERT_EQ(kJune - 1, GetMTime(folder1 + "/big.bin.RA_VOVIDU")) << "FAT keeps the part's time to 2 s";

    const wxString target = dir / "target";
    PutUnder(target, "/big.bin", "the user's big.bin", kJune - 100);
    auto search = MakeJob(JOB_FIND_FILE, OVERWRITE_ALL, false, "big*", target);
    search->m_backups.Add(folder2);
    search->m_backups.Add(folder1);
    drive.Insert(2);
    ASSERT_TRUE(search->HoldFoundCopy(folder2 + "/big.bin", target + "/big.bin")) << Utf8(search->m_message);
    drive.Insert(1);
    int inDrive = 0;
    EXPECT_EQ(BackupCopy::BeginningJoin::JOINED, search->JoinBeginning(1, inDrive));
    ASSERT_TRUE(search->PlaceHeldCopy()) << Utf8(search->m_message);
    EXPECT_TRUE(ReadFile(target + "/big.bin") == big) << "big.bin is not whole";
}
