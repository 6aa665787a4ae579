// A backup continued onto further exFAT media as the main dialog continues
// it: the medium just filled inserted again, a medium of another backup set,
// a medium that cannot take a log, and a list that finds no room behind the
// last file. Every set made is restored from its last medium to its first.
#include <gtest/gtest.h>

#include <wx/filefn.h>
#include <wx/filename.h>

#include "BackupCopy.h"
#include "FileInfo.h"
#include "JobFixtures.h"
#include "TestSupport.h"
#include "Volume.h"

#include <map>
#include <memory>
#include <string>

namespace
{
constexpr long long kTime = 1065960309;
constexpr int64_t kStickSize = 6 << 20;
const std::string kReadOnlyRefusal =
    "The inserted media cannot take this backup: Read-only file system !\nPlease insert new media.";

std::string LogOf(const wxString& backupDir)
{
    return ReadFile(backupDir + "/backup.txt");
}

std::string MediumLine(int medium)
{
    return "\r\nMedia number: " + std::to_string(medium) + "\r\n";
}

// A small file and one that fills more than a stick.
void PutTwoStickTree(const wxString& source)
{
    PutUnder(source, "/a.txt", "small", kTime);
    PutUnder(source, "/big.bin", RandomBytes(5 << 20, 3), kTime + 1);
}

// The first medium of a backup of source, which it fills: the ended job.
std::unique_ptr<BackupCopy> FillFirstMedium(Media& sticks, const wxString& source, const wxString& backupDir)
{
    sticks.Insert(1);
    auto job = MakeJob(JOB_BACKUP, OVERWRITE_NEWER, false, source, backupDir);
    EXPECT_TRUE(job->PrepareJob(true, true, true)) << Utf8(job->m_message);
    RunJob(*job);
    EXPECT_FALSE(job->m_success);
    return job;
}

class Continuation : public ::testing::Test
{
protected:
    void SetUp() override { m_source = m_dir / "source"; }

    TempDir m_dir;
    wxString m_source;
};
}

// Yes at the question for the next medium with the full medium still in the
// drive: the continuation knows the medium it has just filled by its log and
// this run's folder, writes nothing on it, and is refused until a new medium
// is in. The set then reads 1, 2, 3 and restores whole.
TEST_F(Continuation, TheMediumJustFilledIsRefusedUntouched)
{
    Media sticks(m_dir / "drive", 3, kStickSize, MediaKind::Exfat);
    QS_SKIP_UNLESS_MEDIA(sticks);
    PutUnder(m_source, "/a.txt", "first", kTime);
    PutUnder(m_source, "/d/big.bin", RandomBytes(5 << 20, 1), kTime + 1);
    PutUnder(m_source, "/d/more.bin", RandomBytes(4 << 20, 2), kTime + 2);
    PutUnder(m_source, "/z.txt", "last", kTime + 3);
    const wxString backupDir = sticks / "backup";

    sticks.Insert(1);
    auto job = MakeJob(JOB_BACKUP, OVERWRITE_NEWER, false, m_source, backupDir);
    ASSERT_TRUE(job->PrepareJob(true, true, true)) << Utf8(job->m_message);
    RunJob(*job);
    int medium = 1;
    while (!job->m_success)
    {
        ASSERT_LT(medium, sticks.Count()) << "the backup needs more media";
        SCOPED_TRACE("after medium " + std::to_string(medium));
        const auto filled = TreeFiles(sticks.Path(), true);
        const int64_t room = sticks.FreeBytes();
        auto again = ContinuationJob(*job);
        EXPECT_FALSE(again->PrepareJob(false, true, true));
        EXPECT_TRUE(again->m_refused);
        EXPECT_TRUE(again->m_filledMediumAgain);
        EXPECT_EQ("The inserted media is media number " + std::to_string(medium)
                      + ", which this backup has just filled !\nPlease insert new media.",
                  Utf8(again->m_message));
        EXPECT_TRUE(TreeFiles(sticks.Path(), true) == filled) << "the filled medium was written";
        EXPECT_EQ(room, sticks.FreeBytes());

        sticks.Insert(++medium);
        auto next = ContinuationJob(*job);
        ASSERT_TRUE(next->PrepareJob(false, true, true)) << Utf8(next->m_message);
        EXPECT_FALSE(next->m_filledMediumAgain);
        RunJob(*next);
        job = std::move(next);
    }
    ASSERT_EQ(3, medium);
    for (int k = 1; k <= 3; ++k)
    {
        SCOPED_TRACE("medium " + std::to_string(k));
        sticks.Insert(k);
        EXPECT_NE(std::string::npos, LogOf(backupDir).find(MediumLine(k))) << LogOf(backupDir);
    }
    EXPECT_TRUE(RestoreFromLastMedium(sticks, backupDir, m_dir / "restored", 3));
    EXPECT_TRUE(TreeFiles(m_dir / "restored", true) == TreeFiles(m_source, true))
        << "the restored tree is not the source";
}

