// The single-file restore dialog, built from its embedded layout and driven
// inside its real modal loop: searches in backups that the engine made,
// Browse with the native file chooser, restores with their boxes, and
// stopping a running search.
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/datetime.h>
#include <wx/dialog.h>
#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BackupCopy.h"
#include "ModalKit.h"
#include "MyApp.h"
#include "RestoreFileDialog.h"
#include "UiTestSupport.h"
#include "Volume.h"

namespace
{
using Rows = std::vector<std::pair<std::string, std::string>>;

// "%Y-%m-%d %H:%M:%S" of a local time, as a result row shows it.
std::string RowDate(const wxDateTime& when)
{
    return Utf8(when.Format("%Y-%m-%d %H:%M:%S"));
}

void SetModificationTime(const wxString& path, const wxDateTime& when)
{
    ASSERT_TRUE(wxFileName(path).SetTimes(nullptr, &when, nullptr)) << Utf8(path);
}

wxTextCtrl* PatternField(wxDialog* dialog)
{
    return XRCCTRL(*dialog, "ID_FILE", wxTextCtrl);
}

wxListCtrl* ResultList(wxDialog* dialog)
{
    return XRCCTRL(*dialog, "ID_FILELIST", wxListCtrl);
}

wxString CancelLabel(wxDialog* dialog)
{
    return dialog->FindWindow(wxID_CANCEL)->GetLabel();
}

bool Enabled(wxDialog* dialog, int id)
{
    return dialog->FindWindow(id)->IsEnabled();
}

Rows ResultRows(wxDialog* dialog)
{
    wxListCtrl* list = ResultList(dialog);
    Rows rows;
    for (long row = 0; row < list->GetItemCount(); ++row)
        rows.emplace_back(Utf8(list->GetItemText(row, 0)), Utf8(list->GetItemText(row, 1)));
    return rows;
}

// Types the pattern, presses Search and waits until the dialog is idle again.
void Search(wxDialog* dialog, const wxString& pattern)
{
    PatternField(dialog)->SetValue(pattern);
    ASSERT_TRUE(PressButton(dialog, wxID_FIND));
    EXPECT_FALSE(Enabled(dialog, wxID_FIND));
    // In the language of the dialog (the screenshots show it in German too).
    EXPECT_EQ(CancelLabel(dialog), _("&Cancel"));
    ASSERT_TRUE(RunUntil([&]() { return Enabled(dialog, wxID_FIND); })) << "the search did not end";
    EXPECT_EQ(CancelLabel(dialog), _("&Close"));
}

// The Escape key as the dialog receives it.
void PressEscape(wxDialog* dialog)
{
    wxKeyEvent key(wxEVT_CHAR_HOOK);
    key.m_keyCode = WXK_ESCAPE;
    key.SetEventObject(dialog);
    dialog->GetEventHandler()->ProcessEvent(key);
}

// Selects a row as a click would: the list sends its selection events.
void SelectRow(wxDialog* dialog, long row)
{
    ResultList(dialog)->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
}

// Presses Restore and expects one result box with this caption; returns its
// text.
wxString RestoreExpectingBox(wxDialog* dialog, const wxString& caption)
{
    wxString text;
    wxString shownCaption;
    long style = 0;
    ModalKit::Expect("restore result: " + caption, [&](wxDialog* box) {
        text = MessageText(box);
        shownCaption = MessageCaption(box);
        style = MessageStyle(box);
        AnswerMessage(box, wxID_OK);
    });
    EXPECT_TRUE(PressButton(dialog, wxID_OK));
    EXPECT_EQ(ModalKit::Pending(), 0);
    EXPECT_EQ(shownCaption, caption);
    // An OK button and no icon.
    EXPECT_EQ(style & (wxOK | wxCANCEL | wxYES_NO | wxICON_MASK), wxOK | wxICON_NONE);
    return text;
}

// Two backups of a small source tree made by the engine: an older plain one
// and a newer compressed one, in which docs/report.txt has changed.
class RestoreFileDialogTest : public UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        m_source = m_temp.MakeDir("source");
        m_backupDir = m_temp.Path() + "/backup";
        m_restoreDir = m_temp.MakeDir("restored");

