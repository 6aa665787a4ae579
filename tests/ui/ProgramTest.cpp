// The real program on the virtual X server, started from its command line as
// a user's script would: a batch backup, a batch restore, and a backup that
// reads its settings from the backup directory's log first; the same with
// directories named in German and Chinese while no locale is set; and a
// command line with an argument that is no text of the character set. Each
// run must end by itself.
#include <gtest/gtest.h>

#include <wx/dir.h>
#include <wx/filefn.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "JobFixture.h"
#include "ProgramRun.h"

namespace
{
constexpr long long kTime = 1065960309;

class ProgramTest : public JobTest
{
protected:
    int Run(const std::vector<std::string>& args, bool withoutLocale = false)
    {
        ProgramRun run;
        run.args = args;
        run.withoutLocale = withoutLocale;
        const ProgramResult result = RunProgram(run, m_temp.Path());
        for (const std::string& box : result.boxes)
            ADD_FAILURE() << "a box opened: " << box;
        return result.status;
    }
};

TEST_F(ProgramTest, BatchBackupRestoreAndReadLog)
{
    const wxString source = m_temp.MakeDir("source");
    const wxString backup = m_temp.Path() + "/backup";
    const wxString other = m_temp.MakeDir("other");
    PutFile(source + "/a.txt", "first\n", kTime);
    PutFile(source + "/dir/b.txt", "second\n", kTime + 1);
    // Settings the command line overrides or the log replaces.
    WriteSettings("SourceDir=/nowhere\nBackupDir=/nowhere\nUseZLIB=0\n");

    ASSERT_EQ(Run({Utf8(source), Utf8(backup), "/BACKUP"}), 0) << "the backup did not end by itself";
    std::vector<wxString> folders = BackupFolders(backup);
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(ReadFile(folders[0] + "/dir/b.txt"), "second\n");

    ASSERT_EQ(Run({Utf8(other), Utf8(backup), "/RESTORE"}), 0) << "the restore did not end by itself";
    EXPECT_TRUE(Snapshot(other) == Snapshot(source));

    // The source of the log (and its compression mode, off) replaces the
    // argument: the changed file of the logged source is stored.
    AgeBackups(backup);
    PutFile(source + "/a.txt", "changed\n", kTime + 50);
    WriteSettings("UseZLIB=1\n");
    ASSERT_EQ(Run({Utf8(other), Utf8(backup), "/BACKUP", "/READLOG"}), 0);
    folders = BackupFolders(backup);
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(ReadFile(folders[1] + "/a.txt"), "changed\n");
    EXPECT_FALSE(wxFileExists(folders[1] + "/dir/b.txt"));
    EXPECT_EQ(ReadFile(other + "/a.txt"), "first\n") << "the restored tree was not the source";
}

// Without any locale variable (as under cron) the C library's character set
// is plain ASCII, where the program takes UTF-8: the directory arguments,
// the stored settings, the log and the trees must all name the same
// directories, none of which is ASCII.
TEST_F(ProgramTest, NamesThatAreNotAsciiWithoutALocale)
{
    const wxString source = m_temp.MakeDir(wxString::FromUTF8("Quelle äöü 源"));
    const wxString backup = m_temp.Path() + wxString::FromUTF8("/Sicherung 備份");
    const wxString target = m_temp.MakeDir(wxString::FromUTF8("Ziel ß 目标"));
    const wxString later = m_temp.Path() + wxString::FromUTF8("/Später 稍后");
    PutFile(source + wxString::FromUTF8("/Grüße.txt"), "hello\n", kTime);
    PutFile(source + wxString::FromUTF8("/子目录/文件 ü.txt"), "world\n", kTime + 1);
    WriteSettings("SourceDir=/nowhere\nBackupDir=/nowhere\nUseZLIB=0\n");

    ASSERT_EQ(Run({Utf8(source), Utf8(backup), "/BACKUP"}, true), 0);
    std::vector<wxString> folders = BackupFolders(backup);
    ASSERT_EQ(folders.size(), 1u) << "nothing was stored in the named backup directory";
    EXPECT_EQ(ReadFile(folders[0] + wxString::FromUTF8("/子目录/文件 ü.txt")), "world\n");
    EXPECT_EQ(ReadFile(folders[0] + wxString::FromUTF8("/Grüße.txt")), "hello\n");
    const std::string log = ReadFile(backup + "/backup.txt");
    EXPECT_NE(log.find("\r\nSource Path: " + Utf8(source) + "\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\r\nDestination Path: " + Utf8(backup) + "\r\n"), std::string::npos) << log;
    const std::string list = ReadFile(folders[0] + ".txt");
    EXPECT_EQ(list.rfind("/Grüße.txt\t", 0), 0u) << list;
    EXPECT_NE(list.find("\r\n$NewPath$=/子目录\r\n/文件 ü.txt\t"), std::string::npos) << list;

    ASSERT_EQ(Run({Utf8(target), Utf8(backup), "/RESTORE"}, true), 0);
    EXPECT_TRUE(Snapshot(target) == Snapshot(source)) << "the restore did not reach the named target";

    // The log's source replaces the argument, then the stored directories
    // stand in for empty arguments.
    AgeBackups(backup);
    PutFile(source + wxString::FromUTF8("/Grüße.txt"), "changed\n", kTime + 50);
    ASSERT_EQ(Run({Utf8(target), Utf8(backup), "/BACKUP", "/READLOG"}, true), 0);
    folders = BackupFolders(backup);
    ASSERT_EQ(folders.size(), 2u) << "the log's source was not the one used";
    EXPECT_EQ(ReadFile(folders[1] + wxString::FromUTF8("/Grüße.txt")), "changed\n");

    wxMkdir(later);
    WriteSettings("SourceDir=" + Utf8(later) + "\nBackupDir=" + Utf8(backup) + "\nUseZLIB=0\n");
    ASSERT_EQ(Run({"", "", "/RESTORE"}, true), 0);
    EXPECT_TRUE(Snapshot(later) == Snapshot(source)) << "the stored directories were not the ones used";

    // No directory of a misread name was made beside them.
    std::set<std::string> names{"config", "program"};
    for (const wxString& dir : {source, backup, target, later})
        names.insert(Utf8(dir.AfterLast('/')));
    wxDir top(m_temp.Path());
    wxString name;
    for (bool more = top.GetFirst(&name, wxEmptyString, wxDIR_DIRS); more; more = top.GetNext(&name))
        EXPECT_EQ(names.count(Utf8(name)), 1u) << Utf8(name);
}

// An argument with a byte that the character set cannot read stops the run
// before any job: the toolkit would drop it and move the others up, so that
// the backup directory became the source and an option the backup
// directory. The box names the argument's position; the status is 1; nothing
// is written, neither a backup nor a directory named after another argument
// nor the settings. The program runs in the test's directory, so that an
// option taken for a directory would be made there.
TEST_F(ProgramTest, AnArgumentThatCannotBeReadStopsTheRunBeforeAnyJob)
{
    const wxString source = m_temp.MakeDir("source");
    const wxString backup = m_temp.MakeDir("backup");
    PutFile(source + "/a.txt", "first\n", kTime);
    const std::string unreadable = Utf8(m_temp.Path()) + "/source\xff";
    ASSERT_EQ(0, mkdir(unreadable.c_str(), 0755));
    const std::string settings = "SourceDir=" + Utf8(source) + "\nBackupDir=" + Utf8(backup) + "\nUseZLIB=0\n";

    const struct
    {
        std::vector<std::string> args;
        int position;
    } cases[] = {
        {{unreadable, Utf8(backup), "xREADLOG", "xBACKUP"}, 1},
        {{Utf8(source), Utf8(backup) + "\xff", "xBACKUP", "xBACKUP"}, 2},
        {{Utf8(source), Utf8(backup), "xBACKUP", "x\xff" "EJECT"}, 4},
        {{Utf8(source), "\xff"}, 2},
    };
    char* const testDir = getcwd(nullptr, 0);
    ASSERT_EQ(0, chdir(Utf8(m_temp.Path()).c_str()));
    for (const auto& row : cases)
    {
        SCOPED_TRACE("argument " + std::to_string(row.position));
        WriteSettings(settings);
        ProgramRun run;
        run.args = row.args;
        run.steps = {"OK"};
        const ProgramResult result = RunProgram(run, m_temp.Path());
        EXPECT_EQ(1, result.status);
        EXPECT_EQ(std::vector<std::string>{"Fehler\tArgument " + std::to_string(row.position)
                                           + " der Befehlszeile konnte nicht gelesen werden !\tOK"},
                  result.boxes);
        EXPECT_TRUE(BackupFolders(backup).empty());
        EXPECT_EQ(settings, ReadSettings());
        std::set<std::string> names;
        if (DIR* top = opendir("."))
        {
            while (const dirent* entry = readdir(top))
                names.insert(entry->d_name);
            closedir(top);
        }
        EXPECT_EQ((std::set<std::string>{".", "..", "backup", "boxes.txt", "config", "program", "source",
                                         "source\xff"}),
                  names);
        EXPECT_EQ("", ReadFile(backup + "/backup.txt"));
    }
    EXPECT_EQ(0, chdir(testDir));
    free(testDir);
}
}
