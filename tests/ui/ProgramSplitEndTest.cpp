// The real program backs a file up over three media of one drive and
// restores it from the last medium back; the user ends the restore when
// medium 1 is asked for. The file, of which only the later parts came back,
// is not left under its name (the user's older file there stays): it is
// named as not restored, and the program ends with status 1.
#include <gtest/gtest.h>

#include <wx/filefn.h>
#include <wx/filename.h>

#include <string>
#include <vector>

#include "JobFixture.h"
#include "ProgramRun.h"
#include "Volume.h"

namespace
{
constexpr long long kTime = 1065960309;
constexpr int64_t kMediumSize = 192 * 1024;

std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str());
}

// The answer of the hand to each medium question (the program speaks German
// beside its "de" folder): the medium asked for is swapped into the drive
// first.
void SwapAtQuestions(ProgramRun& run, Media& media)
{
    run.atBox = [&media](size_t, const std::string& box) {
        for (int k = 1; k <= media.Count(); ++k)
        {
            if (box.find("Nummer " + std::to_string(k) + " ") != std::string::npos)
                media.Insert(k);
        }
    };
}

class ProgramSplitEndTest : public JobTest
{
};

TEST_F(ProgramSplitEndTest, RestoreEndedBeforeMediumOneLeavesNoPartOfASplitFile)
{
    Media media(m_temp.Path() + "/drive", 3, kMediumSize);
    QS_SKIP_UNLESS_MEDIA(media);
    const wxString source = m_temp.MakeDir("source");
    const std::string huge = RandomBytes(450 * 1024, 5);
    PutFile(source + "/a.txt", "a\n", kTime);
    PutFile(source + "/b/huge.bin", huge, kTime);
    const wxString backup = media / "backup";
    WriteSettings("UseZLIB=0\n");

    media.Insert(1);
    ProgramRun run;
    run.args = {Utf8(source), Utf8(backup), "/BACKUP"};
    run.steps = {"OK", "Yes", "OK", "Yes"};
    SwapAtQuestions(run, media);
    ProgramResult result = RunProgram(run, m_temp.Path());
    std::string boxes;
    for (const std::string& box : result.boxes)
        boxes += box + "\n";
    ASSERT_EQ(result.status, 0) << boxes;
    ASSERT_EQ(result.boxes.size(), 4u) << boxes;
    ASSERT_EQ(media.Inserted(), 3);
    // Medium 2 holds nothing but the middle of huge.bin.
    media.Insert(2);
    const std::vector<wxString> folders = BackupFolders(backup);
    ASSERT_EQ(folders.size(), 1u);
    const TreeState onMedium2 = Snapshot(folders[0]);
    ASSERT_EQ(onMedium2.size(), 1u);
    ASSERT_EQ(onMedium2.begin()->first, "b/huge.bin.RA_VOVIDU");

    // The user's tree holds an older huge.bin, which the restore replaces.
    ASSERT_TRUE(wxFileName::Rmdir(source, wxPATH_RMDIR_RECURSIVE));
    PutFile(source + "/b/huge.bin", "the user's older huge.bin", kTime - 100);
    media.Insert(3);
    run.args = {Utf8(source), Utf8(backup), "/RESTORE"};
    run.steps = {"Yes", "No", "OK"};
    result = RunProgram(run, m_temp.Path());
    boxes.clear();
    for (const std::string& box : result.boxes)
        boxes += box + "\n";
    EXPECT_EQ(result.status, 1);
    ASSERT_EQ(result.boxes.size(), 3u) << boxes;
    const std::string question = "Info\tUm diese Wiederherstellung fortzusetzen,\\nDatenträger Nummer ";
    EXPECT_EQ(result.boxes[0], question + "2 einlegen und Ja drücken.\tYes");
    EXPECT_EQ(result.boxes[1], question + "1 einlegen und Ja drücken.\tNo");
    // huge.bin and a.txt, which only medium 1 holds.
    EXPECT_EQ(result.boxes[2], "Fehler\tNicht wiederhergestellte Dateien der Liste: 2 !\tOK");
    const TreeState restored = Snapshot(source);
    ASSERT_EQ(restored.size(), 1u) << "more than the user's file";
    EXPECT_EQ(restored.begin()->first, "b/huge.bin");
    EXPECT_EQ(restored.begin()->second.content, "the user's older huge.bin")
        << "the later parts were left under the file's name";
    EXPECT_EQ(restored.begin()->second.mtime, kTime - 100);
}
}
