// Backups onto exFAT media as users have them: names the medium folds
// together or cannot hold, media that are read-only, fail, go away or fill
// up in large clusters. Only a full medium goes on to the next one; a medium
// that fails ends the job with its cause; anything else fails one file or
// directory and the walk goes on.
#include <gtest/gtest.h>

#include <wx/filefn.h>
#include <wx/utils.h>

#include "BackupCopy.h"
#include "JobFixtures.h"
#include "TestSupport.h"
#include "Volume.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
constexpr const char* kSaved = "\tSaved";
constexpr const char* kFailed = "\tCould not copy file !";

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The rows of a report that end so, by the source path they name.
std::vector<std::string> RowsEndingWith(const std::vector<std::string>& report, const std::string& status)
{
    std::vector<std::string> paths;
    for (const std::string& row : report)
        if (EndsWith(row, status))
            paths.push_back(row.substr(0, row.find('\t')));
    return paths;
}

// A backup job that does something to its medium, once, when it is asked
// for a cancel (which the walk does before every file) and `when` says so.
class HookedJob : public BackupCopy
{
public:
    HookedJob(std::function<bool(const BackupCopy&)> when, std::function<void()> hook)
        : BackupCopy(OVERWRITE_NEWER, false), m_when(std::move(when)), m_hook(std::move(hook))
    {
    }
    // The hook runs at the after-th question.
    HookedJob(int after, std::function<void()> hook)
        : HookedJob([after](const BackupCopy&) mutable { return --after == 0; }, std::move(hook))
    {
    }
    bool TestDestroy() override
    {
        if (m_hook && m_when(*this))
        {
            m_hook();
            m_hook = nullptr;
        }
        return BackupCopy::TestDestroy();
    }

private:
    std::function<bool(const BackupCopy&)> m_when;
    std::function<void()> m_hook;
};

// When the job has stored `count` files.
std::function<bool(const BackupCopy&)> Stored(int count)
{
    return [count](const BackupCopy& job) { return job.m_stats.m_fileCount >= count; };
}

std::unique_ptr<BackupCopy> Prepared(std::unique_ptr<BackupCopy> job, const wxString& source, const wxString& backupDir,
                                     int threads, const BackupStatistics* stats = nullptr,
                                     const FileInfoManager* previous = nullptr)
{
    job->Setup(source, backupDir, BackupCopy::ExcludeData(), JOB_BACKUP, stats, previous);
    job->m_copyThreads = threads;
    EXPECT_TRUE(job->PrepareJob(previous == nullptr, true, true)) << Utf8(job->m_message);
    return job;
}

std::unique_ptr<BackupCopy> PreparedBackup(const wxString& source, const wxString& backupDir, int threads)
{
    return Prepared(std::make_unique<BackupCopy>(OVERWRITE_NEWER, false), source, backupDir, threads);
}

// A backup onto medium 1 that ends well.
std::unique_ptr<BackupCopy> BackUpOnce(Media& stick, const wxString& source, int threads)
{
    stick.Insert(1);
    auto job = PreparedBackup(source, stick / "backup", threads);
    RunJob(*job);
    EXPECT_TRUE(job->m_success) << Utf8(job->m_message);
    return job;
}

// A backup that goes on to the next medium as often as it asks; the number
// of media it took and every medium's report.
struct Spanned
{
    int media = 0;
    std::vector<std::vector<std::string>> reports;
    bool success = false;
};

Spanned BackUpAcross(Media& media, const wxString& source, int threads)
{
    Spanned outcome;
    const wxString backupDir = media / "backup";
    media.Insert(1);
    auto job = PreparedBackup(source, backupDir, threads);
    for (;;)
    {
        RunJob(*job);
        outcome.reports.push_back(Report(*job));
        if (job->m_success || job->m_mediumLost || job->m_stats.m_mediaNumber >= media.Count())
            break;
        BackupStatistics stats = job->m_stats;
        ++stats.m_mediaNumber;
        media.Insert(stats.m_mediaNumber);
        job = Prepared(std::make_unique<BackupCopy>(OVERWRITE_NEWER, false), source, backupDir, threads, &stats,
                       &job->m_fileList);
    }
    outcome.success = job->m_success;
    outcome.media = job->m_stats.m_mediaNumber;
    return outcome;
}

