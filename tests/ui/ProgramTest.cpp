// The real program on the virtual X server, started from its command line as
// a user's script would: a batch backup, a batch restore, and a backup that
// reads its settings from the backup directory's log first. Each run must
// end by itself.
#include <gtest/gtest.h>

#include <wx/filefn.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "JobFixture.h"

namespace
{
constexpr long long kTime = 1065960309;

std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str());
}

// Runs the built program with these arguments and waits for it to end by
// itself; -1 when it had to be killed, else its exit status.
int RunProgram(const std::vector<std::string>& args, int timeoutSeconds = 120)
{
    const std::string program = std::string(QS_PROGRAM_DIR) + "/quillstead";
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0)
    {
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() > end)
        {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ProgramTest : public JobTest
{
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

    ASSERT_EQ(RunProgram({Utf8(source), Utf8(backup), "/BACKUP"}), 0) << "the backup did not end by itself";
    std::vector<wxString> folders = BackupFolders(backup);
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(ReadFile(folders[0] + "/dir/b.txt"), "second\n");

    ASSERT_EQ(RunProgram({Utf8(other), Utf8(backup), "/RESTORE"}), 0) << "the restore did not end by itself";
    EXPECT_TRUE(Snapshot(other) == Snapshot(source));

    // The source of the log (and its compression mode, off) replaces the
    // argument: the changed file of the logged source is stored.
    AgeBackups(backup);
    PutFile(source + "/a.txt", "changed\n", kTime + 50);
    WriteSettings("UseZLIB=1\n");
    ASSERT_EQ(RunProgram({Utf8(other), Utf8(backup), "/BACKUP", "/READLOG"}), 0);
    folders = BackupFolders(backup);
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(ReadFile(folders[1] + "/a.txt"), "changed\n");
    EXPECT_FALSE(wxFileExists(folders[1] + "/dir/b.txt"));
    EXPECT_EQ(ReadFile(other + "/a.txt"), "first\n") << "the restored tree was not the source";
}
}
