// The restore's way into its target: folders that the user may enter or
// write but not read, and ones the user cannot enter, run as a normal user;
// a join that a link swapped in meanwhile must not lead elsewhere; new files
// on a medium without unnamed files, and where unnamed files cannot be
// named, that never take the place of a file that turned up meanwhile.
#include <gtest/gtest.h>

#include <wx/filefn.h>

#include "BackupCopy.h"
#include "JobFixtures.h"
#include "TestSupport.h"
#include "TextLines.h"
#include "Volume.h"

#include <cerrno>
#include <cstddef>
#include <functional>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
constexpr long long kTime = 1065960309;
const char* const kFolder = "RA_VOVIDU_2003-10-12_14-05-09";
// The user and group "nobody".
const int kThreadCounts[] = {1, 4};

void Store(const wxString& path, const std::string& bytes, long long mtime = kTime)
{
    WriteFile(path, bytes);
    SetMTime(path, mtime);
}

std::unique_ptr<BackupCopy> MakeRestore(const wxString& target, const wxString& backupDir, int medium,
                                        const BackupCopy* previous, const std::vector<wxString>& listed,
                                        int mode = OVERWRITE_NEWER, int threads = 0)
{
    return MakeRestoreJob(target, backupDir, medium, previous, listed, kTime, mode, threads);
}

// Stores each of the source-relative names in folder, with "content of "
// and its name as its content; the names come back as the list to restore.
template <size_t N>
std::vector<wxString> StoreEach(const wxString& folder, const char* const (&names)[N])
{
    std::vector<wxString> listed;
    for (const char* name : names)
    {
        Store(folder + name, std::string("content of ") + name);
        listed.push_back(name);
    }
    return listed;
}

// Restores listed from backupDir into target, as medium 1, in a child
// process that runs prepare first (false: it could not); the job's report
// lines come back through a file in scratch. finished is false when the
// child did not restore.
std::vector<std::string> RestoreInChild(const std::function<bool()>& prepare, const wxString& target,
                                        const wxString& backupDir, const std::vector<wxString>& listed, int threads,
                                        const wxString& scratch, bool& finished)
{
    const wxString reportFile = scratch + "/report.txt";
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0)
    {
        if (!prepare())
            _exit(2);
        auto job = MakeRestore(target, backupDir, 1, nullptr, listed, OVERWRITE_NEWER, threads);
        job->DoRestore();
        std::string text;
        for (const std::string& line : Report(*job))
            text += line + "\n";
        WriteFile(reportFile, text);
        _exit(0);
    }
    int status = 0;
    finished = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return TextLines(ReadFile(reportFile));
}

// The status of the report line about path; empty when there is none, and
// "more than one line" when there are several.
std::string StatusOf(const std::vector<std::string>& report, const wxString& path)
{
    std::string status;
    for (const std::string& line : report)
    {
        if (line.rfind(Utf8(path) + "\t", 0) != 0)
            continue;
        if (!status.empty())
            return "more than one line";
        status = line.substr(line.rfind('\t') + 1);
    }
    return status;
}

// Gives every entry below path, path included, to the user and group nobody.
void GiveToNobody(const wxString& path)
{
    ASSERT_EQ(0, lchown(Utf8(path).c_str(), kNobody, kNobody));
    struct stat st;
    if (lstat(Utf8(path).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    const std::string names = ListDir(path);
    size_t start = 0;
    while (start < names.size())
    {
        size_t end = names.find(' ', start);
        if (end == std::string::npos)
            end = names.size();
        GiveToNobody(path + "/" + wxString::FromUTF8(names.substr(start, end - start)));
        start = end + 1;
    }
}

mode_t ModeOf(const wxString& path)
{
    struct stat st;
    return lstat(Utf8(path).c_str(), &st) == 0 ? st.st_mode : 0;
}
}

// A folder of the target that its user may enter or write but not read is
// restored into; one the user cannot enter fails the files below it, each
// with its line, and the restore goes on past it. The folders of the chain
// are met at the start, in the middle and at the end of the walk.
TEST(RestoreChain, FoldersTheUserCannotReadOrEnter)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to become another user";
    const char* const chain[] = {"/d1", "/d1/d2", "/d1/d2/d3"};
    const char* const files[] = {"/top.txt", "/d1/f1", "/d1/d2/f2", "/d1/d2/d3/f3", "/z/h"};
    const struct
    {
        mode_t mode;
        const char* name;
    } modes[] = {{0300, "write and enter only"}, {0100, "enter only"}, {0000, "no rights"}};
    for (const auto& m : modes)
    {
        for (size_t at = 0; at < 3; ++at)
        {
            for (int threads : kThreadCounts)
            {
                SCOPED_TRACE(testing::Message() << m.name << " at " << chain[at] << ", " << threads << " threads");
                TempDir dir;
                const wxString folder = dir / "backup/" + kFolder;
                const wxString target = dir / "target";
                const std::vector<wxString> listed = StoreEach(folder, files);
                ASSERT_TRUE(wxMkdir(target, 0755));
                for (const char* level : chain)
                    ASSERT_TRUE(wxMkdir(target + level, 0755));
                GiveToNobody(dir.Path());
                ASSERT_EQ(0, chmod(Utf8(target + chain[at]).c_str(), m.mode));
                bool finished = false;
                const std::vector<std::string> report =
                    RestoreInChild(BecomeNobody, target, dir / "backup", listed, threads, dir.Path(), finished);
                ASSERT_TRUE(finished);
                chmod(Utf8(target + chain[at]).c_str(), 0755);

                for (const char* file : files)
                {
                    SCOPED_TRACE(file);
                    // Without rights, the files in the folder and below it
                    // fail; enter only, the files right in it (nothing can
                    // be written there), while the levels below are reached.
                    const std::string path = file;
                    const std::string blocked = std::string(chain[at]) + "/";
                    const bool inside = path.rfind(blocked, 0) == 0;
                    const bool fails = inside && (m.mode == 0000 || (m.mode == 0100 && path.find('/', blocked.size()) ==
                                                                                          std::string::npos));
                    if (fails)
                    {
                        EXPECT_EQ("Could not copy file !", StatusOf(report, folder + file));
                        EXPECT_FALSE(FileExistsAt(target + file));
                    }
                    else
                    {
                        EXPECT_EQ("Restored", StatusOf(report, folder + file));
                        EXPECT_EQ(std::string("content of ") + file, ReadFile(target + file));
                    }
                }
                EXPECT_EQ(5u, report.size());
            }
        }
    }
}

