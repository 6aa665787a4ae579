// Descriptors that a job holds open while it copies must not pass into a
// program started meanwhile (the mail link, the eject): every one of them is
// close-on-exec. A job's copies ask its cancel test every few MiB; the job
// here looks at every open descriptor of the process each time it is asked,
// so it sees the ones each copy holds at that moment.
#include <gtest/gtest.h>

#include <wx/filefn.h>

#include "BackupCopy.h"
#include "FileServices.h"
#include "JobFixtures.h"
#include "TestSupport.h"
#include "Volume.h"

#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
constexpr long long kTime = 1065960309;
// Large enough that every copy of it asks the cancel test at least once.
constexpr size_t kLargeFile = 9u << 20;

// The descriptors the process has open, each with what it names.
std::vector<std::pair<int, std::string>> OpenDescriptors()
{
    std::vector<std::pair<int, std::string>> open;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return open;
    for (dirent* entry = readdir(dir); entry != nullptr; entry = readdir(dir))
    {
        if (entry->d_name[0] == '.')
            continue;
        const int fd = std::stoi(entry->d_name);
        if (fd == dirfd(dir))
            continue;
        char target[4096];
        const ssize_t length = readlink(("/proc/self/fd/" + std::string(entry->d_name)).c_str(), target,
                                        sizeof target - 1);
        open.emplace_back(fd, std::string(target, length > 0 ? static_cast<size_t>(length) : 0));
    }
    closedir(dir);
    return open;
}

// A job that looks at the process's descriptors at every cancel test of its
// own thread. Descriptors that were open before it was made are not its own.
class ProbedJob : public BackupCopy
{
public:
    ProbedJob(int job, bool zlib, const wxString& sourceDir, const wxString& backupDir,
              const BackupStatistics* stats = nullptr, const FileInfoManager* previousList = nullptr)
        : BackupCopy(OVERWRITE_ALL, zlib)
    {
        for (const auto& entry : OpenDescriptors())
            m_before.insert(entry.first);
        Setup(sourceDir, backupDir, BackupCopy::ExcludeData(), job, stats, previousList);
        // Every copy on the job's own thread, where its cancel test is asked.
        m_copyThreads = 1;
    }

    bool TestDestroy() override
    {
        for (const auto& entry : OpenDescriptors())
        {
            if (m_before.count(entry.first) != 0)
                continue;
            m_seen.insert(entry.second);
            const int flags = fcntl(entry.first, F_GETFD);
            if (flags >= 0 && (flags & FD_CLOEXEC) == 0)
                m_inheritable.insert(entry.second);
        }
        return BackupCopy::TestDestroy();
    }

    // What the job's descriptors named, and those of them a started
    // program would inherit.
    std::set<std::string> m_seen;
    std::set<std::string> m_inheritable;

private:
    std::set<int> m_before;
};

bool SawOneHolding(const std::set<std::string>& seen, const std::string& part)
{
    for (const auto& name : seen)
        if (name.find(part) != std::string::npos)
            return true;
    return false;
}

std::string Joined(const std::set<std::string>& names)
{
    std::string text;
    for (const auto& name : names)
        text += "\n  " + name;
    return text;
}

// Runs the job and checks that it held a descriptor on a file whose path
// holds `held` while it asked its cancel test, and that none it held was
// inheritable.
void ExpectCloseOnExec(ProbedJob& job, const std::string& held)
{
    RunJob(job);
    EXPECT_TRUE(SawOneHolding(job.m_seen, held))
        << "no cancel test came while " << held << " was open; seen:" << Joined(job.m_seen);
    EXPECT_TRUE(job.m_inheritable.empty()) << "inheritable:" << Joined(job.m_inheritable);
}

void PrepareBackup(BackupCopy& job)
{
    ASSERT_TRUE(job.PrepareJob(true, true, false)) << Utf8(job.m_message);
}

// A restore's preparation may ask whether to go on (a medium without a log,
// for instance); the answer is yes. A continuation loads no list: it carries
// the one of the job before it.
void PrepareRestore(BackupCopy& job, bool loadLastList = true)
{
    if (!job.PrepareJob(loadLastList, false, true))
    {
        ASSERT_TRUE(job.m_message.EndsWith("?")) << Utf8(job.m_message);
    }
}

// A source tree of one file that every copy of it asks the cancel test for.
wxString MakeSource(const TempDir& dir, unsigned seed)
{
    const wxString source = dir / "source";
    // Random bytes do not compress: a gzip stream of them is split too.
    WriteFile(source + "/big.bin", RandomBytes(kLargeFile, seed));
    SetMTime(source + "/big.bin", kTime);
    return source;
}

// Two media too small for the file, so a backup splits it.
constexpr int64_t kMediumSize = 6 << 20;

// Backs the source up onto medium 1, which the file fills, and goes on onto
// medium 2. The first job is looked at when `held` is given: what it must
// hold open while it splits.
void BackUpOntoTwoMedia(Media& media, const wxString& source, bool zlib, const std::string& held = std::string())
{
    const wxString backupDir = media / "backup";
    media.Insert(1);
    ProbedJob first(JOB_BACKUP, zlib, source, backupDir);
    PrepareBackup(first);
    if (held.empty())
        RunJob(first);
    else
        ExpectCloseOnExec(first, held);
    ASSERT_FALSE(first.m_success) << "the file did not fill medium 1";

    media.Insert(2);
    BackupStatistics stats = first.m_stats;
    stats.m_mediaNumber = 2;
    ProbedJob second(JOB_BACKUP, zlib, source, backupDir, &stats, &first.m_fileList);
    ASSERT_TRUE(second.PrepareJob(false, true, true)) << Utf8(second.m_message);
    RunJob(second);
    ASSERT_TRUE(second.m_success) << Utf8(second.m_message);
}
}