// A restore from the last medium back to the first, as the dialog asks for
// them; true when it ends complete.
bool RestoreAcross(Media& media, const wxString& target, int last)
{
    const wxString backupDir = media / "backup";
    media.Insert(last);
    auto job = MakeJob(JOB_RESTORE, OVERWRITE_NEWER, false, target, backupDir);
    if (!job->PrepareJob(true, false, true))
    {
        EXPECT_TRUE(job->m_message.EndsWith("?")) << Utf8(job->m_message);
    }
    for (;;)
    {
        RunJob(*job);
        if (job->m_success || job->m_stats.m_mediaNumber <= 1)
            return job->m_success;
        BackupStatistics stats = job->m_stats;
        --stats.m_mediaNumber;
        media.Insert(stats.m_mediaNumber);
        auto continuation = MakeJob(JOB_RESTORE, OVERWRITE_NEWER, false, job->m_sourceDir, job->m_backupDir, &stats,
                                    &job->m_fileList);
        if (!continuation->PrepareJob(false, false, true))
        {
            EXPECT_TRUE(continuation->m_message.EndsWith("?")) << Utf8(continuation->m_message);
        }
        job = std::move(continuation);
    }
}

// Writes a file of random bytes at path until the medium holding it takes no
// more: first in large pieces, then in ever smaller ones, down to a byte.
void FillMedium(const wxString& path)
{
    const int fd = open(path.fn_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0) << strerror(errno);
    const std::string random = RandomBytes(1 << 20, 11);
    for (size_t piece = random.size(); piece > 0; piece /= 2)
    {
        while (write(fd, random.data(), piece) == static_cast<ssize_t>(piece))
        {
        }
    }
    EXPECT_EQ(0, close(fd));
}

// The stored copy of a file in the one backup folder of the medium in the
// drive.
wxString StoredCopy(Media& media, const std::string& rel)
{
    for (const auto& entry : fs::directory_iterator(Utf8(media / "backup")))
        if (entry.is_directory())
            return wxString::FromUTF8((entry.path() / rel).c_str());
    return wxString();
}
}

// "Data.bin" and "data.bin" are one name on exFAT: the first stored keeps
// its place whole, the second fails and touches nothing of it.
TEST(MediaErrors, NamesDifferingOnlyInCaseKeepTheFirstWhole)
{
    for (const int threads : {1, 4})
    {
        SCOPED_TRACE(threads);
        TempDir dir;
        const std::string random = RandomBytes(6 << 20, 7);
        std::string text;
        while (text.size() < (6u << 20))
            text += "plain text, nothing random in it\n";
        WriteFile(dir / "src/d/Data.bin", random);
        WriteFile(dir / "src/d/data.bin", text);
        WriteFile(dir / "src/Note.txt", "upper");
        WriteFile(dir / "src/note.txt", "lower");
        // Directories that fold together: their files meet in one.
        WriteFile(dir / "src/Sub/x.txt", "in Sub");
        WriteFile(dir / "src/sub/x.txt", "in sub");
        WriteFile(dir / "src/sub/y.txt", "only in sub");
        // Times apart, so the overwrite rule would let the newer replace
        // the older.
        SetMTime(dir / "src/Sub/x.txt", OctoberTwelfth());
        SetMTime(dir / "src/sub/x.txt", OctoberTwelfth() + 60);
        Media stick(dir / "drive", 1, 64 << 20, MediaKind::Exfat);
        QS_SKIP_UNLESS_MEDIA(stick);
        auto job = BackUpOnce(stick, dir / "src", threads);
        const std::vector<std::string> report = Report(*job);

        const std::vector<std::string> saved = RowsEndingWith(report, kSaved);
        // A failure row: the copy failed, or the overwrite rule kept the
        // file there.
        const std::vector<std::string> failed = RowsEndingWith(report, " !");
        // Of Sub and sub only the one walked first is stored: the other's
        // files would go into it, where no restore finds them. Which one
        // comes first is the listing's order: sub/y.txt is stored only when
        // sub comes first.
        const bool lowerFirst =
            std::find(saved.begin(), saved.end(), Utf8(dir / "src/sub/y.txt")) != saved.end();
        ASSERT_EQ(lowerFirst ? 4u : 3u, saved.size());
        ASSERT_EQ(7u, saved.size() + failed.size());
        EXPECT_EQ(static_cast<int>(saved.size()), job->m_stats.m_fileCount);
        for (const std::string& source : saved)
        {
            const std::string rel = source.substr(Utf8(dir / "src/").size());
            EXPECT_EQ(ReadFile(wxString::FromUTF8(source.c_str())), ReadFile(StoredCopy(stick, rel)))
                << rel << ": the stored file is the one its row names";
        }
    }
}

