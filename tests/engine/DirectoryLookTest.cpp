// Directories through a backup and a restore: a directory made in the backup
// folder or in the restore target takes the permission bits and the times of
// the directory it stands for once its contents are in place, and, in a job
// run by root, the owner and group of what it copies, as every stored copy
// and restored file does; a job of an ordinary user gives nothing away. From
// a medium that keeps no bits (exFAT), a directory gets a new directory's
// bits. A restore onto a target that folds case fails the second of two
// names that differ only in case, files and directories alike.
#include <gtest/gtest.h>

#include <wx/filefn.h>

#include "BackupCopy.h"
#include "FileServices.h"
#include "JobFixtures.h"
#include "TestSupport.h"
#include "Volume.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
constexpr long long kTime = 1065960309;

// One entry of the source tree; a directory's path ends in "/".
struct Entry
{
    const char* path;
    int mode;
    uid_t owner; // when the jobs run as root (as nobody, nobody owns the directories)
    long long mtime;
};

// Private directories, one that nobody may write into (its files can only be
// stored and restored before it takes its bits) and files of other owners.
const Entry kTree[] = {
    {"/private/", 0700, kNobody, kTime + 100},
    {"/private/secret.txt", 0644, kNobody, kTime},
    {"/private/inner/", 0750, 1234, kTime + 200},
    {"/private/inner/deep.txt", 0640, kNobody, kTime},
    {"/shared/", 0755, 0, kTime + 300},
    {"/shared/open.txt", 0644, 4321, kTime},
    {"/shared/also.txt", 0604, 4321, kTime},
    {"/readonly/", 0555, 4321, kTime + 400},
    {"/readonly/kept.txt", 0444, 0, kTime},
};

bool IsDir(const Entry& e)
{
    return std::string(e.path).back() == '/';
}

wxString Under(const wxString& root, const Entry& e)
{
    std::string rel = e.path;
    if (rel.back() == '/')
        rel.pop_back();
    return root + wxString::FromUTF8(rel.c_str());
}

struct Look
{
    int mode = -1;
    long uid = -1;
    long gid = -1;
    long long mtime = -1;
};

Look LookOf(const wxString& path)
{
    Look look;
    struct stat st;
    if (lstat(Utf8(path).c_str(), &st) == 0)
    {
        look.mode = static_cast<int>(st.st_mode & 07777);
        look.uid = static_cast<long>(st.st_uid);
        look.gid = static_cast<long>(st.st_gid);
        look.mtime = static_cast<long long>(st.st_mtim.tv_sec);
    }
    return look;
}

// Makes the tree below root; asNobody: the directories are nobody's, so
// that nobody can walk and write them, and the files stay their owners'.
void MakeTree(const wxString& root, bool asNobody)
{
    ASSERT_TRUE(wxMkdir(root, 0755));
    ASSERT_EQ(0, chown(Utf8(root).c_str(), kNobody, kNobody));
    for (const Entry& e : kTree)
    {
        const wxString path = Under(root, e);
        if (IsDir(e))
            ASSERT_TRUE(wxMkdir(path, 0700));
        else
            WriteFile(path, e.path);
        const uid_t owner = asNobody && IsDir(e) ? kNobody : e.owner;
        ASSERT_EQ(0, chown(Utf8(path).c_str(), owner, owner));
    }
    // Bits and times last: the files written into a directory change its
    // time, and a directory without write bits takes none.
    for (const Entry& e : kTree)
    {
        const wxString path = Under(root, e);
        ASSERT_EQ(0, chmod(Utf8(path).c_str(), static_cast<mode_t>(e.mode)));
    }
    for (auto it = std::rbegin(kTree); it != std::rend(kTree); ++it)
        SetMTime(Under(root, *it), it->mtime);
}

