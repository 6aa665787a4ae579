/*
 * Exercises BackupCopy's file helpers: GetFileLength, ZlibCopy in both directions, CreateDirTree
 * with its directory count and error message, and CopyFileTimes. Each test works in its own
 * TempDir. SampleBytes builds reproducible half-random, half-repeating data, MakeSparse makes
 * files of any length without writing data, and MTimeNs reads modification times to the
 * nanosecond. Compressed output is checked against fixed gzip header bytes and by decompressing it
 * again with the same job.
 */
#include <gtest/gtest.h>

#include <wx/filefn.h>

#include "BackupCopy.h"
#include "TestSupport.h"

#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Half random, half repetitive bytes, so compression has work of both kinds.
std::string SampleBytes(size_t size, unsigned seed = 7)
{
    // A fixed seed gives the same bytes on every run, so two compressions of them can be compared
    // byte for byte.
    std::mt19937 rng(seed);
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = i < size / 2 ? static_cast<char>(rng()) : static_cast<char>("quillstead "[i % 11]);
    return bytes;
}

void MakeSparse(const wxString& path, off_t size)
{
    // O_TRUNC drops any earlier contents, and ftruncate then extends the file with a hole, so even
    // 5 GiB needs no data blocks.
    const int fd = open(path.utf8_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, ftruncate(fd, size));
    close(fd);
}

struct timespec MTimeNs(const wxString& path)
{
    struct stat st;
    stat(path.utf8_str(), &st);
    return st.st_mtim;
}
}

TEST(FileLength, SizesAndFailures)
{
    TempDir dir;
    WriteFile(dir / "empty", "");
    WriteFile(dir / "five", "12345");
    wxMkdir(dir / "sub");
    EXPECT_EQ(0, BackupCopy::GetFileLength(dir / "empty"));
    EXPECT_EQ(5, BackupCopy::GetFileLength(dir / "five"));
    EXPECT_EQ(-1, BackupCopy::GetFileLength(dir / "missing"));
    // A directory gives -1, the same as a missing file.
    EXPECT_EQ(-1, BackupCopy::GetFileLength(dir / "sub"));
}

TEST(FileLength, LargeSparseFilesHaveTheirTrueSize)
{
    TempDir dir;
    // Low 32-bit word all ones, and a size beyond 4 GiB.
    MakeSparse(dir / "low-ones", 0xffffffffLL);
    MakeSparse(dir / "big", 5LL * 1024 * 1024 * 1024 + 3);
    EXPECT_EQ(0xffffffffLL, BackupCopy::GetFileLength(dir / "low-ones"));
    EXPECT_EQ(5LL * 1024 * 1024 * 1024 + 3, BackupCopy::GetFileLength(dir / "big"));
}

TEST(ZlibCopy, EmptyFileGivesTheTwentyByteEmptyStream)
{
    TempDir dir;
    BackupCopy job(OVERWRITE_NEWER, true);
    WriteFile(dir / "empty", "");
    // The third argument true compresses and false decompresses, as the .GZIP targets and the
    // round trips show.
    ASSERT_TRUE(job.ZlibCopy(dir / "empty", dir / "empty.GZIP", true));
    // Header without time stamp or name (OS code of this platform), an empty
    // final block, CRC 0 and length 0.
    const unsigned char expected[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03,
                                      0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(expected), sizeof expected), ReadFile(dir / "empty.GZIP"));

    // Decompressing the empty stream must still create the target, with no contents.
    ASSERT_TRUE(job.ZlibCopy(dir / "empty.GZIP", dir / "back", false));
    EXPECT_TRUE(FileExistsAt(dir / "back"));
    EXPECT_EQ("", ReadFile(dir / "back"));
}

