// The real program's batch restore into a source tree in which a link was
// planted where a backed-up directory was: the restore is killed part-way
// through a large file, then run again. Nothing may be written through the
// link, and no cut file may stay under its name.
#include <gtest/gtest.h>

#include <wx/filefn.h>
#include <wx/filename.h>

#include <signal.h>
#include <unistd.h>

#include <string>

#include "JobFixture.h"
#include "ProgramRun.h"

namespace
{
constexpr long long kTime = 1065960309;

bool IsLinkTo(const wxString& path, const std::string& points)
{
    char buffer[4096] = {};
    return readlink(path.utf8_str(), buffer, sizeof buffer - 1) > 0 && points == buffer;
}

class ProgramRestoreLinkTest : public JobTest
{
};

TEST_F(ProgramRestoreLinkTest, KilledRestoreThroughAPlantedLink)
{
    const wxString source = m_temp.MakeDir("source");
    const wxString backup = m_temp.Path() + "/backup";
    const wxString outside = m_temp.MakeDir("outside");
    const std::string big = RandomBytes(4 << 20, 7);
    PutFile(source + "/a.txt", "a\n", kTime);
    PutFile(source + "/sub/b.txt", "b\n", kTime);
    PutFile(source + "/sub/deeper/c.txt", "c\n", kTime);
    PutFile(source + "/big.bin", big, kTime);
    PutFile(outside + "/b.txt", "outside's b\n", kTime - 100);
    WriteSettings("UseZLIB=0\n");
    ProgramRun run;
    run.args = {Utf8(source), Utf8(backup), "/BACKUP"};
    ProgramResult result = RunProgram(run, m_temp.Path());
    ASSERT_EQ(result.status, 0);
    ASSERT_EQ(result.boxes.size(), 0u);

    // The backed-up directory becomes a link to another one; the other
    // files are lost and wait for the restore.
    ASSERT_TRUE(wxFileName::Rmdir(source + "/sub", wxPATH_RMDIR_RECURSIVE));
    ASSERT_EQ(symlink("../outside", (source + "/sub").utf8_str()), 0);
    ASSERT_TRUE(wxRemoveFile(source + "/a.txt") && wxRemoveFile(source + "/big.bin"));
    const TreeState outsideBefore = Snapshot(outside);

    // The file size limit kills the program part-way through big.bin.
    run.args = {Utf8(source), Utf8(backup), "/RESTORE"};
    run.fileLimit = 1 << 20;
    result = RunProgram(run, m_temp.Path());
    EXPECT_EQ(result.signal, SIGXFSZ);
    EXPECT_FALSE(wxFileExists(source + "/big.bin")) << "a cut file under its own name";
    EXPECT_TRUE(Snapshot(outside) == outsideBefore);

    // Again with the default rule, to the end: the box that names the link
    // is answered, and the program ends by itself, with status 1, since the
    // files below the link were not restored.
    run.fileLimit = 0;
    run.steps = {"OK"};
    result = RunProgram(run, m_temp.Path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.boxes.size(), 1u);
    EXPECT_TRUE(ReadFile(source + "/big.bin") == big) << "big.bin is not whole";
    EXPECT_EQ(ReadFile(source + "/a.txt"), "a\n");
    EXPECT_TRUE(IsLinkTo(source + "/sub", "../outside"));
    EXPECT_TRUE(Snapshot(outside) == outsideBefore) << "written through the link";
    EXPECT_FALSE(wxDirExists(outside + "/deeper"));
}
}
