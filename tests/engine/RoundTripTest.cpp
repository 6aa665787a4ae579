// Whole engine round trips: trees backed up across real small media and
// restored from the last medium back to the first, driven as the main dialog
// drives the jobs.
#include <gtest/gtest.h>

#include <wx/filefn.h>
#include <wx/thread.h>
#include <wx/utils.h>

#include "BackupCopy.h"
#include "JobFixtures.h"
#include "TestSupport.h"
#include "Volume.h"

#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
constexpr long long kTime = 1065960309;
constexpr int64_t kMediumSize = 256 * 1024;

// Random in its first half, repetitive in its second: compression halves it.
std::string HalfRandom(size_t size, unsigned seed)
{
    std::string bytes = RandomBytes(size / 2, seed);
    while (bytes.size() < size)
        bytes += "quillstead ";
    bytes.resize(size);
    return bytes;
}

struct FileState
{
    std::string bytes;
    long long mtime;
    bool operator==(const FileState& o) const { return bytes == o.bytes && mtime == o.mtime; }
};

// Every regular file below root by its relative path, and the directories.
struct TreeState
{
    std::map<std::string, FileState> files;
    std::vector<std::string> dirs;
    std::vector<std::string> others;
};

TreeState Snapshot(const wxString& root)
{
    TreeState state;
    const fs::path base(Utf8(root));
    if (!fs::exists(base))
        return state;
    for (const auto& entry : fs::recursive_directory_iterator(base))
    {
        const std::string rel = "/" + fs::relative(entry.path(), base).string();
        if (entry.is_symlink())
            state.others.push_back(rel);
        else if (entry.is_directory())
            state.dirs.push_back(rel);
        else if (entry.is_regular_file())
        {
            const wxString path = wxString::FromUTF8(entry.path().c_str());
            state.files[rel] = FileState{ReadFile(path), GetMTime(path)};
        }
        else
            state.others.push_back(rel);
    }
    std::sort(state.dirs.begin(), state.dirs.end());
    return state;
}

// The directories that hold files, which are all a restore creates: empty
// directories are not stored.
std::vector<std::string> DirsOfFiles(const TreeState& state)
{
    std::vector<std::string> dirs;
    for (const auto& file : state.files)
    {
        for (size_t slash = file.first.find('/', 1); slash != std::string::npos; slash = file.first.find('/', slash + 1))
            dirs.push_back(file.first.substr(0, slash));
    }
    std::sort(dirs.begin(), dirs.end());
    dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
    return dirs;
}

// The restored tree is the source tree: every file with its bytes and its
// modification time, nothing else.
void ExpectSameTree(const TreeState& source, const wxString& restored)
{
    const TreeState got = Snapshot(restored);
    for (const auto& file : source.files)
    {
        const auto it = got.files.find(file.first);
        if (it == got.files.end())
        {
            ADD_FAILURE() << "not restored: " << file.first;
            continue;
        }
        EXPECT_TRUE(it->second.bytes == file.second.bytes)
            << file.first << ": " << it->second.bytes.size() << " bytes instead of " << file.second.bytes.size();
        EXPECT_EQ(file.second.mtime, it->second.mtime) << file.first;
    }
    for (const auto& file : got.files)
        EXPECT_TRUE(source.files.count(file.first)) << "not in the source: " << file.first;
    EXPECT_EQ(DirsOfFiles(source), got.dirs);
    EXPECT_TRUE(got.others.empty());
}

void Put(const wxString& root, const std::string& rel, const std::string& bytes, long long mtime)
{
    const wxString path = root + wxString::FromUTF8(rel.c_str());
    WriteFile(path, bytes);
    SetMTime(path, mtime);
}

// A new backup run names its folder after the second it starts in; a run on
// a medium that already holds one must not start in the same second.
void WaitForTheNextSecond()
{
    const time_t start = time(nullptr);
    while (time(nullptr) == start)
        wxMilliSleep(20);
}

size_t CountFailures(const std::vector<std::string>& report, const std::string& status)
{
    size_t n = 0;
    for (const auto& line : report)
        n += line.size() >= status.size() && line.compare(line.size() - status.size(), status.size(), status) == 0;
    return n;
}

