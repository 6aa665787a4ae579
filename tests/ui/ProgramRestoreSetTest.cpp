// Backup sets over exFAT sticks through the real main dialog, restored from
// the last stick back to the first with every folder chosen: a stick that
// holds an older folder of another source, used again as medium 2, gives
// back none of that folder's copies; and after a split the user ended with
// No at the next-medium question (or one that an earlier program left), a
// later backup's split is restored without the abandoned part in front.
// The end of a split restored alone, through the single-file dialog, with
// the first stick of another backup put in at the question for medium 1.
#include <gtest/gtest.h>

#include <wx/datetime.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

#include <string>
#include <vector>

#include "JobFixture.h"
#include "ModalKit.h"
#include "MyDialog.h"
#include "RestoreFileDialog.h"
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

// big.bin is split over sticks 1 and 2, and a later backup of the same
// source over sticks 3 and 4. Its end, on stick 2, restored alone: at the
// question for medium 1 the user puts in stick 3, the first stick of the
// other backup, and presses Yes. The box says that this stick holds no
// beginning of the copy and asks again; Yes with stick 1 gives the whole
// file, No the end as it is, which the user was told may be only the end.
TEST_F(ProgramRestoreSetTest, YesWithTheFirstStickOfAnotherBackupAsksAgain)
{
    const struct
    {
        const char* name;
        bool whole; // Yes with stick 1 at the second question, else No
    } rows[] = {{"then Yes with its own stick 1", true}, {"then No", false}};
    Media sticks(m_temp.Path() + "/drive", 4, kStickSize, MediaKind::Exfat);
    QS_SKIP_UNLESS_MEDIA(sticks);
    const wxString source = m_temp.MakeDir("source");
    const std::string big = RandomBytes(5 << 20, 6);
    PutFile(source + "/d/big.bin", big, kTime);
    const wxString backup = sticks / "backup";

    sticks.Insert(1);
    MyDialog* dialog = Open(source, backup);
    ExpectFullStick(1);
    ExpectNextMedium(sticks, 2, 2);
    ASSERT_TRUE(RunJob(dialog, "ID_BACKUP"));
    EXPECT_EQ(Status(dialog), "Backup (done)");
    // The other backup's folders are named after a later second than the
    // folder on stick 2, which may be named a second ahead of the clock (one
    // after the folder it continues).
    wxDateTime continued;
    const wxString stamp = BackupFolders(backup).back().AfterLast('/').Mid(BackupCopy::s_backupPrefix.length());
    ASSERT_TRUE(continued.ParseFormat(stamp, "%Y-%m-%d_%H-%M-%S")) << Utf8(stamp);
    while (!wxDateTime::Now().IsLaterThan(continued + wxTimeSpan::Second()))
        wxMilliSleep(50);
    sticks.Insert(3);
    ExpectFullStick(1);
    ExpectNextMedium(sticks, 2, 4);
    ASSERT_TRUE(RunJob(dialog, "ID_BACKUP"));
    EXPECT_EQ(Status(dialog), "Backup (done)");
    ASSERT_TRUE(wxFileExists(BackupFolders(backup)[0] + "/d/big.bin")) << "the other backup is not split";

    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        sticks.Insert(2);
        const wxString end = BackupFolders(backup)[0] + "/d/big.bin";
        const std::string endBytes = ReadFile(end);
        ASSERT_LT(endBytes.size(), big.size());
        ASSERT_TRUE(wxRemoveFile(source + "/d/big.bin"));
        ModalKit::Expect("the folder chooser", [](wxDialog* chooser) {
            wxArrayInt first;
            first.Add(0);
            AnswerMultiChoice(chooser, first);
        });
        ModalKit::Expect("the mode chooser", [&](wxDialog* chooser) {
            ModalKit::Expect("the single-file dialog", [&](wxDialog* single) {
                ASSERT_TRUE(dynamic_cast<RestoreFileDialog*>(single)) << "not the single-file dialog";
                XRCCTRL(*single, "ID_FILE", wxTextCtrl)->SetValue("big*");
                ASSERT_TRUE(PressButton(single, wxID_FIND));
                ASSERT_TRUE(RunUntil([&]() { return single->FindWindow(wxID_FIND)->IsEnabled(); }));
                wxListCtrl* list = XRCCTRL(*single, "ID_FILELIST", wxListCtrl);
                ASSERT_EQ(list->GetItemCount(), 1);
                EXPECT_EQ(Utf8(list->GetItemText(0, 1)), Utf8(end));
                list->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
                ModalKit::Expect("the question for medium 1", [&](wxDialog* box) {
                    EXPECT_EQ(Utf8(MessageText(box)),
                              "This copy from media number 2 may be the end of a file split across media.\n"
                              "To join its beginning, insert media number 1 and press Yes.\n"
                              "No restores the copy as it is.");
                    sticks.Insert(3);
                    AnswerMessage(box, wxID_YES);
                });
                ModalKit::Expect("the question again", [&](wxDialog* box) {
                    EXPECT_EQ(Utf8(MessageText(box)),
                              "Media number 1 in the drive holds no beginning of this copy: the copy is a whole "
                              "file, or this medium is not of the same backup.\n\n"
                              "To join its beginning, insert media number 1 of the same backup and press Yes.\n"
                              "No restores the copy as it is, which may be only the end of a file.");
                    EXPECT_EQ(Utf8(MessageCaption(box)), "Question");
                    EXPECT_EQ(MessageStyle(box) & (wxOK | wxYES_NO | wxCANCEL), wxYES_NO);
                    // Nothing was restored yet.
                    EXPECT_FALSE(wxFileExists(source + "/d/big.bin"));
                    if (row.whole)
                        sticks.Insert(1);
                    AnswerMessage(box, row.whole ? wxID_YES : wxID_NO);
                });
                ModalKit::Expect("the result", [](wxDialog* box) {
                    EXPECT_EQ(Utf8(MessageText(box)), "File successfully restored !");
                    AnswerMessage(box, wxID_OK);
                });
                EXPECT_TRUE(PressButton(single, wxID_OK));
                EXPECT_EQ(ModalKit::Pending(), 0);
                CancelDialog(single);
            });
            AnswerSingleChoice(chooser, 1);
        });
        ASSERT_TRUE(RunJob(dialog, "ID_RESTORE"));
        EXPECT_EQ(ModalKit::Pending(), 0);
        EXPECT_EQ(ReadFile(source + "/d/big.bin"), row.whole ? big : endBytes);
        EXPECT_EQ(Snapshot(source).size(), 1u);
    }
    CloseAllWindows();
}
