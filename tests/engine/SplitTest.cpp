/*
 * Tests how the backup engine splits a file across media. A copy that runs out of room writes a
 * part whose name ends in .RA_VOVIDU and records where it stopped in the static
 * BackupCopy::s_splitOffset and s_splitFile. A job started with the previous job's stats and file
 * list then stores the rest from that offset. The tests call IsOutOfSpace, SplitCopy and
 * CopyOneFile directly, some on plain temp directories and some on small Media volumes that are
 * skipped when none can be made. Because the split state is static and shared by every job, each
 * test either expects it back at zero or resets it itself.
 */
#include <gtest/gtest.h>

#include <wx/filefn.h>

#include "BackupCopy.h"
#include "JobFixtures.h"
#include "TestSupport.h"
#include "Volume.h"

#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <zlib.h>

namespace
{
std::string TextBytes(size_t size)
{
    std::string bytes;
    for (int line = 0; bytes.size() < size; ++line)
        bytes += "line " + std::to_string(line) + " of a long report\n";
    bytes.resize(size);
    return bytes;
}

// Decompresses data that must be exactly one gzip stream: nothing may
// follow its end. Sets ok false otherwise.
std::string GunzipOneStream(const std::string& data, bool& ok)
{
    // Zero-initialised, so the allocator fields are null and zlib uses its default allocator.
    z_stream zs{};
    // Window bits 15 plus 16 make inflate accept a gzip wrapper only, not a zlib or raw stream.
    ok = inflateInit2(&zs, 15 + 16) == Z_OK;
    std::string out;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    int rc = Z_OK;
    // Runs until inflate stops returning Z_OK: Z_STREAM_END at the end of the first gzip member,
    // or an error such as Z_BUF_ERROR when the input runs out.
    while (ok && rc == Z_OK)
    {
        char chunk[65536];
        zs.next_out = reinterpret_cast<Bytef*>(chunk);
        zs.avail_out = sizeof chunk;
        rc = inflate(&zs, Z_NO_FLUSH);
        // Appends what this pass produced, the chunk size minus the output space inflate left
        // unused.
        out.append(chunk, sizeof chunk - zs.avail_out);
    }
    // A second member or any other bytes after the first stream's end leave avail_in above zero,
    // so concatenated streams fail here even though the first one decoded.
    ok = ok && rc == Z_STREAM_END && zs.avail_in == 0;
    // Frees the inflate state on the failing paths too.
    inflateEnd(&zs);
    return out;
}

// The folder of the backup job on medium k.
wxString FolderOn(const Media& media, int k)
{
    // The folder name ends in k as two digits, e.g. k = 3 gives "-05-03", so each medium of a
    // chain has its own folder.
    return media / wxString::Format("RA_VOVIDU_2003-10-12_14-05-%02d", k);
}

// A backup job as the dialogs start one: the first with no previous list,
// each continuation with the list of the job before it.
std::unique_ptr<BackupCopy> StartJob(const wxString& sourceDir, const wxString& backupDir, bool zlib,
                                     const BackupCopy* previous = nullptr)
{
    // A continuation gets pointers to the previous job's m_stats and m_fileList, which carry the
    // media count and the list already stored.
    return MakeJob(JOB_BACKUP, OVERWRITE_NEWER, zlib, sourceDir, backupDir, previous ? &previous->m_stats : nullptr,
                   previous ? &previous->m_fileList : nullptr);
}
}

// The backup directory does not exist, so its free space cannot be measured; the engine treats it
// as having room rather than as full.
TEST(SplitCopy, UnmeasurableVolumeCountsAsRoom)
{
    TempDir src;
    WriteFile(src / "a.bin", RandomBytes(5000, 11));
    auto job = StartJob(src.Path(), src / "no-such-drive", false);
    int64_t remaining = 0;
    int64_t freeBytes = 0;
    // remaining comes back as the source's size, 5000, and the call is not reported as out of
    // space.
    EXPECT_FALSE(job->IsOutOfSpace(src / "a.bin", src / "no-such-drive/folder/a.bin", remaining, freeBytes));
    EXPECT_EQ(5000, remaining);

    bool full = true;
    EXPECT_TRUE(job->SplitCopy(src / "a.bin", src / "no-such-drive/folder/a.bin", full));
    EXPECT_FALSE(full);
    // SplitCopy writes nothing when there is no volume, and no split is left pending.
    EXPECT_FALSE(FileExistsAt(src / "no-such-drive"));
    EXPECT_EQ(0, BackupCopy::s_splitOffset);
}