// Files below a backup dir (on the medium in the drive) whose names end so.
size_t StoredEndingWith(const wxString& backupDir, const std::string& ending)
{
    size_t n = 0;
    const fs::path base(Utf8(backupDir));
    if (!fs::exists(base))
        return 0;
    for (const auto& entry : fs::recursive_directory_iterator(base))
    {
        const std::string name = entry.path().string();
        n += entry.is_regular_file() && name.size() >= ending.size()
             && name.compare(name.size() - ending.size(), ending.size(), ending) == 0;
    }
    return n;
}

// A tree with what a user's tree holds: nesting, empty files and empty
// directories, hidden files, blanks and letters beyond ASCII in names, the
// endings the engine itself uses, names that differ only in case, and files
// large enough to be split across the media.
void MakeTree(const wxString& root)
{
    long long t = kTime;
    Put(root, "/readme.txt", "Quillstead round trip\n", t++);
    Put(root, "/empty.txt", "", t++);
    Put(root, "/.hidden", "hidden file", t++);
    Put(root, "/.hidden dir/inside.txt", "inside a hidden directory", t++);
    Put(root, "/with space/file name.txt", "blanks", t++);
    Put(root, "/Ünïcödé/grüße ñ.txt", "non-ASCII", t++);
    Put(root, "/docs/report.GZIP", "not compressed at all", t++);
    Put(root, "/docs/notes.DMY", "dummy one", t++);
    Put(root, "/docs/notes.DMY1", "dummy two", t++);
    Put(root, "/docs/old.RA_VOVIDU", "looks like a part", t++);
    Put(root, "/docs/README", "upper case", t++);
    Put(root, "/docs/readme", "lower case", t++);
    Put(root, "/docs/empty.GZIP", "", t++);
    Put(root, "/big/photo.raw", RandomBytes(300 * 1024, 1), t++);
    Put(root, "/big/archive.RA_VOVIDU", RandomBytes(250 * 1024, 2), t++);
    Put(root, "/big/data.DMY", RandomBytes(200 * 1024, 3), t++);
    Put(root, "/big/mixed.GZIP", HalfRandom(150 * 1024, 4), t++);
    Put(root, "/deep/a/b/c/d/leaf.bin", RandomBytes(100 * 1024, 5), t++);
    Put(root, "/deep/a/empty file", "", t++);
    wxMkdir(root + "/emptydir");
    wxMkdir(root + "/deep/x");
    wxMkdir(root + "/deep/x/y");
}
}

// A tree backed up across several media and restored from the last medium
// back to the first into an empty directory, then changed, backed up again
// and restored again.
TEST(RoundTrip, TreeAcrossMediaAndBack)
{
    for (const bool compress : {false, true})
    {
        SCOPED_TRACE(compress ? "with compression" : "without compression");
        TempDir dir;
        Media media(dir / "drive", 12, kMediumSize);
        QS_SKIP_UNLESS_MEDIA(media);
        const wxString source = dir / "source";
        MakeTree(source);
        const TreeState first = Snapshot(source);

        const int last = BackUpOverMedia(media, source, 1, compress);
        ASSERT_GE(last, 3) << "the tree should need three media or more";
        size_t parts = 0;
        for (int k = 1; k < last; ++k)
        {
            media.Insert(k);
            parts += StoredEndingWith(media / "backup", ".RA_VOVIDU");
        }
        EXPECT_GE(parts, static_cast<size_t>(last - 1)) << "every full medium ends with a part";

        const RestoreOutcome restored = RestoreOverMedia(media, dir / "restored", last);
        EXPECT_TRUE(restored.complete);
        EXPECT_EQ(0u, restored.left);
        EXPECT_EQ(0u, CountFailures(restored.report, "!"));
        ExpectSameTree(first, dir / "restored");

        // Changed, added and deleted files; the next backup goes on from the
        // medium that holds the newest list.
        long long t = kTime + 1000;
        Put(source, "/readme.txt", "changed text\n", t++);
        Put(source, "/big/data.DMY", RandomBytes(180 * 1024, 13), t++);
        Put(source, "/new dir/added.txt", "added", t++);
        Put(source, "/big/new.bin", RandomBytes(120 * 1024, 14), t++);
        Put(source, "/docs/ReadMe", "a third case", t++);
        wxRemoveFile(source + "/docs/notes.DMY1");
        wxRemoveFile(source + "/big/photo.raw");
        const TreeState second = Snapshot(source);

        WaitForTheNextSecond();
        const int last2 = BackUpOverMedia(media, source, last, compress);
        ASSERT_GT(last2, 0);
        const RestoreOutcome restored2 = RestoreOverMedia(media, dir / "restored2", last2);
        EXPECT_TRUE(restored2.complete);
        EXPECT_EQ(0u, restored2.left);
        // Parts of the old version of a changed file are refused, never
        // joined; nothing fails to copy.
        EXPECT_EQ(0u, CountFailures(restored2.report, "Could not copy file !"));
        ExpectSameTree(second, dir / "restored2");
    }
}

