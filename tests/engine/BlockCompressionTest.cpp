// Large files compressed in blocks on the copy threads: one gzip stream that
// gzip and zlib read, the same bytes whatever the number of threads, files of
// at most one block as zlib's own writer makes them, and compressed backups
// onto media with less room than the plain tree.
#include <gtest/gtest.h>

#include "BackupCopy.h"
#include "BlockQueue.h"
#include "FileCopier.h"
#include "JobFixtures.h"
#include "TestSupport.h"
#include "Volume.h"

#include <cstdio>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

namespace
{
constexpr size_t kBlock = PackBlock::kSize;

// Bytes that compress about as ordinary files do: numbered text lines with
// runs of random bytes among them, different for every seed. Matches reach
// back across block boundaries, so a block compressed without the bytes
// before it gives another stream.
std::string Mixed(size_t size, unsigned seed)
{
    const std::string noise = RandomBytes(4096, seed);
    std::string bytes;
    for (unsigned line = 0; bytes.size() < size; ++line)
    {
        bytes += "entry " + std::to_string(line % 977) + " of record " + std::to_string(seed) + "\n";
        if (line % 50 == 0)
            bytes.append(noise, (line * 131u) % 3000u, 200);
    }
    bytes.resize(size);
    return bytes;
}

// The data of a gzip file as zlib's gzread gives it; ok is false when gzread
// reports an error.
std::string GzRead(const wxString& path, bool& ok)
{
    ok = false;
    gzFile gz = gzopen(path.utf8_str(), "rb");
    if (gz == nullptr)
        return std::string();
    std::string data;
    char chunk[65536];
    int n;
    while ((n = gzread(gz, chunk, sizeof chunk)) > 0)
        data.append(chunk, static_cast<size_t>(n));
    int error = Z_OK;
    gzerror(gz, &error);
    ok = n == 0 && error == Z_OK;
    gzclose(gz);
    return data;
}

// Whether `gzip -t` finds the file a valid gzip file.
bool GzipTestPasses(const wxString& path)
{
    const std::string file = Utf8(path);
    const pid_t child = fork();
    if (child == 0)
    {
        execlp("gzip", "gzip", "-t", "-q", file.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The files stored in the backup folders below backupDir, by their path
// below their folder (the dated folder name left out).
std::map<std::string, std::string> StoredFiles(const wxString& backupDir)
{
    std::map<std::string, std::string> stored;
    for (const auto& [rel, bytes] : TreeFiles(backupDir))
    {
        const size_t slash = rel.find('/');
        if (rel.rfind("RA_VOVIDU_", 0) == 0 && slash != std::string::npos)
            stored[rel.substr(slash)] = bytes;
    }
    return stored;
}

// A compressed first backup of source into backupDir with the copies on the
// given number of threads; its backup folder.
wxString BackUpCompressed(const wxString& source, const wxString& backupDir, int threads)
{
    auto job = MakeJob(JOB_BACKUP, OVERWRITE_NEWER, true, source, backupDir);
    job->m_copyThreads = threads;
    EXPECT_TRUE(job->PrepareJob(true, true, true)) << Utf8(job->m_message);
    RunJob(*job);
    EXPECT_TRUE(job->m_success) << Utf8(job->m_message);
    return job->m_folder;
}
}

// Every size that decides how a file is compressed: nothing, one byte, a
// block and the bytes either side of it, several blocks. The stream of each
// is the same on one, two and eight threads, gzip and zlib read it, and one
// of at most a block is exactly what zlib's own writer makes.
TEST(BlockCompression, SameStreamOnOneTwoAndEightThreadsThatGzipAndGzreadRead)
{
    struct Row
    {
        const char* name;
        size_t size;
    };
    const Row rows[] = {
        {"empty", 0},
        {"one byte", 1},
        {"one block less a byte", kBlock - 1},
        {"one block", kBlock},
        {"one block and a byte", kBlock + 1},
        {"several blocks", 5 * kBlock + 4321},
    };
    TempDir dir;
    unsigned seed = 1;
    for (const Row& row : rows)
        WriteFile(dir / (wxString("src/") + row.name), Mixed(row.size, seed++));

    std::map<int, wxString> folders;
    for (int threads : {1, 2, 8})
        folders[threads] = BackUpCompressed(dir / "src", dir / wxString::Format("bk%d", threads), threads);

    seed = 1;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        const std::string data = Mixed(row.size, seed++);
        const wxString name = wxString("/") + row.name + ".GZIP";
        const std::string one = ReadFile(folders[1] + name);
        ASSERT_GE(one.size(), 20u);
        for (int threads : {2, 8})
        {
            SCOPED_TRACE(wxString::Format("%d threads", threads).ToStdString());
            EXPECT_TRUE(ReadFile(folders[threads] + name) == one);
            EXPECT_TRUE(GzipTestPasses(folders[threads] + name));
            bool ok = false;
            EXPECT_TRUE(GzRead(folders[threads] + name, ok) == data);
            EXPECT_TRUE(ok);
        }
        if (row.size <= kBlock)
        {
            EXPECT_TRUE(one == Gzip(data));
        }
        else
        {
            // Several blocks make one gzip member of their own, not the
            // stream of one piece.
            EXPECT_EQ(std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10), one.substr(0, 10));
            EXPECT_FALSE(one == Gzip(data));
        }
    }
}

// The gzip stream of a file split across media, unpacked from its two parts
// as they lie: whole at every cut, and refused when the stream is cut short,
// altered or followed by other data, so that nothing but the file's own data
// is ever placed.
TEST(BlockCompression, TwoPartsOfAStreamUnpackOnlyWhenTheyHoldItWhole)
{
    TempDir dir;
    const std::string data = Mixed(3 * kBlock + 777, 9);
    WriteFile(dir / "data", data);
    FileCopier copier;
    {
        const int in = open(Utf8(dir / "data").c_str(), O_RDONLY | O_CLOEXEC);
        FILE* out = fopen(Utf8(dir / "data.gz").c_str(), "wb");
        ASSERT_TRUE(in >= 0 && out != nullptr);
        FileCopier::Result packed;
        ASSERT_TRUE(copier.Compress(in, out, FileServices::StopTest(), packed));
        close(in);
        ASSERT_EQ(0, fclose(out));
    }
    const std::string stream = ReadFile(dir / "data.gz");
    ASSERT_GT(stream.size(), 100u);

    struct Row
    {
        const char* name;
        std::string first;
        std::string second;
        bool whole;
    };
    std::string altered = stream;
    altered[stream.size() / 2] ^= 0x40;
    const Row rows[] = {
        {"cut after the header", stream.substr(0, 10), stream.substr(10), true},
        {"cut in the middle", stream.substr(0, stream.size() / 2), stream.substr(stream.size() / 2), true},
        {"cut before the last byte", stream.substr(0, stream.size() - 1), stream.substr(stream.size() - 1), true},
        {"all in the first part", stream, "", true},
        {"the last byte missing", stream.substr(0, 40), stream.substr(40, stream.size() - 41), false},
        {"the trailer missing", stream.substr(0, 40), stream.substr(40, stream.size() - 48), false},
        {"a byte altered", altered.substr(0, 40), altered.substr(40), false},
        {"data after the stream", stream.substr(0, 40), stream.substr(40) + "x", false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        WriteFile(dir / "first", row.first);
        WriteFile(dir / "second", row.second);
        const int first = open(Utf8(dir / "first").c_str(), O_RDONLY | O_CLOEXEC);
        const int second = open(Utf8(dir / "second").c_str(), O_RDONLY | O_CLOEXEC);
        FILE* out = fopen(Utf8(dir / "unpacked").c_str(), "wb");
        ASSERT_TRUE(first >= 0 && second >= 0 && out != nullptr);
        EXPECT_TRUE(FileCopier::StartsWithOwnGzipHeader(first));
        FileCopier::Result result;
        const bool unpacked = copier.DecompressJoined(first, second, out, FileServices::StopTest(), result);
        close(first);
        close(second);
        ASSERT_EQ(0, fclose(out));
        EXPECT_EQ(row.whole, unpacked);
        if (row.whole)
        {
            EXPECT_TRUE(ReadFile(dir / "unpacked") == data);
        }
    }
    const int plain = open(Utf8(dir / "data").c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_FALSE(FileCopier::StartsWithOwnGzipHeader(plain));
    close(plain);
}

// A large compressed file split over two and over three media, its blocks
// compressed on the pool's threads on every medium: the restore gives back
// every file byte for byte.
TEST(BlockCompressionOnVolume, CompressedFileSplitOverTwoAndThreeMediaRestoresByteForByte)
{
    struct Row
    {
        int media;
        int64_t size; // of each medium
    };
    // The large file's stream takes a little more than its 3 MiB: it holds
    // random bytes, which do not compress.
    const Row rows[] = {{2, 2560 * 1024}, {3, 1280 * 1024}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(wxString::Format("%d media", row.media).ToStdString());
        TempDir dir;
        Media media(dir / "drive", row.media, row.size);
        QS_SKIP_UNLESS_MEDIA(media);
        WriteFile(dir / "src/a small one.txt", Mixed(5000, 1));
        WriteFile(dir / "src/large/random.bin", RandomBytes(3 * kBlock + 777, 2));
        WriteFile(dir / "src/large/text.txt", Mixed(2 * kBlock + 99, 3));
        WriteFile(dir / "src/z after.txt", Mixed(7000, 4));

        EXPECT_EQ(row.media, BackUpOverMedia(media, dir / "src", 1, true));
        const RestoreOutcome restored = RestoreOverMedia(media, dir / "back", row.media);
        EXPECT_TRUE(restored.complete);
        EXPECT_TRUE(TreeFiles(dir / "src") == TreeFiles(dir / "back"));
    }
}

// A compressed backup onto a medium of about half the plain tree's size,
// which the compressed tree fits, stores the same files with the same bytes
// as onto a medium with room for the plain tree.
TEST(BlockCompressionOnVolume, MediumOfHalfThePlainTreeStoresTheSameFilesAsARoomyOne)
{
    TempDir dir;
    int64_t plain = 0;
    unsigned seed = 1;
    for (const char* sub : {"a", "b", "b/deep", "c"})
    {
        for (int i = 0; i < 40; ++i, ++seed)
        {
            const std::string bytes = Mixed((seed * 7919u) % 30000u, seed);
            WriteFile(dir / wxString::Format("src/%s/file%d.txt", sub, i), bytes);
            plain += static_cast<int64_t>(bytes.size());
        }
    }
    for (const size_t size : {3 * kBlock + 5, 2 * kBlock + 12345, kBlock + 1})
    {
        const std::string bytes = Mixed(size, seed++);
        WriteFile(dir / wxString::Format("src/large/%u.log", seed), bytes);
        plain += static_cast<int64_t>(bytes.size());
    }

    Media roomy(dir / "roomy", 1, 4 * plain);
    QS_SKIP_UNLESS_MEDIA(roomy);
    Media half(dir / "half", 1, plain / 2);
    QS_SKIP_UNLESS_MEDIA(half);
    EXPECT_EQ(1, BackUpOverMedia(roomy, dir / "src", 1, true));
    EXPECT_EQ(1, BackUpOverMedia(half, dir / "src", 1, true));
    const std::map<std::string, std::string> onRoomy = StoredFiles(roomy / "backup");
    EXPECT_EQ(163u, onRoomy.size());
    EXPECT_TRUE(onRoomy == StoredFiles(half / "backup"));
}
