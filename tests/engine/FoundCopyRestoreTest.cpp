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

#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr long long kTime = 1065960309;
const std::string kUsers = "the user's own big.bin, intact";
constexpr int kStoredBits = 0604;

// The backup folder of the medium in the drive.
wxString OnlyFolder(const Media& media)
{
    BackupCopy scan(OVERWRITE_NONE, false);
    scan.m_backupDir = media / "backup";
    scan.ScanBackups();
    EXPECT_EQ(1u, scan.m_backups.size());
    return scan.m_backups.empty() ? wxString() : scan.m_backups[0];
}

// The permission bits of a file.
int ModeOf(const wxString& path)
{
    struct stat st;
    return lstat(Utf8(path).c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// The data that a single-file restore holds: the one entry of the target's
// directory besides the names besides (sorted, spaced), under a hidden
// temporary name, a file of this process's user for that user alone. A child
// as the user nobody finds it but can neither read it nor write into it.
void ExpectHeldPrivately(const wxString& target, const std::string& besides)
{
    // A hidden name sorts first.
    const std::string names = ListDir(target);
    const std::string held = names.substr(0, names.find(' '));
    ASSERT_EQ(".qs-", held.substr(0, 4)) << names;
    EXPECT_EQ(besides, held.size() < names.size() ? names.substr(held.size() + 1) : std::string()) << names;
    const std::string path = Utf8(target) + "/" + held;
    struct stat st;
    ASSERT_EQ(0, lstat(path.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0600, static_cast<int>(st.st_mode & 07777));
    EXPECT_EQ(geteuid(), st.st_uid);
    const int seen = ExitCodeAsNobody([&path] {
        struct stat found;
        if (stat(path.c_str(), &found) != 0)
            return 2;
        if (open(path.c_str(), O_RDONLY) >= 0)
            return 3;
        if (open(path.c_str(), O_WRONLY) >= 0)
            return 4;
        return 0;
    });
    // -1: not run by root, so no child can become nobody; the bits above
    // say the same.
    if (seen != -1)
    {
        EXPECT_EQ(0, seen) << "2: nobody cannot reach it, 3: reads it, 4: writes it";
    }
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
        // Every user may reach the target's directory, as a home directory.
        chmod(Utf8(dir.Path()).c_str(), 0755);
        PutUnder(dir / "source", "/big.bin", big, kTime);
        // Bits that no new file gets, so the restored file shows whose it has.
        chmod(Utf8(dir / "source/big.bin").c_str(), kStoredBits);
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
        // The held data waits beside the target (it used to wait in the
        // temporary directory), hidden and for its owner alone.
        ExpectHeldPrivately(set.target, "big.bin");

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
            ExpectHeldPrivately(set.target, "big.bin");
        }
        ASSERT_TRUE(search->PlaceHeldCopy()) << Utf8(search->m_message);
        EXPECT_EQ(0, search->HeldMedium());
        EXPECT_TRUE(search->m_message.empty()) << Utf8(search->m_message);
        set.ExpectOnly(row.join ? set.big : endBytes);
        EXPECT_EQ(kTime, GetMTime(set.target + "/big.bin"));
        // tmpfs keeps the stored bits, which the restored file takes.
        EXPECT_EQ(kStoredBits, ModeOf(set.target + "/big.bin"));
        EXPECT_EQ(1, search->m_stats.m_fileCount);
    }
}

// A split whose end lies on an exFAT medium 2, where every file shows mode
// 0777, restored with the temporary directory on a volume of 3 MiB, too
// small for the 4 MiB file. The held end, and then the whole, wait beside the
// target for their owner alone, so no other user can read or replace them
// while the question for medium 1 is open, and none of it takes room in the
// temporary directory. The whole then takes the bits of the file it
// replaces, or a new file's (exFAT keeps none of its own).
TEST(FoundCopyRestore, HeldDataIsPrivateAndBesideTheTarget)
{
    for (const bool usersFile : {true, false})
    {
        SCOPED_TRACE(usersFile ? "over the user's file" : "a new file");
        TempDir dir;
        Media sticks(dir / "drive", 2, 6 << 20, MediaKind::Exfat);
        QS_SKIP_UNLESS_MEDIA(sticks);
        Media smallTemp(dir / "tmp", 1, 3 << 20);
        QS_SKIP_UNLESS_MEDIA(smallTemp);
        smallTemp.Insert(1);
        const ScopedTempDirEnv temp(smallTemp.Path());
        const std::string big = RandomBytes(4 << 20, 11);
        PutUnder(dir / "source", "/big.bin", big, kTime);
        ASSERT_EQ(2, BackUpOverMedia(sticks, dir / "source", 1, false));
        const wxString folder2 = OnlyFolder(sticks);
        sticks.Insert(1);
        const wxString folder1 = OnlyFolder(sticks);
        const wxString target = dir / "target";
        ASSERT_TRUE(wxMkdir(target));
        if (usersFile)
        {
            PutUnder(target, "/big.bin", kUsers, kTime - 100);
            ASSERT_EQ(0, chmod(Utf8(target + "/big.bin").c_str(), 0640));
        }
        // Every user may reach the target's directory, as a home directory.
        ASSERT_EQ(0, chmod(Utf8(dir.Path()).c_str(), 0755));
        ASSERT_EQ(0, chmod(Utf8(target).c_str(), 0755));

        sticks.Insert(2);
        const wxString end = folder2 + "/big.bin";
        ASSERT_EQ(0777, ModeOf(end));
        auto search = MakeJob(JOB_FIND_FILE, OVERWRITE_ALL, false, "big*", target);
        search->m_backups.Add(folder2);
        search->m_backups.Add(folder1);
        ASSERT_EQ(2, search->SplitEndMedium(end));
        ASSERT_TRUE(search->HoldFoundCopy(end, target + "/big.bin")) << Utf8(search->m_message);
        ExpectHeldPrivately(target, usersFile ? "big.bin" : "");
        EXPECT_EQ("", ListDir(smallTemp.Path()));

        sticks.Insert(1);
        int inDrive = 0;
        ASSERT_EQ(BackupCopy::BeginningJoin::JOINED, search->JoinBeginning(1, inDrive)) << Utf8(search->m_message);
        ExpectHeldPrivately(target, usersFile ? "big.bin" : "");
        EXPECT_EQ("", ListDir(smallTemp.Path()));

        ASSERT_TRUE(search->PlaceHeldCopy()) << Utf8(search->m_message);
        EXPECT_EQ(big, ReadFile(target + "/big.bin"));
        EXPECT_EQ(kTime, GetMTime(target + "/big.bin"));
        const int mask = umask(022);
        umask(static_cast<mode_t>(mask));
        EXPECT_EQ(usersFile ? 0640 : 0666 & ~mask, ModeOf(target + "/big.bin"));
        EXPECT_EQ("big.bin", ListDir(target));
        EXPECT_EQ("", ListDir(smallTemp.Path()));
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
