// The backup's copies on several threads against the same backup on one
// thread, files that turn into something else between the walk and their
// copy, and a cancel that reaches a copy under way.
#include <gtest/gtest.h>

#include <wx/filefn.h>
#include <wx/thread.h>
#include <wx/utils.h>

#include "BackupCopy.h"
#include "JobFixtures.h"
#include "TestSupport.h"
#include "Volume.h"

#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
constexpr long long kTime = 1065960309;

// Text that compresses well, different for every seed.
std::string Text(size_t size, unsigned seed)
{
    std::string bytes;
    while (bytes.size() < size)
        bytes += "line " + std::to_string(seed) + " of quillstead's test tree, number " + std::to_string(bytes.size()) + "\n";
    bytes.resize(size);
    return bytes;
}

// Many small files of every kind in a few directories, and a few large ones
// that split across the media.
void MakeTree(const wxString& root)
{
    long long t = kTime;
    unsigned seed = 1;
    for (const char* dir : {"", "/a", "/a/deep", "/b", "/names"})
    {
        for (int i = 0; i < 24; ++i, ++seed)
        {
            const size_t size = (seed * 7919u) % 24000u;
            const std::string bytes = seed % 3 == 0 ? RandomBytes(size, seed) : Text(size, seed);
            PutUnder(root, std::string(dir) + "/file" + std::to_string(i) + (seed % 4 == 0 ? ".txt" : ".bin"), bytes, t++);
        }
    }
    PutUnder(root, "/names/report.GZIP", Text(3000, 90), t++);
    PutUnder(root, "/names/notes.DMY", Text(2000, 91), t++);
    PutUnder(root, "/names/empty", "", t++);
    // A name that does not convert to text fails in its place in the report.
    {
        const std::string bad = Utf8(root) + "/b/bad \xff name";
        FILE* out = fopen(bad.c_str(), "wb");
        ASSERT_NE(nullptr, out);
        fputs("bytes", out);
        fclose(out);
    }
    PutUnder(root, "/large/one.bin", RandomBytes(700 * 1024, 92), t++);
    PutUnder(root, "/large/two.txt", Text(900 * 1024, 93), t++);
    PutUnder(root, "/large/three.bin", RandomBytes(500 * 1024, 94), t++);
    PutUnder(root, "/z/after the large ones.txt", Text(5000, 95), t++);
}

// What a backup across media left: its report lines in order, its final
// statistics, and every file of every medium with its bytes, under names in
// which the dated folder names read "FOLDER".
struct Outcome
{
    std::vector<std::string> report;
    std::string message;
    BackupStatistics stats;
    int media = 0;
    std::map<std::string, std::string> stored;
};

std::string WithoutDate(const std::string& rel)
{
    const std::string prefix = "RA_VOVIDU_";
    std::string out = rel;
    for (size_t at = out.find(prefix); at != std::string::npos; at = out.find(prefix, at + 1))
        out.replace(at, prefix.size() + 19, "FOLDER");
    return out;
}

Outcome BackUp(Media& media, const wxString& source, bool compress, int threads)
{
    Outcome outcome;
    const wxString backupDir = media / "backup";
    media.Insert(1);
    auto job = MakeJob(JOB_BACKUP, OVERWRITE_NEWER, compress, source, backupDir);
    job->m_copyThreads = threads;
    EXPECT_TRUE(job->PrepareJob(true, true, true)) << Utf8(job->m_message);
    for (;;)
    {
        RunJob(*job);
        for (const std::string& line : Report(*job))
            outcome.report.push_back(line);
        if (job->m_success)
            break;
        const int next = job->m_stats.m_mediaNumber + 1;
        if (next > media.Count())
        {
            ADD_FAILURE() << "the backup needs more than " << media.Count() << " media";
            break;
        }
        media.Insert(next);
        BackupStatistics stats = job->m_stats;
        stats.m_mediaNumber = next;
        auto continuation = MakeJob(JOB_BACKUP, OVERWRITE_NEWER, compress, source, backupDir, &stats,
                                    &job->m_fileList);
        continuation->m_copyThreads = threads;
        EXPECT_TRUE(continuation->PrepareJob(false, true, true)) << Utf8(continuation->m_message);
        job = std::move(continuation);
    }
    outcome.stats = job->m_stats;
    outcome.message = Utf8(job->m_message);
    outcome.media = job->m_stats.m_mediaNumber;
    for (int k = 1; k <= outcome.media; ++k)
    {
        media.Insert(k);
        const fs::path base(Utf8(media.Path()));
        for (const auto& entry : fs::recursive_directory_iterator(base))
        {
            if (!entry.is_regular_file())
                continue;
            const std::string rel = std::to_string(k) + ":" + WithoutDate(fs::relative(entry.path(), base).string());
            outcome.stored[rel] = ReadFile(wxString::FromUTF8(entry.path().c_str()));
        }
    }
    return outcome;
}