// A medium of another backup set: its log names another source and medium
// 1. Once the source question is let pass, the continuation writes its own
// log with its own number, so the restore asks for medium 1 after it. A
// medium that takes no log is refused with the reason and keeps the old log.
TEST_F(Continuation, AMediumOfAnotherSetTakesTheContinuationsNumber)
{
    struct Row
    {
        const char* name;
        Media::Mount mount;
    };
    const Row rows[] = {
        {"a writable medium", Media::Mount::ReadWrite},
        {"a read-only medium", Media::Mount::ReadOnly},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        TempDir dir;
        Media sticks(dir / "drive", 2, kStickSize, MediaKind::Exfat);
        QS_SKIP_UNLESS_MEDIA(sticks);
        const wxString source = dir / "source";
        PutTwoStickTree(source);
        const wxString backupDir = sticks / "backup";

        // Medium 2 holds a backup of another source as its medium 1.
        sticks.Insert(2);
        auto other = MakeJob(JOB_BACKUP, OVERWRITE_NEWER, false, dir / "elsewhere", backupDir);
        PutUnder(dir / "elsewhere", "/old.txt", "an old file", kTime);
        ASSERT_TRUE(other->PrepareJob(true, true, true));
        RunJob(*other);
        ASSERT_TRUE(other->m_success) << Utf8(other->m_message);
        const std::string otherLog = LogOf(backupDir);
        ASSERT_NE(std::string::npos, otherLog.find(MediumLine(1)));

        auto job = FillFirstMedium(sticks, source, backupDir);
        ASSERT_FALSE(job->m_success);

        sticks.Insert(2, row.mount);
        auto next = ContinuationJob(*job);
        ASSERT_FALSE(next->PrepareJob(false, true, true));
        EXPECT_TRUE(next->m_message.EndsWith("proceed ?")) << Utf8(next->m_message);
        EXPECT_FALSE(next->m_refused);
        EXPECT_EQ(otherLog, LogOf(backupDir)) << "written before the question was answered";
        if (row.mount == Media::Mount::ReadOnly)
        {
            // A stick that takes no log cannot take the backup either: it
            // is refused with the system's reason, and the dialog asks for
            // medium 2 again.
            EXPECT_FALSE(next->ProceedAfterQuestion());
            EXPECT_TRUE(next->m_refused);
            EXPECT_TRUE(next->m_mediumUnwritable);
            EXPECT_EQ(kReadOnlyRefusal, Utf8(next->m_message));
            EXPECT_EQ(otherLog, LogOf(backupDir));
            continue;
        }
        ASSERT_TRUE(next->ProceedAfterQuestion()) << Utf8(next->m_message);
        EXPECT_EQ(2, next->m_stats.m_mediaNumber);
        const std::string log = LogOf(backupDir);
        EXPECT_NE(std::string::npos, log.find(MediumLine(2))) << log;
        EXPECT_NE(std::string::npos, log.find("\r\nSource Path: " + Utf8(source) + "\r\n")) << log;
        RunJob(*next);
        ASSERT_TRUE(next->m_success) << Utf8(next->m_message);

        EXPECT_TRUE(RestoreFromLastMedium(sticks, backupDir, dir / "restored", 2));
        EXPECT_TRUE(TreeFiles(dir / "restored", true) == TreeFiles(source, true))
            << "the restored tree is not the source";
    }
}