        WriteFile(m_source + "/docs/report.txt", "first version");
        SetModificationTime(m_source + "/docs/report.txt", m_firstTime);
        WriteFile(m_source + "/notes", "no extension");
        SetModificationTime(m_source + "/notes", m_firstTime);
        WriteFile(m_source + "/docs/back\\slash.txt", "backslash");
        RunBackup(false);
        // Backup folders are named after the second their run started; the
        // first one is given an older name so the next run gets a new one.
        // Its list is dated to that second, the second after the files'
        // time: a file dated within the run that wrote the list (from the
        // folder's start to the list's time) counts as changed by the next
        // run.
        ASSERT_EQ(m_backups.size(), 1u);
        const wxString older = m_backupDir + "/" + BackupCopy::s_backupPrefix + "2003-10-12_14-05-10";
        ASSERT_TRUE(wxRenameFile(m_backups[0], older));
        ASSERT_TRUE(wxRenameFile(m_backups[0] + BackupCopy::s_listSuffix, older + BackupCopy::s_listSuffix));
        SetModificationTime(older + BackupCopy::s_listSuffix, m_firstTime + wxTimeSpan::Second());

        WriteFile(m_source + "/docs/report.txt", "second version, a little longer");
        SetModificationTime(m_source + "/docs/report.txt", m_secondTime);
        RunBackup(true);
        ASSERT_EQ(m_backups.size(), 2u);
        ASSERT_EQ(m_backups[1], older);
        m_newest = m_backups[0];
        m_oldest = m_backups[1];
        ASSERT_TRUE(wxFileExists(m_newest + "/docs/report.txt" + BackupCopy::s_gzipSuffix));
        ASSERT_FALSE(wxFileExists(m_newest + "/notes" + BackupCopy::s_gzipSuffix));
    }

    // Runs a backup of m_source into m_backupDir and reads its folders back,
    // newest first, into m_backups.
    void RunBackup(bool compress)
    {
        BackupCopy job(OVERWRITE_NEWER, compress);
        job.Setup(m_source, m_backupDir, BackupCopy::ExcludeData(), JOB_BACKUP, nullptr, nullptr);
        ASSERT_TRUE(job.PrepareJob(true, true, false)) << Utf8(job.m_message);
        ASSERT_EQ(job.Create(), wxTHREAD_NO_ERROR);
        ASSERT_EQ(job.Run(), wxTHREAD_NO_ERROR);
        job.Wait();
        ASSERT_TRUE(job.m_success) << Utf8(job.m_message);

        BackupCopy scan(OVERWRITE_NEWER, false);
        scan.m_backupDir = m_backupDir;
        scan.ScanBackups();
        m_backups = scan.m_backups;
    }

    // Shows the dialog modally with restores into target and lets the driver
    // work it; the driver ends it with the cancel button.
    void RunDialog(wxString& target, OverwriteMode mode, const std::function<void(wxDialog*)>& driver)
    {
        RestoreFileDialog dialog(nullptr, -1, "Restore single file", &m_backups, mode, &target);
        ModalKit::Expect("restore dialog", [&](wxDialog* shown) {
            EXPECT_EQ(shown, &dialog);
            driver(shown);
            if (shown->IsModal())
            {
                EXPECT_TRUE(PressButton(shown, wxID_CANCEL));
            }
        });
        EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
    }

    wxString m_source;
    wxString m_backupDir;
    wxString m_restoreDir;
    wxArrayString m_backups;
    wxString m_newest;
    wxString m_oldest;
    const wxDateTime m_firstTime{12, wxDateTime::Oct, 2003, 14, 5, 9};
    const wxDateTime m_middleTime{1, wxDateTime::Jan, 2004, 12, 0, 0};
    const wxDateTime m_secondTime{3, wxDateTime::Feb, 2004, 4, 5, 6};
};