// A file that a later run cannot store (the second of a case pair on
// exFAT) keeps its earlier entry in that run's list: the restore of that
// run gives back the version the earlier run stored, whole and with its
// time, and nothing of the version that was not stored.
TEST(MediaErrors, FileTheNextRunCannotStoreComesBackAsStoredBefore)
{
    TempDir dir;
    WriteFile(dir / "src/note.txt", "the first version");
    SetMTime(dir / "src/note.txt", OctoberTwelfth());
    Media stick(dir / "drive", 1, 64 << 20, MediaKind::Exfat);
    QS_SKIP_UNLESS_MEDIA(stick);
    auto first = BackUpOnce(stick, dir / "src", 1);
    ASSERT_TRUE(first->m_success);
    // Each run's folder is named after its second.
    wxSleep(1);
    WriteFile(dir / "src/note.txt", "the second version, longer than the first");
    SetMTime(dir / "src/note.txt", OctoberTwelfth() + 60);
    WriteFile(dir / "src/Note.txt", "the other spelling");
    SetMTime(dir / "src/Note.txt", OctoberTwelfth() + 120);
    auto second = BackUpOnce(stick, dir / "src", 1);
    const std::vector<std::string> failed = RowsEndingWith(Report(*second), kFailed);
    ASSERT_EQ(1u, failed.size());

    std::map<std::string, std::string> expected = TreeFiles(dir / "src");
    const bool lowerFailed = failed[0] == Utf8(dir / "src/note.txt");
    if (lowerFailed)
        expected["note.txt"] = "the first version";
    else
        expected.erase("Note.txt");
    RestoreAcross(stick, dir / "back", 1);
    EXPECT_EQ(expected, TreeFiles(dir / "back"));
    if (lowerFailed)
    {
        EXPECT_EQ(OctoberTwelfth(), GetMTime(dir / "back/note.txt"));
    }
}

