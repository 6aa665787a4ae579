// The exit status of the real program in batch mode, the one thing a script
// or a scheduler reads: 0 only for a job that ran to its end with nothing
// failed; 1 for a refused, failed or cancelled job and for files that were
// not stored or not restored. The boxes the program shows on the way are
// still shown, and answered by the test hand as a user would.
#include <gtest/gtest.h>

#include <wx/filefn.h>
#include <wx/filename.h>

#include <sys/mount.h>

#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "JobFixture.h"
#include "ProgramRun.h"

namespace
{
constexpr long long kTime = 1065960309;

// A box as the hand records it: its caption, a part of its message (in the
// program's German, whose catalogue lies beside the built program) and the
// answer.
struct Box
{
    std::string caption;
    std::string messagePart;
    std::string answer;
};

// A directory bind-mounted onto itself read-only for the life of the object,
// as a write-protected medium.
class ReadOnlyDir
{
public:
    explicit ReadOnlyDir(const wxString& path) : m_path(Utf8(path))
    {
        m_ok = mount(m_path.c_str(), m_path.c_str(), nullptr, MS_BIND, nullptr) == 0;
        if (m_ok && mount(nullptr, m_path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        {
            umount2(m_path.c_str(), MNT_DETACH);
            m_ok = false;
        }
    }
    ~ReadOnlyDir()
    {
        if (m_ok)
            umount2(m_path.c_str(), MNT_DETACH);
    }
    ReadOnlyDir(const ReadOnlyDir&) = delete;
    ReadOnlyDir& operator=(const ReadOnlyDir&) = delete;
    bool IsOk() const { return m_ok; }

private:
    std::string m_path;
    bool m_ok = false;
};

class BatchExitTest : public JobTest
{
protected:
    // The directories of one row, fresh for each: a source with a few
    // files, the place of a backup directory and a restore target.
    struct Dirs
    {
        wxString root;
        wxString source;
        wxString backup;
        wxString target;
    };

    static Dirs MakeDirs(const TempDir& root)
    {
        Dirs dirs;
        dirs.root = root.Path();
        dirs.source = root.MakeDir("source");
        dirs.backup = root.Path() + "/backup";
        dirs.target = root.MakeDir("target");
        PutFile(dirs.source + "/a.txt", "first file\n", kTime);
        PutFile(dirs.source + "/sub/c.txt", "third file\n", kTime + 2);
        return dirs;
    }

    ProgramResult Run(const std::vector<std::string>& args, const std::vector<std::string>& steps = {})
    {
        ProgramRun run;
        run.args = args;
        run.steps = steps;
        return RunProgram(run, m_temp.Path());
    }

    // A backup of the source through the program, as the rows' starting
    // point; it must succeed.
    void BackUp(const Dirs& dirs)
    {
        const ProgramResult result = Run({Utf8(dirs.source), Utf8(dirs.backup), "/BACKUP"});
        ASSERT_EQ(result.status, 0) << "the backup a row starts from failed";
        ASSERT_TRUE(result.boxes.empty());
        ASSERT_EQ(BackupFolders(dirs.backup).size(), 1u);
    }

    std::unique_ptr<ReadOnlyDir> m_readOnly;
};

TEST_F(BatchExitTest, StatusTellsWhetherTheJobSucceeded)
{
    WriteSettings("UseZLIB=0\n");
    const struct Row
    {
        const char* name;
        // Makes the row's state; returns the arguments after the program.
        std::function<std::vector<std::string>(const Dirs&)> setUp;
        std::vector<std::string> steps;
        int status;
        std::vector<Box> boxes;
    } rows[] = {
        {"a backup that stores every file",
         [](const Dirs& d) { return std::vector<std::string>{Utf8(d.source), Utf8(d.backup), "/BACKUP"}; },
         {}, 0, {}},
        {"a restore that restores every file",
         [this](const Dirs& d) {
             BackUp(d);
             return std::vector<std::string>{Utf8(d.target), Utf8(d.backup), "/RESTORE"};
         },
         {}, 0, {}},
        {"a backup into a log of another source, let through",
         [this](const Dirs& d) {
             BackUp(d);
             return std::vector<std::string>{Utf8(d.target), Utf8(d.backup), "/BACKUP"};
         },
         {"OK"}, 0, {{"Fehler", "Aktuelle Auswahl '", "OK"}}},
        {"refused: no source directory",
         [this](const Dirs& d) {
             WriteSettings("SourceDir=\nUseZLIB=0\n");
             return std::vector<std::string>{"", Utf8(d.backup), "/BACKUP"};
         },
         {"OK"}, 1, {{"Fehler", "Es ist kein Quellverzeichnis gewählt.", "OK"}}},
        {"refused: no backup directory",
         [this](const Dirs& d) {
             WriteSettings("BackupDir=\nUseZLIB=0\n");
             return std::vector<std::string>{Utf8(d.target), "", "/RESTORE"};
         },
         {"OK"}, 1, {{"Fehler", "Es ist kein Sicherungsverzeichnis gewählt.", "OK"}}},
        {"refused: a backup into a log of another source",
         [this](const Dirs& d) {
             BackUp(d);
             return std::vector<std::string>{Utf8(d.target), Utf8(d.backup), "/BACKUP"};
         },
         {"Cancel", "exit"}, 1, {{"Fehler", "Aktuelle Auswahl '", "Cancel"}}},
        {"refused: a restore without a log",
         [this](const Dirs& d) {
             BackUp(d);
             wxRemoveFile(d.backup + "/backup.txt");
             return std::vector<std::string>{Utf8(d.target), Utf8(d.backup), "/RESTORE"};
         },
         {"Cancel", "exit"}, 1, {{"Fehler", "Protokolldatei 'backup.txt' nicht gefunden, fortfahren ?", "Cancel"}}},
        {"refused: no backups",
         [](const Dirs& d) {
             wxMkdir(d.backup);
             return std::vector<std::string>{Utf8(d.target), Utf8(d.backup), "/RESTORE"};
         },
         {"OK"}, 1, {{"Fehler", "Keine Sicherungen vorhanden !", "OK"}}},
        {"refused: the newest backup has no file list",
         [this](const Dirs& d) {
             BackUp(d);
             wxRemoveFile(BackupFolders(d.backup)[0] + ".txt");
             return std::vector<std::string>{Utf8(d.target), Utf8(d.backup), "/RESTORE"};
         },
         // The backups are plain: the message names the plain list.
         {"OK"}, 1, {{"Fehler", ".txt nicht gefunden ! Dies ist keine vollständige Sicherung.", "OK"}}},
        {"no job asked for",
         [](const Dirs& d) { return std::vector<std::string>{Utf8(d.source), Utf8(d.backup), "/FOO"}; },
         {"exit"}, 1, {}},
        {"failed: a read-only medium",
         [this](const Dirs& d) {
             wxMkdir(d.backup);
             m_readOnly = std::make_unique<ReadOnlyDir>(d.backup);
             if (!m_readOnly->IsOk())
                 return std::vector<std::string>{};
             return std::vector<std::string>{Utf8(d.source), Utf8(d.backup), "/BACKUP"};
         },
         // A read-only medium is no full one: the job ends with the cause and
         // asks for no other medium (it used to ask for medium 2).
         {"OK"}, 1,
         {{"Fehler", "Der Sicherungsdatenträger ist ausgefallen: ", "OK"}}},
        {"a file not copied",
         [](const Dirs& d) {
             // A name the file list cannot carry.
             PutFile(d.source + "/two\nlines.txt", "lf\n", kTime + 3);
             return std::vector<std::string>{Utf8(d.source), Utf8(d.backup), "/BACKUP"};
         },
         {"OK"}, 1, {{"Fehler", "Einige Dateien konnten nicht kopiert werden ! Letzte Datei war\\n", "OK"}}},
        {"a restore that misses a file",
         [this](const Dirs& d) {
             BackUp(d);
             wxRemoveFile(BackupFolders(d.backup)[0] + "/sub/c.txt");
             return std::vector<std::string>{Utf8(d.target), Utf8(d.backup), "/RESTORE"};
         },
         {"OK"}, 1, {{"Fehler", "Nicht wiederhergestellte Dateien der Liste: 1 !", "OK"}}},
        {"a cancelled backup",
         [this](const Dirs& d) {
             // Compressed, the large file keeps the job running while the
             // small ones are listed. It was 48 MiB while the job began once
             // the window was shown; begun while the window is built and
             // compressed on every core, that was done before the cancel.
             WriteSettings("UseZLIB=1\n");
             PutFile(d.source + "/zz/large.bin", RandomBytes(size_t(320) << 20, 7), kTime + 4);
             return std::vector<std::string>{Utf8(d.source), Utf8(d.backup), "/BACKUP"};
         },
         {"cancel", "exit"}, 1, {}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        WriteSettings("UseZLIB=0\n");
        TempDir root;
        const Dirs dirs = MakeDirs(root);
        const std::vector<std::string> args = row.setUp(dirs);
        if (HasFatalFailure())
            return;
        if (args.empty())
        {
            std::cout << "skipped, no read-only mount here: " << row.name << "\n";
            continue;
        }
        const ProgramResult result = Run(args, row.steps);
        m_readOnly.reset();
        EXPECT_EQ(result.status, row.status);
        ASSERT_EQ(result.boxes.size(), row.boxes.size()) << (result.boxes.empty() ? "" : result.boxes[0]);
        for (size_t i = 0; i < row.boxes.size(); ++i)
        {
            SCOPED_TRACE(result.boxes[i]);
            const Box& box = row.boxes[i];
            const std::string& shown = result.boxes[i];
            const size_t message = shown.find('\t') + 1;
            const size_t answer = shown.rfind('\t') + 1;
            EXPECT_EQ(shown.substr(0, message - 1), box.caption);
            EXPECT_NE(shown.substr(message, answer - message).find(box.messagePart), std::string::npos);
            EXPECT_EQ(shown.substr(answer), box.answer);
        }
    }
}
}
