// Permission bits through a backup and a restore: a stored copy, plain or
// compressed, carries its source's bits and a restore gives them back; from a
// medium whose files carry no bits of their own (exFAT), a new file gets a
// new file's bits and a replaced file keeps its own.
#include <gtest/gtest.h>

#include <wx/filefn.h>
#include <wx/filename.h>

#include "BackupCopy.h"
#include "FileServices.h"
#include "JobFixtures.h"
#include "TestSupport.h"
#include "Volume.h"

#include <filesystem>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
constexpr long long kTime = 1065960309;
const int kModes[] = {0600, 0644, 0755, 0444};
// The bits of the user's own file that a restore replaces.
constexpr int kOwnMode = 0604;

int Mode(const wxString& path)
{
    struct stat st;
    return stat(path.utf8_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

void PutFile(const wxString& path, const std::string& bytes, int mode, long long mtime)
{
    WriteFile(path, bytes);
    ASSERT_EQ(0, chmod(path.utf8_str(), static_cast<mode_t>(mode)));
    SetMTime(path, mtime);
}

int NewFileMode()
{
    const int mask = FileServices::CreationMask();
    EXPECT_GE(mask, 0);
    return 0666 & ~mask;
}

// "n0600" for a file restored to a new place, "r0600" for one that replaces
// the user's file.
std::string Name(char kind, int mode)
{
    return std::string(1, kind) + wxString::Format("%04o", mode).ToStdString();
}

// Names below dir that mark the engine's temporary files.
std::vector<std::string> TemporaryNames(const wxString& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(Utf8(dir)))
    {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".qs-", 0) == 0)
            names.push_back(entry.path().string());
    }
    return names;
}

// The backup folder that the one backup into backupDir made.
wxString BackupFolder(const wxString& backupDir)
{
    for (const auto& entry : fs::directory_iterator(Utf8(backupDir)))
    {
        if (entry.is_directory())
            return wxString::FromUTF8(entry.path().c_str());
    }
    ADD_FAILURE() << "no backup folder in " << Utf8(backupDir);
    return wxString();
}

struct Row
{
    const char* name;
    bool compress;
    int threads;           // copy threads of both jobs (1: every copy on the job's thread)
    bool readOnly = false; // the medium is read-only for the restore
};

// Backs up a file of each mode twice (one to restore to a new place, one
// over the user's file), then restores with "overwrite all" and checks the
// bits. media: the exFAT medium that backupDir lies on, none for a directory
// of the local disk.
void BackUpAndRestore(const Row& row, const wxString& backupDir, Media* media)
{
    SCOPED_TRACE(row.name);
    TempDir work;
    const wxString source = work / "source";
    const wxString target = work / "target";
    for (int mode : kModes)
    {
        for (char kind : {'n', 'r'})
            PutFile(source + "/" + Name(kind, mode), Name(kind, mode), mode, kTime);
        PutFile(target + "/" + Name('r', mode), "user's file", kOwnMode, kTime - 1000);
    }

    if (media != nullptr)
        media->Insert(1);
    auto backup = MakeJob(JOB_BACKUP, OVERWRITE_NEWER, row.compress, source, backupDir);
    backup->m_copyThreads = row.threads;
    ASSERT_TRUE(backup->PrepareJob(true, true, true)) << Utf8(backup->m_message);
    RunJob(*backup);
    ASSERT_TRUE(backup->m_success) << Utf8(backup->m_message);
    if (media == nullptr)
    {
        const wxString folder = BackupFolder(backupDir);
        for (int mode : kModes)
        {
            for (char kind : {'n', 'r'})
                EXPECT_EQ(mode, Mode(folder + "/" + Name(kind, mode) + (row.compress ? ".GZIP" : "")))
                    << "stored copy of " << Name(kind, mode);
        }
    }

    if (media != nullptr)
        media->Insert(1, row.readOnly ? Media::Mount::ReadOnly : Media::Mount::ReadWrite);
    auto restore = MakeJob(JOB_RESTORE, OVERWRITE_ALL, false, target, backupDir);
    restore->m_copyThreads = row.threads;
    // The target is not the source the log names: the user answers OK.
    if (!restore->PrepareJob(true, false, true))
    {
        EXPECT_TRUE(restore->m_message.EndsWith("?")) << Utf8(restore->m_message);
    }
    RunJob(*restore);
    EXPECT_TRUE(restore->m_success) << Utf8(restore->m_message);

    for (int mode : kModes)
    {
        for (char kind : {'n', 'r'})
        {
            const wxString path = target + "/" + Name(kind, mode);
            EXPECT_EQ(Name(kind, mode), ReadFile(path));
            const int expected = media == nullptr ? mode : kind == 'n' ? NewFileMode() : kOwnMode;
            EXPECT_EQ(expected, Mode(path)) << Name(kind, mode);
        }
    }
    EXPECT_EQ(std::vector<std::string>(), TemporaryNames(backupDir));
    EXPECT_EQ(std::vector<std::string>(), TemporaryNames(target));
}

