/*
 * Exercises FileServices::CopyData and FileServices::MoveFile on real files in temporary
 * directories. The local Copy wrapper hands CopyData a 65535-byte buffer and passes back the byte
 * count and modification time it reports. Stat-based helpers read back permission bits and
 * nanosecond times, and ScopedUmask changes the process creation mask only around the copy call.
 * Table rows vary the source mode, the umask, whether a target already exists and whether the
 * target lies on a separate small volume. Each row then checks the contents, the metadata, and
 * what a failure leaves behind.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include <wx/filefn.h>

#include "FileServices.h"
#include "TestSupport.h"
#include "Volume.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace
{
// Keeps only the permission, setuid, setgid and sticky bits (mask 07777) and drops the file-type
// bits, so a regular file at 0640 compares equal to the integer 0640; -1 means stat failed.
int Mode(const wxString& path)
{
    struct stat st;
    return stat(path.fn_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Returns the whole timespec so tests can check nanoseconds; st is value-initialized, so a failed
// stat gives zero seconds and zero nanoseconds.
struct timespec Time(const wxString& path, bool access)
{
    struct stat st{};
    stat(path.fn_str(), &st);
    return access ? st.st_atim : st.st_mtim;
}

void SetTimesNs(const wxString& path, long long atime, long atimeNs, long long mtime, long mtimeNs)
{
    // utimensat takes the access time first and the modification time second; flags 0 follows a
    // symbolic link at the path.
    const struct timespec times[2] = {{static_cast<time_t>(atime), atimeNs}, {static_cast<time_t>(mtime), mtimeNs}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.fn_str(), times, 0));
}

// Sets the creation mask while it lives.
class ScopedUmask
{
public:
    // umask returns the previous mask, which is kept so the destructor can put it back when the
    // object leaves scope.
    explicit ScopedUmask(mode_t mask) : m_old(umask(mask)) {}
    ~ScopedUmask() { umask(m_old); }

private:
    mode_t m_old;
};

bool Copy(const wxString& from, const wxString& to, bool targetIsNew, int64_t& copied, int64_t* mtime = nullptr)
{
    // 0xffff is 65535 bytes, so the sizes 65535, 65536 and 65537 in the first test land exactly on
    // the buffer size, one past it and two past it.
    std::vector<unsigned char> buffer(0xffff);
    FileServices::CopyResult result;
    const bool ok = FileServices::CopyData(from, to, targetIsNew, buffer.data(), buffer.size(), result);
    // copied and mtime are filled from result whether or not CopyData succeeded.
    copied = result.m_bytes;
    if (mtime != nullptr)
        *mtime = result.m_mtime;
    return ok;
}
}

TEST(CopyData, ContentsOfEverySizeArriveWhole)
{
    // Around the buffer's size, and large enough for several kernel copies
    // of a page cache's worth.
    const size_t sizes[] = {0, 1, 4095, 65535, 65536, 65537, 3 * 1024 * 1024 + 17};
    for (const size_t size : sizes)
    {
        SCOPED_TRACE(size);
        TempDir dir;
        // Seeding with the size gives each size its own reproducible contents.
        const std::string bytes = RandomBytes(size, static_cast<unsigned>(size));
        WriteFile(dir / "from", bytes);
        int64_t copied = -1;
        EXPECT_TRUE(Copy(dir / "from", dir / "to", true, copied));
        EXPECT_EQ(static_cast<int64_t>(size), copied);
        EXPECT_TRUE(ReadFile(dir / "to") == bytes);
    }
}

TEST(CopyData, PermissionBitsAndTimesOfTheSource)
{
    struct Row
    {
        const char* name;
        int sourceMode;
        mode_t mask;
        bool existing;   // a file stands at the target (a temporary file)
        bool targetIsNew; // what the caller believes
    };
    // Mask 022 on a 0777 source would leave 0755, and mask 0777 would leave 0000, so expecting the
    // source mode shows the bits are set from the source and not left to the mask. In the last row
    // the target starts at 0600 with longer contents, so the 16-byte result also shows it was
    // truncated.
    const Row rows[] = {
        {"new file, mask takes nothing", 0640, 022, false, true},
        {"new file, mask would take bits", 0777, 022, false, true},
        {"new file, mask takes all", 0604, 0777, false, true},
        {"read-only source", 0444, 022, false, true},
        {"existing file cut and given the bits", 0644, 022, true, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        TempDir dir;
        WriteFile(dir / "from", "the new contents");
        ASSERT_EQ(0, chmod((dir / "from").fn_str(), static_cast<mode_t>(row.sourceMode)));
        // Access 1065960000.123456789 and modification 1065963909.987654321 differ in both fields,
        // so swapped or rounded times would show up.
        SetTimesNs(dir / "from", 1065960000, 123456789, 1065963909, 987654321);
        if (row.existing)
        {
            WriteFile(dir / "to", "older and longer contents than the new ones");
            ASSERT_EQ(0, chmod((dir / "to").fn_str(), 0600));
        }
        int64_t copied = -1;
        int64_t mtime = -1;
        {
            // The inner block ends the mask before any checks read the target.
            ScopedUmask mask(row.mask);
            EXPECT_TRUE(Copy(dir / "from", dir / "to", row.targetIsNew, copied, &mtime));
        }
        // The reported time is the source's modification time in whole seconds.
        EXPECT_EQ(1065963909, mtime);
        // The times before the contents: reading changes the access time.
        EXPECT_EQ(1065963909, Time(dir / "to", false).tv_sec);
        EXPECT_EQ(987654321, Time(dir / "to", false).tv_nsec);
        EXPECT_EQ(1065960000, Time(dir / "to", true).tv_sec);
        EXPECT_EQ(123456789, Time(dir / "to", true).tv_nsec);
        EXPECT_EQ(row.sourceMode, Mode(dir / "to"));
        // "the new contents" is 16 bytes.
        EXPECT_EQ(16, copied);
        EXPECT_EQ("the new contents", ReadFile(dir / "to"));
    }
}

TEST(CopyData, FileThatClaimsNoSizeIsStillRead)
{
    // The kernel's files report a size of 0 and have contents all the same.
    TempDir dir;
    int64_t copied = -1;
    EXPECT_TRUE(Copy("/proc/self/status", dir / "to", true, copied));
    EXPECT_GT(copied, 0);
    // A positive count alone could be any bytes; finding the "Umask:" line shows real status text
    // arrived.
    EXPECT_NE(std::string::npos, ReadFile(dir / "to").find("Umask:"));
}

// A file found where the caller believed nothing was is not its own (on a
// medium that folds case, another name of the same backup): the copy fails
// and leaves it as it was. It used to be cut and written over.
TEST(CopyData, NewTargetNeverCutsAFileThatTurnedUp)
{
    TempDir dir;
    WriteFile(dir / "from", "the new contents");
    WriteFile(dir / "to", "a file stored before");
    int64_t copied = 0;
    // errno is cleared first, so EEXIST can only come from this copy.
    errno = 0;
    EXPECT_FALSE(Copy(dir / "from", dir / "to", true, copied));
    EXPECT_EQ(EEXIST, errno);
    EXPECT_EQ("a file stored before", ReadFile(dir / "to"));
}

TEST(CopyData, FailuresReportFalse)
{
    TempDir dir;
    WriteFile(dir / "from", "data");
    ASSERT_TRUE(wxMkdir(dir / "sub"));
    int64_t copied = 0;
    // A missing source and then a directory as source; neither may leave a target behind.
    EXPECT_FALSE(Copy(dir / "missing", dir / "to", true, copied));
    EXPECT_FALSE(FileExistsAt(dir / "to"));
    EXPECT_FALSE(Copy(dir / "sub", dir / "to", true, copied));
    EXPECT_FALSE(FileExistsAt(dir / "to"));
    // The target's parent directory is missing, and next a directory stands at a target the caller
    // does not claim is new.
    EXPECT_FALSE(Copy(dir / "from", dir / "no-such-dir/to", true, copied));
    EXPECT_FALSE(Copy(dir / "from", dir / "sub", false, copied));
}

TEST(CopyDataOnVolume, CopiesBetweenFileSystemsAndFailsWhenTheVolumeIsFull)
{
    TempDir dir;
    Media media(dir / "drive", 1, 256 * 1024);
    QS_SKIP_UNLESS_MEDIA(media);
    media.Insert(1);
    const std::string bytes = RandomBytes(100 * 1024, 3);
    WriteFile(dir / "from", bytes);
    int64_t copied = -1;
    // Onto the volume and back again: each way crosses file systems.
    EXPECT_TRUE(Copy(dir / "from", media / "a", true, copied));
    EXPECT_TRUE(ReadFile(media / "a") == bytes);
    EXPECT_TRUE(Copy(media / "a", dir / "back", true, copied));
    EXPECT_TRUE(ReadFile(dir / "back") == bytes);
    // copied is checked only after the return trip, so it holds the count from the second copy.
    EXPECT_EQ(static_cast<int64_t>(bytes.size()), copied);

    // At 300 KiB this file is three times the 100 KiB one that went through, and the copy onto the
    // volume is expected to fail for lack of room.
    const std::string big = RandomBytes(300 * 1024, 4);
    WriteFile(dir / "big", big);
    EXPECT_FALSE(Copy(dir / "big", media / "b", true, copied));
}

// A move renames within one file system and copies onto another; every
// failure leaves the target as it was, nothing beside it, and the source.
TEST(MoveFile, RenamesOrCopiesAndAFailureKeepsTheTarget)
{
    TempDir dir;
    Media media(dir / "drive", 1, 1 << 20);
    QS_SKIP_UNLESS_MEDIA(media);
    media.Insert(1);
    using Result = FileServices::MoveResult;
    struct Row
    {
        const char* name;
        bool otherVolume;
        size_t size;          // of the source file; 0: the source is a directory
        bool targetDirectory; // a directory stands at the target's name
        Result result;
    };
    const Row rows[] = {
        {"renamed on the same volume", false, 1000, false, Result::MOVED},
        {"copied onto another volume", true, 200 * 1024, false, Result::MOVED},
        {"another volume without room", true, 3 << 20, false, Result::NOT_MOVED},
        {"a source that is a directory", false, 0, false, Result::NOT_MOVED},
        {"a source that is a directory, another volume", true, 0, false, Result::NOT_MOVED},
        {"a directory at the target", true, 1000, true, Result::NOT_MOVED},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Each row targets either the mounted volume or dir/"here"; wxMkdir on a directory that
        // already exists only fails, so repeating it each pass is harmless.
        const wxString targetDir = row.otherVolume ? media.Path() : dir / "here";
        wxMkdir(dir / "here");
        const wxString source = dir / "source.bin";
        const wxString target = targetDir + "/target.bin";
        const std::string bytes = RandomBytes(row.size, 3);
        // A size of 0 stands for a source that is a directory, as the row comment says.
        if (row.size == 0)
        {
            ASSERT_TRUE(wxMkdir(source));
        }
        else
        {
            WriteFile(source, bytes);
            chmod(source.fn_str(), 0640);
            // A fixed modification time is later checked on the target to show it travels with a
            // move, whether by rename or by copy.
            SetMTime(source, 1065960309);
        }
        if (row.targetDirectory)
        {
            ASSERT_TRUE(wxMkdir(target));
        }
        else
            WriteFile(target, "old content");

        // Both enums are compared as ints so gtest can print them.
        EXPECT_EQ(static_cast<int>(row.result), static_cast<int>(FileServices::MoveFile(source, target)));
        if (row.result == Result::MOVED)
        {
            EXPECT_EQ(bytes, ReadFile(target));
            EXPECT_EQ(1065960309, GetMTime(target));
            struct stat st;
            ASSERT_EQ(0, stat(target.fn_str(), &st));
            EXPECT_EQ(0640u, st.st_mode & 07777);
            EXPECT_FALSE(FileExistsAt(source));
        }
        else
        {
            // With a directory at the target the read is expected to be empty; otherwise the old
            // contents must be intact.
            EXPECT_EQ(row.targetDirectory ? "" : "old content", ReadFile(target));
            EXPECT_EQ(row.size == 0, wxDirExists(source));
            EXPECT_EQ(row.size == 0 ? "" : bytes, ReadFile(source));
        }
        // Only target.bin may remain, so no temporary or partial file is left beside it.
        EXPECT_EQ("target.bin", ListDir(targetDir));
        // Both the directory and the file removals are tried, because source and target may be
        // either kind; each row then starts with free names.
        wxRmdir(source);
        wxRemoveFile(source);
        wxRmdir(target);
        wxRemoveFile(target);
    }
}