// Directories whose names differ only in case are one directory on exFAT:
// the files of the one walked second fail instead of joining the first's,
// the list is written, the restore gives back what was stored, and the next
// run, in a folder of its own, stores the files that failed.
TEST(MediaErrors, DirectoriesDifferingOnlyInCaseAreNotMerged)
{
    for (const int threads : {1, 4})
    {
        SCOPED_TRACE(threads);
        TempDir dir;
        const std::map<std::string, std::vector<std::string>> files = {
            {"Sub", {"Sub/x.txt", "Sub/deep/p.txt"}}, {"sub", {"sub/y.txt", "sub/deep/q.txt"}}};
        for (const auto& spelling : files)
            for (const std::string& rel : spelling.second)
            {
                WriteFile(dir / wxString::FromUTF8(("src/" + rel).c_str()), "file " + rel);
                SetMTime(dir / wxString::FromUTF8(("src/" + rel).c_str()), OctoberTwelfth());
            }
        Media stick(dir / "drive", 1, 64 << 20, MediaKind::Exfat);
        QS_SKIP_UNLESS_MEDIA(stick);
        auto job = BackUpOnce(stick, dir / "src", threads);
        EXPECT_FALSE(job->m_mediumLost);
        const std::vector<std::string> report = Report(*job);

        // The spelling walked first is stored, exactly so.
        const std::string first = ListDir(job->m_folder);
        ASSERT_TRUE(first == "Sub" || first == "sub") << first;
        const std::string second = first == "Sub" ? "sub" : "Sub";
        const auto sources = [&dir](const std::vector<std::string>& rels) {
            std::vector<std::string> paths;
            for (const std::string& rel : rels)
                paths.push_back(Utf8(dir / wxString::FromUTF8(("src/" + rel).c_str())));
            std::sort(paths.begin(), paths.end());
            return paths;
        };
        std::vector<std::string> saved = RowsEndingWith(report, kSaved);
        std::vector<std::string> failed = RowsEndingWith(report, kFailed);
        std::sort(saved.begin(), saved.end());
        std::sort(failed.begin(), failed.end());
        EXPECT_EQ(sources(files.at(first)), saved);
        EXPECT_EQ(sources(files.at(second)), failed);
        const auto name = [](const std::string& rel) { return rel.substr(rel.rfind('/') + 1); };
        EXPECT_EQ("deep " + name(files.at(first)[0]), ListDir(job->m_folder + "/" + first));
        EXPECT_EQ(name(files.at(first)[1]), ListDir(job->m_folder + "/" + first + "/deep"));

        // The list names the failed files without a time.
        FileInfoManager list;
        ASSERT_TRUE(list.LoadList(job->m_folder + BackupCopy::s_listSuffix));
        for (const auto& spelling : files)
            for (const std::string& rel : spelling.second)
            {
                const int index = list.FindByName(wxString::FromUTF8(("/" + rel).c_str()));
                ASSERT_GE(index, 0) << rel;
                EXPECT_EQ(spelling.first == first, list[static_cast<size_t>(index)].m_time.IsValid()) << rel;
            }
        std::map<std::string, std::string> stored = TreeFiles(dir / "src");
        for (const std::string& rel : files.at(second))
            stored.erase(rel);
        EXPECT_FALSE(RestoreAcross(stick, dir / "back", 1)) << "the list names files that were not stored";
        EXPECT_EQ(stored, TreeFiles(dir / "back"));

        auto next = BackUpOnce(stick, dir / "src", threads);
        std::vector<std::string> savedNext = RowsEndingWith(Report(*next), kSaved);
        std::sort(savedNext.begin(), savedNext.end());
        EXPECT_EQ(sources(files.at(second)), savedNext) << "the next run tries the failed files again";
        EXPECT_TRUE(RestoreAcross(stick, dir / "back2", 1));
        EXPECT_EQ(TreeFiles(dir / "src"), TreeFiles(dir / "back2"));
    }
}

// Names that exFAT refuses, in a file's and in a directory's name: those
// files fail, everything else is stored, the walk visits what follows and
// the list is written; a restore gives back every file that could be stored.
TEST(MediaErrors, NamesTheMediumCannotHoldFailOnlyTheirOwnFiles)
{
    const std::vector<std::string> refused = {":", "?", "*", "\\", "<", ">", "|", "\"", "\x01"};
    for (const int threads : {1, 4})
    {
        SCOPED_TRACE(threads);
        TempDir dir;
        std::vector<std::string> bad;
        WriteFile(dir / "src/a/first.txt", "first");
        for (size_t i = 0; i < refused.size(); ++i)
        {
            const std::string n = std::to_string(i);
            WriteFile(dir / wxString::FromUTF8(("src/a/file" + refused[i] + n + ".txt").c_str()), "bad file " + n);
            WriteFile(dir / wxString::FromUTF8(("src/a/dir" + refused[i] + n + "/in.txt").c_str()), "in " + n);
            WriteFile(dir / wxString::FromUTF8(("src/a/dir" + refused[i] + n + "/deeper/x.txt").c_str()), "x " + n);
            WriteFile(dir / wxString::FromUTF8(("src/a/ok" + n + ".txt").c_str()), "good " + n);
            bad.push_back("a/file" + refused[i] + n + ".txt");
            bad.push_back("a/dir" + refused[i] + n + "/in.txt");
            bad.push_back("a/dir" + refused[i] + n + "/deeper/x.txt");
        }
        WriteFile(dir / "src/Q&A: misc/notes.txt", "notes");
        bad.push_back("Q&A: misc/notes.txt");
        WriteFile(dir / "src/zz after/last.txt", "last");

        Media stick(dir / "drive", 1, 64 << 20, MediaKind::Exfat);
        QS_SKIP_UNLESS_MEDIA(stick);
        auto job = BackUpOnce(stick, dir / "src", threads);
        const std::vector<std::string> report = Report(*job);
        EXPECT_FALSE(job->m_mediumLost);

        std::vector<std::string> failed = RowsEndingWith(report, kFailed);
        std::vector<std::string> expected;
        for (const std::string& rel : bad)
            expected.push_back(Utf8(dir / wxString::FromUTF8(("src/" + rel).c_str())));
        std::sort(failed.begin(), failed.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, failed);
        const size_t stored = refused.size() + 2;
        EXPECT_EQ(stored, RowsEndingWith(report, kSaved).size());
        EXPECT_EQ(static_cast<int>(stored), job->m_stats.m_fileCount);

        // The list is written, and the restore brings back what was stored.
        std::map<std::string, std::string> expectedBack = TreeFiles(dir / "src");
        for (const std::string& rel : bad)
            expectedBack.erase(rel);
        RestoreAcross(stick, dir / "back", 1);
        EXPECT_EQ(expectedBack, TreeFiles(dir / "back"));
    }
}