TEST_F(RestoreFileDialogTest, StartsIdleWithItsColumnsAndRestoreDisabled)
{
    RunDialog(m_restoreDir, OVERWRITE_NEWER, [&](wxDialog* dialog) {
        EXPECT_EQ(dialog->GetTitle(), "Restore single file");
        wxListCtrl* list = ResultList(dialog);
        ASSERT_EQ(list->GetColumnCount(), 2);
        wxListItem column;
        column.SetMask(wxLIST_MASK_TEXT);
        list->GetColumn(0, column);
        EXPECT_EQ(column.GetText(), "File Date");
        list->GetColumn(1, column);
        EXPECT_EQ(column.GetText(), "Backup path");
        EXPECT_EQ(list->GetColumnWidth(0), 150);
        // The path column takes the list's width beside the date (at first
        // 400 pixels, which the list was too narrow to show).
        EXPECT_EQ(list->GetColumnWidth(0) + list->GetColumnWidth(1), list->GetClientSize().x);
        EXPECT_FALSE(Enabled(dialog, wxID_OK));
        EXPECT_TRUE(Enabled(dialog, wxID_FIND));
        EXPECT_EQ(wxWindow::FindFocus(), PatternField(dialog));
    });
}

// A found copy's path shows at least up to the end of its backup folder's
// name, at opening and when the dialog is made wider, where the path column
// then grows with the list.
TEST_F(RestoreFileDialogTest, FoundCopiesShowTheirBackupFolderName)
{
    // The space the list leaves around a cell's text.
    constexpr int kCellMargins = 16;
    RunDialog(m_restoreDir, OVERWRITE_NEWER, [&](wxDialog* dialog) {
        Search(dialog, "report.txt");
        wxListCtrl* list = ResultList(dialog);
        ASSERT_EQ(list->GetItemCount(), 2);
        ASSERT_TRUE(list->GetItemText(0, 1).StartsWith(m_newest + "/"));
        const int folderWidth = list->GetTextExtent(m_newest).x + kCellMargins;
        int openedWidth = 0;
        for (const int wider : {0, 200})
        {
            SCOPED_TRACE(wider == 0 ? "as opened" : "made wider");
            if (wider > 0)
            {
                const int before = list->GetClientSize().x;
                dialog->SetSize(dialog->GetSize() + wxSize(wider, 0));
                ASSERT_TRUE(RunUntil([&]() { return list->GetClientSize().x >= before + wider; }, 5000))
                    << "the list did not grow with the dialog";
                RunIdle();
            }
            const int pathWidth = list->GetColumnWidth(1);
            EXPECT_EQ(list->GetColumnWidth(0) + pathWidth, list->GetClientSize().x);
            EXPECT_GE(pathWidth, folderWidth) << Utf8(m_newest);
            if (wider == 0)
                openedWidth = pathWidth;
            else
                EXPECT_EQ(pathWidth, openedWidth + wider);
        }
    });
}

TEST_F(RestoreFileDialogTest, SearchListsEveryCopyNewestFirstWithItsDate)
{
    const Rows both = {
        {RowDate(m_secondTime), Utf8(m_newest + "/docs/report.txt.GZIP")},
        {RowDate(m_firstTime), Utf8(m_oldest + "/docs/report.txt")},
    };
    const struct
    {
        const char* pattern;
        Rows rows;
    } cases[] = {
        {"report.txt", both},
        {"/docs/report.txt", both},
        {"report*", both},
        {"notes", {{RowDate(m_firstTime), Utf8(m_oldest + "/notes")}}},
        {"Report.txt", {}},
        {"", {}},
    };
    RunDialog(m_restoreDir, OVERWRITE_NEWER, [&](wxDialog* dialog) {
        for (const auto& row : cases)
        {
            SCOPED_TRACE(std::string("pattern \"") + row.pattern + "\"");
            Search(dialog, row.pattern);
            EXPECT_EQ(ResultRows(dialog), row.rows);
            EXPECT_FALSE(Enabled(dialog, wxID_OK));
        }
    });
}

