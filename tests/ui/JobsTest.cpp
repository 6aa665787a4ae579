// Jobs run from the main dialog's buttons: the backup, the size evaluation
// with its offer, the restore with its two choosers, the preparation's
// question, refused directories, a cancel and a close during a long job, a
// stored backup directory that does not exist, and the log offer.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/dirctrl.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>
#include <wx/xrc/xmlres.h>

#include "JobFixture.h"
#include "ModalKit.h"
#include "MyApp.h"
#include "MyDialog.h"
#include "MyFileList.h"
#include "RestoreFileDialog.h"

namespace
{
// One fixed modification time. The setup gives each file its own second after it, so every file
// has a distinct mtime.
constexpr long long kTime = 1065960309; // 2003-10-12

MyFileList* List(MyDialog* dialog)
{
    return dynamic_cast<MyFileList*>(dialog->FindWindow(XRCID("ID_FILELIST")));
}

// A box's answer after checking its text and caption.
ModalKit::Driver Box(const wxString& text, const wxString& caption, int answer)
{
    // The driver copies text, caption and answer, so it still works after the caller's strings are
    // gone.
    return [text, caption, answer](wxDialog* box) {
        EXPECT_EQ(MessageText(box), text);
        EXPECT_EQ(MessageCaption(box), caption);
        AnswerMessage(box, answer);
    };
}

class JobsTest : public JobTest
{
protected:
    void SetUp() override
    {
        JobTest::SetUp();
        // The backup directory is only a path here, and tests that need it on disk create it.
        // skip.tmp is the one file that an exclusion of the tmp extension drops.
        m_source = m_temp.MakeDir("source");
        m_backup = m_temp.Path() + "/backup";
        PutFile(m_source + "/a.txt", "first file\n", kTime);
        PutFile(m_source + "/b.txt", "second file\n", kTime + 1);
        PutFile(m_source + "/sub/c.txt", "third file\n", kTime + 2);
        PutFile(m_source + "/sub/skip.tmp", "excluded\n", kTime + 3);
    }

    // A source whose backup takes a few seconds: a large file that does not
    // compress, in a directory, which the walk enters only after the files
    // a.txt and b.txt beside it. Its blocks are compressed on every core, so
    // it is large enough to outlast the poll that shows the first rows.
    void AddLargeFile()
    {
        // 320 << 20 bytes is 320 MiB. Seed 7 keeps the content the same in every run.
        PutFile(m_source + "/zz/large.bin", RandomBytes(size_t(320) << 20, 7), kTime + 4);
    }

