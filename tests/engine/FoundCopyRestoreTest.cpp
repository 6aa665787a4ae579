// The single-file restore of copies of a file that a backup split across two
// real media (tmpfs): the first part is refused, the end is held while the
// previous medium comes and joined with the beginning that its own run
// wrote there, and nothing at the target changes before the whole is put
// in place.
#include <gtest/gtest.h>

#include <wx/dir.h>
#include <wx/filefn.h>

#include "BackupCopy.h"
#include "JobFixtures.h"
#include "TestSupport.h"
#include "Volume.h"

#include <memory>
#include <string>

namespace
{
constexpr long long kTime = 1065960309;
const std::string kUsers = "the user's own big.bin, intact";

// The backup folder of the medium in the drive.
wxString OnlyFolder(const Media& media)
{
    BackupCopy scan(OVERWRITE_NONE, false);
    scan.m_backupDir = media / "backup";
    scan.ScanBackups();
    EXPECT_EQ(1u, scan.m_backups.size());
    return scan.m_backups.empty() ? wxString() : scan.m_backups[0];
}

// A split of big.bin over two media, and the restore target, which holds
// the user's own big.bin.
struct SplitSet
{
    TempDir dir;
    Media media{dir / "drive", 2, 1 << 20};
    const std::string big = RandomBytes(1536 * 1024, 7);
    wxString target = dir / "target";
    wxString folder1;
    wxString folder2;
    // The system's temporary directory: what a hold leaves is seen there.
    ScopedTempDirEnv temp{dir / "tmp"};

    bool Make(bool compress)
    {
        if (!media.IsOk())
            return false;
        wxMkdir(dir / "tmp");
        PutUnder(dir / "source", "/big.bin", big, kTime);
        if (BackUpOverMedia(media, dir / "source", 1, compress) != 2)
            return false;
        folder2 = OnlyFolder(media);
        media.Insert(1);
        folder1 = OnlyFolder(media);
        PutUnder(target, "/big.bin", kUsers, kTime - 100);
        return true;
    }

    // The search object of the dialog, with both folders chosen.
    std::unique_ptr<BackupCopy> Search() const
    {
        auto job = MakeJob(JOB_FIND_FILE, OVERWRITE_ALL, false, "big*", target);
        job->m_backups.Add(folder2);
        job->m_backups.Add(folder1);
        return job;
    }

    // The target directory and the temporary directory hold nothing but the
    // user's file, with this content.
    void ExpectOnly(const std::string& content) const
    {
        EXPECT_EQ("big.bin", ListDir(target));
        EXPECT_EQ(content, ReadFile(target + "/big.bin"));
        EXPECT_EQ("", ListDir(dir / "tmp"));
    }
};
}

// A part that filled its medium is never restored alone, by the engine's
// copy of a found file nor by a hold; its message says where the rest is.
TEST(FoundCopyRestore, FirstPartIsRefused)
{
    for (const bool compress : {false, true})
    {
        SCOPED_TRACE(compress ? "compressed" : "plain");
        SplitSet set;
        QS_SKIP_UNLESS_MEDIA(set.media);
        ASSERT_TRUE(set.Make(compress));
        const wxString part = set.folder1 + (compress ? "/big.bin.GZIP.RA_VOVIDU" : "/big.bin.RA_VOVIDU");
        ASSERT_TRUE(FileExistsAt(part));
        auto search = set.Search();
        EXPECT_TRUE(BackupCopy::IsFirstPart(part));
        EXPECT_EQ(0, search->SplitEndMedium(part));
        const wxString target = set.target + part.Mid(set.folder1.length());
        const wxString refusal = "'" + part +
                                 "' is only the first part of a file split across media: its rest is on the next "
                                 "medium.\nThe restore of all files joins the parts !";
        EXPECT_TRUE(search->CopyOneFile(part, target));
        EXPECT_EQ(Utf8(refusal), Utf8(search->m_message));
        search->m_message.clear();
        EXPECT_FALSE(search->HoldFoundCopy(part, target));
        EXPECT_EQ(Utf8(refusal), Utf8(search->m_message));
        EXPECT_EQ(0, search->m_stats.m_fileCount);
        set.ExpectOnly(kUsers);
    }
}