TEST_F(RestoreFileDialogTest, SecondSearchEmptiesTheListAndDisablesRestore)
{
    RunDialog(m_restoreDir, OVERWRITE_NEWER, [&](wxDialog* dialog) {
        Search(dialog, "report.txt");
        ASSERT_EQ(ResultRows(dialog).size(), 2u);
        SelectRow(dialog, 1);
        EXPECT_TRUE(Enabled(dialog, wxID_OK));

        PatternField(dialog)->SetValue("notes");
        ASSERT_TRUE(PressButton(dialog, wxID_FIND));
        EXPECT_EQ(ResultList(dialog)->GetItemCount(), 0);
        EXPECT_FALSE(Enabled(dialog, wxID_OK));
        ASSERT_TRUE(RunUntil([&]() { return Enabled(dialog, wxID_FIND); }));
        EXPECT_EQ(ResultRows(dialog), (Rows{{RowDate(m_firstTime), Utf8(m_oldest + "/notes")}}));
    });
}

TEST_F(RestoreFileDialogTest, BrowseTurnsAFileOfABackupFolderIntoItsSourcePath)
{
    const wxString outside = m_temp.Path() + "/else\\where.txt";
    WriteFile(outside, "x");
    const wxArrayString folders = m_backups;
    const struct
    {
        const char* name;
        wxString pick; // empty: the chooser is cancelled
        wxString field;
    } cases[] = {
        {"cancelled", "", "typed before"},
        {"in the newest folder", m_newest + "/docs/report.txt.GZIP", "/docs/report.txt.GZIP"},
        {"in the oldest folder", m_oldest + "/notes", "/notes"},
        {"backslash in the name", m_oldest + "/docs/back\\slash.txt", "/docs/back\\slash.txt"},
        {"outside the folders", outside, outside},
    };
    RunDialog(m_restoreDir, OVERWRITE_NEWER, [&](wxDialog* dialog) {
        for (const auto& row : cases)
        {
            SCOPED_TRACE(row.name);
            PatternField(dialog)->SetValue("typed before");
            ModalKit::Expect(std::string("file chooser: ") + row.name, [&](wxDialog* chooser) {
                if (row.pick.empty())
                    CancelChooser(chooser);
                else
                    AnswerFileChooser(chooser, row.pick);
            });
            EXPECT_TRUE(PressButton(dialog, XRCID("ID_BROWSE")));
            EXPECT_EQ(ModalKit::Pending(), 0);
            EXPECT_EQ(PatternField(dialog)->GetValue(), row.field);
        }
    });
    EXPECT_EQ(m_backups, folders);
}

TEST_F(RestoreFileDialogTest, RestoresACompressedCopyDecompressedWithItsTime)
{
    RunDialog(m_restoreDir, OVERWRITE_NEWER, [&](wxDialog* dialog) {
        Search(dialog, "report.txt");
        ASSERT_EQ(ResultRows(dialog).size(), 2u);
        SelectRow(dialog, 0);
        EXPECT_EQ(RestoreExpectingBox(dialog, "Info"), "File successfully restored !");
        // The row stays and the dialog goes on.
        EXPECT_EQ(ResultRows(dialog).size(), 2u);
    });
    const wxString restored = m_restoreDir + "/docs/report.txt";
    EXPECT_EQ(ReadFile(restored), "second version, a little longer");
    EXPECT_EQ(wxFileModificationTime(restored), m_secondTime.GetTicks());
    EXPECT_FALSE(wxFileExists(restored + ".GZIP"));
}

TEST_F(RestoreFileDialogTest, RefusalByTheOverwriteRuleThenASuccess)
{
    // The file in the source tree lies between the two copies in time: the
    // older copy may not replace it, the newer one may.
    const wxString existing = m_source + "/docs/report.txt";
    WriteFile(existing, "edited since");
    SetModificationTime(existing, m_middleTime);
    const wxString refusal = wxString::Format("Could not overwrite some files ! Last file was\n%s date:%s.",
                                              existing, m_middleTime.Format("%x %X"));
    RunDialog(m_source, OVERWRITE_NEWER, [&](wxDialog* dialog) {
        Search(dialog, "/docs/report.txt");
        ASSERT_EQ(ResultRows(dialog).size(), 2u);
        SelectRow(dialog, 1);
        EXPECT_EQ(RestoreExpectingBox(dialog, "Error"), refusal);
        EXPECT_EQ(ReadFile(existing), "edited since");
        SelectRow(dialog, 0);
        EXPECT_EQ(RestoreExpectingBox(dialog, "Info"), "File successfully restored !");
    });
    EXPECT_EQ(ReadFile(existing), "second version, a little longer");
}

