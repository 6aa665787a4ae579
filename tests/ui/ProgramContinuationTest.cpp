// Backups continued onto further exFAT sticks through the real main dialog,
// as users swap them in one drive: Yes at the next-medium question with the
// full stick still in, a stick of another backup set, and a list that finds
// no room behind the last file. Each set is then restored from its last
// stick back to its first and gives back the source tree.
#include <gtest/gtest.h>

#include <wx/filefn.h>
#include <wx/filename.h>

#include <string>
#include <vector>

#include "BackupCopy.h"
#include "JobFixture.h"
#include "ModalKit.h"
#include "MyDialog.h"
#include "Volume.h"

namespace
{
constexpr long long kTime = 1065960309;
// About 4 MB of room on each.
constexpr int64_t kStickSize = 6 << 20;

std::string MediumOf(const wxString& backupDir)
{
    const std::string log = ReadFile(backupDir + "/backup.txt");
    const size_t at = log.find("\r\nMedia number: ");
    return at == std::string::npos ? std::string() : log.substr(at + 16, log.find('\r', at + 2) - at - 16);
}

wxString NextMediumQuestion(int number)
{
    return wxString::Format("Could not finish backup (Out of disk space ?).\nTo continue this backup on media number "
                            "%i, insert new media and press Yes.",
                            number);
}

class ProgramContinuationTest : public JobTest
{
protected:
    // An error box whose text starts so, acknowledged.
    static void ExpectError(const std::string& what, const wxString& start)
    {
        ModalKit::Expect(what, [start](wxDialog* box) {
            EXPECT_TRUE(MessageText(box).StartsWith(start)) << Utf8(MessageText(box));
            EXPECT_EQ(MessageCaption(box), "Error");
            AnswerMessage(box, wxID_OK);
        });
    }

    // The next-medium question, answered Yes with stick `inserted` put in
    // first (0: the stick in the drive stays).
    static void ExpectNextMedium(Media& sticks, int number, int inserted)
    {
        const std::string what = "the question for medium " + std::to_string(number);
        ModalKit::Expect(what, [&sticks, number, inserted](wxDialog* box) {
            EXPECT_EQ(Utf8(NextMediumQuestion(number)), Utf8(MessageText(box)));
            if (inserted > 0)
                sticks.Insert(inserted);
            AnswerMessage(box, wxID_YES);
        });
    }

    // Restores the backup into the emptied source from stick `last` back to
    // stick 1 and expects the original tree.
    void RestoreFromTheLast(MyDialog* dialog, Media& sticks, const wxString& source, const TreeState& original,
                            int last)
    {
        wxFileName::Rmdir(source, wxPATH_RMDIR_RECURSIVE);
        wxMkdir(source);
        sticks.Insert(last);
        ModalKit::Expect("the folder chooser", [](wxDialog* chooser) {
            wxArrayInt all;
            all.Add(0);
            AnswerMultiChoice(chooser, all);
        });
        ModalKit::Expect("the mode chooser", [](wxDialog* chooser) { AnswerSingleChoice(chooser, 0); });
        for (int k = last - 1; k >= 1; --k)
        {
            ModalKit::Expect("the question for medium " + std::to_string(k), [&sticks, k](wxDialog* box) {
                EXPECT_EQ(Utf8(wxString::Format("To continue this restore insert\nmedia number %i and press Yes.", k)),
                          Utf8(MessageText(box)));
                sticks.Insert(k);
                AnswerMessage(box, wxID_YES);
            });
        }
        ASSERT_TRUE(RunJob(dialog, "ID_RESTORE"));
        EXPECT_EQ(Status(dialog), "Restore (done)");
        EXPECT_TRUE(Snapshot(source) == original) << "the restored tree is not the source";
    }

    // The medium number in the log of every stick, in order.
    static std::vector<std::string> Numbers(Media& sticks, const wxString& backupDir, int count)
    {
        std::vector<std::string> numbers;
        for (int k = 1; k <= count; ++k)
        {
            sticks.Insert(k);
            numbers.push_back(MediumOf(backupDir));
        }
        return numbers;
    }
};
}