void ExpectSameStatistics(const BackupStatistics& a, const BackupStatistics& b)
{
    EXPECT_EQ(a.m_kBytes, b.m_kBytes);
    EXPECT_EQ(a.m_restBytes, b.m_restBytes);
    EXPECT_EQ(a.m_kBytesOriginal, b.m_kBytesOriginal);
    EXPECT_EQ(a.m_restBytesOriginal, b.m_restBytesOriginal);
    EXPECT_EQ(a.m_fileCount, b.m_fileCount);
    EXPECT_EQ(a.m_dirCount, b.m_dirCount);
    EXPECT_EQ(a.m_mediaNumber, b.m_mediaNumber);
}

// Whether a stored name ends with the given text.
bool EndsWith(const std::string& name, const std::string& end)
{
    return name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
}
}

// The same tree backed up across two small media once on a single thread
// and once with the copies on several threads: the same report lines in the
// same order, the same statistics, the same list files and the same bytes on
// every medium, with and without compression.
TEST(ParallelCopy, SameBackupAsOnOneThreadAcrossTwoMedia)
{
    for (const bool compress : {false, true})
    {
        SCOPED_TRACE(compress ? "with compression" : "without compression");
        TempDir dir;
        const int64_t size = compress ? 1200 * 1024 : 2560 * 1024;
        const wxString source = dir / "source";
        MakeTree(source);
        // Both on the same drive, which the log names.
        Outcome one, many;
        {
            Media media(dir / "drive", 3, size);
            QS_SKIP_UNLESS_MEDIA(media);
            one = BackUp(media, source, compress, 1);
        }
        {
            Media media(dir / "drive", 3, size);
            QS_SKIP_UNLESS_MEDIA(media);
            many = BackUp(media, source, compress, 4);
        }

        ASSERT_GE(one.media, 2) << "the tree should fill a medium and go on on the next";
        EXPECT_EQ(one.media, many.media);
        EXPECT_EQ(one.report, many.report);
        EXPECT_EQ(one.message, many.message);
        ExpectSameStatistics(one.stats, many.stats);
        EXPECT_GT(one.stats.m_fileCount, 100);
        size_t failed = 0;
        for (const std::string& line : one.report)
            failed += EndsWith(line, "Could not copy file !");
        // Every medium's walk reports the name, every full medium the file
        // that did not fit.
        EXPECT_EQ(static_cast<size_t>(2 * one.media - 1), failed);

        std::set<std::string> names;
        for (const auto& file : one.stored)
            names.insert(file.first);
        for (const auto& file : many.stored)
            names.insert(file.first);
        size_t lists = 0;
        size_t parts = 0;
        for (const std::string& name : names)
        {
            const auto a = one.stored.find(name);
            const auto b = many.stored.find(name);
            if (a == one.stored.end() || b == many.stored.end())
            {
                ADD_FAILURE() << name << " is stored by one of the two backups only";
                continue;
            }
            EXPECT_TRUE(a->second == b->second) << name << " differs";
            lists += EndsWith(name, "FOLDER.txt") || EndsWith(name, "FOLDER.txt.GZIP");
            parts += EndsWith(name, ".RA_VOVIDU");
        }
        EXPECT_EQ(1u, lists) << "a list file beside the last medium's folder";
        EXPECT_EQ(static_cast<size_t>(one.media - 1), parts) << "every full medium ends with a part of a split file";
    }
}

namespace
{
// What a file of the source tree turns into after the walk has examined it
// and before it is copied.
enum class Swap
{
    FIFO,
    LINK_TO_FILE,
    LINK_TO_FIFO,
    DIRECTORY,
};

struct SwapRow
{
    const char* name;
    Swap swap;
};

// A backup job that, once the walk has begun to store the files of one
// directory, turns the other files of that directory into something else.
// The walk asks for a cancel before every file; that is where the files
// are swapped, so the walk has already listed and examined them.
class SwappingJob : public BackupCopy
{
public:
    SwappingJob(bool compress, wxString backupDir, std::function<void()> swap)
        : BackupCopy(OVERWRITE_NEWER, compress), m_backupRoot(std::move(backupDir)), m_swap(std::move(swap))
    {
    }