// The end of big.bin on medium 2: held, then with medium 1 in the drive the
// beginning of its own run is joined, or (No at the question) the end is
// put in place as it is. The user's file stays until the placing.
TEST(FoundCopyRestore, EndPartFromTheSecondMedium)
{
    struct Row
    {
        const char* name;
        bool compress;
        bool join; // Yes at the question, with medium 1 inserted
    };
    const Row rows[] = {
        {"joined, plain", false, true},
        {"joined, compressed", true, true},
        {"restored as it is, plain", false, false},
        {"restored as it is, compressed", true, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        SplitSet set;
        QS_SKIP_UNLESS_MEDIA(set.media);
        ASSERT_TRUE(set.Make(row.compress));
        set.media.Insert(2);
        const wxString end = set.folder2 + "/big.bin";
        const std::string endBytes = ReadFile(end);
        ASSERT_FALSE(endBytes.empty());
        ASSERT_LT(endBytes.size(), set.big.size());
        auto search = set.Search();
        EXPECT_EQ(2, search->SplitEndMedium(end));
        ASSERT_TRUE(search->HoldFoundCopy(end, set.target + "/big.bin")) << Utf8(search->m_message);
        EXPECT_EQ(2, search->HeldMedium());
        EXPECT_EQ(kUsers, ReadFile(set.target + "/big.bin"));
        EXPECT_EQ("big.bin", ListDir(set.target));

        if (row.join)
        {
            // Medium 2 is still in the drive: the question comes again.
            int inDrive = 0;
            EXPECT_EQ(BackupCopy::BeginningJoin::OTHER_MEDIUM, search->JoinBeginning(1, inDrive));
            EXPECT_EQ(2, inDrive);
            set.media.Insert(1);
            EXPECT_EQ(BackupCopy::BeginningJoin::JOINED, search->JoinBeginning(1, inDrive));
            EXPECT_EQ(1, inDrive);
            EXPECT_EQ(1, search->HeldMedium());
            EXPECT_EQ(kUsers, ReadFile(set.target + "/big.bin"));
            EXPECT_EQ("big.bin", ListDir(set.target));
        }
        ASSERT_TRUE(search->PlaceHeldCopy()) << Utf8(search->m_message);
        EXPECT_EQ(0, search->HeldMedium());
        EXPECT_TRUE(search->m_message.empty()) << Utf8(search->m_message);
        set.ExpectOnly(row.join ? set.big : endBytes);
        EXPECT_EQ(kTime, GetMTime(set.target + "/big.bin"));
        EXPECT_EQ(1, search->m_stats.m_fileCount);
    }
}

// A whole copy on medium 2, whose medium 1 holds no part of its run: a part
// of that name in a folder of a later run on medium 1 is not its beginning.
// The copy is restored as whole. A copy on medium 1, and one of a backup
// dir whose log gives no number, are restored at once, as any copy.
TEST(FoundCopyRestore, CopiesWithoutABeginningAreRestoredWhole)
{
    SplitSet set;
    QS_SKIP_UNLESS_MEDIA(set.media);
    ASSERT_TRUE(set.Make(false));
    // Room on the full medium 1 for the files of this test.
    ASSERT_TRUE(wxRemoveFile(set.folder1 + "/big.bin.RA_VOVIDU"));
    const std::string later = RandomBytes(1000, 9);
    PutUnder(set.dir / "drive/backup/RA_VOVIDU_2099-01-01_00-00-00", "/whole.bin.RA_VOVIDU", later, kTime);
    ASSERT_EQ(later, ReadFile(set.dir / "drive/backup/RA_VOVIDU_2099-01-01_00-00-00/whole.bin.RA_VOVIDU"));
    PutUnder(set.folder1, "/first.txt", "on medium 1", kTime);
    set.media.Insert(2);
    PutUnder(set.folder2, "/whole.bin", "whole on medium 2", kTime);

    auto search = set.Search();
    const wxString whole = set.folder2 + "/whole.bin";
    EXPECT_EQ(2, search->SplitEndMedium(whole));
    ASSERT_TRUE(search->HoldFoundCopy(whole, set.target + "/whole.bin"));
    set.media.Insert(1);
    int inDrive = 0;
    EXPECT_EQ(BackupCopy::BeginningJoin::NONE_THERE, search->JoinBeginning(1, inDrive));
    EXPECT_EQ(2, search->HeldMedium());
    EXPECT_FALSE(FileExistsAt(set.target + "/whole.bin"));
    ASSERT_TRUE(search->PlaceHeldCopy()) << Utf8(search->m_message);
    EXPECT_EQ("whole on medium 2", ReadFile(set.target + "/whole.bin"));

    const wxString first = set.folder1 + "/first.txt";
    EXPECT_EQ(0, search->SplitEndMedium(first));
    EXPECT_TRUE(search->CopyOneFile(first, set.target + "/first.txt"));
    EXPECT_EQ("on medium 1", ReadFile(set.target + "/first.txt"));

    // Without a log the medium's number is not known.
    wxRemoveFile(set.dir / "drive/backup/backup.txt");
    EXPECT_EQ(0, search->SplitEndMedium(first));
    EXPECT_EQ("", ListDir(set.dir / "tmp"));
}