// Yes at "insert media number 2" without a swap: the dialog says that the
// stick in the drive is the one just filled and asks for medium 2 again;
// nothing is written on that stick. The set reads 1, 2, 3.
TEST_F(ProgramContinuationTest, YesWithTheFullStickStillInAsksAgain)
{
    Media sticks(m_temp.Path() + "/drive", 3, kStickSize, MediaKind::Exfat);
    QS_SKIP_UNLESS_MEDIA(sticks);
    const wxString source = m_temp.MakeDir("source");
    PutFile(source + "/a.txt", "first", kTime);
    PutFile(source + "/d/big.bin", RandomBytes(5 << 20, 1), kTime + 1);
    PutFile(source + "/d/more.bin", RandomBytes(4 << 20, 2), kTime + 2);
    const TreeState original = Snapshot(source);
    const wxString backup = sticks / "backup";

    sticks.Insert(1);
    MyDialog* dialog = Open(source, backup);
    TreeState filled;
    ExpectError("the full stick 1", "Could not copy some files !");
    ModalKit::Expect("the question for medium 2, the stick left in", [&](wxDialog* box) {
        EXPECT_EQ(Utf8(NextMediumQuestion(2)), Utf8(MessageText(box)));
        filled = Snapshot(sticks.Path());
        AnswerMessage(box, wxID_YES);
    });
    ModalKit::Expect("the refusal of stick 1", [&](wxDialog* box) {
        EXPECT_EQ("The inserted media is media number 1, which this backup has just filled !\nPlease insert new media.",
                  Utf8(MessageText(box)));
        EXPECT_TRUE(Snapshot(sticks.Path()) == filled) << "the full stick was written";
        AnswerMessage(box, wxID_OK);
    });
    ExpectNextMedium(sticks, 2, 2);
    ExpectError("the full stick 2", "Could not copy some files !");
    ExpectNextMedium(sticks, 3, 3);
    ASSERT_TRUE(RunJob(dialog, "ID_BACKUP"));
    EXPECT_EQ(Status(dialog), "Backup (done)");
    EXPECT_EQ((std::vector<std::string>{"1", "2", "3"}), Numbers(sticks, backup, 3));

    RestoreFromTheLast(dialog, sticks, source, original, 3);
}

// Stick 2 was stick 1 of a backup of another source. Its source question
// answered OK, the continuation writes its own log with number 2, and the
// restore asks for stick 1 after it. A stick that takes no log is refused
// with the reason, medium 2 is asked for again, and the stick keeps its old
// log.
TEST_F(ProgramContinuationTest, AStickOfAnotherSetGetsNumberTwo)
{
    for (const bool readOnly : {false, true})
    {
        SCOPED_TRACE(readOnly ? "read-only stick 2" : "writable stick 2");
        TempDir top;
        Media sticks(top.Path() + "/drive", 2, kStickSize, MediaKind::Exfat);
        QS_SKIP_UNLESS_MEDIA(sticks);
        const wxString source = top.MakeDir("source");
        PutFile(source + "/a.txt", "small", kTime);
        PutFile(source + "/big.bin", RandomBytes(5 << 20, 3), kTime + 1);
        const TreeState original = Snapshot(source);
        const wxString backup = sticks / "backup";
        const wxString elsewhere = top.MakeDir("elsewhere");
        sticks.Insert(2);
        WriteLog(backup, elsewhere);
        PutFile(backup + "/RA_VOVIDU_2003-10-12_14-05-09/old.txt", "an old file", kTime);
        WriteFile(backup + "/RA_VOVIDU_2003-10-12_14-05-09.txt", "/old.txt\t2003-10-12_14:05:09\r\n");
        const std::string otherLog = ReadFile(backup + "/backup.txt");

        sticks.Insert(1);
        MyDialog* dialog = Open(source, backup);
        ExpectError("the full stick 1", "Could not copy some files !");
        ModalKit::Expect("the question for medium 2", [&](wxDialog* box) {
            EXPECT_EQ(Utf8(NextMediumQuestion(2)), Utf8(MessageText(box)));
            sticks.Insert(2, readOnly ? Media::Mount::ReadOnly : Media::Mount::ReadWrite);
            AnswerMessage(box, wxID_YES);
        });
        ModalKit::Expect("the source question", [&](wxDialog* box) {
            EXPECT_EQ(Utf8("Current selection '" + source + "',\nStored backup is from '" + elsewhere + "', proceed ?"),
                      Utf8(MessageText(box)));
            AnswerMessage(box, wxID_OK);
        });
        if (readOnly)
        {
            // A stick that takes no log cannot take the backup: it is
            // refused with the reason and medium 2 is asked for again,
            // which the user declines here.
            ExpectError("the refusal of the read-only stick",
                        "The inserted media cannot take this backup: Read-only file system !");
            ModalKit::Expect("the question for medium 2 again", [](wxDialog* box) {
                EXPECT_EQ(Utf8(NextMediumQuestion(2)), Utf8(MessageText(box)));
                AnswerMessage(box, wxID_NO);
            });
        }
        ASSERT_TRUE(RunJob(dialog, "ID_BACKUP"));
        EXPECT_EQ(Status(dialog), "Backup (done)");
        if (readOnly)
        {
            EXPECT_EQ(otherLog, ReadFile(backup + "/backup.txt"));
            CloseAllWindows();
            continue;
        }
        EXPECT_EQ((std::vector<std::string>{"1", "2"}), Numbers(sticks, backup, 2));
        const std::string sourceLine = Utf8("\r\nSource Path: " + source + "\r\n");
        EXPECT_NE(std::string::npos, ReadFile(backup + "/backup.txt").find(sourceLine));

        RestoreFromTheLast(dialog, sticks, source, original, 2);
        CloseAllWindows();
    }
}