TEST(ZlibCopy, CompressionIsDeterministicAndRoundTrips)
{
    TempDir dir;
    BackupCopy job(OVERWRITE_NEWER, true);
    // Larger than the copy buffer, and not a multiple of it.
    const std::string data = SampleBytes(3 * 65535 + 17);
    WriteFile(dir / "src", data);
    ASSERT_TRUE(job.ZlibCopy(dir / "src", dir / "one.GZIP", true));
    ASSERT_TRUE(job.ZlibCopy(dir / "src", dir / "two.GZIP", true));
    const std::string one = ReadFile(dir / "one.GZIP");
    // Identical output from two runs shows no run-dependent field, such as a time stamp, enters
    // the stream.
    EXPECT_EQ(one, ReadFile(dir / "two.GZIP"));
    ASSERT_GE(one.size(), 10u);
    // The same ten header bytes as the empty-file stream, now checked on a stream with data.
    EXPECT_EQ(std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10), one.substr(0, 10));
    // The repeating second half lets the output come out smaller than the input.
    EXPECT_LT(one.size(), data.size());

    ASSERT_TRUE(job.ZlibCopy(dir / "one.GZIP", dir / "back", false));
    EXPECT_EQ(data, ReadFile(dir / "back"));
}

TEST(ZlibCopy, DecompressingPlainInputCopiesItUnchanged)
{
    TempDir dir;
    BackupCopy job(OVERWRITE_NEWER, false);
    const std::string data = SampleBytes(70000, 3);
    WriteFile(dir / "plain", data);
    // The longer old contents must be gone afterwards, so the destination is truncated, not merely
    // overwritten from the start.
    WriteFile(dir / "dest", "old content that is longer than nothing");
    ASSERT_TRUE(job.ZlibCopy(dir / "plain", dir / "dest", false));
    EXPECT_EQ(data, ReadFile(dir / "dest"));
}

TEST(ZlibCopy, CutShortGzipFailsAndKeepsTheDecompressedBeginning)
{
    TempDir dir;
    BackupCopy job(OVERWRITE_NEWER, true);
    // Repetitive data, so the first half of the stream holds a long start.
    std::string data;
    for (int i = 0; i < 20000; ++i)
        data += "line " + std::to_string(i) + "\n";
    WriteFile(dir / "src", data);
    ASSERT_TRUE(job.ZlibCopy(dir / "src", dir / "full.GZIP", true));
    const std::string gz = ReadFile(dir / "full.GZIP");
    // Only the first half of the compressed bytes is kept.
    WriteFile(dir / "cut.GZIP", gz.substr(0, gz.size() / 2));

    EXPECT_FALSE(job.ZlibCopy(dir / "cut.GZIP", dir / "back", false));
    const std::string back = ReadFile(dir / "back");
    EXPECT_GT(back.size(), 0u);
    EXPECT_LT(back.size(), data.size());
    // The failed run still leaves a nonempty prefix of the original, no longer than the original.
    EXPECT_EQ(data.substr(0, back.size()), back);
}

TEST(ZlibCopy, MissingInputCreatesNoDestination)
{
    TempDir dir;
    BackupCopy job(OVERWRITE_NEWER, true);
    for (bool compress : {true, false})
    {
        SCOPED_TRACE(compress ? "compress" : "decompress");
        EXPECT_FALSE(job.ZlibCopy(dir / "missing", dir / "out", compress));
        EXPECT_FALSE(FileExistsAt(dir / "out"));
    }
}

TEST(ZlibCopy, OutputThatCannotBeOpenedFails)
{
    TempDir dir;
    BackupCopy job(OVERWRITE_NEWER, true);
    WriteFile(dir / "src", "data");
    // The output's parent directory is missing; the decompressing call below fails the same way.
    EXPECT_FALSE(job.ZlibCopy(dir / "src", dir / "no-such-dir/out.GZIP", true));
    ASSERT_TRUE(job.ZlibCopy(dir / "src", dir / "ok.GZIP", true));
    EXPECT_FALSE(job.ZlibCopy(dir / "ok.GZIP", dir / "no-such-dir/out", false));
}

TEST(CreateDirTree, ExistingDirectoryCountsNothing)
{
    TempDir dir;
    BackupCopy job(OVERWRITE_NEWER, false);
    EXPECT_TRUE(job.CreateDirTree(dir.Path()));
    EXPECT_EQ(0, job.m_stats.m_dirCount);
    EXPECT_TRUE(job.m_message.empty());
}