    wxString m_source;
    wxString m_backup;
};

TEST_F(JobsTest, BackupStoresTheTreeWithTheDialogsSettings)
{
    // Compression is on and the tmp extension is excluded, so stored files end in .GZIP and
    // skip.tmp is left out.
    MyDialog* dialog = Open(m_source, m_backup, true, "ExExts=tmp\n");
    ASSERT_TRUE(RunJob(dialog, "ID_BACKUP"));

    const std::vector<wxString> folders = BackupFolders(m_backup);
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_TRUE(wxFileExists(folders[0] + "/a.txt.GZIP"));
    EXPECT_TRUE(wxFileExists(folders[0] + "/sub/c.txt.GZIP"));
    EXPECT_FALSE(wxFileExists(folders[0] + "/sub/skip.tmp.GZIP"));
    // The backup's file list lies beside its folder, named after the folder with ".txt.GZIP"
    // appended.
    EXPECT_TRUE(wxFileExists(folders[0] + ".txt.GZIP"));
    const std::string log = ReadFile(m_backup + "/backup.txt");
    EXPECT_NE(log.find("Source Path: " + Utf8(m_source) + "\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("ZLIB Mode: 1\r\n"), std::string::npos) << log;
    // The excluded extension is the line right after its header.
    EXPECT_NE(log.find("Exclude Extensions: \r\ntmp\r\n"), std::string::npos) << log;

    // Three rows: a.txt, b.txt and sub/c.txt, with skip.tmp excluded.
    EXPECT_EQ(Rows(dialog), 3u);
    EXPECT_EQ(Status(dialog), "Backup (done)");
    EXPECT_EQ(dynamic_cast<wxTextCtrl*>(dialog->FindWindow(XRCID("ID_PROCESSED_FILES")))->GetValue(), "3");
    // After the job, the free space shows a value rather than the placeholder.
    EXPECT_NE(dynamic_cast<wxTextCtrl*>(dialog->FindWindow(XRCID("ID_FREE_DISK_SPACE")))->GetValue(), "(unknown)");
}

TEST_F(JobsTest, SizeEvaluationOffersTheBackupOfTheEvaluatedDirectories)
{
    const wxString other = m_temp.MakeDir("other");
    PutFile(other + "/not me.txt", "x", kTime);
    // A source with no files, for which the evaluation finds nothing to store.
    const wxString emptySource = m_temp.MakeDir("empty source");
    const struct
    {
        const char* name;
        bool nothingToStore;
        int answer;
    } rows[] = {
        {"answered No", false, wxID_NO},
        {"answered Yes", false, wxID_YES},
        {"nothing to store offers nothing", true, 0},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Each row starts without a backup directory, so no folder from the row before counts and
        // Open queues no log offer.
        wxFileName::Rmdir(m_backup, wxPATH_RMDIR_RECURSIVE);
        const wxString source = row.nothingToStore ? emptySource : m_source;
        MyDialog* dialog = Open(source, m_backup);
        if (!row.nothingToStore)
        {
            // The offer is expected only when there is something to store. For the empty source no
            // box may come.
            ModalKit::Expect("the offer", [&](wxDialog* box) {
                EXPECT_EQ(MessageText(box), "Start Backup ?");
                EXPECT_EQ(MessageCaption(box), "Backup size evaluation completed");
                // Four rows, since nothing is excluded here and skip.tmp is listed too.
                EXPECT_EQ(Rows(dialog), 4u);
                EXPECT_TRUE(BackupFolders(m_backup).empty()) << "an evaluation stores nothing";
                // A click in the source tree while the box is open; the
                // backup is of what was evaluated.
                Choose(dialog, "ID_SRCDIR", other);
                AnswerMessage(box, row.answer);
            });
        }
        // RunJob waits until the dialog is idle, which after a Yes includes the whole backup that
        // the offer started.
        ASSERT_TRUE(RunJob(dialog, "ID_BACKUP_SIZE"));
        const std::vector<wxString> folders = BackupFolders(m_backup);
        if (row.answer == wxID_YES)
        {
            ASSERT_EQ(folders.size(), 1u);
            // Without compression the file is stored as it is, with no .GZIP. The absence of "not
            // me.txt" shows the backup took the evaluated source, not the one clicked while the
            // box was open.
            EXPECT_TRUE(wxFileExists(folders[0] + "/sub/skip.tmp"));
            EXPECT_FALSE(wxFileExists(folders[0] + "/not me.txt"));
            EXPECT_EQ(Status(dialog), "Backup (done)");
        }
        else
        {
            EXPECT_TRUE(folders.empty());
            EXPECT_EQ(Status(dialog), "Backup Size Evaluation (done)");
        }
        CloseAllWindows();
    }
}

TEST_F(JobsTest, RestoreChoosesFoldersAndMode)
{
    // Two backups: the older holds a.txt and b.txt, the newer only the
    // changed b.txt; the newest list names every file.
    const wxString other = m_temp.MakeDir("restored");
    {
        MyDialog* dialog = Open(m_source, m_backup);
        ASSERT_TRUE(RunJob(dialog, "ID_BACKUP"));
        AgeBackups(m_backup);
        // b.txt gets new content and a later time, so the second backup stores only it.
        PutFile(m_source + "/b.txt", "second file, changed\n", kTime + 100);
        ASSERT_TRUE(RunJob(dialog, "ID_BACKUP"));
        CloseAllWindows();
    }
    const std::vector<wxString> folders = BackupFolders(m_backup);
    ASSERT_EQ(folders.size(), 2u);

    enum Mode
    {
        ALL_FILES,
        INDIVIDUAL,
        MODE_CANCELLED,
        NO_MODE
    };
    // ticked holds indices into the folder chooser, which lists the newer folder first: 0 is
    // folders[1] and 1 is folders[0]. With only 0 ticked, b.txt comes back, and a.txt, sub/c.txt
    // and sub/skip.tmp are reported missing, which gives the 3.
    const struct
    {
        const char* name;
        bool cancelFolders;
        std::vector<int> ticked;
        Mode mode;
        std::vector<std::string> restored;
        // The job's closing message: the files of the list no chosen folder held.
        const char* missing;
    } rows[] = {
        {"every folder", false, {0, 1}, ALL_FILES, {"a.txt", "b.txt", "sub/c.txt", "sub/skip.tmp"}, nullptr},
        {"the older folder unticked", false, {0}, ALL_FILES, {"b.txt"},
         "Files of the list that were not restored: 3 !"},
        {"the folder chooser cancelled", true, {}, NO_MODE, {}, nullptr},
        {"every folder unticked", false, {}, NO_MODE, {}, nullptr},
        {"the mode chooser cancelled", false, {0, 1}, MODE_CANCELLED, {}, nullptr},
        {"individual files", false, {1}, INDIVIDUAL, {}, nullptr},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        wxFileName::Rmdir(other, wxPATH_RMDIR_RECURSIVE);
        wxMkdir(other);
        MyDialog* dialog = Open(m_source, m_backup);
        // A made-up row, so that where no restore runs the list can be shown to keep exactly this
        // one row.
        List(dialog)->m_lines.Add("/earlier\t1 kB\tSaved");
        List(dialog)->SetItemCount(1);
        // The restore target is the current source. Choosing "restored" makes it differ from the
        // source named in the backups, which brings up the question below.
        Choose(dialog, "ID_SRCDIR", other);

        ModalKit::Expect("the other source", [](wxDialog* box) {
            EXPECT_TRUE(MessageText(box).EndsWith("proceed ?"));
            AnswerMessage(box, wxID_OK);
        });
        // All drivers are queued before the press, because RunJob only returns once the dialog is
        // idle again.
        ModalKit::Expect("the folder chooser", [&](wxDialog* chooser) {
            wxArrayString expected;
            expected.Add(folders[1]);
            expected.Add(folders[0]);
            EXPECT_EQ(ChoiceLabels(chooser), expected) << "newest first, full paths";
            // Cancelling here ends the restore before the mode chooser, so such rows expect no
            // mode box.
            if (row.cancelFolders)
                return CancelDialog(chooser);
            wxArrayInt ticked;
            for (int index : row.ticked)
                ticked.Add(index);
            AnswerMultiChoice(chooser, ticked);
        });
        if (row.mode != NO_MODE)
        {
            ModalKit::Expect("the mode chooser", [&](wxDialog* chooser) {
                wxArrayString expected;
                expected.Add("All files");
                expected.Add("Individual files");
                EXPECT_EQ(ChoiceLabels(chooser), expected);
                if (row.mode == MODE_CANCELLED)
                    return CancelDialog(chooser);
                if (row.mode == INDIVIDUAL)
                    ModalKit::Expect("the single-file dialog", [](wxDialog* single) {
                        EXPECT_TRUE(dynamic_cast<RestoreFileDialog*>(single)) << "not the single-file dialog";
                        CancelDialog(single);
                    });
                AnswerSingleChoice(chooser, row.mode == INDIVIDUAL ? 1 : 0);
            });
        }
        if (row.missing)
            ModalKit::Expect("the files not restored", [&](wxDialog* box) {
                EXPECT_EQ(MessageText(box), row.missing);
                AnswerMessage(box, wxID_OK);
            });
        ASSERT_TRUE(RunJob(dialog, "ID_RESTORE"));

        std::vector<std::string> restored;
        // Snapshot's keys come sorted, so they compare in order with the row's list.
        for (const auto& file : Snapshot(other))
            restored.push_back(file.first);
        EXPECT_EQ(restored, row.restored);
        if (row.mode == ALL_FILES)
        {
            // The newer folder's b.txt wins over the older one's.
            EXPECT_EQ(ReadFile(other + "/b.txt"), "second file, changed\n");
            // Every restored file has its row, the last ones reported too.
            EXPECT_GE(Rows(dialog), row.restored.size());
        }
        else
            EXPECT_EQ(Rows(dialog), 1u) << "no job ran, the list stays";
        // The status reads done after a cancelled or empty choice as well.
        EXPECT_EQ(Status(dialog), "Restore (done)");
        CloseAllWindows();
    }
}

TEST_F(JobsTest, PreparationQuestionDecidesTheStart)
{
    const wxString other = m_temp.MakeDir("other");
    PutFile(other + "/other.txt", "another tree", kTime);
    // Cancel first, then OK, each on a fresh backup directory.
    for (int answer : {wxID_CANCEL, wxID_OK})
    {
        SCOPED_TRACE(answer == wxID_OK ? "OK" : "Cancel");
        wxFileName::Rmdir(m_backup, wxPATH_RMDIR_RECURSIVE);
        MyDialog* dialog = Open(m_source, m_backup);
        ASSERT_TRUE(RunJob(dialog, "ID_BACKUP"));
        AgeBackups(m_backup);

        // Pointing the source at a tree other than the stored backup's raises the question before
        // the next backup.
        Choose(dialog, "ID_SRCDIR", other);
        ModalKit::Expect("the question", [&](wxDialog* box) {
            EXPECT_EQ(MessageText(box), "Current selection '" + other + "',\nStored backup is from '" + m_source +
                                            "', proceed ?");
            EXPECT_EQ(MessageCaption(box), "Error");
            // Both the OK and the Cancel button must be in the box's style.
            EXPECT_EQ(MessageStyle(box) & (wxOK | wxCANCEL), wxOK | wxCANCEL);
            AnswerMessage(box, answer);
        });
        ASSERT_TRUE(RunJob(dialog, "ID_BACKUP"));
        const std::vector<wxString> folders = BackupFolders(m_backup);
        if (answer == wxID_OK)
        {
            // OK backs up the other tree into a second, newer folder. Cancel stores nothing new.
            ASSERT_EQ(folders.size(), 2u);
            EXPECT_TRUE(wxFileExists(folders[1] + "/other.txt"));
        }
        else
            EXPECT_EQ(folders.size(), 1u);
        EXPECT_EQ(Status(dialog), "Backup (done)");
        // The status text is drawn in black after either answer.
        EXPECT_EQ(dialog->FindWindow(XRCID("ID_LAST_OPERATION"))->GetForegroundColour(), *wxBLACK);
        CloseAllWindows();
    }
}

TEST_F(JobsTest, EmptyDirectoryIsRefusedWithItsMessage)
{
    // Whether a log exists in the root is noted first, so the check after the loop compares with
    // it instead of expecting none.
    const bool rootLogBefore = wxFileExists("/backup.txt");
    const struct
    {
        const char* name;
        bool emptySource;
        const char* button;
        const char* message;
        const char* status;
    } rows[] = {
        {"backup without a source", true, "ID_BACKUP", "No source directory is chosen.", "Backup (done)"},
        {"evaluation without a backup directory", false, "ID_BACKUP_SIZE", "No backup directory is chosen.",
         "Backup Size Evaluation (done)"},
        {"restore without a backup directory", false, "ID_RESTORE", "No backup directory is chosen.",
         "Restore (done)"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        // With an empty backup path, Open queues no log offer.
        MyDialog* dialog = row.emptySource ? Open(wxString(), m_backup) : Open(m_source, wxString());
        ModalKit::Expect("the refusal", Box(row.message, "Error", wxID_OK));
        ASSERT_TRUE(RunJob(dialog, row.button));
        EXPECT_EQ(Status(dialog), row.status);
        // No job may create the backup directory, whichever directory was refused.
        EXPECT_FALSE(wxDirExists(m_backup));
        CloseAllWindows();
    }
    EXPECT_EQ(wxFileExists("/backup.txt"), rootLogBefore) << "nothing was written into the root";

    // In batch mode the program then ends as after a job.
    WriteSettings("SourceDir=" + Utf8(m_source) + "\nBackupDir=\n");
    // Two empty directory arguments and the backup job, as a batch run.
    SetCommandLine({Program(), "", "", "/BACKUP"});
    ModalKit::Expect("the refusal", Box("No backup directory is chosen.", "Error", wxID_OK));
    // The weak reference turns null once the main dialog is destroyed, which here means the
    // program ended after the refusal.
    wxWeakRef<wxWindow> alive(ShowMainDialog());
    RunIdle();
    EXPECT_FALSE(alive) << "the program did not end";
}

// The cancel during a long backup: the window goes on dispatching events
// while the worker stops; a second press inside that wait ends the program
// only once the first has finished.
TEST_F(JobsTest, CancelStopsALongBackup)
{
    AddLargeFile();
    for (bool secondPress : {false, true})
    {
        SCOPED_TRACE(secondPress ? "pressed twice" : "pressed once");
        wxFileName::Rmdir(m_backup, wxPATH_RMDIR_RECURSIVE);
        MyDialog* dialog = Open(m_source, m_backup, true);
        ASSERT_TRUE(PressButton(dialog, "ID_BACKUP"));
        // a.txt and b.txt are listed before the walk enters zz, so two rows mean the job has
        // reached its large file.
        ASSERT_TRUE(RunUntil([&]() { return Rows(dialog) >= 2; })) << "the small files were not listed";
        const size_t rows = Rows(dialog);

        wxString statusDuringStop;
        bool ranDuringStop = false;
        wxWeakRef<wxWindow> alive(dialog);
        // Queued before the cancel press, this can only run if events are dispatched while the
        // press waits for the worker. It records the status seen then and, in the second pass,
        // presses cancel again.
        wxTheApp->CallAfter([&]() {
            ranDuringStop = true;
            statusDuringStop = Status(dialog);
            if (secondPress)
                PressButton(dialog, wxID_CANCEL);
        });
        // This returns only once the first cancel has finished.
        ASSERT_TRUE(PressButton(dialog, wxID_CANCEL));
        EXPECT_TRUE(ranDuringStop) << "no events were dispatched while the job stopped";
        EXPECT_EQ(statusDuringStop, "Backup running...");
        ASSERT_TRUE(alive) << "the dialog went before the cancel had finished";

        EXPECT_GE(Rows(dialog), rows) << "the rows stay";
        EXPECT_EQ(Status(dialog), "Backup (done)");
        EXPECT_TRUE(IsIdle(dialog));
        const std::vector<wxString> folders = BackupFolders(m_backup);
        ASSERT_EQ(folders.size(), 1u);
        // A cancelled backup leaves no file list, though its folder stays.
        EXPECT_FALSE(wxFileExists(folders[0] + ".txt.GZIP")) << "a cancelled backup writes no file list";
        RunIdle();
        // The second press ends the program only after this idle run, so the dialog is gone only
        // in the twice-pressed pass.
        EXPECT_EQ(!alive, secondPress);
        CloseAllWindows();
    }
}

TEST_F(JobsTest, CloseDuringAJobAsksFirst)
{
    AddLargeFile();
    // No first, then Yes, each on a fresh backup directory and while the large file is in
    // progress.
    for (int answer : {wxID_NO, wxID_YES})
    {
        SCOPED_TRACE(answer == wxID_YES ? "Yes" : "No");
        wxFileName::Rmdir(m_backup, wxPATH_RMDIR_RECURSIVE);
        MyDialog* dialog = Open(m_source, m_backup, true);
        wxWeakRef<wxWindow> alive(dialog);
        ASSERT_TRUE(PressButton(dialog, "ID_BACKUP"));
        ASSERT_TRUE(RunUntil([&]() { return Rows(dialog) >= 2; }));
        ModalKit::Expect("the question", [&](wxDialog* box) {
            EXPECT_EQ(MessageText(box), "Terminate current operation ?");
            EXPECT_EQ(MessageCaption(box), "Close");
            AnswerMessage(box, answer);
        });
        // Close asks through the driver queued above while the job runs.
        dialog->Close();
        RunIdle();
        const std::vector<wxString> folders = BackupFolders(m_backup);
        ASSERT_EQ(folders.size(), 1u);
        if (answer == wxID_YES)
        {
            // Yes ends the program at once. The stopped backup leaves its folder but no file list.
            EXPECT_FALSE(alive) << "the program did not end";
            EXPECT_FALSE(wxFileExists(folders[0] + ".txt.GZIP"));
            continue;
        }
        ASSERT_TRUE(alive);
        EXPECT_EQ(Status(dialog), "Backup running...");
        // No lets the job go on, and the longer limit covers compressing the large file.
        ASSERT_TRUE(RunUntil([&]() { return IsIdle(dialog); }, 120000));
        EXPECT_EQ(Status(dialog), "Backup (done)");
        EXPECT_TRUE(wxFileExists(folders[0] + "/zz/large.bin.GZIP"));
        EXPECT_TRUE(wxFileExists(folders[0] + ".txt.GZIP"));
        // Five rows: the four small files, none excluded, and large.bin.
        EXPECT_EQ(Rows(dialog), 5u);
        CloseAllWindows();
    }
}

// Clicks in both trees while a job runs change neither what it does nor
// what its end ejects, and offer no log; once the job has ended the trees
// show its directories again and the dialog follows them as before.
TEST_F(JobsTest, ClicksInTheTreesDuringAJobLeaveTheJobItsDirectories)
{
    AddLargeFile();
    const wxString otherSource = m_temp.MakeDir("other source");
    PutFile(otherSource + "/other.txt", "not me", kTime);
    const wxString logged = m_temp.MakeDir("logged");
    // This log, naming otherSource, would be offered if a click into "logged" were followed during
    // the job.
    WriteLog(logged, otherSource);
    // A backup directory that exists already, so the tree can show it.
    wxMkdir(m_backup);
    MyDialog* dialog = Open(m_source, m_backup, true, "Eject=1\nExExts=tmp\n");
    std::vector<std::string> ejects;
    // Replaces ejecting with a recorder, so the test sees which path the job's end ejects.
    dialog->m_ejectMedia = [&ejects](const char* path) {
        ejects.push_back(path);
        return false;
    };
    ASSERT_TRUE(PressButton(dialog, "ID_BACKUP"));
    ASSERT_TRUE(RunUntil([&]() { return Rows(dialog) >= 2; })) << "the small files were not listed";
    Choose(dialog, "ID_DSTDIR", logged);
    Choose(dialog, "ID_SRCDIR", otherSource);
    // The job must still be running after both clicks, or the clicks would test nothing.
    ASSERT_FALSE(IsIdle(dialog)) << "the job ended before the clicks";
    ASSERT_TRUE(RunUntil([&]() { return IsIdle(dialog); }, 120000));

    // Exactly one eject, of the job's backup directory and not the clicked one.
    EXPECT_EQ(ejects, std::vector<std::string>{Utf8(m_backup)});
    const std::vector<wxString> folders = BackupFolders(m_backup);
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_TRUE(wxFileExists(folders[0] + "/zz/large.bin.GZIP"));
    EXPECT_FALSE(wxFileExists(folders[0] + "/sub/skip.tmp.GZIP"));
    EXPECT_TRUE(BackupFolders(logged).empty());
    EXPECT_NE(ReadFile(m_backup + "/backup.txt").find("Source Path: " + Utf8(m_source) + "\r\n"), std::string::npos);
    auto* sourceTree = dynamic_cast<wxGenericDirCtrl*>(dialog->FindWindow(XRCID("ID_SRCDIR")));
    auto* backupTree = dynamic_cast<wxGenericDirCtrl*>(dialog->FindWindow(XRCID("ID_DSTDIR")));
    EXPECT_EQ(sourceTree->GetPath(), m_source);
    EXPECT_EQ(backupTree->GetPath(), m_backup);

    // Now that the job is over, the click into "logged" brings up its log offer, which is answered
    // No.
    ModalKit::Expect("the log offer after the job", Box("Backup log file found in current backup directory !\n Load "
                                                        "settings from this file ?",
                                                        "Information", wxID_NO));
    Choose(dialog, "ID_DSTDIR", logged);
    Choose(dialog, "ID_SRCDIR", otherSource);
    // Zero pending means the offer came and was answered, and no other box was expected.
    EXPECT_EQ(ModalKit::Pending(), 0);
    CloseAllWindows();
    // The settings stored on close hold the directories clicked after the job.
    const std::string settings = ReadSettings();
    EXPECT_NE(settings.find("SourceDir=" + Utf8(otherSource) + "\n"), std::string::npos) << settings;
    EXPECT_NE(settings.find("BackupDir=" + Utf8(logged) + "\n"), std::string::npos) << settings;
}

TEST_F(JobsTest, RowsRemovedDuringAJobDoNotComeBack)
{
    AddLargeFile();
    MyDialog* dialog = Open(m_source, m_backup, true);
    ASSERT_TRUE(PressButton(dialog, "ID_BACKUP"));
    ASSERT_TRUE(RunUntil([&]() { return Rows(dialog) >= 2; }));
    // As the list's delete command does it.
    MyFileList* list = List(dialog);
    // The first row is removed while the job still runs, count first and then line.
    const wxString removed = list->m_lines[0];
    list->SetItemCount(list->GetItemCount() - 1);
    list->m_lines.RemoveAt(0);
    ASSERT_TRUE(RunUntil([&]() { return IsIdle(dialog); }, 120000));
    // The five files minus the removed row.
    EXPECT_EQ(Rows(dialog), 4u);
    EXPECT_EQ(list->m_lines.Index(removed), wxNOT_FOUND);
}

TEST_F(JobsTest, MissingStoredBackupDirectoryStaysTheBackupDirectory)
{
    const wxString media = m_temp.MakeDir("media");
    // Below the created media folder, neither usb0 nor backup exists.
    const wxString stored = media + "/usb0/backup";
    const wxString chosen = m_temp.MakeDir("chosen");
    // A log in the parent that the tree shows: offered only if the parent
    // were taken for the backup directory.
    WriteFile(media + "/backup.txt", "Quillstead Logfile\r\n");
    MyDialog* dialog = Open(m_source, stored);
    auto* tree = dynamic_cast<wxGenericDirCtrl*>(dialog->FindWindow(XRCID("ID_DSTDIR")));
    // The tree falls back to the nearest existing parent, while the free space stays unknown.
    EXPECT_EQ(tree->GetPath(), media);
    EXPECT_EQ(dynamic_cast<wxTextCtrl*>(dialog->FindWindow(XRCID("ID_FREE_DISK_SPACE")))->GetValue(), "(unknown)");

    ASSERT_TRUE(RunJob(dialog, "ID_BACKUP"));
    // The backup puts its folder into the stored directory, and the parent's log stays as it was
    // written.
    EXPECT_EQ(BackupFolders(stored).size(), 1u);
    EXPECT_TRUE(BackupFolders(media).empty()) << "the backup went into the parent";
    EXPECT_EQ(ReadFile(media + "/backup.txt"), "Quillstead Logfile\r\n");

    // Choosing another entry in the tree makes it the backup directory.
    Choose(dialog, "ID_DSTDIR", chosen);
    AgeBackups(stored);
    ASSERT_TRUE(RunJob(dialog, "ID_BACKUP"));
    EXPECT_EQ(BackupFolders(chosen).size(), 1u);
}

TEST_F(JobsTest, LogOfferIsShownOnceAndTakesTheLogsSettings)
{
    const wxString logged = m_temp.MakeDir("logged source");
    // A log whose source is "logged source", with compression on and /sub excluded. Accepting it
    // must bring these settings into the dialog.
    WriteFile(m_temp.Path() + "/with log/backup.txt",
              "Quillstead Logfile\r\n\r\nSource Path: " + Utf8(logged) + "\r\nDestination Path: x\r\n"
              "Media number: 1\r\nZLIB Mode: 1\r\nExclude Paths: \r\n/sub\r\nExclude Files: \r\n"
              "Exclude Extensions: \r\n");
    for (int answer : {wxID_NO, wxID_YES})
    {
        SCOPED_TRACE(answer == wxID_YES ? "Yes" : "No");
        // Queued before the dialog opens, since the offer comes while the dialog is being filled.
        ModalKit::Expect("the offer", [&](wxDialog* box) {
            EXPECT_EQ(MessageText(box), "Backup log file found in current backup directory !\n Load settings from this file ?");
            EXPECT_EQ(MessageCaption(box), "Information");
            // Idle events go on inside the box; none opens it again.
            RunIdle();
            RunIdle();
            AnswerMessage(box, answer);
        });
        MyDialog* dialog = OpenAsIs(m_source, m_temp.Path() + "/with log", "UseZLIB=0\n");
        // The offer has come and been answered by the time the dialog is open.
        EXPECT_EQ(ModalKit::Pending(), 0);
        RunIdle();
        auto* tree = dynamic_cast<wxGenericDirCtrl*>(dialog->FindWindow(XRCID("ID_SRCDIR")));
        auto* zlib = dynamic_cast<wxCheckBox*>(dialog->FindWindow(XRCID("ID_USEZLIB")));
        EXPECT_EQ(tree->GetPath(), answer == wxID_YES ? logged : m_source);
        EXPECT_EQ(zlib->GetValue(), answer == wxID_YES);
        CloseAllWindows();
        const std::string settings = ReadSettings();
        // The excluded path is saved on close only when the log was accepted.
        EXPECT_EQ(settings.find("ExPaths=/sub\n") != std::string::npos, answer == wxID_YES) << settings;
    }
}
// The main dialog's pictures for the documentation, idle and during a
// backup with its first rows listed, in both languages.
TEST_F(JobsTest, Screenshot)
{
    SKIP_UNLESS_SCREENSHOTS();
    AddLargeFile();
    // Runs once per language, with a suffix for each picture's name.
    ForEachLanguage([&](const wxString& suffix) {
        wxFileName::Rmdir(m_backup, wxPATH_RMDIR_RECURSIVE);
        MyDialog* dialog = Open(m_source, m_backup, true);
        EXPECT_TRUE(WriteScreenshot(dialog, "main-dialog-idle" + suffix));
        ASSERT_TRUE(PressButton(dialog, "ID_BACKUP"));
        ASSERT_TRUE(RunUntil([&]() { return Rows(dialog) >= 2; })) << "the small files were not listed";
        EXPECT_TRUE(WriteScreenshot(dialog, "main-dialog-job" + suffix));
        // Checked after the picture, so the picture is known to show a running job.
        EXPECT_FALSE(dialog->FindWindow(XRCID("ID_BACKUP"))->IsEnabled()) << "the job ended before the picture";
        // The job is cancelled so the next language starts on an idle dialog.
        ASSERT_TRUE(PressButton(dialog, wxID_CANCEL));
    });
}
}