TEST_F(RestoreFileDialogTest, RestoreWithoutASelectedRowOrASearchDoesNothing)
{
    RunDialog(m_restoreDir, OVERWRITE_ALL, [&](wxDialog* dialog) {
        // The command itself, as if the button were enabled: before any
        // search, and after one with no row selected.
        wxCommandEvent restore(wxEVT_BUTTON, wxID_OK);
        dialog->FindWindow(wxID_OK)->GetEventHandler()->ProcessEvent(restore);
        Search(dialog, "report.txt");
        SelectRow(dialog, 0);
        ResultList(dialog)->SetItemState(0, 0, wxLIST_STATE_SELECTED);
        EXPECT_FALSE(Enabled(dialog, wxID_OK));
        dialog->FindWindow(wxID_OK)->GetEventHandler()->ProcessEvent(restore);
    });
    wxArrayString written;
    wxDir::GetAllFiles(m_restoreDir, &written);
    EXPECT_TRUE(written.empty());
}

// The picture of the dialog with results for the documentation
// (scripts/screenshot.sh runs it with QS_SCREENSHOT_DIR set).
TEST_F(RestoreFileDialogTest, Screenshot)
{
    SKIP_UNLESS_SCREENSHOTS();
    ForEachLanguage([&](const wxString& suffix) {
        // The dialog is built in the language of the main dialog that lives.
        ShowMainDialog();
        RunDialog(m_restoreDir, OVERWRITE_NEWER, [&](wxDialog* dialog) {
            Search(dialog, "report.txt");
            SelectRow(dialog, 0);
            EXPECT_TRUE(WriteScreenshot(dialog, "restore-file-dialog" + suffix));
        });
    });
}

// A backup folder holding a large tree, searched with a pattern that matches
// every file, so a search runs long enough to be stopped.
class RestoreFileDialogLargeTest : public RestoreFileDialogTest
{
protected:
    static constexpr int kDirs = 400;
    static constexpr int kFilesPerDir = 50;

