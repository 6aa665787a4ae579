// The real program in batch mode backing up onto exFAT sticks: names the
// stick cannot hold fail their own files and the rest is stored and
// restored; a write-protected stick ends the backup with its cause and asks
// for no other medium. In both the restore from the stick gives back every
// file that could be stored.
#include <gtest/gtest.h>

#include <wx/filename.h>

#include <string>
#include <vector>

#include "JobFixture.h"
#include "ProgramRun.h"
#include "Volume.h"

namespace
{
constexpr long long kTime = 1065960309;

class ProgramMediaErrorsTest : public JobTest
{
protected:
    // The caption and message of a box the hand recorded, and its answer.
    static void ExpectBox(const std::string& shown, const std::string& caption, const std::string& messagePart,
                          const std::string& answer)
    {
        SCOPED_TRACE(shown);
        const size_t message = shown.find('\t') + 1;
        const size_t given = shown.rfind('\t') + 1;
        EXPECT_EQ(shown.substr(0, message - 1), caption);
        EXPECT_NE(shown.substr(message, given - message).find(messagePart), std::string::npos);
        EXPECT_EQ(shown.substr(given), answer);
    }
};

TEST_F(ProgramMediaErrorsTest, NamesTheStickCannotHoldFailAloneAndTheRestIsRestored)
{
    Media stick(m_temp.Path() + "/drive", 1, 32 << 20, MediaKind::Exfat);
    QS_SKIP_UNLESS_MEDIA(stick);
    const wxString source = m_temp.MakeDir("source");
    PutFile(source + "/a/plain.txt", "plain", kTime);
    PutFile(source + "/a/why?.txt", "a name with a question mark", kTime);
    PutFile(source + "/Q&A: misc/answers.txt", "in a directory the stick cannot make", kTime);
    PutFile(source + "/Q&A: misc/more/deeper.txt", "below it", kTime);
    PutFile(source + "/zz after/last.txt", "visited after the refused ones", kTime);
    PutFile(source + "/top.bin", RandomBytes(200 << 10, 5), kTime);
    TreeState storable = Snapshot(source);
    storable.erase("a/why?.txt");
    storable.erase("Q&A: misc/answers.txt");
    storable.erase("Q&A: misc/more/deeper.txt");

    stick.Insert(1);
    const wxString backup = stick / "backup";
    const ProgramResult backedUp = RunBatch(source, backup, "/BACKUP", {"OK"});
    EXPECT_EQ(backedUp.status, 1) << "files were not stored";
    ASSERT_EQ(backedUp.boxes.size(), 1u) << "no question for another medium";
    EXPECT_EQ(backedUp.boxes[0].substr(0, backedUp.boxes[0].find('\t')), "Fehler");
    const std::vector<wxString> folders = BackupFolders(backup);
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_TRUE(wxFileName::FileExists(folders[0] + ".txt")) << "the list is written";

    const wxString target = m_temp.MakeDir("target");
    const ProgramResult restored = RunBatch(target, backup, "/RESTORE", {"OK"});
    EXPECT_EQ(restored.status, 1) << "the files not stored are not restored";
    ASSERT_EQ(restored.boxes.size(), 1u);
    ExpectBox(restored.boxes[0], "Fehler", "Nicht wiederhergestellte Dateien der Liste: 3 !", "OK");
    EXPECT_TRUE(Snapshot(target) == storable) << "the restore gives back every file that was stored";
}

TEST_F(ProgramMediaErrorsTest, WriteProtectedStickEndsTheBackupWithItsCause)
{
    Media stick(m_temp.Path() + "/drive", 1, 32 << 20, MediaKind::Exfat);
    QS_SKIP_UNLESS_MEDIA(stick);
    const wxString source = m_temp.MakeDir("source");
    PutFile(source + "/a.txt", "first", kTime);
    PutFile(source + "/sub/b.txt", "second", kTime + 1);
    const TreeState first = Snapshot(source);
    stick.Insert(1);
    const wxString backup = stick / "backup";
    const ProgramResult initial = RunBatch(source, backup, "/BACKUP", {});
    ASSERT_EQ(initial.status, 0);
    ASSERT_TRUE(initial.boxes.empty());

    // A file changed and one added since; the stick's switch is now set.
    PutFile(source + "/a.txt", "first, changed", kTime + 10);
    PutFile(source + "/sub/new.txt", "new", kTime + 11);
    stick.Insert(1, Media::Mount::ReadOnly);
    const ProgramResult refused = RunBatch(source, backup, "/BACKUP", {"OK"});
    EXPECT_EQ(refused.status, 1);
    ASSERT_EQ(refused.boxes.size(), 1u) << "no question for another medium";
    ExpectBox(refused.boxes[0], "Fehler", "Der Sicherungsdatenträger ist ausgefallen: ", "OK");
    ExpectBox(refused.boxes[0], "Fehler", "2 Dateien wurden nicht gesichert.", "OK");

    // The stick holds the first backup whole.
    const wxString target = m_temp.MakeDir("target");
    const ProgramResult restored = RunBatch(target, backup, "/RESTORE", {});
    EXPECT_EQ(restored.status, 0);
    EXPECT_TRUE(restored.boxes.empty());
    EXPECT_TRUE(Snapshot(target) == first) << "the restore gives back the first backup";
}
}