// A medium that is read-only or fails mid-job ends the job with the
// system's word for the cause, asks for no other medium, and names every
// file that it did not store.
TEST(MediaErrors, ReadOnlyOrFailingMediumEndsTheJobWithItsCause)
{
    struct Row
    {
        const char* name;
        bool readOnly;
        int breakAfter; // the driver fails once this many files are stored; -1: never
        int error;
    };
    const Row rows[] = {
        {"read-only", true, -1, EROFS},
        {"failing mid-job", false, 25, ENOTCONN},
    };
    for (const Row& row : rows)
        for (const int threads : {1, 4})
        {
            SCOPED_TRACE(std::string(row.name) + ", threads " + std::to_string(threads));
            TempDir dir;
            for (int i = 0; i < 60; ++i)
                WriteFile(dir / wxString::Format("src/d%d/f%02d.bin", i / 20, i), RandomBytes(64 << 10, i));
            Media stick(dir / "drive", 1, 64 << 20, MediaKind::Exfat);
            QS_SKIP_UNLESS_MEDIA(stick);
            stick.Insert(1);
            std::function<void()> breakDriver;
            if (row.breakAfter > 0)
                breakDriver = [&stick] { stick.BreakDriver(); };
            auto hooked = std::make_unique<HookedJob>(Stored(row.breakAfter), breakDriver);
            auto job = Prepared(std::move(hooked), dir / "src", stick / "backup", threads);
            if (row.readOnly)
                stick.Insert(1, Media::Mount::ReadOnly);
            RunJob(*job);
            const std::vector<std::string> report = Report(*job);

            EXPECT_FALSE(job->m_success);
            EXPECT_TRUE(job->m_mediumLost) << "no other medium is asked for";
            const size_t failed = RowsEndingWith(report, kFailed).size();
            EXPECT_EQ(60u, failed + RowsEndingWith(report, kSaved).size()) << "every file is named";
            EXPECT_GT(failed, 0u);
            if (row.breakAfter > 0)
            {
                EXPECT_GE(RowsEndingWith(report, kSaved).size(), static_cast<size_t>(row.breakAfter));
            }
            EXPECT_EQ(wxString::Format("The backup medium failed: %s !\nThe backup was stopped, %d files were not "
                                       "stored.",
                                       strerror(row.error), static_cast<int>(failed)),
                      job->m_message);
        }
}

// A medium taken away mid-job: nothing is written beneath its mount point,
// and the files not stored are named and counted.
TEST(MediaErrors, VanishedMediumStopsTheJobAndWritesNothingElsewhere)
{
    for (const int threads : {1, 4})
    {
        SCOPED_TRACE(threads);
        TempDir dir;
        for (int i = 0; i < 200; ++i)
            WriteFile(dir / wxString::Format("src/d%03d/f.txt", i), "file " + std::to_string(i));
        Media stick(dir / "drive", 1, 64 << 20, MediaKind::Exfat);
        QS_SKIP_UNLESS_MEDIA(stick);
        stick.Insert(1);
        auto job = Prepared(std::make_unique<HookedJob>(Stored(80), [&stick] { stick.Eject(); }), dir / "src",
                            stick / "backup", threads);
        RunJob(*job);
        const std::vector<std::string> report = Report(*job);

        EXPECT_EQ("", ListDir(stick.Path())) << "nothing written on the disk beneath the medium";
        EXPECT_FALSE(job->m_success);
        EXPECT_TRUE(job->m_mediumLost);
        const size_t failed = RowsEndingWith(report, kFailed).size();
        EXPECT_EQ(200u, failed + RowsEndingWith(report, kSaved).size());
        EXPECT_GE(RowsEndingWith(report, kSaved).size(), 80u) << "the medium went away mid-job";
        EXPECT_GE(failed, 60u);
        EXPECT_EQ(wxString::Format("The backup medium is gone !\nThe backup was stopped, %d files were not stored.",
                                   static_cast<int>(failed)),
                  job->m_message);
    }
}