const Row kRows[] = {
    {"plain copies, one thread", false, 1},
    {"plain copies, copy pool", false, 4},
    {"compressed copies, one thread", true, 1},
    {"compressed copies, copy pool", true, 4},
};
}

TEST(PermissionBits, KeptThroughPlainAndCompressedCopiesOnALocalDisk)
{
    for (const Row& row : kRows)
    {
        TempDir backup;
        BackUpAndRestore(row, backup.Path(), nullptr);
    }
}

TEST(PermissionBits, FromExfatANewFileGetsNewBitsAndAReplacedOneKeepsItsOwn)
{
    TempDir dir;
    Media sticks(dir / "drive", 1, 32 << 20, MediaKind::Exfat);
    QS_SKIP_UNLESS_MEDIA(sticks);
    std::vector<Row> rows(std::begin(kRows), std::end(kRows));
    rows.push_back({"plain copies, medium read-only for the restore", false, 4, true});
    rows.push_back({"compressed copies, medium read-only for the restore", true, 1, true});
    int n = 0;
    for (const Row& row : rows)
        BackUpAndRestore(row, sticks / wxString::Format("backup-%d", ++n), &sticks);
}

// A file too large for one medium, stored in two parts and joined again by
// the restore of both media: each part, and the joined file, carry the
// file's own bits, with compression as without.
TEST(PermissionBits, KeptThroughAFileSplitOverTwoMedia)
{
    struct Case
    {
        const char* name;
        bool compress;
        int mode;
    };
    const Case cases[] = {
        {"plain, 0600", false, 0600},
        {"plain, 0755", false, 0755},
        {"compressed, 0600", true, 0600},
        {"compressed, 0755", true, 0755},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Media media(dir / "drive", 2, 2 << 20);
        QS_SKIP_UNLESS_MEDIA(media);
        const wxString source = dir / "source";
        // Random bytes do not compress: the gzip stream needs two media too.
        const std::string bytes = RandomBytes(3 << 20, 7);
        PutFile(source + "/id_key", bytes, c.mode, kTime);

        ASSERT_EQ(2, BackUpOverMedia(media, source, 1, c.compress));
        const wxString stored[] = {c.compress ? "id_key.GZIP.RA_VOVIDU" : "id_key.RA_VOVIDU", "id_key"};
        for (int k = 1; k <= 2; ++k)
        {
            media.Insert(k);
            EXPECT_EQ(c.mode, Mode(BackupFolder(media / "backup") + "/" + stored[k - 1])) << "part on medium " << k;
        }

        const RestoreOutcome restored = RestoreOverMedia(media, dir / "target", 2);
        EXPECT_TRUE(restored.complete);
        EXPECT_TRUE(ReadFile(dir / "target/id_key") == bytes) << "the joined file is not the source";
        EXPECT_EQ(c.mode, Mode(dir / "target/id_key"));
        EXPECT_EQ(std::vector<std::string>(), TemporaryNames(dir / "target"));
    }
}