    void SetUp() override
    {
        RestoreFileDialogTest::SetUp();
        const wxString large = m_backupDir + "/" + BackupCopy::s_backupPrefix + "2002-01-01_00-00-00";
        for (int d = 0; d < kDirs; ++d)
        {
            const wxString dir = wxString::Format("%s/d%03d", large, d);
            ASSERT_TRUE(wxFileName::Mkdir(dir, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
            for (int f = 0; f < kFilesPerDir; ++f)
                WriteFile(wxString::Format("%s/f%02d.dat", dir, f), "");
        }
        m_backups.clear();
        m_backups.Add(large);
    }

    // Lets the poll run until the first rows are shown. The timer's ticks
    // are also given at once, so the rows show before the search can end.
    static void WaitForFirstRows(wxDialog* dialog)
    {
        wxTimer tick(dialog, 1);
        ASSERT_TRUE(RunUntil([&]() {
            wxTimerEvent event(tick);
            dialog->GetEventHandler()->ProcessEvent(event);
            return ResultList(dialog)->GetItemCount() > 0;
        }));
    }

    // Stops the running search with the cancel command that `stop` gives,
    // and checks that the dialog stays open with the rows found so far.
    void StopsTheSearch(const std::function<void(wxDialog*)>& stop)
    {
        RunDialog(m_restoreDir, OVERWRITE_ALL, [&](wxDialog* dialog) {
            PatternField(dialog)->SetValue("*");
            ASSERT_TRUE(PressButton(dialog, wxID_FIND));
            WaitForFirstRows(dialog);

            // While the search runs, Restore does nothing even with a row
            // selected.
            SelectRow(dialog, 0);
            EXPECT_TRUE(PressButton(dialog, wxID_OK));

            // Presses that come while the search winds down change nothing.
            dialog->CallAfter([dialog]() {
                EXPECT_FALSE(PressButton(dialog, wxID_FIND));
                EXPECT_TRUE(PressButton(dialog, wxID_OK));
                EXPECT_TRUE(PressButton(dialog, wxID_CANCEL));
                dialog->Close();
                PressEscape(dialog);
            });
            stop(dialog);
            EXPECT_TRUE(dialog->IsModal());
            EXPECT_EQ(CancelLabel(dialog), "&Close");
            EXPECT_TRUE(Enabled(dialog, wxID_FIND));
            const int shown = ResultList(dialog)->GetItemCount();
            EXPECT_GT(shown, 0);
            EXPECT_LT(shown, kDirs * kFilesPerDir);
            // No poll adds rows after the stop.
            RunUntil([]() { return false; }, 700);
            EXPECT_EQ(ResultList(dialog)->GetItemCount(), shown);

            // Idle now: the next cancel ends the dialog.
            EXPECT_TRUE(PressButton(dialog, wxID_CANCEL));
            EXPECT_FALSE(dialog->IsModal());
        });
        wxArrayString written;
        wxDir::GetAllFiles(m_restoreDir, &written);
        EXPECT_TRUE(written.empty());
    }
};

TEST_F(RestoreFileDialogLargeTest, CancelCloseBoxAndEscapeStopTheSearchAndKeepTheRows)
{
    const struct
    {
        const char* name;
        std::function<void(wxDialog*)> stop;
    } cases[] = {
        {"cancel button", [](wxDialog* dialog) { EXPECT_TRUE(PressButton(dialog, wxID_CANCEL)); }},
        {"close box", [](wxDialog* dialog) { dialog->Close(); }},
        {"escape", [](wxDialog* dialog) { PressEscape(dialog); }},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.name);
        StopsTheSearch(row.stop);
    }
}

TEST_F(RestoreFileDialogLargeTest, RestoreRightAfterTheSearchEndedShowsOnlyFoundCopies)
{
    RunDialog(m_restoreDir, OVERWRITE_ALL, [&](wxDialog* dialog) {
        PatternField(dialog)->SetValue("*");
        ASSERT_TRUE(PressButton(dialog, wxID_FIND));
        WaitForFirstRows(dialog);
        SelectRow(dialog, 0);
        const std::string copy = Utf8(ResultList(dialog)->GetItemText(0, 1));

        // Restore is pressed again and again, without a poll in between, so
        // the first press that acts comes after the search thread ended and
        // before the timer's next tick.
        wxString text;
        ModalKit::Expect("restore result", [&](wxDialog* box) {
            text = MessageText(box);
            AnswerMessage(box, wxID_OK);
        });
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (ModalKit::Pending() > 0 && std::chrono::steady_clock::now() < end)
        {
            PressButton(dialog, wxID_OK);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(text, "File successfully restored !");
        RunUntil([]() { return false; }, 700);

        // Every found copy and nothing else, the restore's own line included.
        EXPECT_EQ(ResultList(dialog)->GetItemCount(), kDirs * kFilesPerDir);
        EXPECT_EQ(CancelLabel(dialog), "&Close");
        EXPECT_TRUE(Enabled(dialog, wxID_FIND));
        EXPECT_EQ(copy.rfind(Utf8(m_backups[0]), 0), 0u) << copy;
        EXPECT_TRUE(wxFileExists(m_restoreDir + wxString::FromUTF8(copy.substr(m_backups[0].length()))));
    });
}

TEST_F(RestoreFileDialogLargeTest, FinishedSearchListsEveryFile)
{
    RunDialog(m_restoreDir, OVERWRITE_ALL, [&](wxDialog* dialog) {
        Search(dialog, "*");
        EXPECT_EQ(ResultList(dialog)->GetItemCount(), kDirs * kFilesPerDir);
    });
}
}

// A file split by a backup across two real media (tmpfs), restored from the
// medium in the drive into a target that holds the user's own big.bin.
class RestoreFileDialogSplitTest : public RestoreFileDialogTest
{
protected:
    void SetUp() override
    {
        RestoreFileDialogTest::SetUp();
        if (!m_media.IsOk())
            GTEST_SKIP() << "no real volume: " << m_media.Why();
        const wxString source = m_temp.MakeDir("split-source");
        for (size_t i = 0; i < m_big.size(); ++i)
            m_big[i] = static_cast<char>((i * 2654435761u) >> 13);
        WriteFile(source + "/big.bin", m_big);
        SetModificationTime(source + "/big.bin", m_firstTime);

        const wxString backupDir = m_media.Path() + "/backup";
        m_media.Insert(1);
        BackupCopy first(OVERWRITE_NEWER, false);
        first.Setup(source, backupDir, BackupCopy::ExcludeData(), JOB_BACKUP, nullptr, nullptr);
        ASSERT_TRUE(first.PrepareJob(true, true, false)) << Utf8(first.m_message);
        Run(first);
        ASSERT_FALSE(first.m_success) << "big.bin should need two media";
        m_media.Insert(2);
        BackupStatistics stats = first.m_stats;
        stats.m_mediaNumber = 2;
        BackupCopy second(OVERWRITE_NEWER, false);
        second.Setup(source, backupDir, BackupCopy::ExcludeData(), JOB_BACKUP, &stats, &first.m_fileList);
        second.PrepareJob(false, true, false);
        Run(second);
        ASSERT_TRUE(second.m_success) << Utf8(second.m_message);
        m_endBytes = ReadFile(Folder() + "/big.bin");
        ASSERT_LT(m_endBytes.size(), m_big.size());

        m_target = m_temp.MakeDir("user");
        WriteFile(m_target + "/big.bin", m_users);
    }