    bool TestDestroy() override
    {
        if (!m_swapped && StoredDirectoryExists())
        {
            m_swapped = true;
            m_swap();
        }
        return BackupCopy::TestDestroy();
    }

    bool m_swapped = false;

private:
    bool StoredDirectoryExists() const
    {
        DIR* d = opendir(Utf8(m_backupRoot).c_str());
        if (d == nullptr)
            return false;
        bool found = false;
        while (dirent* e = readdir(d))
        {
            const std::string name = e->d_name;
            struct stat st;
            if (name.rfind("RA_VOVIDU_", 0) == 0 && stat((Utf8(m_backupRoot) + "/" + name + "/sub").c_str(), &st) == 0)
                found = true;
        }
        closedir(d);
        return found;
    }

    wxString m_backupRoot;
    std::function<void()> m_swap;
};

// The entries of a directory in the order the system lists them, which is
// the order the walk meets them.
std::vector<std::string> ListingOrder(const wxString& dir)
{
    std::vector<std::string> names;
    DIR* d = opendir(Utf8(dir).c_str());
    if (d == nullptr)
        return names;
    while (dirent* e = readdir(d))
    {
        const std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(d);
    return names;
}
}

// A file that turns into a FIFO, a link or a directory after the walk has
// examined it is never opened as what it became: the backup does not hang,
// follows no link, reports that one file as not copied and stores it on the
// next run, once it is a file again. A backup that would hang fails here by
// a timeout instead (and its FIFOs are then opened for writing, to free it).
TEST(ParallelCopy, AFileSwappedAfterTheWalkFailsAloneAndDoesNotHang)
{
    const SwapRow rows[] = {
        {"a FIFO", Swap::FIFO},
        {"a link to a regular file", Swap::LINK_TO_FILE},
        {"a link to a FIFO", Swap::LINK_TO_FIFO},
        {"a directory", Swap::DIRECTORY},
    };
    for (const int threads : {1, 4})
    {
        for (const bool compress : {false, true})
        {
            SCOPED_TRACE(std::to_string(threads) + (compress ? " threads, compressed" : " threads"));
            TempDir dir;
            const wxString source = dir / "source";
            const wxString backupDir = dir / "backup";
            const wxString outside = dir / "outside";
            PutUnder(outside, "/target.txt", "outside the tree", kTime);
            ASSERT_EQ(0, mkfifo(Utf8(outside + "/fifo").c_str(), 0644));
            PutUnder(source, "/top.txt", "top", kTime);
            const size_t count = sizeof rows / sizeof rows[0];
            for (size_t i = 0; i <= count; ++i)
                PutUnder(source, "/sub/f" + std::to_string(i), "content " + std::to_string(i), kTime + 1);
            // The first file the walk meets in the directory is stored as
            // it is; every other one is swapped, one for each row.
            const std::vector<std::string> order = ListingOrder(source + "/sub");
            ASSERT_EQ(count + 1, order.size());
            std::map<std::string, const SwapRow*> swapped;
            for (size_t i = 0; i < count; ++i)
                swapped[order[i + 1]] = &rows[i];

            std::vector<std::string> fifos;
            auto swap = [&] {
                for (const auto& entry : swapped)
                {
                    const std::string path = Utf8(source) + "/sub/" + entry.first;
                    ASSERT_EQ(0, unlink(path.c_str()));
                    switch (entry.second->swap)
                    {
                    case Swap::FIFO:
                        ASSERT_EQ(0, mkfifo(path.c_str(), 0644));
                        fifos.push_back(path);
                        break;
                    case Swap::LINK_TO_FILE:
                        ASSERT_EQ(0, symlink(Utf8(outside + "/target.txt").c_str(), path.c_str()));
                        break;
                    case Swap::LINK_TO_FIFO:
                        ASSERT_EQ(0, symlink(Utf8(outside + "/fifo").c_str(), path.c_str()));
                        fifos.push_back(Utf8(outside + "/fifo"));
                        break;
                    case Swap::DIRECTORY:
                        ASSERT_EQ(0, mkdir(path.c_str(), 0755));
                        break;
                    }
                }
            };

            SwappingJob job(compress, backupDir, swap);
            job.m_copyThreads = threads;
            job.Setup(source, backupDir, BackupCopy::ExcludeData(), JOB_BACKUP, nullptr, nullptr);
            ASSERT_TRUE(job.PrepareJob(true, true, true));
            std::promise<void> ended;
            std::future<void> end = ended.get_future();
            std::thread runner([&] {
                RunJob(job);
                ended.set_value();
            });
            const bool finished = end.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
            if (!finished)
            {
                for (const std::string& fifo : fifos)
                {
                    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                    if (fd >= 0)
                        close(fd);
                }
            }
            runner.join();
            ASSERT_TRUE(finished) << "the backup hung on a swapped file";
            ASSERT_TRUE(job.m_swapped);

            EXPECT_TRUE(job.m_success);
            std::map<std::string, std::string> status;
            for (const std::string& line : Report(job))
            {
                const size_t name = line.rfind("/", line.find('\t')) + 1;
                status[line.substr(name, line.find('\t') - name)] = line.substr(line.rfind('\t') + 1);
            }
            EXPECT_EQ("Saved", status["top.txt"]);
            EXPECT_EQ("Saved", status[order[0]]);
            for (const auto& entry : swapped)
            {
                SCOPED_TRACE(entry.second->name);
                EXPECT_EQ("Could not copy file !", status[entry.first]);
            }
            EXPECT_TRUE(job.m_message.StartsWith("Could not copy some files !")) << Utf8(job.m_message);
            EXPECT_EQ(2, job.m_stats.m_fileCount);

            // Made files again, with the times the walk saw, they are
            // stored by the next run.
            for (const auto& entry : swapped)
            {
                const wxString path = source + "/sub/" + wxString::FromUTF8(entry.first.c_str());
                if (entry.second->swap == Swap::DIRECTORY)
                    wxRmdir(path);
                else
                    wxRemoveFile(path);
                PutUnder(source, "/sub/" + entry.first, "again " + entry.first, kTime + 1);
            }
            wxMilliSleep(1100);
            auto next = MakeJob(JOB_BACKUP, OVERWRITE_NEWER, compress, source, backupDir);
            next->m_copyThreads = threads;
            ASSERT_TRUE(next->PrepareJob(true, true, true));
            RunJob(*next);
            EXPECT_TRUE(next->m_success);
            EXPECT_EQ(static_cast<int>(swapped.size()), next->m_stats.m_fileCount);
        }
    }
}

// A cancel during the compression of a large file ends the job within a
// second: the copy under way stops and is removed, and no list is written.
TEST(SlowCancel, ACompressedCopyOfALargeFileStopsWithinASecond)
{
    for (const int threads : {1, 4})
    {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        TempDir dir;
        const wxString source = dir / "source";
        const wxString backupDir = dir / "backup";
        // 512 MiB of bytes that do not compress, written from one random
        // mebibyte (deflate sees no repetition farther than 32 KiB back).
        {
            ASSERT_TRUE(wxMkdir(source));
            const std::string block = RandomBytes(1 << 20, 7);
            FILE* out = fopen(Utf8(source + "/large.bin").c_str(), "wb");
            ASSERT_NE(nullptr, out);
            for (int i = 0; i < 512; ++i)
                ASSERT_EQ(block.size(), fwrite(block.data(), 1, block.size(), out));
            ASSERT_EQ(0, fclose(out));
        }

        BackupCopy job(OVERWRITE_NEWER, true);
        job.m_copyThreads = threads;
        job.Setup(source, backupDir, BackupCopy::ExcludeData(), JOB_BACKUP, nullptr, nullptr);
        ASSERT_TRUE(job.PrepareJob(true, true, true));
        ASSERT_EQ(wxTHREAD_NO_ERROR, job.Create());
        ASSERT_EQ(wxTHREAD_NO_ERROR, job.Run());

        // Wait until the compressed copy has grown to a few megabytes.
        std::string stored;
        for (int i = 0; i < 3000 && stored.empty(); ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            for (const auto& entry : fs::recursive_directory_iterator(fs::path(Utf8(backupDir))))
            {
                if (entry.is_regular_file() && EndsWith(entry.path().string(), "large.bin.GZIP") &&
                    entry.file_size() > (4u << 20))
                    stored = entry.path().string();
            }
        }
        ASSERT_FALSE(stored.empty()) << "the compression did not get under way";

        const auto start = std::chrono::steady_clock::now();
        job.Delete();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, 1.0);

        EXPECT_TRUE(job.m_success);
        EXPECT_FALSE(fs::exists(stored)) << "the cancelled copy is left under its name";
        size_t files = 0;
        for (const auto& entry : fs::recursive_directory_iterator(fs::path(Utf8(backupDir))))
            files += entry.is_regular_file() && entry.path().filename() != "backup.txt";
        EXPECT_EQ(0u, files) << "nothing but the log is left, no list";
        EXPECT_EQ(0, job.m_stats.m_fileCount);
    }
}
