// Backup sets over exFAT sticks through the real main dialog, restored from
// the last stick back to the first with every folder chosen: a stick that
// holds an older folder of another source, used again as medium 2, gives
// back none of that folder's copies; and after a split the user ended with
// No at the next-medium question (or one that an earlier program left), a
// later backup's split is restored without the abandoned part in front.
#include <gtest/gtest.h>

#include <wx/filefn.h>
#include <wx/filename.h>

#include <string>
#include <vector>

#include "JobFixture.h"
#include "ModalKit.h"
#include "MyDialog.h"
#include "Volume.h"

namespace
{
constexpr long long kTime = 1065960309;
// About 4 MB of room on each.
constexpr int64_t kStickSize = 6 << 20;

wxString NextMediumQuestion(int number)
{
    return wxString::Format("Could not finish backup (Out of disk space ?).\nTo continue this backup on media number "
                            "%i, insert new media and press Yes.",
                            number);
}

// The names of the split parts below dir.
std::string PartsBelow(const wxString& dir)
{
    std::string parts;
    for (const auto& file : Snapshot(dir))
    {
        if (file.first.size() > 10 && file.first.compare(file.first.size() - 10, 10, ".RA_VOVIDU") == 0)
            parts += file.first + " ";
    }
    return parts;
}

class ProgramRestoreSetTest : public JobTest
{
protected:
    static void ExpectFullStick(int number)
    {
        ModalKit::Expect("the full stick " + std::to_string(number), [](wxDialog* box) {
            EXPECT_TRUE(MessageText(box).StartsWith("Could not copy some files !")) << Utf8(MessageText(box));
            AnswerMessage(box, wxID_OK);
        });
    }

    // The next-medium question, answered Yes with stick `inserted` put in
    // first, or No when inserted is 0.
    static void ExpectNextMedium(Media& sticks, int number, int inserted)
    {
        ModalKit::Expect("the question for medium " + std::to_string(number), [&sticks, number, inserted](wxDialog* box) {
            EXPECT_EQ(Utf8(NextMediumQuestion(number)), Utf8(MessageText(box)));
            if (inserted > 0)
                sticks.Insert(inserted);
            AnswerMessage(box, inserted > 0 ? wxID_YES : wxID_NO);
        });
    }

    // Restores into the emptied source from stick 2, every folder chosen,
    // then from stick 1, and expects the original tree with no failure.
    void RestoreFromStickTwo(MyDialog* dialog, Media& sticks, const wxString& backup, const wxString& source,
                             const TreeState& original)
    {
        wxFileName::Rmdir(source, wxPATH_RMDIR_RECURSIVE);
        wxMkdir(source);
        sticks.Insert(2);
        const size_t folders = BackupFolders(backup).size();
        ModalKit::Expect("the folder chooser", [folders](wxDialog* chooser) {
            wxArrayInt all;
            for (size_t i = 0; i < folders; ++i)
                all.Add(static_cast<int>(i));
            AnswerMultiChoice(chooser, all);
        });
        ModalKit::Expect("the mode chooser", [](wxDialog* chooser) { AnswerSingleChoice(chooser, 0); });
        ModalKit::Expect("the question for medium 1", [&sticks](wxDialog* box) {
            EXPECT_EQ("To continue this restore insert\nmedia number 1 and press Yes.", Utf8(MessageText(box)));
            sticks.Insert(1);
            AnswerMessage(box, wxID_YES);
        });
        ASSERT_TRUE(RunJob(dialog, "ID_RESTORE"));
        EXPECT_EQ(Status(dialog), "Restore (done)");
        EXPECT_TRUE(Snapshot(source) == original) << "the restored tree is not the source";
    }
};
}

