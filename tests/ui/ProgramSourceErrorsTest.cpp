// The real program in batch mode backing up, onto an exFAT stick, a source
// disk that fails under one file: that file's row says it was not copied,
// the job ends with status 1 without asking for another medium, and a
// restore gives back every other file.
#include <gtest/gtest.h>

#include <wx/filename.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "FailingSource.h"
#include "JobFixture.h"
#include "ProgramRun.h"
#include "Volume.h"

namespace
{
constexpr long long kTime = 1065960309;

class ProgramSourceErrorsTest : public JobTest
{
};

// The status of each row by the path it names, which starts with root.
std::map<std::string, std::string> StatusByFile(const std::vector<std::string>& rows, const wxString& root)
{
    std::map<std::string, std::string> statuses;
    const std::string prefix = Utf8(root);
    for (const std::string& row : rows)
    {
        const std::string path = row.substr(0, row.find('\t'));
        statuses[path.rfind(prefix, 0) == 0 ? path.substr(prefix.size()) : path] = row.substr(row.rfind('\t') + 1);
    }
    return statuses;
}

TEST_F(ProgramSourceErrorsTest, UnreadableSourceFileFailsAloneAndTheRestIsRestored)
{
    const wxString files = m_temp.MakeDir("files");
    PutFile(files + "/a_first.txt", "read before the bad one", kTime);
    PutFile(files + "/b_bad.bin", RandomBytes(300 << 10, 2), kTime);
    PutFile(files + "/c_after.bin", RandomBytes(200 << 10, 3), kTime);
    PutFile(files + "/d/e_below.txt", "in a directory walked after it", kTime);
    TreeState readable = Snapshot(files);
    readable.erase("b_bad.bin");
    Media stick(m_temp.Path() + "/drive", 1, 32 << 20, MediaKind::Exfat);
    QS_SKIP_UNLESS_MEDIA(stick);
    FailingSource source(files, m_temp.Path() + "/source", {"/b_bad.bin"}, EIO);
    QS_SKIP_UNLESS_SOURCE(source);

    stick.Insert(1);
    const wxString backup = stick / "backup";
    const ProgramResult backedUp = RunBatch(source.Path(), backup, "/BACKUP", {"OK"});
    EXPECT_EQ(backedUp.status, 1) << "a file was not stored";
    ASSERT_EQ(backedUp.boxes.size(), 1u) << "no question for another medium";
    EXPECT_NE(backedUp.boxes[0].find("Einige Dateien konnten nicht kopiert werden ! Letzte Datei war\\n" +
                                     Utf8(source.Path()) + "/b_bad.bin"),
              std::string::npos)
        << backedUp.boxes[0];
    const std::map<std::string, std::string> expected = {{"/a_first.txt", "Gesichert"},
                                                         {"/b_bad.bin", "Datei nicht kopiert !"},
                                                         {"/c_after.bin", "Gesichert"},
                                                         {"/d/e_below.txt", "Gesichert"}};
    EXPECT_EQ(StatusByFile(backedUp.rows, source.Path()), expected);
    const std::vector<wxString> folders = BackupFolders(backup);
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_TRUE(wxFileName::FileExists(folders[0] + ".txt")) << "the list is written";

    const wxString target = m_temp.MakeDir("target");
    const ProgramResult restored = RunBatch(target, backup, "/RESTORE", {"OK", "OK"});
    EXPECT_EQ(restored.status, 1) << "the file not stored is not restored";
    EXPECT_TRUE(Snapshot(target) == readable) << "the restore gives back every other file";
}
}