namespace
{
// What the test seam does between a join's look at its target and its
// writing.
std::function<void(const wxString&)> g_swap;

void SwapDuringJoin(const wxString& plain)
{
    if (g_swap)
        g_swap(plain);
}
}

// A link swapped in while a join runs never leads it elsewhere: neither a
// link in place of the target's directory nor one in place of the later
// parts makes it read, write, rename onto or change another file.
TEST(RestoreChain, JoinIsNotLedAwayByALinkSwappedIn)
{
    enum Swap
    {
        DIRECTORY, // the target's directory moved away, a link in its place
        LATER,     // the later parts replaced by a link to another file
    };
    const struct
    {
        Swap swap;
        bool compressed;
        const char* name;
    } rows[] = {
        {DIRECTORY, false, "directory, plain"},
        {DIRECTORY, true, "directory, compressed"},
        {LATER, false, "later parts, plain"},
        {LATER, true, "later parts, compressed"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const wxString target = dir / "target";
        const std::string content = RandomBytes(30000, 7) + std::string(30000, 'j');
        const std::string stream = row.compressed ? Gzip(content) : content;
        const size_t cut = stream.size() / 2;
        const wxString part = dir / "medium1/" + kFolder + "/sub/x" + (row.compressed ? ".GZIP" : "") + ".RA_VOVIDU";
        Store(part, stream.substr(0, cut));
        Store(dir / "medium2/" + kFolder + "/sub/x", stream.substr(cut));

        // Another user's files, which the join must leave as they are.
        const wxString victim = dir / "victim";
        Store(victim + "/x", "another user's file", kTime);
        ASSERT_EQ(0, chmod(Utf8(victim + "/x").c_str(), 0600));

        auto job2 = MakeRestore(target, dir / "medium2", 2, nullptr, {"/sub/x"});
        RunJob(*job2);
        ASSERT_EQ(stream.substr(cut), ReadFile(AsHeld(target + "/sub/x")));

        g_swap = [&](const wxString& plain) {
            EXPECT_EQ(target + "/sub/x", plain);
            if (row.swap == DIRECTORY)
            {
                ASSERT_EQ(0, rename(Utf8(target + "/sub").c_str(), Utf8(target + "/moved").c_str()));
                ASSERT_EQ(0, symlink(Utf8(victim).c_str(), Utf8(target + "/sub").c_str()));
            }
            else
            {
                // The later parts lie under the name that holds them.
                const wxString later = AsHeld(plain);
                ASSERT_EQ(0, unlink(Utf8(later).c_str()));
                ASSERT_EQ(0, symlink(Utf8(victim + "/x").c_str(), Utf8(later).c_str()));
            }
        };
        BackupCopy::s_beforeJoinWrite = SwapDuringJoin;
        auto job1 = MakeRestore(target, dir / "medium1", 1, job2.get(), {});
        RunJob(*job1);
        BackupCopy::s_beforeJoinWrite = nullptr;
        g_swap = nullptr;

        EXPECT_EQ("x", ListDir(victim));
        EXPECT_EQ("another user's file", ReadFile(victim + "/x"));
        EXPECT_EQ(0600u, ModeOf(victim + "/x") & 07777);
        EXPECT_EQ(kTime, GetMTime(victim + "/x"));
        const std::vector<std::string> report = Report(*job1);
        if (row.swap == DIRECTORY)
        {
            // The join went on in the directory it had opened.
            EXPECT_EQ(content, ReadFile(target + "/moved/x"));
            EXPECT_EQ("x", ListDir(target + "/moved"));
            EXPECT_EQ("Partial file appended", StatusOf(report, part));
        }
        else
        {
            // The later parts are gone from under it: nothing is joined, and
            // the end of the restore takes away what stands under their
            // name, the link itself.
            EXPECT_FALSE(FileExistsAt(target + "/sub/x"));
            EXPECT_EQ("", ListDir(target + "/sub"));
            EXPECT_EQ("Could not copy file !", StatusOf(report, part));
            EXPECT_FALSE(job1->m_success);
        }
    }
}

// An unpacked file that replaces a link at its name gets the bits of a new
// file, never those of the file the link names, which stays as it was.
TEST(RestoreChain, ReplacedLinkLendsNoBits)
{
    TempDir dir;
    const wxString target = dir / "target";
    Store(dir / "backup/" + kFolder + "/k.GZIP", Gzip("restored k"), kTime + 10);
    const wxString victim = dir / "victim";
    Store(victim, "another file", kTime);
    ASSERT_EQ(0, chmod(Utf8(victim).c_str(), 0741));
    ASSERT_TRUE(wxMkdir(target, 0755));
    ASSERT_EQ(0, symlink(Utf8(victim).c_str(), Utf8(target + "/k").c_str()));

    auto job = MakeRestore(target, dir / "backup", 1, nullptr, {"/k"}, OVERWRITE_ALL);
    RunJob(*job);

    EXPECT_EQ("restored k", ReadFile(target + "/k"));
    EXPECT_TRUE(S_ISREG(ModeOf(target + "/k")));
    EXPECT_NE(0741u, ModeOf(target + "/k") & 07777);
    EXPECT_EQ("another file", ReadFile(victim));
    EXPECT_EQ(0741u, ModeOf(victim) & 07777);
}

// On exFAT, which has no unnamed files and folds names together, two files
// of a case-sensitive source restored into a folder the restore has just
// made land on one name: the second never takes the place of the first.
TEST(RestoreChain, NewFileOnExfatNeverReplacesOneThatTurnedUp)
{
    for (int threads : kThreadCounts)
    {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        TempDir dir;
        Media stick(dir / "target", 1, 16 << 20, MediaKind::Exfat, 128 * 1024);
        QS_SKIP_UNLESS_MEDIA(stick);
        stick.Insert(1);
        const wxString folder = dir / "backup/" + kFolder;
        Store(folder + "/new/A.txt", "upper case");
        Store(folder + "/new/a.txt", "lower case");

        auto job = MakeRestore(stick.Path(), dir / "backup", 1, nullptr, {"/new/A.txt", "/new/a.txt"},
                               OVERWRITE_NEWER, threads);
        RunJob(*job);

        const std::vector<std::string> report = Report(*job);
        const std::string upper = StatusOf(report, folder + "/new/A.txt");
        const std::string lower = StatusOf(report, folder + "/new/a.txt");
        std::vector<std::string> statuses = {upper, lower};
        std::sort(statuses.begin(), statuses.end());
        EXPECT_EQ((std::vector<std::string>{"Could not copy file !", "Restored"}), statuses);
        EXPECT_EQ(upper == "Restored" ? "upper case" : "lower case", ReadFile(stick / "new/a.txt"));
        EXPECT_EQ(1u, TextLines(ListDir(stick / "new") + "\n").size());
        EXPECT_EQ(std::string::npos, ListDir(stick / "new").find(' ')) << "a temporary file was left";
    }
}

// Where unnamed files can be made but not named (the system refuses every
// link), each new file is written under a temporary name instead and
// restored all the same; nothing is left beside it.
TEST(RestoreChain, NewFilesFallBackWhenUnnamedFilesCannotBeNamed)
{
    for (int threads : kThreadCounts)
    {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        TempDir dir;
        const wxString folder = dir / "backup/" + kFolder;
        const wxString target = dir / "target";
        const char* const files[] = {"/a.txt", "/sub/b.txt", "/sub/c.txt"};
        const std::vector<wxString> listed = StoreEach(folder, files);
        ASSERT_TRUE(wxMkdir(target, 0755));
        // Every link fails as on a file system without links.
        const auto refuseLinks = [] {
            static struct sock_filter filter[] = {
                BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_linkat, 0, 1),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            };
            struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
            return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                   prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
        };
        bool finished = false;
        const std::vector<std::string> report =
            RestoreInChild(refuseLinks, target, dir / "backup", listed, threads, dir.Path(), finished);
        ASSERT_TRUE(finished);
        EXPECT_EQ(3u, report.size());
        for (const char* file : files)
        {
            SCOPED_TRACE(file);
            EXPECT_EQ("Restored", StatusOf(report, folder + file));
            EXPECT_EQ(std::string("content of ") + file, ReadFile(target + file));
        }
        EXPECT_EQ("a.txt sub", ListDir(target));
        EXPECT_EQ("b.txt c.txt", ListDir(target + "/sub"));
    }
}