// Runs one job in a child process, as nobody when asked, the way the main
// dialog starts it (the restore's question about another target is answered
// OK); the child's exit status, 0 when the job succeeded.
int RunInChild(int kind, const wxString& source, const wxString& backupDir, bool asNobody, int threads)
{
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0)
    {
        if (asNobody && !BecomeNobody())
            _exit(10);
        BackupCopy job(OVERWRITE_ALL, false);
        job.Setup(source, backupDir, BackupCopy::ExcludeData(), kind, nullptr, nullptr);
        job.m_copyThreads = threads;
        const bool backup = kind == JOB_BACKUP;
        if (!job.PrepareJob(true, backup, true) && (backup || !job.m_message.EndsWith("?")))
            _exit(11);
        if (!(backup ? job.DoBackup() : job.DoRestore()))
        {
            std::cerr << Utf8(job.m_message) << "\n";
            _exit(12);
        }
        _exit(0);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// The folders of backupDir, oldest first.
std::vector<wxString> Folders(const wxString& backupDir)
{
    std::vector<wxString> folders;
    for (const auto& entry : fs::directory_iterator(Utf8(backupDir)))
    {
        if (entry.is_directory())
            folders.push_back(wxString::FromUTF8(entry.path().c_str()));
    }
    std::sort(folders.begin(), folders.end());
    return folders;
}

struct Runner
{
    const char* name;
    bool asNobody;
    int threads;
};

void PrintTo(const Runner& row, std::ostream* out)
{
    *out << row.name;
}

class DirectoryLook : public testing::TestWithParam<Runner>
{
};

// Two backups (the second stores one changed file, so a restore takes the
// other files of its directory from the older folder after it has made the
// directory), then a restore into a new directory: every directory comes
// back with its bits and times, and as root with its owner, as every file
// does. An ordinary user's jobs leave everything they write their own.
TEST_P(DirectoryLook, BitsOwnersAndTimesThroughBackupAndRestore)
{
    const Runner row = GetParam();
    if (row.asNobody)
        QS_SKIP_UNLESS_NOBODY();
    else if (geteuid() != 0)
        GTEST_SKIP() << "the jobs give files away only when run by root";
    TempDir dir;
    ASSERT_EQ(0, chown(Utf8(dir.Path()).c_str(), kNobody, kNobody));
    const wxString source = dir / "source";
    const wxString backupDir = dir / "backup";
    const wxString target = dir / "target";
    MakeTree(source, row.asNobody);
    ASSERT_TRUE(wxMkdir(backupDir, 0755));
    ASSERT_EQ(0, chown(Utf8(backupDir).c_str(), kNobody, kNobody));

    ASSERT_EQ(0, RunInChild(JOB_BACKUP, source, backupDir, row.asNobody, row.threads));
    // The changed file keeps its directory's time, as an editor that writes
    // in place does.
    const wxString changed = source + "/shared/open.txt";
    ASSERT_EQ(0, chmod(Utf8(changed).c_str(), 0666));
    WriteFile(changed, "changed");
    ASSERT_EQ(0, chmod(Utf8(changed).c_str(), 0644));
    SetMTime(changed, kTime + 50);
    SetMTime(source + "/shared", kTime + 300);
    ASSERT_EQ(0, RunInChild(JOB_BACKUP, source, backupDir, row.asNobody, row.threads));
    const std::vector<wxString> folders = Folders(backupDir);
    ASSERT_EQ(2u, folders.size());

    ASSERT_EQ(0, RunInChild(JOB_RESTORE, target, backupDir, row.asNobody, row.threads));

    for (const Entry& e : kTree)
    {
        SCOPED_TRACE(e.path);
        const Look from = LookOf(Under(source, e));
        const long owner = row.asNobody ? static_cast<long>(kNobody) : from.uid;
        // The older folder stores every directory, the newer one only that
        // of the changed file.
        for (const wxString& root : {folders[0], target})
        {
            SCOPED_TRACE(Utf8(root));
            const Look got = LookOf(Under(root, e));
            EXPECT_EQ(from.mode, got.mode);
            EXPECT_EQ(owner, got.uid);
            EXPECT_EQ(owner, got.gid);
            if (IsDir(e) || root == target)
            {
                EXPECT_EQ(from.mtime, got.mtime);
            }
        }
    }
    EXPECT_EQ(LookOf(source + "/shared").mtime, LookOf(folders[1] + "/shared").mtime);
    EXPECT_EQ("changed", ReadFile(target + "/shared/open.txt"));
}

INSTANTIATE_TEST_SUITE_P(Runners, DirectoryLook,
                         testing::Values(Runner{"RootOneThread", false, 1}, Runner{"RootCopyPool", false, 4},
                                         Runner{"NobodyOneThread", true, 1}, Runner{"NobodyCopyPool", true, 4}),
                         [](const testing::TestParamInfo<Runner>& info) { return std::string(info.param.name); });

// A report line's status for the stored copy path, empty when it has none.
std::string StatusOf(const std::vector<std::string>& report, const wxString& path)
{
    const std::string prefix = Utf8(path) + "\t";
    for (const std::string& line : report)
    {
        if (line.rfind(prefix, 0) == 0)
            return line.substr(line.rfind('\t') + 1);
    }
    return std::string();
}
}

struct StickKind
{
    const char* name;
    MediaKind kind;
    long long timeStep; // the medium keeps times to so many seconds
};

void PrintTo(const StickKind& row, std::ostream* out)
{
    *out << row.name;
}

class DirectoryLookFromStick : public testing::TestWithParam<StickKind>
{
};