// A file that grows after the walk has found its size meets a full medium
// in the middle of its copy, on the job's thread or in the copy pool alike:
// it fills the medium with its first part and the rest goes on the next.
TEST(MediaErrors, CopyThatMeetsAFullMediumGoesOnTheNext)
{
    for (const int threads : {1, 4})
    {
        SCOPED_TRACE(threads);
        TempDir dir;
        for (const char* name : {"a.txt", "grow.log", "z.txt"})
            WriteFile(dir / (wxString("src/") + name), std::string("small ") + name);
        Media sticks(dir / "drive", 3, 16 << 20, MediaKind::Exfat);
        QS_SKIP_UNLESS_MEDIA(sticks);
        sticks.Insert(1);
        // The walk asks before each of the six entries it reads, at the end
        // of the listing, and then before the first file.
        const wxString grown = dir / "src/grow.log";
        auto job = Prepared(std::make_unique<HookedJob>(7, [grown] { WriteFile(grown, RandomBytes(24 << 20, 3)); }),
                            dir / "src", sticks / "backup", threads);
        RunJob(*job);
        ASSERT_FALSE(job->m_success) << "medium 1 is full";
        ASSERT_FALSE(job->m_mediumLost);
        EXPECT_EQ(std::vector<std::string>{Utf8(grown)}, RowsEndingWith(Report(*job), kFailed));

        int medium = 1;
        while (!job->m_success && medium < sticks.Count())
        {
            BackupStatistics stats = job->m_stats;
            stats.m_mediaNumber = ++medium;
            sticks.Insert(medium);
            job = Prepared(std::make_unique<BackupCopy>(OVERWRITE_NEWER, false), dir / "src", sticks / "backup",
                           threads, &stats, &job->m_fileList);
            RunJob(*job);
        }
        EXPECT_TRUE(job->m_success);
        EXPECT_EQ(2, medium);
        EXPECT_TRUE(RestoreAcross(sticks, dir / "back", medium));
        EXPECT_EQ(TreeFiles(dir / "src"), TreeFiles(dir / "back"));
    }
}

// A medium that goes away once every file is stored, with the backup dir
// at its mount point: the list is not written onto the disk beneath it.
TEST(MediaErrors, MediumGoneBeforeTheListTakesTheListWithIt)
{
    TempDir dir;
    for (int i = 0; i < 5; ++i)
        WriteFile(dir / wxString::Format("src/f%d.txt", i), "file " + std::to_string(i));
    Media stick(dir / "drive", 1, 64 << 20, MediaKind::Exfat);
    QS_SKIP_UNLESS_MEDIA(stick);
    stick.Insert(1);
    auto job = Prepared(std::make_unique<HookedJob>(Stored(5), [&stick] { stick.Eject(); }), dir / "src",
                        stick.Path(), 1);
    RunJob(*job);
    EXPECT_EQ("", ListDir(stick.Path())) << "nothing written on the disk beneath the medium";
    EXPECT_FALSE(job->m_success);
    EXPECT_TRUE(job->m_mediumLost);
    EXPECT_EQ("The backup medium is gone !\nThe backup was stopped, 0 files were not stored.", job->m_message);
}