// A source that cannot be found has no size: remaining is -1, and the copy neither splits nor
// marks the medium full.
TEST(SplitCopy, FileOfUnknownSizeIsNeverSplit)
{
    TempDir src, backup;
    auto job = StartJob(src.Path(), backup.Path(), false);
    int64_t remaining = 0;
    int64_t freeBytes = 0;
    EXPECT_FALSE(job->IsOutOfSpace(src / "missing", backup / "missing", remaining, freeBytes));
    EXPECT_EQ(-1, remaining);
    bool full = true;
    EXPECT_TRUE(job->SplitCopy(src / "missing", backup / "missing", full));
    EXPECT_FALSE(full);
    EXPECT_EQ("", ListDir(backup.Path()));
}

// The rest of a file that earlier media hold more than 2^28 bytes of.
TEST(SplitCopy, LastPartSkipsTheStoredBytes)
{
    TempDir src, backup;
    // size is 2^28 + 2^20 = 269484032 and offset is 2^28 + 100, so the rest to store is 1048476
    // bytes; the tail string is those bytes plus 100 before the cut.
    const int64_t size = (int64_t(1) << 28) + (int64_t(1) << 20);
    const int64_t offset = (int64_t(1) << 28) + 100;
    const std::string tail = RandomBytes(static_cast<size_t>(size - offset + 100), 11);
    {
        WriteFile(src / "big.bin", "");
        const int fd = open((src / "big.bin").utf8_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(0, ftruncate(fd, size));
        // The only real data starts 100 bytes before the offset, so a seek that lands short or
        // wide changes what is stored; the rest of the file stays sparse.
        ASSERT_EQ(static_cast<ssize_t>(tail.size()), pwrite(fd, tail.data(), tail.size(), offset - 100));
        close(fd);
    }
    SetMTime(src / "big.bin", OctoberTwelfth());

    auto job = StartJob(src.Path(), backup.Path(), false);
    // Sets up the state an earlier medium would have left; the continuation test below shows that
    // a different size or time makes the engine copy from byte 0 instead.
    BackupCopy::s_splitOffset = offset;
    BackupCopy::s_splitFile.m_relName = "/big.bin";
    BackupCopy::s_splitFile.m_size = size;
    BackupCopy::s_splitFile.m_mtime = OctoberTwelfth();

    bool full = true;
    EXPECT_TRUE(job->SplitCopy(src / "big.bin", backup / "big.bin", full));
    EXPECT_FALSE(full);
    EXPECT_TRUE(ReadFile(backup / "big.bin") == tail.substr(100));
    EXPECT_EQ(OctoberTwelfth(), GetMTime(backup / "big.bin"));
    // Storing the last part ends the split.
    EXPECT_EQ(0, BackupCopy::s_splitOffset);
}

// A 10000-byte file and then 400 KiB of random data on a 256 KiB medium: the second file cannot
// fit and must fill the space that is left.
TEST(SplitCopyOnVolume, MediumThatRunsFullIsFilledToItsLastByte)
{
    TempDir dir, src;
    Media media(dir / "drive", 1, 256 * 1024);
    QS_SKIP_UNLESS_MEDIA(media);
    media.Insert(1);
    const std::string big = RandomBytes(400 * 1024, 11);
    WriteFile(src / "a.txt", TextBytes(10000));
    WriteFile(src / "big.bin", big);
    SetMTime(src / "big.bin", OctoberTwelfth());

    auto job = StartJob(src.Path(), media.Path(), false);
    const wxString folder = FolderOn(media, 1);
    EXPECT_TRUE(job->CopyOneFile(src / "a.txt", folder + "/a.txt"));
    // The room is measured after the first copy, so it is exactly what the part may take.
    const int64_t room = media.FreeBytes();
    ASSERT_GT(room, 0);

    bool stored = true;
    EXPECT_FALSE(job->CopyOneFile(src / "big.bin", folder + "/big.bin", &stored));
    EXPECT_FALSE(stored);
    EXPECT_EQ("a.txt big.bin.RA_VOVIDU", ListDir(folder));
    const std::string part = ReadFile(folder + "/big.bin.RA_VOVIDU");
    EXPECT_EQ(room, static_cast<int64_t>(part.size()));
    EXPECT_TRUE(part == big.substr(0, part.size()));
    EXPECT_EQ(0, media.FreeBytes());
    EXPECT_EQ(OctoberTwelfth(), GetMTime(folder + "/big.bin.RA_VOVIDU"));
    // The offset of the next part equals the bytes this medium took, and s_splitFile names the
    // file relative to the source.
    EXPECT_EQ(room, BackupCopy::s_splitOffset);
    EXPECT_EQ("/big.bin", BackupCopy::s_splitFile.m_relName);

    // This medium reports the split file as not copied, and m_fileCount counts only a.txt; the
    // report has one row per file tried.
    EXPECT_EQ("Could not copy some files ! Last file was\n" + src / "big.bin" + " date:10/12/03.", job->m_message);
    ASSERT_EQ(2u, job->m_report.GetCount());
    EXPECT_EQ(src / "big.bin" + "\t400 kB\tCould not copy file !", job->m_report[1]);
    EXPECT_EQ(1, job->m_stats.m_fileCount);
}

TEST(SplitCopyOnVolume, RoomyMediumIsStillFilledToItsLastByte)
{
    // Room enough that the first copies go by an estimate of the free space;
    // the file that runs over still fills exactly what is left.
    TempDir dir, src;
    // An 80 MiB medium, so the early copies go by an estimate of the free space rather than an
    // exact count.
    Media media(dir / "drive", 1, 80 * 1024 * 1024);
    QS_SKIP_UNLESS_MEDIA(media);
    media.Insert(1);
    const wxString folder = FolderOn(media, 1);
    auto job = StartJob(src.Path(), media.Path(), false);
    for (int i = 0; i < 3; ++i)
    {
        const wxString name = wxString::Format("small%d.txt", i);
        WriteFile(src / name, TextBytes(5000 + i));
        EXPECT_TRUE(job->CopyOneFile(src / name, folder + "/" + name));
    }
    const int64_t before = media.FreeBytes();
    // fill.bin leaves a bit less than 6 MiB free, so the 8 MiB file below must be split.
    WriteFile(src / "fill.bin", std::string(static_cast<size_t>(before - 6 * 1024 * 1024), 'f'));
    EXPECT_TRUE(job->CopyOneFile(src / "fill.bin", folder + "/fill.bin"));
    const int64_t room = media.FreeBytes();
    ASSERT_GT(room, 0);

    const std::string big = RandomBytes(8 * 1024 * 1024, 5);
    WriteFile(src / "big.bin", big);
    bool stored = true;
    EXPECT_FALSE(job->CopyOneFile(src / "big.bin", folder + "/big.bin", &stored));
    EXPECT_FALSE(stored);
    const std::string part = ReadFile(folder + "/big.bin.RA_VOVIDU");
    EXPECT_EQ(room, static_cast<int64_t>(part.size()));
    EXPECT_TRUE(part == big.substr(0, part.size()));
    EXPECT_EQ(0, media.FreeBytes());
    EXPECT_EQ(room, BackupCopy::s_splitOffset);
    // The three small files and fill.bin count; the split file does not.
    EXPECT_EQ(4, job->m_stats.m_fileCount);
}

// The filler takes every free byte before the job starts.
TEST(SplitCopyOnVolume, MediumWithoutAFreeByteGetsAnEmptyPart)
{
    TempDir dir, src;
    Media media(dir / "drive", 1, 64 * 1024);
    QS_SKIP_UNLESS_MEDIA(media);
    media.Insert(1);
    const wxString folder = FolderOn(media, 1);
    ASSERT_TRUE(wxMkdir(folder));
    WriteFile(media / "filler", std::string(static_cast<size_t>(media.FreeBytes()), 'f'));
    ASSERT_EQ(0, media.FreeBytes());
    WriteFile(src / "big.bin", RandomBytes(10000, 11));

    auto job = StartJob(src.Path(), media.Path(), false);
    EXPECT_FALSE(job->CopyOneFile(src / "big.bin", folder + "/big.bin"));
    // The part is created but empty and the offset stays 0, so the next medium stores the file
    // from its first byte.
    EXPECT_EQ("big.bin.RA_VOVIDU", ListDir(folder));
    EXPECT_EQ("", ReadFile(folder + "/big.bin.RA_VOVIDU"));
    EXPECT_EQ(0, BackupCopy::s_splitOffset);
}

// Boundary case: a file whose size equals the free bytes counts as fitting and is stored whole,
// with no part.
TEST(SplitCopyOnVolume, FileExactlyAsLargeAsTheRoomIsCopiedWhole)
{
    TempDir dir, src;
    Media media(dir / "drive", 1, 128 * 1024);
    QS_SKIP_UNLESS_MEDIA(media);
    media.Insert(1);
    const wxString folder = FolderOn(media, 1);
    ASSERT_TRUE(wxMkdir(folder));
    const std::string bytes = RandomBytes(static_cast<size_t>(media.FreeBytes()), 11);
    WriteFile(src / "exact.bin", bytes);

    auto job = StartJob(src.Path(), media.Path(), false);
    bool stored = false;
    EXPECT_TRUE(job->CopyOneFile(src / "exact.bin", folder + "/exact.bin", &stored));
    EXPECT_TRUE(stored);
    EXPECT_EQ("exact.bin", ListDir(folder));
    EXPECT_TRUE(ReadFile(folder + "/exact.bin") == bytes);
    EXPECT_EQ(0, BackupCopy::s_splitOffset);
    ASSERT_EQ(1u, job->m_report.GetCount());
    EXPECT_TRUE(job->m_report[0].EndsWith("\tSaved"));
}

TEST(SplitCopyOnVolume, CompressedFileThatFitsIsNotSplit)
{
    TempDir dir, src, temp;
    Media media(dir / "drive", 1, 64 * 1024);
    QS_SKIP_UNLESS_MEDIA(media);
    media.Insert(1);
    const wxString folder = FolderOn(media, 1);
    ASSERT_TRUE(wxMkdir(folder));
    // Three times the free space in plain text, which compresses to well below the room, so no
    // split is expected.
    const std::string text = TextBytes(static_cast<size_t>(media.FreeBytes()) * 3);
    WriteFile(src / "report.txt", text);

    // Points the temporary directory at temp, so the check below can see that the compression
    // leaves no temporary file behind.
    ScopedTempDirEnv env(temp.Path());
    auto job = StartJob(src.Path(), media.Path(), true);
    EXPECT_TRUE(job->CopyOneFile(src / "report.txt", folder + "/report.txt"));
    EXPECT_EQ("report.txt.GZIP", ListDir(folder));
    bool oneStream = false;
    EXPECT_TRUE(GunzipOneStream(ReadFile(folder + "/report.txt.GZIP"), oneStream) == text);
    EXPECT_TRUE(oneStream);
    EXPECT_EQ("", ListDir(temp.Path()));
    EXPECT_EQ(0, BackupCopy::s_splitOffset);
}

// A compressed copy larger than its source, on a medium where the source
// itself just fits: the medium is full, so the copy fills it with the first
// part of the compressed file and the walk goes on the next medium (it used
// to fail as one file and go on, although only a full medium was the cause).
TEST(SplitCopyOnVolume, CompressedCopyThatRunsOutOfRoomFillsTheMedium)
{
    // Random bytes do not compress, and gzip adds a header and trailer, so the compressed copy is
    // larger than the room even though the source fits exactly.
    TempDir dir, src;
    Media media(dir / "drive", 1, 64 * 1024);
    QS_SKIP_UNLESS_MEDIA(media);
    media.Insert(1);
    const wxString folder = FolderOn(media, 1);
    ASSERT_TRUE(wxMkdir(folder));
    WriteFile(src / "noise.bin", RandomBytes(static_cast<size_t>(media.FreeBytes()), 11));

    const int64_t room = media.FreeBytes();
    auto job = StartJob(src.Path(), media.Path(), true);
    bool stored = true;
    EXPECT_FALSE(job->CopyOneFile(src / "noise.bin", folder + "/noise.bin", &stored));
    EXPECT_FALSE(stored);
    EXPECT_EQ("noise.bin.GZIP.RA_VOVIDU", ListDir(folder));
    // The part is the first room bytes of the gzip stream, not of the source.
    EXPECT_EQ(Gzip(ReadFile(src / "noise.bin")).substr(0, static_cast<size_t>(room)),
              ReadFile(folder + "/noise.bin.GZIP.RA_VOVIDU"));
    EXPECT_EQ(room, BackupCopy::s_splitOffset);
    ASSERT_EQ(1u, job->m_report.GetCount());
    EXPECT_TRUE(job->m_report[0].EndsWith("\tCould not copy file !"));
    // Clears the pending split this test leaves, so later tests start without one.
    BackupCopy::s_splitOffset = 0;
}

// A file spread over three media: the parts in medium order are the file,
// or with compression one gzip stream of it.
TEST(SplitCopyOnVolume, FileOverThreeMediaIsTheConcatenationOfItsParts)
{
    // source is the name in the tree, part the name on the first two media, last the name on the
    // third; a source ending in .RA_VOVIDU is stored with .DMY added before any .GZIP or part
    // ending.
    struct Row
    {
        const char* source;
        bool zlib;
        const char* part;
        const char* last;
    };
    const Row rows[] = {
        {"report.txt", false, "report.txt.RA_VOVIDU", "report.txt"},
        {"report.txt", true, "report.txt.GZIP.RA_VOVIDU", "report.txt"},
        {"data.RA_VOVIDU", false, "data.RA_VOVIDU.DMY.RA_VOVIDU", "data.RA_VOVIDU.DMY"},
        {"data.RA_VOVIDU", true, "data.RA_VOVIDU.DMY.GZIP.RA_VOVIDU", "data.RA_VOVIDU.DMY"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::string(row.source) + (row.zlib ? " compressed" : ""));
        TempDir dir, src;
        // Three 64 KiB media for 150 KiB of data.
        Media media(dir / "drive", 3, 64 * 1024);
        QS_SKIP_UNLESS_MEDIA(media);
        // Random bytes do not compress: the gzip stream needs three media too.
        const std::string content = RandomBytes(150 * 1024, 11);
        WriteFile(src / (wxString("sub/") + row.source), content);
        SetMTime(src / (wxString("sub/") + row.source), OctoberTwelfth());
        const wxString source = src / (wxString("sub/") + row.source);

        std::string joined;
        std::unique_ptr<BackupCopy> job;
        for (int k = 1; k <= 3; ++k)
        {
            SCOPED_TRACE(wxString::Format("medium %d", k).ToStdString());
            media.Insert(k);
            // Each job continues the one before it; on medium 1 job is empty, so the first job
            // starts without a previous list.
            job = StartJob(src.Path(), media.Path(), row.zlib, job.get());
            const wxString folder = FolderOn(media, k);
            ASSERT_TRUE(wxMkdir(folder));
            ASSERT_TRUE(wxMkdir(folder + "/sub"));
            const int64_t room = media.FreeBytes();
            const bool last = k == 3;
            // Only the third medium's copy completes; the first two end in a part.
            EXPECT_EQ(last, job->CopyOneFile(source, folder + "/sub/" + row.source));
            const wxString name = last ? row.last : row.part;
            EXPECT_EQ(name, ListDir(folder + "/sub"));
            const std::string part = ReadFile(folder + "/sub/" + name);
            // Only the parts are checked against the room: the last medium holds just the
            // remainder.
            if (!last)
            {
                EXPECT_EQ(room, static_cast<int64_t>(part.size()));
            }
            EXPECT_EQ(OctoberTwelfth(), GetMTime(folder + "/sub/" + name));
            // Joining the parts in medium order must give back the file, or a single gzip stream
            // of it.
            joined += part;
        }
        EXPECT_EQ(0, BackupCopy::s_splitOffset);
        // Only the last job reports the file, with one row that says it was saved.
        ASSERT_EQ(1u, job->m_report.GetCount());
        EXPECT_TRUE(job->m_report[0].EndsWith("\tSaved"));
        if (row.zlib)
        {
            bool oneStream = false;
            EXPECT_TRUE(GunzipOneStream(joined, oneStream) == content);
            EXPECT_TRUE(oneStream);
        }
        else
        {
            EXPECT_TRUE(joined == content);
        }
    }
}

// The continuation stores the rest of the split file only when it meets that
// very file, unchanged; anything else is copied from its first byte.
TEST(SplitCopyOnVolume, ContinuationStoresTheRestOnlyForTheSameFile)
{
    // SAME continues the split; every other case gives the continuation a file that does not match
    // s_splitFile.
    enum Change { SAME, OTHER_FILE_FIRST, GROWN, TOUCHED, VANISHED };
    struct Row
    {
        const char* name;
        Change change;
    };
    const Row rows[] = {
        {"the same unchanged file", SAME},
        {"another file comes first", OTHER_FILE_FIRST},
        {"the split file grew", GROWN},
        {"the split file was touched", TOUCHED},
        {"the split file vanished", VANISHED},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        TempDir dir, src;
        Media media(dir / "drive", 2, 64 * 1024);
        QS_SKIP_UNLESS_MEDIA(media);
        std::string big = RandomBytes(30 * 1024, 1);
        const std::string other = RandomBytes(5 * 1024, 2);
        // 40 KiB of filler and then a 30 KiB file on a 64 KiB medium, so big.bin is split on
        // medium 1.
        WriteFile(src / "filler.bin", RandomBytes(40 * 1024, 3));
        WriteFile(src / "big.bin", big);
        WriteFile(src / "other.bin", other);
        SetMTime(src / "big.bin", OctoberTwelfth());

        media.Insert(1);
        auto first = StartJob(src.Path(), media.Path(), false);
        EXPECT_TRUE(first->CopyOneFile(src / "filler.bin", FolderOn(media, 1) + "/filler.bin"));
        EXPECT_FALSE(first->CopyOneFile(src / "big.bin", FolderOn(media, 1) + "/big.bin"));
        const int64_t offset = BackupCopy::s_splitOffset;
        ASSERT_GT(offset, 0);

        wxString copied = "big.bin";
        switch (row.change)
        {
        case SAME:
            break;
        case OTHER_FILE_FIRST:
            copied = "other.bin";
            break;
        case GROWN:
            big += "more";
            WriteFile(src / "big.bin", big);
            SetMTime(src / "big.bin", OctoberTwelfth());
            break;
        case TOUCHED:
            SetMTime(src / "big.bin", OctoberTwelfth() + 60);
            break;
        case VANISHED:
            ASSERT_TRUE(wxRemoveFile(src / "big.bin"));
            break;
        }

        media.Insert(2);
        auto next = StartJob(src.Path(), media.Path(), false, first.get());
        const wxString folder = FolderOn(media, 2);
        bool stored = false;
        // With VANISHED the source is gone; as with a file of unknown size, the call still returns
        // true but stores nothing.
        EXPECT_TRUE(next->CopyOneFile(src / copied, folder + "/" + copied, &stored));
        // In every case the pending split is cleared, whether or not the rest was stored.
        EXPECT_EQ(0, BackupCopy::s_splitOffset);

        switch (row.change)
        {
        case SAME:
            EXPECT_TRUE(stored);
            EXPECT_EQ("big.bin", ListDir(folder));
            // Only the unchanged file resumes: medium 2 holds the bytes from the offset on.
            EXPECT_TRUE(ReadFile(folder + "/big.bin") == big.substr(static_cast<size_t>(offset)));
            break;
        case OTHER_FILE_FIRST:
            EXPECT_TRUE(stored);
            EXPECT_EQ("other.bin", ListDir(folder));
            EXPECT_TRUE(ReadFile(folder + "/other.bin") == other);
            break;
        // A changed size or modification time no longer matches s_splitFile, so the whole file is
        // copied again from byte 0.
        case GROWN:
        case TOUCHED:
            EXPECT_TRUE(stored);
            EXPECT_EQ("big.bin", ListDir(folder));
            EXPECT_TRUE(ReadFile(folder + "/big.bin") == big);
            break;
        case VANISHED:
            EXPECT_FALSE(stored);
            EXPECT_EQ("", ListDir(folder));
            break;
        }
    }
}