TEST(CloseOnExec, BackupCopiesAndSplits)
{
    for (const bool zlib : {false, true})
    {
        SCOPED_TRACE(zlib ? "compressed" : "plain");
        TempDir dir;
        const wxString source = MakeSource(dir, 3);
        {
            SCOPED_TRACE("backup");
            ProbedJob backup(JOB_BACKUP, zlib, source, dir / "backup");
            PrepareBackup(backup);
            ExpectCloseOnExec(backup, "/source/big.bin");
            EXPECT_TRUE(backup.m_success) << Utf8(backup.m_message);
        }
        {
            SCOPED_TRACE("split");
            Media media(dir / "drive", 2, kMediumSize);
            QS_SKIP_UNLESS_MEDIA(media);
            ASSERT_TRUE(wxMkdir(dir / "tmp"));
            const ScopedTempDirEnv temp(dir / "tmp");
            // A compressed split cuts its parts from a gzip stream made in a
            // temporary file.
            BackUpOntoTwoMedia(media, source, zlib, zlib ? Utf8(dir / "tmp/qs") : "/source/big.bin");
        }
    }
}

// The restore's copies, plain and decompressed, and the join of a split
// file on the medium of its first part. Disabled until the restore opens its
// decompressed targets and the joined file beside the target close-on-exec.
TEST(CloseOnExec, RestoreCopiesAndJoins)
{
    for (const bool zlib : {false, true})
    {
        SCOPED_TRACE(zlib ? "compressed" : "plain");
        TempDir dir;
        const wxString source = MakeSource(dir, 5);
        {
            SCOPED_TRACE("restore");
            ProbedJob backup(JOB_BACKUP, zlib, source, dir / "backup");
            PrepareBackup(backup);
            RunJob(backup);
            ASSERT_TRUE(backup.m_success) << Utf8(backup.m_message);
            ProbedJob restore(JOB_RESTORE, false, dir / "restored", dir / "backup");
            PrepareRestore(restore);
            ExpectCloseOnExec(restore, zlib ? "/big.bin.GZIP" : "/big.bin");
            EXPECT_TRUE(ReadFile(dir / "restored/big.bin") == ReadFile(source + "/big.bin"));
        }
        {
            SCOPED_TRACE("join");
            Media media(dir / "drive", 2, kMediumSize);
            QS_SKIP_UNLESS_MEDIA(media);
            BackUpOntoTwoMedia(media, source, zlib);
            const wxString target = dir / "joined";
            ProbedJob last(JOB_RESTORE, false, target, media / "backup");
            PrepareRestore(last);
            RunJob(last);
            media.Insert(1);
            BackupStatistics stats = last.m_stats;
            stats.m_mediaNumber = 1;
            ProbedJob join(JOB_RESTORE, false, target, media / "backup", &stats, &last.m_fileList);
            PrepareRestore(join, false);
            ExpectCloseOnExec(join, ".RA_VOVIDU");
            EXPECT_TRUE(ReadFile(target + "/big.bin") == ReadFile(source + "/big.bin"));
        }
    }
}

// The engine's temporary files are made as the toolkit's
// wxFileName::CreateTempFileName makes them, only with their descriptor
// close-on-exec from the start.
TEST(CloseOnExec, TemporaryFilesAreMadeLikeTheToolkits)
{
    TempDir dir;
    ASSERT_TRUE(wxMkdir(dir / "tmp"));
    ASSERT_TRUE(wxMkdir(dir / "beside"));
    const ScopedTempDirEnv temp(dir / "tmp");
    struct Row
    {
        const char* name;
        wxString prefix;
        wxString made; // the path up to the six characters that make it unique; empty: none made
    };
    const Row rows[] = {
        {"a bare prefix goes to the temporary directory", "qs", dir / "tmp/qs"},
        {"a prefix with a directory stays there", dir / "beside/.qs-", dir / "beside/.qs-"},
        {"a missing directory gives no file", dir / "missing/.qs-", ""},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        const wxString first = FileServices::CreateTempFile(row.prefix);
        const wxString second = FileServices::CreateTempFile(row.prefix);
        if (row.made.empty())
        {
            EXPECT_TRUE(first.empty()) << Utf8(first);
            continue;
        }
        for (const wxString& path : {first, second})
        {
            EXPECT_TRUE(path.StartsWith(row.made)) << Utf8(path);
            EXPECT_EQ(row.made.length() + 6, path.length()) << Utf8(path);
            struct stat st;
            ASSERT_EQ(0, lstat(path.fn_str(), &st)) << Utf8(path);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(0600u, st.st_mode & 07777);
            EXPECT_EQ(0, st.st_size);
        }
        EXPECT_NE(first, second);
    }
    // No descriptor of theirs stays open.
    for (const auto& entry : OpenDescriptors())
        EXPECT_EQ(std::string::npos, entry.second.find(Utf8(dir.Path()))) << entry.second;
}