// Backed up onto a stick (exFAT, FAT), whose files and directories all show
// the mount's bits and owner: the restored directories get a new
// directory's bits and root's ownership, and still the times of their
// sources, which the stick keeps (FAT to 2 seconds).
TEST_P(DirectoryLookFromStick, NewDirectoryBitsAndTheSourceTimes)
{
    const StickKind row = GetParam();
    TempDir dir;
    Media stick(dir / "drive", 1, 32 << 20, row.kind);
    QS_SKIP_UNLESS_MEDIA(stick);
    stick.Insert(1);
    const wxString source = dir / "source";
    const wxString target = dir / "target";
    MakeTree(source, false);
    const wxString backupDir = stick / "backup";
    ASSERT_TRUE(wxMkdir(backupDir, 0755));
    ASSERT_EQ(0, RunInChild(JOB_BACKUP, source, backupDir, false, 1));
    ASSERT_EQ(0, RunInChild(JOB_RESTORE, target, backupDir, false, 1));
    const int mask = FileServices::CreationMask();
    ASSERT_GE(mask, 0);
    for (const Entry& e : kTree)
    {
        if (!IsDir(e))
            continue;
        SCOPED_TRACE(e.path);
        const Look got = LookOf(Under(target, e));
        EXPECT_EQ(0777 & ~mask, got.mode);
        EXPECT_EQ(0, got.uid);
        EXPECT_GE(got.mtime, e.mtime - e.mtime % row.timeStep);
        EXPECT_LT(got.mtime, e.mtime - e.mtime % row.timeStep + row.timeStep);
    }
}

INSTANTIATE_TEST_SUITE_P(Sticks, DirectoryLookFromStick,
                         testing::Values(StickKind{"Exfat", MediaKind::Exfat, 1}, StickKind{"Fat", MediaKind::Fat, 2}),
                         [](const testing::TestParamInfo<StickKind>& info) { return std::string(info.param.name); });

// A file split over two tmpfs media and files that the backup stored on
// medium 2 after it, which the restore of medium 2 holds under temporary
// names until medium 1 has been walked: as root, each of them comes back
// with its owner and bits, and the directories with theirs and their times
// once the last of them has its name.
TEST(DirectoryLookOverMedia, JoinedAndHeldFilesAndTheirDirectories)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the jobs give files away only when run by root";
    TempDir dir;
    Media media(dir / "drive", 2, 2 << 20);
    QS_SKIP_UNLESS_MEDIA(media);
    const wxString source = dir / "source";
    const Entry tree[] = {
        {"/private/", 0700, 4321, kTime + 100},
        {"/private/big.bin", 0640, 4321, kTime},
        {"/private/late/", 0750, 4321, kTime + 200},
        {"/private/late/small.txt", 0600, 4321, kTime},
    };
    ASSERT_TRUE(wxMkdir(source, 0755));
    for (const Entry& e : tree)
    {
        const wxString path = Under(source, e);
        if (IsDir(e))
            ASSERT_TRUE(wxMkdir(path, 0700));
        else
            WriteFile(path, e.path == std::string("/private/big.bin") ? RandomBytes(3 << 20, 7) : e.path);
        ASSERT_EQ(0, chown(Utf8(path).c_str(), e.owner, e.owner));
        ASSERT_EQ(0, chmod(Utf8(path).c_str(), static_cast<mode_t>(e.mode)));
    }
    for (auto it = std::rbegin(tree); it != std::rend(tree); ++it)
        SetMTime(Under(source, *it), it->mtime);

    ASSERT_EQ(2, BackUpOverMedia(media, source, 1, false));
    const RestoreOutcome restored = RestoreOverMedia(media, dir / "target", 2);
    EXPECT_TRUE(restored.complete);
    EXPECT_TRUE(ReadFile(dir / "target/private/big.bin") == ReadFile(source + "/private/big.bin"));
    for (const Entry& e : tree)
    {
        SCOPED_TRACE(e.path);
        const Look got = LookOf(Under(dir / "target", e));
        EXPECT_EQ(e.mode, got.mode);
        EXPECT_EQ(static_cast<long>(e.owner), got.uid);
        EXPECT_EQ(static_cast<long>(e.owner), got.gid);
        EXPECT_EQ(e.mtime, got.mtime);
    }
}

struct CasePair
{
    const char* name;
    const char* first;  // stored names, the directories' with their files
    const char* second;
    int threads;
    MediaKind kind = MediaKind::Exfat;
};

void PrintTo(const CasePair& row, std::ostream* out)
{
    *out << row.name;
}

class RestoreOntoFoldingTarget : public testing::TestWithParam<CasePair>
{
};