// Stick 2 was stick 1 of a backup of another source that holds a.txt too.
// The set stores a.txt on stick 1 and goes on onto stick 2 once the source
// question is answered OK; the restore takes a.txt from stick 1.
TEST_F(ProgramRestoreSetTest, AStickUsedAgainGivesBackOnlyTheSetsCopies)
{
    Media sticks(m_temp.Path() + "/drive", 2, kStickSize, MediaKind::Exfat);
    QS_SKIP_UNLESS_MEDIA(sticks);
    const wxString source = m_temp.MakeDir("source");
    PutFile(source + "/a.txt", "the current a", kTime + 10);
    PutFile(source + "/d/big.bin", RandomBytes(5 << 20, 3), kTime + 11);
    const TreeState original = Snapshot(source);
    const wxString backup = sticks / "backup";
    const wxString elsewhere = m_temp.MakeDir("elsewhere");
    sticks.Insert(2);
    WriteLog(backup, elsewhere);
    PutFile(backup + "/RA_VOVIDU_2003-10-12_14-05-09/a.txt", "another source's a", kTime);
    WriteFile(backup + "/RA_VOVIDU_2003-10-12_14-05-09.txt", "/a.txt\t2003-10-12_14:05:09\r\n");

    sticks.Insert(1);
    MyDialog* dialog = Open(source, backup);
    ExpectFullStick(1);
    ExpectNextMedium(sticks, 2, 2);
    ModalKit::Expect("the source question", [](wxDialog* box) {
        EXPECT_TRUE(MessageText(box).EndsWith("proceed ?")) << Utf8(MessageText(box));
        AnswerMessage(box, wxID_OK);
    });
    ASSERT_TRUE(RunJob(dialog, "ID_BACKUP"));
    EXPECT_EQ(Status(dialog), "Backup (done)");
    ASSERT_EQ(2u, BackupFolders(backup).size());

    RestoreFromStickTwo(dialog, sticks, backup, source, original);
}

// Stick 1 fills with the first part of big.bin. Either the user answers No
// at the question for stick 2, and the part goes, or an earlier program
// left such a part there. With room made, the backup runs again, splits
// big.bin anew onto stick 2, and the restore gives back big.bin as it is.
TEST_F(ProgramRestoreSetTest, AnAbandonedSplitIsNeverJoined)
{
    for (const bool answeredNo : {true, false})
    {
        SCOPED_TRACE(answeredNo ? "No at the question" : "a part left by an earlier program");
        TempDir top;
        Media sticks(top.Path() + "/drive", 2, kStickSize, MediaKind::Exfat);
        QS_SKIP_UNLESS_MEDIA(sticks);
        const wxString source = top.MakeDir("source");
        PutFile(source + "/a.txt", "small", kTime);
        const std::string big = RandomBytes(5 << 20, 4);
        PutFile(source + "/d/big.bin", big, kTime + 1);
        const TreeState original = Snapshot(source);
        const wxString backup = sticks / "backup";

        sticks.Insert(1);
        MyDialog* dialog = Open(source, backup);
        if (answeredNo)
        {
            PutFile(sticks / "filler", RandomBytes(3 << 20, 5), kTime);
            ExpectFullStick(1);
            ExpectNextMedium(sticks, 2, 0);
            ASSERT_TRUE(RunJob(dialog, "ID_BACKUP"));
            EXPECT_EQ(Status(dialog), "Backup (done)");
            ASSERT_EQ(1u, BackupFolders(backup).size());
            EXPECT_EQ("", PartsBelow(backup)) << "the part that nothing continues is left";
            EXPECT_TRUE(wxFileExists(BackupFolders(backup)[0] + "/a.txt"));
            ASSERT_TRUE(wxRemoveFile(sticks / "filler"));
        }
        else
        {
            WriteLog(backup, source);
            PutFile(backup + "/RA_VOVIDU_2003-10-12_14-05-09/d/big.bin.RA_VOVIDU", big.substr(0, 2 << 20), kTime + 1);
        }

        ExpectFullStick(1);
        ExpectNextMedium(sticks, 2, 2);
        ASSERT_TRUE(RunJob(dialog, "ID_BACKUP"));
        EXPECT_EQ(Status(dialog), "Backup (done)");

        RestoreFromStickTwo(dialog, sticks, backup, source, original);
        CloseAllWindows();
    }
}