// A file that changes between two media of one backup comes back as it was
// when it was stored, and the split file comes back whole.
TEST(RoundTrip, FileChangedBetweenTwoMedia)
{
    enum Change
    {
        EARLIER_FILE,
        SPLIT_FILE,
    };
    struct Row
    {
        const char* name;
        Change change;
        bool compress;
    };
    const Row rows[] = {
        {"an earlier file changes", EARLIER_FILE, false},
        {"an earlier file changes, with compression", EARLIER_FILE, true},
        {"the split file changes", SPLIT_FILE, false},
        {"the split file changes, with compression", SPLIT_FILE, true},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        TempDir dir;
        Media media(dir / "drive", 2, 160 * 1024);
        QS_SKIP_UNLESS_MEDIA(media);
        const wxString source = dir / "source";
        // Files of a directory come before its sub-directories.
        Put(source, "/early.txt", RandomBytes(3000, 1), kTime);
        Put(source, "/d/big.bin", RandomBytes(200 * 1024, 2), kTime);
        Put(source, "/d/e/late.txt", RandomBytes(5000, 3), kTime);
        const wxString backupDir = media / "backup";

        media.Insert(1);
        BackupCopy first(OVERWRITE_NEWER, row.compress);
        first.Setup(source, backupDir, BackupCopy::ExcludeData(), JOB_BACKUP, nullptr, nullptr);
        ASSERT_TRUE(first.PrepareJob(true, true, true));
        RunJob(first);
        ASSERT_FALSE(first.m_success) << "medium 1 did not run full";

        if (row.change == EARLIER_FILE)
            Put(source, "/early.txt", RandomBytes(4000, 4), kTime + 20);
        else
            Put(source, "/d/big.bin", RandomBytes(50 * 1024, 5), kTime + 20);
        const TreeState changed = Snapshot(source);

        media.Insert(2);
        BackupStatistics stats = first.m_stats;
        stats.m_mediaNumber += 1;
        BackupCopy next(OVERWRITE_NEWER, row.compress);
        next.Setup(first.m_sourceDir, first.m_backupDir, BackupCopy::ExcludeData(), JOB_BACKUP, &stats,
                   &first.m_fileList);
        ASSERT_TRUE(next.PrepareJob(false, true, true)) << Utf8(next.m_message);
        RunJob(next);
        ASSERT_TRUE(next.m_success);

        const RestoreOutcome restored = RestoreOverMedia(media, dir / "restored", 2);
        EXPECT_TRUE(restored.complete);
        EXPECT_EQ(0u, CountFailures(restored.report, "Could not copy file !"));
        ExpectSameTree(changed, dir / "restored");
    }
}