// The single-file restore tells the medium of the copy it restores.
TEST(PermissionBits, SingleFileRestore)
{
    TempDir dir;
    Media sticks(dir / "drive", 1, 16 << 20, MediaKind::Exfat);
    struct Case
    {
        const char* name;
        bool exfat;
        bool compressed;
        bool replace;
        int expected; // -1: a new file's bits
    };
    const Case cases[] = {
        {"local disk, plain, new", false, false, false, 0600},
        {"local disk, plain, replaced", false, false, true, 0600},
        {"local disk, compressed, new", false, true, false, 0600},
        {"local disk, compressed, replaced", false, true, true, 0600},
        {"exFAT, plain, new", true, false, false, -1},
        {"exFAT, plain, replaced", true, false, true, kOwnMode},
        {"exFAT, compressed, new", true, true, false, -1},
        {"exFAT, compressed, replaced", true, true, true, kOwnMode},
    };
    if (sticks.IsOk())
        sticks.Insert(1);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.exfat && !sticks.IsOk())
            continue;
        TempDir local;
        const wxString folder = (c.exfat ? sticks.Path() : local.Path()) + "/RA_VOVIDU_2003-10-12_14-05-09";
        const wxString stored = wxString("id_rsa") + (c.compressed ? ".GZIP" : "");
        const wxString copy = folder + "/.ssh/" + stored;
        PutFile(copy, c.compressed ? Gzip("key") : std::string("key"), 0600, kTime);
        TempDir root;
        if (c.replace)
            PutFile(root / ".ssh/id_rsa", "user's key", kOwnMode, kTime - 1000);

        auto job = MakeJob(JOB_FIND_FILE, OVERWRITE_ALL, false, "id_rsa", root.Path());
        EXPECT_TRUE(job->CopyOneFile(copy, root / ".ssh/" + stored));
        EXPECT_EQ("", job->m_message);
        EXPECT_EQ("key", ReadFile(root / ".ssh/id_rsa"));
        EXPECT_EQ(c.expected >= 0 ? c.expected : NewFileMode(), Mode(root / ".ssh/id_rsa"));
        EXPECT_EQ(std::vector<std::string>(), TemporaryNames(folder));
        wxFileName::Rmdir(folder, wxPATH_RMDIR_RECURSIVE);
    }
    QS_SKIP_UNLESS_MEDIA(sticks);
}

TEST(PermissionBits, ProbeTellsTheMediumAndLeavesNothing)
{
    TempDir dir;
    EXPECT_TRUE(FileServices::KeepsPermissionBits(dir.Path()));
    EXPECT_EQ("", ListDir(dir.Path()));

    Media sticks(dir / "drive", 1, 16 << 20, MediaKind::Exfat);
    QS_SKIP_UNLESS_MEDIA(sticks);
    sticks.Insert(1);
    EXPECT_FALSE(FileServices::KeepsPermissionBits(sticks.Path()));
    EXPECT_EQ("", ListDir(sticks.Path()));
    sticks.Insert(1, Media::Mount::ReadOnly);
    EXPECT_FALSE(FileServices::KeepsPermissionBits(sticks.Path()));
}

// A backup never writes over a file that already stands in its own new
// folder (on a medium that folds case it is another of its files): the older
// file keeps its bytes and its bits, and the copy fails alone.
TEST(PermissionBits, AFileInTheNewFolderKeepsItsBytesAndBits)
{
    for (bool compress : {false, true})
    {
        SCOPED_TRACE(compress ? "compressed" : "plain");
        TempDir source, backup;
        PutFile(source / "id_rsa", "key", 0600, kTime);
        const wxString stored = backup / wxString("folder/id_rsa") + (compress ? ".GZIP" : "");
        PutFile(stored, "older copy", 0644, kTime - 1000);
        auto job = MakeJob(JOB_BACKUP, OVERWRITE_ALL, compress, source.Path(), backup.Path());
        bool copied = true;
        EXPECT_TRUE(job->CopyOneFile(source / "id_rsa", backup / "folder/id_rsa", &copied));
        EXPECT_FALSE(copied);
        EXPECT_EQ("older copy", ReadFile(stored));
        EXPECT_EQ(0644, Mode(stored));
    }
}

// The compression into a file of the engine's own (the temporary file of a
// split or a size measure) leaves it the bits it has: the source's would
// open it to others.
TEST(PermissionBits, CompressionIntoAnExistingFileKeepsItsBits)
{
    TempDir dir;
    PutFile(dir / "source", RandomBytes(100000, 5), 0644, kTime);
    PutFile(dir / "temp", "", 0600, kTime);
    BackupCopy job(OVERWRITE_NEWER, true);
    ASSERT_TRUE(job.ZlibCopy(dir / "source", dir / "temp", true));
    EXPECT_EQ(Gzip(RandomBytes(100000, 5)), ReadFile(dir / "temp"));
    EXPECT_EQ(0600, Mode(dir / "temp"));
}