// A file larger than the medium's file system takes fails with a row that
// says so; the others are stored and no other medium is wanted.
TEST(MediaErrors, FileLargerThanTheMediumTakesFailsAlone)
{
    for (const int threads : {1, 4})
    {
        SCOPED_TRACE(threads);
        TempDir dir;
        WriteFile(dir / "src/big.bin", RandomBytes(3 << 20, 1));
        WriteFile(dir / "src/small.txt", "small");
        Media stick(dir / "drive", 1, 64 << 20, MediaKind::Exfat);
        QS_SKIP_UNLESS_MEDIA(stick);
        stick.Insert(1);
        auto job = PreparedBackup(dir / "src", stick / "backup", threads);

        // The largest file this medium takes: 1 MiB, as FAT32 takes 4 GiB.
        struct rlimit before;
        ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &before));
        const struct rlimit limit = {1 << 20, before.rlim_max};
        void (*const oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limit));
        RunJob(*job);
        setrlimit(RLIMIT_FSIZE, &before);
        signal(SIGXFSZ, oldHandler);

        const std::vector<std::string> report = Report(*job);
        EXPECT_TRUE(job->m_success) << Utf8(job->m_message);
        EXPECT_EQ(std::vector<std::string>{Utf8(dir / "src/big.bin")},
                  RowsEndingWith(report, "\tFile too large for the medium !"));
        EXPECT_EQ(std::vector<std::string>{Utf8(dir / "src/small.txt")}, RowsEndingWith(report, kSaved));
        EXPECT_EQ("small", ReadFile(StoredCopy(stick, "small.txt")));
        EXPECT_FALSE(FileExistsAt(StoredCopy(stick, "big.bin"))) << "the cut copy is removed";
    }
}

// Media with large clusters fill up by clusters, not bytes: a backup of
// many small files onto two of them stores every file, with no failure
// row but the one file split across the media, on one copy thread or four.
TEST(MediaErrors, LargeClustersFillTheMediumWithoutFailures)
{
    struct Row
    {
        int64_t cluster;
        int files;
        size_t size;
    };
    const Row rows[] = {{128 << 10, 450, 20000}, {4 << 10, 300, 150000}};
    for (const Row& row : rows)
        for (const int threads : {1, 4})
        {
            SCOPED_TRACE("cluster " + std::to_string(row.cluster) + ", threads " + std::to_string(threads));
            TempDir dir;
            for (int i = 0; i < row.files; ++i)
                WriteFile(dir / wxString::Format("src/d%d/f%03d.bin", i / 100, i), RandomBytes(row.size, i));
            Media sticks(dir / "drive", 3, 40 << 20, MediaKind::Exfat, row.cluster);
            QS_SKIP_UNLESS_MEDIA(sticks);
            const Spanned outcome = BackUpAcross(sticks, dir / "src", threads);
            EXPECT_TRUE(outcome.success);
            EXPECT_EQ(2, outcome.media);
            ASSERT_FALSE(outcome.reports.empty());
            EXPECT_LE(RowsEndingWith(outcome.reports[0], kFailed).size(), 1u);
            for (size_t k = 1; k < outcome.reports.size(); ++k)
                EXPECT_EQ(0u, RowsEndingWith(outcome.reports[k], kFailed).size());
            EXPECT_TRUE(RestoreAcross(sticks, dir / "back", outcome.media));
            EXPECT_EQ(TreeFiles(dir / "src"), TreeFiles(dir / "back"));
        }
}

// A medium that a first backup and then other files filled takes not even
// the next backup's folder: the backup ends unsuccessful, without storing
// anything, so that the next medium is asked for, and on that one it stores
// what changed; on the copy pool exactly as on one thread.
TEST(MediaErrors, FullMediumAsksForTheNextOneOnEveryThreadCount)
{
    std::map<int, std::vector<std::string>> reports;
    for (const int threads : {1, 4})
    {
        SCOPED_TRACE(threads);
        TempDir dir;
        const std::vector<std::string> rels = {"a.txt", "d/b.txt", "d/e/c.txt", "z.txt"};
        for (const std::string& rel : rels)
        {
            WriteFile(dir / wxString::FromUTF8(("src/" + rel).c_str()), "first " + rel);
            SetMTime(dir / wxString::FromUTF8(("src/" + rel).c_str()), OctoberTwelfth());
        }
        Media sticks(dir / "drive", 2, 16 << 20, MediaKind::Exfat);
        QS_SKIP_UNLESS_MEDIA(sticks);
        BackUpOnce(sticks, dir / "src", threads);
        for (const std::string& rel : rels)
            WriteFile(dir / wxString::FromUTF8(("src/" + rel).c_str()), "second " + rel);
        FillMedium(sticks / "filler.bin");
        ASSERT_EQ(0, sticks.FreeBytes());

        auto job = PreparedBackup(dir / "src", sticks / "backup", threads);
        RunJob(*job);
        EXPECT_FALSE(job->m_success) << "the medium is full";
        EXPECT_FALSE(job->m_mediumLost);
        EXPECT_FALSE(job->m_listNotWritten);
        EXPECT_EQ(0, job->m_stats.m_fileCount);
        // The rows by the source's path below the test's directory, to be
        // compared across the runs.
        for (const std::string& row : Report(*job))
            reports[threads].push_back(row.substr(row.rfind(Utf8(dir / "src"), 0) == 0 ? Utf8(dir.Path()).size() : 0));
        EXPECT_TRUE(RowsEndingWith(reports[threads], kSaved).empty());
        EXPECT_EQ("Could not create dir '" + Utf8(job->m_folder) + "' !", Utf8(job->m_message));

        // The next medium takes what the full one could not.
        auto next = ContinuationJob(*job);
        next->m_copyThreads = threads;
        sticks.Insert(2);
        ASSERT_TRUE(next->PrepareJob(false, true, true)) << Utf8(next->m_message);
        RunJob(*next);
        EXPECT_TRUE(next->m_success) << Utf8(next->m_message);
        std::map<std::string, std::string> expected;
        for (const std::string& rel : rels)
            expected[rel] = "second " + rel;
        EXPECT_EQ(expected, TreeFiles(next->m_folder));
    }
    EXPECT_EQ(reports[1], reports[4]);
}