// A write-protected stick offered as medium 2, in each state a stick may be
// in: new and empty, holding an empty backup dir, or holding this set's
// medium 2 from an earlier try. The continuation refuses it with the
// system's reason and writes nothing; once the stick is writable the
// continuation goes on and the set restores whole.
TEST_F(Continuation, AWriteProtectedMediumIsRefusedWithItsCause)
{
    enum Stick { EMPTY, BACKUP_DIR, OWN_LOG };
    struct Row
    {
        const char* name;
        Stick stick;
    };
    const Row rows[] = {
        {"a new empty stick", EMPTY},
        {"a stick with an empty backup dir", BACKUP_DIR},
        {"a stick with this set's log of medium 2", OWN_LOG},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        TempDir dir;
        Media sticks(dir / "drive", 2, kStickSize, MediaKind::Exfat);
        QS_SKIP_UNLESS_MEDIA(sticks);
        const wxString source = dir / "source";
        PutTwoStickTree(source);
        const wxString backupDir = sticks / "backup";
        auto job = FillFirstMedium(sticks, source, backupDir);
        ASSERT_FALSE(job->m_success);

        sticks.Insert(2);
        if (row.stick == BACKUP_DIR)
        {
            ASSERT_TRUE(wxMkdir(backupDir));
        }
        if (row.stick == OWN_LOG)
        {
            auto earlier = ContinuationJob(*job);
            ASSERT_TRUE(earlier->PrepareJob(false, true, true)) << Utf8(earlier->m_message);
            ASSERT_NE(std::string::npos, LogOf(backupDir).find(MediumLine(2)));
        }
        const auto before = TreeFiles(sticks.Path(), true);
        sticks.Insert(2, Media::Mount::ReadOnly);
        auto refused = ContinuationJob(*job);
        EXPECT_FALSE(refused->PrepareJob(false, true, true));
        EXPECT_TRUE(refused->m_refused);
        EXPECT_TRUE(refused->m_mediumUnwritable);
        EXPECT_FALSE(refused->m_filledMediumAgain);
        EXPECT_EQ(kReadOnlyRefusal, Utf8(refused->m_message));
        EXPECT_TRUE(TreeFiles(sticks.Path(), true) == before) << "the stick was written";

        sticks.Insert(2);
        auto next = ContinuationJob(*job);
        ASSERT_TRUE(next->PrepareJob(false, true, true)) << Utf8(next->m_message);
        EXPECT_FALSE(next->m_mediumUnwritable);
        RunJob(*next);
        ASSERT_TRUE(next->m_success) << Utf8(next->m_message);
        EXPECT_TRUE(RestoreFromLastMedium(sticks, backupDir, dir / "restored", 2));
        EXPECT_TRUE(TreeFiles(dir / "restored", true) == TreeFiles(source, true))
            << "the restored tree is not the source";
    }
}

// The data fill the medium and leave 12 KiB, too little for the list: the
// medium counts as full, and the continuation, which stores nothing more,
// writes the whole list beside an empty folder on the next medium. The
// room is measured by a first run of the same tree on a medium of its own.
TEST_F(Continuation, AListWithoutRoomGoesWholeOntoTheNextMedium)
{
    Media sticks(m_dir / "drive", 3, kStickSize, MediaKind::Exfat);
    QS_SKIP_UNLESS_MEDIA(sticks);
    // Long names make a list of many clusters; the files take only
    // directory entries.
    for (int i = 0; i < 300; ++i)
        PutUnder(m_source, "/names/a file with a rather long name, number " + std::to_string(1000 + i), "", kTime + i);
    PutUnder(m_source, "/big.bin", "", kTime + 400);
    const wxString backupDir = sticks / "backup";

    const auto prepared = [&] {
        auto job = MakeJob(JOB_BACKUP, OVERWRITE_NEWER, false, m_source, backupDir);
        EXPECT_TRUE(job->PrepareJob(true, true, true)) << Utf8(job->m_message);
        return job;
    };
    sticks.Insert(3);
    auto trial = prepared();
    const int64_t before = sticks.FreeBytes();
    RunJob(*trial);
    ASSERT_TRUE(trial->m_success) << Utf8(trial->m_message);
    const int64_t after = sticks.FreeBytes();
    ASSERT_TRUE(wxRemoveFile(trial->m_folder + ".txt"));
    const int64_t list = sticks.FreeBytes() - after;
    const int64_t listRoom = 12 * 1024;
    ASSERT_GT(list, listRoom) << "the list must not fit in the room left";
    const int64_t data = before - after - list;
    PutUnder(m_source, "/big.bin", RandomBytes(static_cast<size_t>(before - data - listRoom), 4), kTime + 400);

    sticks.Insert(1);
    auto job = prepared();
    RunJob(*job);
    EXPECT_FALSE(job->m_success);
    EXPECT_FALSE(job->m_listNotWritten);
    EXPECT_EQ("Could not write the file list '" + Utf8(job->m_folder) + ".txt' !", Utf8(job->m_message));
    EXPECT_EQ(listRoom, sticks.FreeBytes());
    EXPECT_EQ(TreeFiles(m_source, true)["big.bin"], TreeFiles(job->m_folder, true)["big.bin"]);
    EXPECT_EQ(0, BackupCopy::s_splitOffset);

    sticks.Insert(2);
    auto next = ContinuationJob(*job);
    ASSERT_TRUE(next->PrepareJob(false, true, true)) << Utf8(next->m_message);
    RunJob(*next);
    ASSERT_TRUE(next->m_success) << Utf8(next->m_message);
    EXPECT_EQ("", ListDir(next->m_folder));
    FileInfoManager written;
    EXPECT_TRUE(written.LoadList(next->m_folder + ".txt"));
    EXPECT_EQ(301u, written.GetCount());
    EXPECT_NE(std::string::npos, LogOf(backupDir).find(MediumLine(2)));

    EXPECT_TRUE(RestoreFromLastMedium(sticks, backupDir, m_dir / "restored", 2));
    EXPECT_TRUE(TreeFiles(m_dir / "restored", true) == TreeFiles(m_source, true))
        << "the restored tree is not the source";
}
