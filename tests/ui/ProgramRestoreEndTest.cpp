// A restore over two exFAT sticks through the real main dialog, ended before
// medium 1: by Cancel while stick 2 is restored, or by No at the question for
// medium 1. Every file it had written from stick 2 is taken back, and each
// such file has a failure row after its "Restored" row, in the dialog's list
// and in the saved list; "Processed Files" counts only files restored.
#include <gtest/gtest.h>

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include <map>
#include <string>
#include <vector>

#include "JobFixture.h"
#include "ModalKit.h"
#include "ProgramRun.h"
#include "MyDialog.h"
#include "MyFileList.h"
#include "Volume.h"

namespace
{
constexpr long long kTime = 1065960309;
// About 4 MB of room on each.
constexpr int64_t kStickSize = 6 << 20;
// Empty files after the split one, which keep the restore of stick 2
// running until the cancel comes; they take directory entries only. A batch
// run begins its restore while its window is being built, so by the time
// the window can take a cancel the restore is further on than when it
// began from the shown window: 300 files a directory were restored before
// the cancel on a loaded machine.
constexpr int kManyDirs = 10;
constexpr int kFilesPerDir = 1000;

std::vector<std::string> RowsOf(MyDialog* dialog)
{
    auto* list = XRCCTRL(*dialog, "ID_FILELIST", MyFileList);
    std::vector<std::string> rows;
    for (long row = 0; row < list->GetItemCount(); ++row)
        rows.push_back(Utf8(list->GetItemText(row, 0) + "\t" + list->GetItemText(row, 1) + "\t" +
                            list->GetItemText(row, 2)));
    return rows;
}

// The rows of a saved list, without their line ends.
std::vector<std::string> SavedRows(const std::string& text)
{
    std::vector<std::string> rows;
    size_t from = 0;
    for (size_t end; (end = text.find("\r\n", from)) != std::string::npos; from = end + 2)
        rows.push_back(text.substr(from, end - from));
    EXPECT_EQ(from, text.size()) << "a row without CR LF";
    return rows;
}

// Checks that each file with a row of the status restored ("Restored", or
// its German) also has a failure row (a status ending in "!") after it; the
// count of such rows.
size_t ExpectEachRestoredRowFailedAfter(const std::vector<std::string>& rows, const char* where,
                                        const std::string& restoredStatus = "Restored")
{
    SCOPED_TRACE(where);
    std::map<std::string, int> open;
    for (const std::string& row : rows)
    {
        const std::string path = row.substr(0, row.find('\t'));
        const std::string status = row.substr(row.rfind('\t') + 1);
        if (status == restoredStatus)
            ++open[path];
        else if (!status.empty() && status.back() == '!' && open[path] > 0)
            --open[path];
    }
    size_t restored = 0;
    for (const std::string& row : rows)
        restored += row.substr(row.rfind('\t') + 1) == restoredStatus ? 1 : 0;
    for (const auto& path : open)
        EXPECT_EQ(0, path.second) << path.first << " still reads as restored";
    return restored;
}

class ProgramRestoreEndTest : public JobTest
{
protected:
    // Backs source up over the two sticks: big.bin fills stick 1, its end
    // and the many files go on stick 2.
    void BackUpOverTwoSticks(Media& sticks, const wxString& source, const wxString& backup)
    {
        sticks.Insert(1);
        MyDialog* dialog = Open(source, backup);
        ModalKit::Expect("the full stick 1", [](wxDialog* box) {
            EXPECT_TRUE(MessageText(box).StartsWith("Could not copy some files !")) << Utf8(MessageText(box));
            AnswerMessage(box, wxID_OK);
        });
        ModalKit::Expect("the question for medium 2", [&sticks](wxDialog* box) {
            sticks.Insert(2);
            AnswerMessage(box, wxID_YES);
        });
        ASSERT_TRUE(RunJob(dialog, "ID_BACKUP"));
        ASSERT_EQ(Status(dialog), "Backup (done)");
        CloseAllWindows();
    }

    static void ExpectChoosers()
    {
        ModalKit::Expect("the folder chooser", [](wxDialog* chooser) {
            wxArrayInt all;
            all.Add(0);
            AnswerMultiChoice(chooser, all);
        });
        ModalKit::Expect("the mode chooser", [](wxDialog* chooser) { AnswerSingleChoice(chooser, 0); });
    }

    // The message that names the files not restored, acknowledged.
    static void ExpectNotRestored(int count)
    {
        ModalKit::Expect("the files not restored", [count](wxDialog* box) {
            EXPECT_EQ(MessageCaption(box), "Error");
            EXPECT_TRUE(MessageText(box).EndsWith(
                wxString::Format("Files of the list that were not restored: %d !", count)))
                << Utf8(MessageText(box));
            AnswerMessage(box, wxID_OK);
        });
    }

    // Presses "Save list..." and saves into dir.
    static void SaveList(MyDialog* dialog, const wxString& dir)
    {
        ModalKit::Expect("the save question", [](wxDialog* box) { AnswerMessage(box, wxID_YES); });
        ModalKit::Expect("the folder of the list", [dir](wxDialog* chooser) { AnswerDirChooser(chooser, dir); });
        EXPECT_TRUE(PressButton(dialog, "ID_SAVELIST"));
    }
};
}