// A continuation that begins more than 4 GiB into a file: the seeks over
// what earlier media hold, the part's size and the join all go past 32 bits.
// The first medium's part is a sparse file, so nothing needs 4 GiB of room
// but the joined file itself.
TEST(SlowRoundTrip, ContinuationBeyondFourGiBIsStoredAndJoined)
{
    TempDir dir;
    const wxString source = dir / "source";
    const wxString target = dir / "restored";
    const int64_t stored = (int64_t(4) << 30) + 12345;  // held by medium 1
    const std::string tail = RandomBytes(100 * 1024, 21);
    const std::string head = "HEAD of the file";
    const std::string edge = "the last bytes on medium 1";
    const std::string edgeAfter = tail.substr(0, 64);

    // A sparse file with data at its start, just before the cut and after it.
    const auto makeSparse = [&](const wxString& path, int64_t size, bool withTail) {
        WriteFile(path, "");
        const int fd = open(path.utf8_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(0, ftruncate(fd, static_cast<off_t>(size)));
        ASSERT_EQ(static_cast<ssize_t>(head.size()), pwrite(fd, head.data(), head.size(), 0));
        ASSERT_EQ(static_cast<ssize_t>(edge.size()),
                  pwrite(fd, edge.data(), edge.size(), static_cast<off_t>(stored - edge.size())));
        if (withTail)
        {
            ASSERT_EQ(static_cast<ssize_t>(tail.size()),
                      pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(stored)));
        }
        close(fd);
        SetMTime(path, kTime);
    };
    makeSparse(source + "/huge.bin", stored + static_cast<int64_t>(tail.size()), true);
    Put(source, "/small.txt", "small", kTime);

    // Medium 1 of an earlier job holds the part with the first bytes; its
    // job left the split under way.
    const wxString medium1 = dir / "medium1/backup";
    makeSparse(medium1 + "/RA_VOVIDU_2003-10-12_14-05-09/huge.bin.RA_VOVIDU", stored, false);
    BackupCopy::s_splitOffset = stored;
    BackupCopy::s_splitFile.m_relName = "/huge.bin";
    BackupCopy::s_splitFile.m_size = stored + static_cast<int64_t>(tail.size());
    BackupCopy::s_splitFile.m_mtime = kTime;

    const wxString medium2 = dir / "medium2/backup";
    BackupStatistics stats;
    stats.m_mediaNumber = 2;
    FileInfoManager carried;
    BackupCopy next(OVERWRITE_NEWER, false);
    next.Setup(source, medium2, BackupCopy::ExcludeData(), JOB_BACKUP, &stats, &carried);
    ASSERT_TRUE(next.PrepareJob(false, true, true)) << Utf8(next.m_message);
    RunJob(next);
    ASSERT_TRUE(next.m_success);
    EXPECT_EQ(0, BackupCopy::s_splitOffset);
    wxString folder2;
    for (const auto& entry : fs::directory_iterator(Utf8(medium2)))
    {
        if (entry.is_directory())
            folder2 = wxString::FromUTF8(entry.path().c_str());
    }
    ASSERT_FALSE(folder2.empty());
    // Exactly the tail: everything from the byte after medium 1's last one.
    EXPECT_EQ(static_cast<int64_t>(tail.size()), BackupCopy::GetFileLength(folder2 + "/huge.bin"));
    EXPECT_TRUE(ReadFile(folder2 + "/huge.bin") == tail);

    // The restore: medium 2 first, then medium 1, whose backup dir has no
    // log (the user lets the restore go on).
    auto job2 = MakeJob(JOB_RESTORE, OVERWRITE_NEWER, false, target, medium2);
    PrepareAnswered(*job2, true);
    ASSERT_EQ(2, job2->m_stats.m_mediaNumber);
    RunJob(*job2);
    ASSERT_FALSE(job2->m_success);
    BackupStatistics stats1 = job2->m_stats;
    stats1.m_mediaNumber = 1;
    BackupCopy job1(OVERWRITE_NEWER, false);
    job1.Setup(target, medium1, BackupCopy::ExcludeData(), JOB_RESTORE, &stats1, &job2->m_fileList);
    PrepareAnswered(job1, false);
    ASSERT_EQ(1, job1.m_stats.m_mediaNumber);
    RunJob(job1);
    EXPECT_TRUE(job1.m_success);

    const wxString joined = target + "/huge.bin";
    ASSERT_EQ(stored + static_cast<int64_t>(tail.size()), BackupCopy::GetFileLength(joined));
    EXPECT_EQ(kTime, GetMTime(joined));
    const int fd = open(joined.utf8_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::string got(head.size(), '\0');
    EXPECT_EQ(static_cast<ssize_t>(got.size()), pread(fd, &got[0], got.size(), 0));
    EXPECT_EQ(head, got);
    got.assign(edge.size() + edgeAfter.size(), '\0');
    EXPECT_EQ(static_cast<ssize_t>(got.size()),
              pread(fd, &got[0], got.size(), static_cast<off_t>(stored - edge.size())));
    EXPECT_EQ(edge + edgeAfter, got);
    got.assign(tail.size(), '\0');
    EXPECT_EQ(static_cast<ssize_t>(got.size()), pread(fd, &got[0], got.size(), static_cast<off_t>(stored)));
    EXPECT_TRUE(got == tail);
    char beyond;
    EXPECT_EQ(0, pread(fd, &beyond, 1, static_cast<off_t>(stored + tail.size())));
    close(fd);
    EXPECT_EQ("small", ReadFile(target + "/small.txt"));
    EXPECT_EQ("huge.bin small.txt", ListDir(target));
}