TEST(CreateDirTree, CreatesMissingParentsAndCountsEach)
{
    TempDir dir;
    BackupCopy job(OVERWRITE_NEWER, false);
    // Three levels are missing (bk, a, b); copy is kept to show the path passed in is not changed.
    const wxString path = dir / "bk/a/b";
    const wxString copy = path;
    EXPECT_TRUE(job.CreateDirTree(path));
    EXPECT_EQ(copy, path);
    EXPECT_TRUE(wxDirExists(path));
    EXPECT_EQ(3, job.m_stats.m_dirCount);

    EXPECT_TRUE(job.CreateDirTree(dir / "bk/a/c"));
    // Only c is new, so the count goes from 3 to 4.
    EXPECT_EQ(4, job.m_stats.m_dirCount);
}

TEST(CreateDirTree, FailingLevelIsNamedAndEarlierLevelsStay)
{
    TempDir dir;
    BackupCopy job(OVERWRITE_NEWER, false);
    // A file stands where the second level should be.
    wxMkdir(dir / "a");
    // The message names a/b, the first level that could not be made, and the count stays 0 because
    // a already existed.
    WriteFile(dir / "a/b", "not a directory");
    const wxString path = dir / "a/b/c/d";
    EXPECT_FALSE(job.CreateDirTree(path));
    EXPECT_EQ("Could not create dir '" + dir / "a/b" + "' !", job.m_message);
    EXPECT_EQ(0, job.m_stats.m_dirCount);


    // A level that cannot be made after one that was: the name is too long.
    BackupCopy second(OVERWRITE_NEWER, false);
    // 300 characters exceed the 255-byte name limit of common Linux file systems; p and q are made
    // first, are counted, and remain.
    const wxString tooLong(wxUniChar('n'), 300);
    EXPECT_FALSE(second.CreateDirTree(dir / "p/q/" + tooLong + "/r"));
    EXPECT_EQ("Could not create dir '" + dir / "p/q/" + tooLong + "' !", second.m_message);
    EXPECT_EQ(2, second.m_stats.m_dirCount);
    EXPECT_TRUE(wxDirExists(dir / "p/q"));
}

TEST(CreateDirTree, BackslashIsAnOrdinaryCharacter)
{
    TempDir dir;
    BackupCopy job(OVERWRITE_NEWER, false);
    // The backslash stays in a single directory name and splits nothing.
    EXPECT_TRUE(job.CreateDirTree(dir / "x\\y"));
    EXPECT_TRUE(wxDirExists(dir / "x\\y"));
    EXPECT_FALSE(wxDirExists(dir / "x"));
    EXPECT_EQ(1, job.m_stats.m_dirCount);
}

TEST(CopyFileTimes, CarriesAccessAndModificationTimesToTheNanosecond)
{
    TempDir dir;
    WriteFile(dir / "from", "a");
    WriteFile(dir / "to", "b");
    // Access and modification times differ in both seconds and nanoseconds.
    struct timespec times[2] = {{1000000000, 123456789}, {1065953472, 987654321}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, (dir / "from").utf8_str(), times, 0));

    BackupCopy::CopyFileTimes(dir / "from", dir / "to");
    struct stat st;
    ASSERT_EQ(0, stat((dir / "to").utf8_str(), &st));
    EXPECT_EQ(1065953472, st.st_mtim.tv_sec);
    EXPECT_EQ(987654321, st.st_mtim.tv_nsec);
    EXPECT_EQ(1000000000, st.st_atim.tv_sec);
    EXPECT_EQ(123456789, st.st_atim.tv_nsec);
    // Only the times change; the contents stay "b".
    EXPECT_EQ("b", ReadFile(dir / "to"));
}

TEST(CopyFileTimes, MissingSourceChangesNothing)
{
    TempDir dir;
    WriteFile(dir / "to", "b");
    SetMTime(dir / "to", 1234567890);
    // Nanoseconds are compared too, so any touch of the target would show.
    const struct timespec before = MTimeNs(dir / "to");
    BackupCopy::CopyFileTimes(dir / "missing", dir / "to");
    const struct timespec after = MTimeNs(dir / "to");
    EXPECT_EQ(before.tv_sec, after.tv_sec);
    EXPECT_EQ(before.tv_nsec, after.tv_nsec);
    // And a missing target is simply left missing.
    BackupCopy::CopyFileTimes(dir / "to", dir / "missing");
    EXPECT_FALSE(FileExistsAt(dir / "missing"));
}