    static void Run(BackupCopy& job)
    {
        ASSERT_EQ(job.Create(), wxTHREAD_NO_ERROR);
        ASSERT_EQ(job.Run(), wxTHREAD_NO_ERROR);
        job.Wait();
    }

    // The backup folder of the medium in the drive, chosen for the restore.
    wxString Folder()
    {
        BackupCopy scan(OVERWRITE_NEWER, false);
        scan.m_backupDir = m_media.Path() + "/backup";
        scan.ScanBackups();
        EXPECT_EQ(scan.m_backups.size(), 1u);
        m_backups = scan.m_backups;
        return scan.m_backups.empty() ? wxString() : scan.m_backups[0];
    }

    Media m_media{m_temp.Path() + "/drive", 2, 1 << 20};
    std::string m_big = std::string(1536 * 1024, '\0');
    std::string m_endBytes;
    const std::string m_users = "the user's own big.bin";
    wxString m_target;
};

TEST_F(RestoreFileDialogSplitTest, TheFirstPartIsMarkedAndRefused)
{
    m_media.Insert(1);
    const wxString part = Folder() + "/big.bin.RA_VOVIDU";
    RunDialog(m_target, OVERWRITE_ALL, [&](wxDialog* dialog) {
        Search(dialog, "big*");
        ASSERT_EQ(ResultRows(dialog).size(), 1u);
        EXPECT_EQ(ResultRows(dialog)[0].second, Utf8(part + "  (first part of a file split across media)"));
        SelectRow(dialog, 0);
        EXPECT_EQ(RestoreExpectingBox(dialog, "Error"),
                  "'" + part +
                      "' is only the first part of a file split across media: its rest is on the next medium.\n"
                      "The restore of all files joins the parts !");
    });
    wxArrayString files;
    wxDir::GetAllFiles(m_target, &files, wxString(), wxDIR_FILES | wxDIR_HIDDEN);
    EXPECT_EQ(files.size(), 1u);
    EXPECT_EQ(ReadFile(m_target + "/big.bin"), m_users);
}

// The end of big.bin on medium 2: the dialog asks for medium 1 before
// anything at the target changes; Yes with medium 1 inserted joins the
// beginning, No restores the end as it is.
TEST_F(RestoreFileDialogSplitTest, TheEndAsksForThePreviousMedium)
{
    const struct
    {
        const char* name;
        int answer;
    } rows[] = {{"Yes with medium 1", wxID_YES}, {"No", wxID_NO}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        WriteFile(m_target + "/big.bin", m_users);
        m_media.Insert(2);
        const wxString end = Folder() + "/big.bin";
        RunDialog(m_target, OVERWRITE_ALL, [&](wxDialog* dialog) {
            Search(dialog, "big*");
            ASSERT_EQ(ResultRows(dialog).size(), 1u);
            EXPECT_EQ(ResultRows(dialog)[0].second, Utf8(end));
            SelectRow(dialog, 0);
            ModalKit::Expect("the question for medium 1", [&](wxDialog* box) {
                EXPECT_EQ(MessageText(box),
                          "This copy from media number 2 may be the end of a file split across media.\n"
                          "To join its beginning, insert media number 1 and press Yes.\n"
                          "No restores the copy as it is.");
                EXPECT_EQ(MessageCaption(box), "Question");
                EXPECT_EQ(MessageStyle(box) & (wxOK | wxYES_NO | wxCANCEL), wxYES_NO);
                // Nothing of the user's has changed yet.
                EXPECT_EQ(ReadFile(m_target + "/big.bin"), m_users);
                if (row.answer == wxID_YES)
                    m_media.Insert(1);
                AnswerMessage(box, row.answer);
            });
            EXPECT_EQ(RestoreExpectingBox(dialog, "Info"), "File successfully restored !");
        });
        EXPECT_EQ(ReadFile(m_target + "/big.bin"), row.answer == wxID_YES ? m_big : m_endBytes);
        EXPECT_EQ(wxFileModificationTime(m_target + "/big.bin"), m_firstTime.GetTicks());
        wxArrayString files;
        wxDir::GetAllFiles(m_target, &files, wxString(), wxDIR_FILES | wxDIR_HIDDEN);
        EXPECT_EQ(files.size(), 1u);
    }
}

// Yes at the question for medium 1 while the drive holds no medium of the
// backup: the box says that no beginning was found and asks again, and the
// user's file stays until Yes with medium 1 joins the whole.
TEST_F(RestoreFileDialogSplitTest, TheQuestionComesAgainWhileNoBeginningWasFound)
{
    m_media.Insert(2);
    const wxString end = Folder() + "/big.bin";
    RunDialog(m_target, OVERWRITE_ALL, [&](wxDialog* dialog) {
        Search(dialog, "big*");
        ASSERT_EQ(ResultRows(dialog).size(), 1u);
        SelectRow(dialog, 0);
        ModalKit::Expect("the question for medium 1", [&](wxDialog* box) {
            m_media.Eject();
            AnswerMessage(box, wxID_YES);
        });
        ModalKit::Expect("the question again", [&](wxDialog* box) {
            EXPECT_EQ(MessageText(box),
                      "The drive holds no medium of this backup, so no beginning of this copy was found.\n\n"
                      "To join its beginning, insert media number 1 of the same backup and press Yes.\n"
                      "No restores the copy as it is, which may be only the end of a file.");
            EXPECT_EQ(MessageStyle(box) & (wxOK | wxYES_NO | wxCANCEL), wxYES_NO);
            EXPECT_EQ(ReadFile(m_target + "/big.bin"), m_users);
            m_media.Insert(1);
            AnswerMessage(box, wxID_YES);
        });
        EXPECT_EQ(RestoreExpectingBox(dialog, "Info"), "File successfully restored !");
    });
    EXPECT_EQ(ReadFile(m_target + "/big.bin"), m_big);
    wxArrayString files;
    wxDir::GetAllFiles(m_target, &files, wxString(), wxDIR_FILES | wxDIR_HIDDEN);
    EXPECT_EQ(files.size(), 1u);
}