// Two stored names that differ only in case, restored into an empty
// directory of an exFAT or a FAT stick: the name met first is restored, the other
// fails with its line and the restore is not successful; nothing of the
// second is written over the first.
TEST_P(RestoreOntoFoldingTarget, SecondNameOfACasePairFails)
{
    const CasePair row = GetParam();
    TempDir dir;
    Media stick(dir / "drive", 1, 32 << 20, row.kind);
    QS_SKIP_UNLESS_MEDIA(stick);
    stick.Insert(1);
    const wxString backupDir = dir / "backup";
    const wxString folder = backupDir + "/" + "RA_VOVIDU_2003-10-12_14-05-09";
    const wxString target = stick / "target";
    ASSERT_TRUE(wxMkdir(target, 0755));
    const std::vector<wxString> names = {wxString(row.first), wxString(row.second)};
    for (const wxString& name : names)
        PutUnder(folder, Utf8(name), Utf8(name), kTime);

    auto job = MakeRestoreJob(target, backupDir, 1, nullptr, names, kTime, OVERWRITE_ALL, row.threads);
    RunJob(*job);
    const std::vector<std::string> report = Report(*job);

    // Which of the two the walk met first is the file system's order.
    const bool firstWon = ReadFile(target + names[0]) == Utf8(names[0]);
    const wxString& won = names[firstWon ? 0 : 1];
    const wxString& lost = names[firstWon ? 1 : 0];
    EXPECT_EQ(Utf8(won), ReadFile(target + won));
    EXPECT_EQ("Restored", StatusOf(report, folder + won));
    EXPECT_EQ("Could not copy file !", StatusOf(report, folder + lost));
    EXPECT_FALSE(job->m_success);
    EXPECT_EQ(1u, TreeFiles(target).size());
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, RestoreOntoFoldingTarget,
    testing::Values(CasePair{"FilesOneThread", "/a13.tar.gz", "/A13.TAR.GZ", 1},
                    CasePair{"FilesCopyPool", "/a13.tar.gz", "/A13.TAR.GZ", 4},
                    CasePair{"DirectoriesOneThread", "/Dir/x.txt", "/dir/y.txt", 1},
                    CasePair{"DirectoriesCopyPool", "/Dir/x.txt", "/dir/y.txt", 4},
                    CasePair{"SameNameInDirectoriesCopyPool", "/Dir/x.txt", "/dir/X.txt", 4},
                    CasePair{"FilesOnFat", "/a13.tar.gz", "/A13.TAR.GZ", 4, MediaKind::Fat},
                    CasePair{"DirectoriesOnFat", "/Dir/x.txt", "/dir/y.txt", 4, MediaKind::Fat}),
    [](const testing::TestParamInfo<CasePair>& info) { return std::string(info.param.name); });

// A file split over media 1 and 2 whose other spelling a later backup added
// on medium 3: the restore onto an exFAT stick writes the newer name, in
// place once medium 2 is walked, and fails the split file's end for its
// name, with its line; its beginning on medium 1 is then passed by, never
// refused by the overwrite rule as if the user's file stood there. The
// other name's file stays as written.
TEST(RestoreOntoFoldingTarget, BeginningOfASplitFileRefusedForItsName)
{
    TempDir dir;
    Media media(dir / "drive", 3, 2 << 20);
    Media stick(dir / "stick", 1, 16 << 20, MediaKind::Exfat);
    QS_SKIP_UNLESS_MEDIA(media);
    QS_SKIP_UNLESS_MEDIA(stick);
    stick.Insert(1);
    const wxString source = dir / "source";
    PutUnder(source, "/d/f2.txt", RandomBytes(3 << 20, 18), kTime);
    ASSERT_EQ(2, BackUpOverMedia(media, source, 1, false));
    // The files of the root come first: the new large one fills medium 2,
    // and the other spelling goes onto medium 3.
    PutUnder(source, "/large.bin", RandomBytes(3 << 19, 19), kTime + 50);
    PutUnder(source, "/d/F2.TXT", "the other spelling", kTime + 100);
    ASSERT_EQ(3, BackUpOverMedia(media, source, 2, false));

    const wxString target = stick / "target";
    const RestoreOutcome restored = RestoreOverMedia(media, target, 3);
    EXPECT_FALSE(restored.complete);
    EXPECT_EQ("the other spelling", ReadFile(target + "/d/F2.TXT"));
    std::vector<std::string> statuses;
    for (const std::string& line : restored.report)
    {
        if (line.find("/d/f2.txt") != std::string::npos)
            statuses.push_back(line.substr(line.rfind('\t') + 1));
    }
    EXPECT_EQ(std::vector<std::string>{"Could not copy file !"}, statuses);
}