// The data fill stick 1 and leave 12 KiB, too little for the list: the
// dialog says so and asks for stick 2, where the list is written whole.
// The room is measured by a backup of the same tree onto stick 3 first.
TEST_F(ProgramContinuationTest, AListWithoutRoomGoesOntoTheNextStick)
{
    Media sticks(m_temp.Path() + "/drive", 3, kStickSize, MediaKind::Exfat);
    QS_SKIP_UNLESS_MEDIA(sticks);
    const wxString source = m_temp.MakeDir("source");
    for (int i = 0; i < 300; ++i)
        PutFile(source + wxString::Format("/names/a file with a rather long name, number %d", 1000 + i), "",
                kTime + i);
    PutFile(source + "/big.bin", "", kTime + 400);
    const wxString backup = sticks / "backup";

    sticks.Insert(3);
    BackupCopy trial(OVERWRITE_NEWER, false);
    trial.Setup(source, backup, BackupCopy::ExcludeData(), JOB_BACKUP, nullptr, nullptr);
    ASSERT_TRUE(trial.PrepareJob(true, true, true));
    const int64_t before = sticks.FreeBytes();
    ASSERT_EQ(wxTHREAD_NO_ERROR, trial.Create());
    ASSERT_EQ(wxTHREAD_NO_ERROR, trial.Run());
    trial.Wait();
    ASSERT_TRUE(trial.m_success) << Utf8(trial.m_message);
    const int64_t after = sticks.FreeBytes();
    ASSERT_TRUE(wxRemoveFile(trial.m_folder + ".txt"));
    const int64_t list = sticks.FreeBytes() - after;
    const int64_t listRoom = 12 * 1024;
    ASSERT_GT(list, listRoom);
    PutFile(source + "/big.bin", RandomBytes(static_cast<size_t>(before - (before - after - list) - listRoom), 4),
            kTime + 400);
    const TreeState original = Snapshot(source);

    sticks.Insert(1);
    MyDialog* dialog = Open(source, backup);
    ModalKit::Expect("the list message", [&](wxDialog* box) {
        const std::vector<wxString> folders = BackupFolders(backup);
        ASSERT_EQ(1u, folders.size());
        EXPECT_EQ(Utf8("Could not write the file list '" + folders[0] + ".txt' !"), Utf8(MessageText(box)));
        EXPECT_EQ(listRoom, sticks.FreeBytes());
        AnswerMessage(box, wxID_OK);
    });
    ExpectNextMedium(sticks, 2, 2);
    ASSERT_TRUE(RunJob(dialog, "ID_BACKUP"));
    EXPECT_EQ(Status(dialog), "Backup (done)");
    const std::vector<wxString> folders = BackupFolders(backup);
    ASSERT_EQ(1u, folders.size());
    EXPECT_TRUE(wxFileExists(folders[0] + ".txt"));
    EXPECT_EQ((std::vector<std::string>{"1", "2"}), Numbers(sticks, backup, 2));

    RestoreFromTheLast(dialog, sticks, source, original, 2);
}
