// The real program in batch mode continues a backup onto a second exFAT
// stick that is write-protected when it is first offered: the stick is
// refused with the system's reason, the question for medium 2 comes again,
// and once the stick is writable the backup goes on. The restore from stick
// 2 back to stick 1 gives back the source tree.
#include <gtest/gtest.h>

#include <wx/filename.h>

#include <cstring>
#include <string>
#include <vector>

#include "JobFixture.h"
#include "ProgramRun.h"
#include "Volume.h"

namespace
{
constexpr long long kTime = 1065960309;
// About 4 MB of room on each.
constexpr int64_t kStickSize = 6 << 20;

// The question for medium n as the program asks it beside its "de" folder.
std::string NextMediumQuestion(int n)
{
    return "Info\tSicherung konnte nicht beendet werden (Datenträger voll ?).\\nUm diese Sicherung auf Datenträger "
           "Nummer " + std::to_string(n) + " fortzusetzen, neuen Datenträger einlegen und Ja drücken.\tYes";
}

std::string Boxes(const ProgramResult& result)
{
    std::string boxes;
    for (const std::string& box : result.boxes)
        boxes += box + "\n";
    return boxes;
}

class ProgramWriteProtectedTest : public JobTest
{
};
}

TEST_F(ProgramWriteProtectedTest, AWriteProtectedNextStickIsRefusedAndAskedForAgain)
{
    Media sticks(m_temp.Path() + "/drive", 2, kStickSize, MediaKind::Exfat);
    QS_SKIP_UNLESS_MEDIA(sticks);
    const wxString source = m_temp.MakeDir("source");
    PutFile(source + "/a.txt", "small", kTime);
    PutFile(source + "/big.bin", RandomBytes(5 << 20, 3), kTime + 1);
    const TreeState original = Snapshot(source);
    const wxString backup = sticks / "backup";
    WriteSettings("UseZLIB=0\n");

    sticks.Insert(1);
    ProgramRun run;
    run.args = {Utf8(source), Utf8(backup), "/BACKUP"};
    // The full stick 1, the question for medium 2 (a write-protected stick
    // goes in), the refusal, the question again (the stick, now writable).
    run.steps = {"OK", "Yes", "OK", "Yes"};
    run.atBox = [&sticks](size_t index, const std::string&) {
        if (index == 1)
            sticks.Insert(2, Media::Mount::ReadOnly);
        if (index == 3)
            sticks.Insert(2);
    };
    const ProgramResult result = RunProgram(run, m_temp.Path());
    const std::string boxes = Boxes(result);
    EXPECT_EQ(result.status, 0) << boxes;
    ASSERT_EQ(result.boxes.size(), 4u) << boxes;
    EXPECT_EQ(result.boxes[0].rfind("Fehler\tEinige Dateien konnten nicht kopiert werden !", 0), 0u) << boxes;
    EXPECT_EQ(result.boxes[1], NextMediumQuestion(2));
    // The reason is the system's own text.
    EXPECT_EQ(result.boxes[2], "Fehler\tDer eingelegte Datenträger kann diese Sicherung nicht aufnehmen: " +
                                   std::string(strerror(EROFS)) + " !\\nBitte neuen Datenträger einlegen.\tOK");
    EXPECT_EQ(result.boxes[3], NextMediumQuestion(2));
    ASSERT_EQ(sticks.Inserted(), 2);
    EXPECT_EQ(BackupFolders(backup).size(), 1u);

    // Restored into the emptied source, from stick 2 back to stick 1.
    ASSERT_TRUE(wxFileName::Rmdir(source, wxPATH_RMDIR_RECURSIVE));
    m_temp.MakeDir("source");
    ProgramRun restore;
    restore.args = {Utf8(source), Utf8(backup), "/RESTORE"};
    restore.steps = {"Yes"};
    restore.atBox = [&sticks](size_t, const std::string&) { sticks.Insert(1); };
    const ProgramResult restored = RunProgram(restore, m_temp.Path());
    EXPECT_EQ(restored.status, 0) << Boxes(restored);
    ASSERT_EQ(restored.boxes.size(), 1u) << Boxes(restored);
    EXPECT_TRUE(Snapshot(source) == original) << "the restored tree is not the source";
}