TEST_F(ProgramRestoreEndTest, FilesTakenBackAtTheEndAreNotRestoredRows)
{
    Media sticks(m_temp.Path() + "/drive", 2, kStickSize, MediaKind::Exfat);
    QS_SKIP_UNLESS_MEDIA(sticks);
    const wxString source = m_temp.MakeDir("source");
    PutFile(source + "/a.txt", "small", kTime);
    PutFile(source + "/big.bin", RandomBytes(5 << 20, 6), kTime + 1);
    for (int d = 0; d < kManyDirs; ++d)
    {
        for (int i = 0; i < kFilesPerDir; ++i)
            PutFile(source + wxString::Format("/many/d%d/f%03d", d, i), "", kTime + 2);
    }
    const int listed = 2 + kManyDirs * kFilesPerDir;
    const wxString backup = sticks / "backup";
    BackUpOverTwoSticks(sticks, source, backup);

    for (const bool cancel : {true, false})
    {
        SCOPED_TRACE(cancel ? "Cancel while stick 2 is restored" : "No at the question for medium 1");
        wxFileName::Rmdir(source, wxPATH_RMDIR_RECURSIVE);
        wxMkdir(source);
        sticks.Insert(2);
        MyDialog* dialog = Open(source, backup);
        ExpectChoosers();
        if (cancel)
        {
            ASSERT_TRUE(PressButton(dialog, "ID_RESTORE"));
            ASSERT_TRUE(RunUntil([&]() { return Rows(dialog) >= 1; })) << "nothing was restored";
            ASSERT_FALSE(IsIdle(dialog)) << "the restore of stick 2 ended before the cancel";
            // The cancel ends the restore on any medium; it did not look for
            // the files of stick 1, and counts every file as not restored.
            ExpectNotRestored(listed);
            ASSERT_TRUE(PressButton(dialog, wxID_CANCEL));
        }
        else
        {
            ModalKit::Expect("the question for medium 1", [](wxDialog* box) {
                EXPECT_EQ("To continue this restore insert\nmedia number 1 and press Yes.", Utf8(MessageText(box)));
                AnswerMessage(box, wxID_NO);
            });
            ExpectNotRestored(listed);
            ASSERT_TRUE(RunJob(dialog, "ID_RESTORE"));
        }
        ModalKit::VerifyAllRan();
        ASSERT_TRUE(RunUntil([&]() { return IsIdle(dialog); }));

        // Nothing of stick 2 is left in the tree.
        EXPECT_EQ(0u, Snapshot(source).size()) << "a file taken back is still there";
        const std::vector<std::string> rows = RowsOf(dialog);
        const size_t restoredRows = ExpectEachRestoredRowFailedAfter(rows, "the dialog's list");
        EXPECT_GE(restoredRows, 1u);
        if (!cancel)
        {
            EXPECT_EQ(static_cast<size_t>(listed - 1), restoredRows) << "every file of stick 2 has its row";
        }
        EXPECT_EQ(XRCCTRL(*dialog, "ID_PROCESSED_FILES", wxTextCtrl)->GetValue(), "0");

        const wxString lists = m_temp.MakeDir(cancel ? "lists cancel" : "lists no");
        SaveList(dialog, lists);
        ModalKit::VerifyAllRan();
        const std::vector<std::string> saved = SavedRows(ReadFile(lists + "/filelist.txt"));
        EXPECT_EQ(rows, saved);
        EXPECT_EQ(restoredRows, ExpectEachRestoredRowFailedAfter(saved, "the saved list"));
        CloseAllWindows();
    }

    // The same in batch mode, the program's boxes answered by the hand (it
    // speaks German beside its "de" folder): the rows when the last box
    // opened, and the program's status.
    for (const bool cancel : {true, false})
    {
        SCOPED_TRACE(cancel ? "batch mode, cancel" : "batch mode, No");
        wxFileName::Rmdir(source, wxPATH_RMDIR_RECURSIVE);
        wxMkdir(source);
        sticks.Insert(2);
        const ProgramResult result =
            RunBatch(source, backup, "/RESTORE", cancel ? std::vector<std::string>{"cancel", "OK", "exit"}
                                                        : std::vector<std::string>{"No", "OK"});
        EXPECT_EQ(1, result.status);
        ASSERT_FALSE(result.boxes.empty());
        EXPECT_EQ(result.boxes.back(), "Fehler\tNicht wiederhergestellte Dateien der Liste: " +
                                           std::to_string(listed) + " !\tOK");
        const size_t restoredRows = ExpectEachRestoredRowFailedAfter(result.rows, "batch", "Wiederhergestellt");
        EXPECT_GE(restoredRows, 1u);
        if (!cancel)
        {
            EXPECT_EQ(static_cast<size_t>(listed - 1), restoredRows);
        }
        EXPECT_EQ(0u, Snapshot(source).size()) << "a file taken back is still there";
    }
}