// Names that differ only in case in a compressed backup onto exFAT, with
// sizes far apart: the row of the one stored shows its own compressed size,
// the row of the one that could not be stored shows no stored size, never
// that of the other file standing at the name, on one thread or four.
TEST(MediaErrors, EachRowOfFoldedNamesShowsItsOwnSize)
{
    std::string text;
    for (int i = 0; text.size() < 6000; ++i)
        text += "line " + std::to_string(i) + " of a page\n";
    const std::map<std::string, std::string> files = {{"d/FAQ.html", text.substr(0, 2845)},
                                                      {"d/faq.html", RandomBytes(10000, 3)},
                                                      {"d/Index.html", RandomBytes(15000, 4)},
                                                      {"d/index.html", text.substr(0, 5690)}};
    // The size field of a file stored in its gzip stream.
    const auto sizeField = [](const std::string& data) {
        const double stored = static_cast<double>(Gzip(data).size());
        const double percent = 100.0 / (static_cast<double>(data.size()) / stored);
        return std::to_string(static_cast<long>((Gzip(data).size() + 1023) / 1024)) + " kB (" +
               std::to_string(static_cast<int>(percent)) + "%)";
    };
    for (const int threads : {1, 4})
    {
        SCOPED_TRACE(threads);
        TempDir dir;
        for (const auto& file : files)
            WriteFile(dir / wxString::FromUTF8(("src/" + file.first).c_str()), file.second);
        Media stick(dir / "drive", 1, 64 << 20, MediaKind::Exfat);
        QS_SKIP_UNLESS_MEDIA(stick);
        stick.Insert(1);
        auto job =
            Prepared(std::make_unique<BackupCopy>(OVERWRITE_NEWER, true), dir / "src", stick / "backup", threads);
        RunJob(*job);

        const std::vector<std::string> report = Report(*job);
        ASSERT_EQ(files.size(), report.size());
        std::map<std::string, std::string> saved;
        for (const std::string& row : report)
        {
            SCOPED_TRACE(row);
            const size_t tab = row.find('\t');
            const size_t second = row.find('\t', tab + 1);
            ASSERT_NE(std::string::npos, second);
            const std::string rel = row.substr(Utf8(dir / "src/").size(), tab - Utf8(dir / "src/").size());
            const std::string size = row.substr(tab + 1, second - tab - 1);
            const std::string status = row.substr(second + 1);
            ASSERT_EQ(1u, files.count(rel));
            if (status == "Saved")
            {
                EXPECT_EQ(sizeField(files.at(rel)), size);
                saved[rel] = files.at(rel);
            }
            else
            {
                EXPECT_EQ("Could not copy file !", status);
                EXPECT_EQ("0 kB", size) << "the copy standing at the name is another file's";
            }
        }
        // One of each pair is stored, whole, under the name they share.
        ASSERT_EQ(2u, saved.size());
        for (const auto& file : saved)
            EXPECT_EQ(Gzip(file.second), ReadFile(StoredCopy(stick, file.first + ".GZIP"))) << file.first;
    }
}
