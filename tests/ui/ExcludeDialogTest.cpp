// The exclusion dialog on its real layout: what a pick in the tree becomes,
// the enabling rules, adding and deleting entries, OK writing the lists back
// and Cancel or the close box leaving them untouched; and, from the main
// dialog, the next backup leaving out what the edited lists name.
#include <wx/button.h>
#include <wx/dir.h>
#include <wx/dirctrl.h>
#include <wx/listbox.h>
#include <wx/textdlg.h>
#include <wx/treectrl.h>
#include <wx/weakref.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "BackupCopy.h"
#include "ExcludeDialog.h"
#include "ModalKit.h"
#include "MyApp.h"
#include "MyDialog.h"
#include "UiTestSupport.h"
#include "UserSettings.h"

namespace
{
// Copies the array into a vector, so EXPECT_EQ can compare and print it.
std::vector<wxString> Entries(const wxArrayString& array)
{
    return std::vector<wxString>(array.begin(), array.end());
}

// The entries of the named list box in the order it shows them, read from the dialog rather than
// from the data it edits.
std::vector<wxString> Entries(wxDialog* dialog, const char* list)
{
    auto* box = XRCCTRL(*dialog, list, wxListBox);
    std::vector<wxString> entries;
    for (unsigned int i = 0; i < box->GetCount(); ++i)
        entries.push_back(box->GetString(i));
    return entries;
}

// All three lists must match entry for entry and in order.
void ExpectSameLists(const BackupCopy::ExcludeData& actual, const BackupCopy::ExcludeData& expected)
{
    EXPECT_EQ(Entries(actual.m_files), Entries(expected.m_files));
    EXPECT_EQ(Entries(actual.m_paths), Entries(expected.m_paths));
    EXPECT_EQ(Entries(actual.m_extensions), Entries(expected.m_extensions));
}

wxGenericDirCtrl* Tree(wxDialog* dialog)
{
    return XRCCTRL(*dialog, "ID_DIRCTRL", wxGenericDirCtrl);
}

// Selects the path in the tree, as a click on its item would, and lets the
// enabling rules run. The tree's SetPath takes "\\" for a separator, so a
// name holding one is found among its directory's items.
void Pick(wxDialog* dialog, const wxString& path)
{
    wxGenericDirCtrl* tree = Tree(dialog);
    tree->SetPath(path);
    // A name holding a backslash is not reached by SetPath. The parent is selected, and the item
    // is then picked among its children by text.
    if (tree->GetPath() != path)
    {
        // For "/t/data/a\\b.txt" the last '/' splits off the parent "/t/data" and the item text
        // "a\\b.txt".
        const size_t slash = path.rfind('/');
        tree->SetPath(path.Left(slash));
        wxTreeCtrl* items = tree->GetTreeCtrl();
        const wxTreeItemId dir = items->GetSelection();
        // Expanding the item fills in its children, so the loop below has items to compare.
        items->Expand(dir);
        wxTreeItemIdValue cookie;
        for (wxTreeItemId item = items->GetFirstChild(dir, cookie); item.IsOk();
             item = items->GetNextChild(dir, cookie))
        {
            if (items->GetItemText(item) == path.Mid(slash + 1))
                items->SelectItem(item);
        }
    }
    // If neither way reached the item, the test fails here rather than at a later button.
    EXPECT_EQ(tree->GetPath(), path);
    // Sends the update events at once, so the enabling rules see the new selection without waiting
    // for idle time.
    dialog->UpdateWindowUI(wxUPDATE_UI_RECURSE);
}

bool Enabled(wxDialog* dialog, const char* button)
{
    // Refreshes the enabling before reading it, so a selection changed just before is taken into
    // account.
    dialog->UpdateWindowUI(wxUPDATE_UI_RECURSE);
    return dialog->FindWindow(XRCID(button))->IsEnabled();
}

void ExpectRefusal()
{
    // Queued before the press that shows the box. The mask keeps only the button and icon bits,
    // which must be OK alone with no icon.
    ModalKit::Expect("the refusal", [](wxDialog* box) {
        EXPECT_EQ(MessageText(box), "Path not part of backup directory !");
        EXPECT_EQ(MessageCaption(box), "Message");
        EXPECT_EQ(MessageStyle(box) & (wxOK | wxYES_NO | wxICON_MASK), wxOK | wxICON_NONE);
        AnswerMessage(box, wxID_OK);
    });
}

class ExcludeDialogTest : public UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        // "data" holds a file below a subdirectory, an empty subdirectory, a name with a backslash
        // and a plain file. "database" shares the text "data" as a prefix, and "other.txt" lies
        // outside both.
        m_data = m_temp.MakeDir("data");
        m_temp.MakeDir("data/sub2");
        WriteFile(m_data + "/sub/a.txt", "a");
        WriteFile(m_data + "/a\\b.txt", "b");
        WriteFile(m_data + "/x.txt", "x");
        WriteFile(m_temp.Path() + "/database/x.txt", "x");
        WriteFile(m_temp.Path() + "/other.txt", "o");
    }

    // Runs the dialog on the lists with the driver; returns its result.
    int Run(BackupCopy::ExcludeData& lists, const wxString& sourceDir, ModalKit::Driver driver)
    {
        // The dialog edits the caller's lists through the pointer. The driver is queued before
        // ShowModal, which returns only once the driver has ended the dialog.
        ExcludeDialog dialog(nullptr, &lists, sourceDir);
        ModalKit::Expect("the exclusion dialog", std::move(driver));
        return dialog.ShowModal();
    }

    wxString m_data;
};

// An accepted pick becomes its path with the source removed. A trailing '/' on the source is
// ignored, the letter case of the source is ignored, and picking the source itself adds nothing.
// With "/" as the source the full path is kept. The source must end at a separator, so
// "/t/database" is refused under "/t/data".
TEST_F(ExcludeDialogTest, APickBecomesASourceRelativeEntryOrIsRefused)
{
    const wxString t = m_temp.Path();
    const struct
    {
        const char* name;
        wxString source;
        wxString pick;
        const char* button;
        std::vector<wxString> files;
        std::vector<wxString> dirs;
        bool refused;
    } cases[] = {
        {"file below the source", t + "/data", t + "/data/sub/a.txt", "ID_ADDFILE", {"/sub/a.txt"}, {}, false},
        {"source with a trailing /", t + "/data/", t + "/data/sub/a.txt", "ID_ADDFILE", {"/sub/a.txt"}, {}, false},
        {"name holding a backslash", t + "/data", t + "/data/a\\b.txt", "ID_ADDFILE", {"/a\\b.txt"}, {}, false},
        {"directory", t + "/data", t + "/data/sub2", "ID_ADDDIR", {}, {"/sub2"}, false},
        {"the source directory itself", t + "/data", t + "/data", "ID_ADDDIR", {}, {}, false},
        {"itself, source with a trailing /", t + "/data/", t + "/data", "ID_ADDDIR", {}, {}, false},
        {"the root as source", "/", t + "/data/x.txt", "ID_ADDFILE", {t + "/data/x.txt"}, {}, false},
        {"letter case of the source", t + "/DATA", t + "/data/x.txt", "ID_ADDFILE", {"/x.txt"}, {}, false},
        {"a sibling sharing the source's text", t + "/data", t + "/database/x.txt", "ID_ADDFILE", {}, {}, true},
        {"a sibling directory sharing it", t + "/data", t + "/database", "ID_ADDDIR", {}, {}, true},
        {"outside the source", t + "/data", t + "/other.txt", "ID_ADDFILE", {}, {}, true},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.name);
        BackupCopy::ExcludeData lists;
        const int result = Run(lists, row.source, [&](wxDialog* dialog) {
            Pick(dialog, row.pick);
            if (row.refused)
                ExpectRefusal();
            // The press is handled in every case; a refused pick only leaves both lists as they
            // were.
            EXPECT_TRUE(PressButton(dialog, row.button));
            EXPECT_EQ(Entries(dialog, "ID_FILES"), row.files);
            EXPECT_EQ(Entries(dialog, "ID_DIRS"), row.dirs);
            PressButton(dialog, wxID_OK);
        });
        // Even after a refusal the dialog closes with OK, and the lists it writes back must equal
        // what it showed.
        EXPECT_EQ(result, wxID_OK);
        EXPECT_EQ(Entries(lists.m_files), row.files);
        EXPECT_EQ(Entries(lists.m_paths), row.dirs);
        // Every driver queued for this row must have run before the next row starts.
        ModalKit::VerifyAllRan();
    }
}

// Add-file needs a file and add-directory a directory, and neither is enabled without a selection.
// Each delete button needs a selection in its own list. Adding an extension and the three
// delete-all buttons are always enabled.
TEST_F(ExcludeDialogTest, TheButtonsFollowTheSelections)
{
    BackupCopy::ExcludeData lists;
    lists.m_files.Add("/f");
    lists.m_paths.Add("/p");
    lists.m_extensions.Add("bak");
    Run(lists, m_data, [&](wxDialog* dialog) {
        // The tree opens at the source directory.
        EXPECT_EQ(Tree(dialog)->GetPath(), m_data);
        Pick(dialog, m_data + "/x.txt");
        EXPECT_TRUE(Enabled(dialog, "ID_ADDFILE"));
        EXPECT_FALSE(Enabled(dialog, "ID_ADDDIR"));
        Pick(dialog, m_data + "/sub2");
        EXPECT_FALSE(Enabled(dialog, "ID_ADDFILE"));
        EXPECT_TRUE(Enabled(dialog, "ID_ADDDIR"));
        Tree(dialog)->GetTreeCtrl()->Unselect();
        ASSERT_FALSE(Tree(dialog)->GetTreeCtrl()->GetSelection().IsOk());
        EXPECT_FALSE(Enabled(dialog, "ID_ADDFILE"));
        EXPECT_FALSE(Enabled(dialog, "ID_ADDDIR"));

        for (const auto& pair : {std::make_pair("ID_FILES", "ID_DELFILE"), std::make_pair("ID_DIRS", "ID_DELDIR"),
                                 std::make_pair("ID_EXTS", "ID_DELEXT")})
        {
            SCOPED_TRACE(pair.first);
            EXPECT_FALSE(Enabled(dialog, pair.second));
            // Index 0 exists in each list because each got one entry before the run.
            XRCCTRL(*dialog, pair.first, wxListBox)->SetSelection(0);
            EXPECT_TRUE(Enabled(dialog, pair.second));
        }
        for (const char* always : {"ID_ADDEXT", "ID_DELALLFILES", "ID_DELALLDIRS", "ID_DELALLEXTS"})
            EXPECT_TRUE(Enabled(dialog, always)) << always;
        // Cancel, so nothing is written back.
        PressButton(dialog, wxID_CANCEL);
    });
}

// The edits of one session: doubles, an extension with its dot, a cancelled
// extension, one entry deleted and one list emptied, a directory added.
void Edit(wxDialog* dialog, const wxString& data)
{
    // The same file is added twice on purpose; the OK run shows both entries kept.
    Pick(dialog, data + "/x.txt");
    EXPECT_TRUE(PressButton(dialog, "ID_ADDFILE"));
    EXPECT_TRUE(PressButton(dialog, "ID_ADDFILE"));
    ModalKit::Expect("the extension", [](wxDialog* entry) {
        EXPECT_EQ(entry->GetTitle(), "File extension exclusion");
        AnswerTextEntry(entry, ".txt");
    });
    EXPECT_TRUE(PressButton(dialog, "ID_ADDEXT"));
    // The cancelled entry box must add nothing to the extensions.
    ModalKit::Expect("the extension, cancelled", [](wxDialog* entry) { entry->EndModal(wxID_CANCEL); });
    EXPECT_TRUE(PressButton(dialog, "ID_ADDEXT"));
    // Entry 0 is the first original file, "/f1". The update lets its delete button be enabled
    // before the press.
    XRCCTRL(*dialog, "ID_FILES", wxListBox)->SetSelection(0);
    dialog->UpdateWindowUI(wxUPDATE_UI_RECURSE);
    EXPECT_TRUE(PressButton(dialog, "ID_DELFILE"));
    // The second delete-all runs on a list already empty and must change nothing.
    EXPECT_TRUE(PressButton(dialog, "ID_DELALLDIRS"));
    EXPECT_TRUE(PressButton(dialog, "ID_DELALLDIRS"));
    Pick(dialog, data + "/sub2");
    EXPECT_TRUE(PressButton(dialog, "ID_ADDDIR"));
}

TEST_F(ExcludeDialogTest, OkWritesTheListsInTheirOrderCancelAndTheCloseBoxDoNot)
{
    BackupCopy::ExcludeData original;
    original.m_files.Add("/f1");
    original.m_files.Add("/f2");
    original.m_paths.Add("/p1");
    original.m_extensions.Add("bak");

    // A copy, so the original remains to compare after each run.
    BackupCopy::ExcludeData lists = original;
    EXPECT_EQ(Run(lists, m_data, [&](wxDialog* dialog) {
                  Edit(dialog, m_data);
                  PressButton(dialog, wxID_CANCEL);
              }),
              wxID_CANCEL);
    // Cancel left the lists as they were, so the next run starts from the same entries.
    ExpectSameLists(lists, original);

    EXPECT_EQ(Run(lists, m_data, [&](wxDialog* dialog) {
                  Edit(dialog, m_data);
                  // Closing the window like the close box also ends the dialog with wxID_CANCEL.
                  dialog->Close();
              }),
              wxID_CANCEL);
    ExpectSameLists(lists, original);

    EXPECT_EQ(Run(lists, m_data, [&](wxDialog* dialog) {
                  Edit(dialog, m_data);
                  PressButton(dialog, wxID_OK);
              }),
              wxID_OK);
    // The remaining original entries come first, then the additions in the order made: "/f1"
    // deleted, "/x.txt" twice, ".txt" with its dot, and the directories replaced by "/sub2".
    EXPECT_EQ(Entries(lists.m_files), (std::vector<wxString>{"/f2", "/x.txt", "/x.txt"}));
    EXPECT_EQ(Entries(lists.m_paths), std::vector<wxString>{"/sub2"});
    EXPECT_EQ(Entries(lists.m_extensions), (std::vector<wxString>{"bak", ".txt"}));
}

// The stored copies below a backup folder, as source-relative paths.
std::vector<wxString> StoredFiles(const wxString& backupDir)
{
    wxString folder;
    wxDir dir(backupDir);
    // Only the first folder found that matches the pattern is used.
    EXPECT_TRUE(dir.GetFirst(&folder, "RA_VOVIDU_*", wxDIR_DIRS));
    wxArrayString files;
    wxDir::GetAllFiles(backupDir + "/" + folder, &files);
    std::vector<wxString> stored;
    for (const wxString& file : files)
        stored.push_back(file.Mid(backupDir.length() + 1 + folder.length()));
    // Sorted, since the order GetAllFiles gives is not fixed.
    std::sort(stored.begin(), stored.end());
    return stored;
}

// The lists go the whole way: edited in the dialog opened from the main dialog, kept in the
// settings once the main dialog is gone, read back and handed to a real backup job.
TEST_F(ExcludeDialogTest, TheNextBackupLeavesOutWhatTheEditedListsName)
{
    const wxString source = m_temp.MakeDir("source");
    const wxString backup = m_temp.MakeDir("backup");
    for (const char* name : {"x.txt", "keep.log", "sub/a.txt", "sub/b.txt", "sub2/c.txt"})
        WriteFile(source + "/" + name, name);

    auto* main = new MyDialog("Quillstead", source, backup);
    main->Show();
    RunIdle();
    ModalKit::Expect("the exclusion dialog", [&](wxDialog* dialog) {
        // ASSERT leaves only this driver, not the test.
        ASSERT_TRUE(dynamic_cast<ExcludeDialog*>(dialog));
        EXPECT_EQ(dialog->GetParent(), main);
        EXPECT_EQ(Tree(dialog)->GetPath(), source);
        Pick(dialog, source + "/sub/a.txt");
        EXPECT_TRUE(PressButton(dialog, "ID_ADDFILE"));
        Pick(dialog, source + "/sub2");
        EXPECT_TRUE(PressButton(dialog, "ID_ADDDIR"));
        // The extension is given in capitals, and the backup below still leaves out keep.log, so
        // extensions match without regard to case.
        ModalKit::Expect("the extension", [](wxDialog* entry) { AnswerTextEntry(entry, "LOG"); });
        EXPECT_TRUE(PressButton(dialog, "ID_ADDEXT"));
        PressButton(dialog, wxID_OK);
    });
    // The driver was queued first; the press opens the exclusion dialog modally, and the driver
    // ends it.
    EXPECT_TRUE(PressButton(main, "ID_EXCLUDEITEMS"));
    ModalKit::VerifyAllRan();
    // The weak reference goes null once the dialog is really destroyed after idle time, and only
    // then are the settings read.
    wxWeakRef<wxWindow> alive(main);
    main->Destroy();
    RunIdle();
    ASSERT_FALSE(alive);

    // The lists as the settings keep them for the next run.
    BackupCopy::ExcludeData lists;
    {
        // The block ends before the job, so the settings object is released first.
        const std::unique_ptr<wxConfigBase> settings = UserSettings::OpenForReading("Quillstead 1");
        MyDialog::StringToArray(settings->Read("/ExFiles", wxString()), lists.m_files);
        MyDialog::StringToArray(settings->Read("/ExPaths", wxString()), lists.m_paths);
        MyDialog::StringToArray(settings->Read("/ExExts", wxString()), lists.m_extensions);
    }
    EXPECT_EQ(Entries(lists.m_files), std::vector<wxString>{"/sub/a.txt"});
    EXPECT_EQ(Entries(lists.m_paths), std::vector<wxString>{"/sub2"});
    EXPECT_EQ(Entries(lists.m_extensions), std::vector<wxString>{"LOG"});

    BackupCopy job(OVERWRITE_NEWER, false);
    // Each file named by the lists is left out of the job: sub/a.txt by name, sub2/c.txt by its
    // directory and keep.log by its extension.
    job.Setup(source, backup, lists, JOB_BACKUP, nullptr, nullptr);
    ASSERT_TRUE(job.PrepareJob(true, true, true)) << job.m_message.utf8_str();
    ASSERT_EQ(job.Create(), wxTHREAD_NO_ERROR);
    // The job runs as a thread, and Wait joins it before the stored files are counted.
    ASSERT_EQ(job.Run(), wxTHREAD_NO_ERROR);
    job.Wait();
    EXPECT_EQ(StoredFiles(backup), (std::vector<wxString>{"/sub/b.txt", "/x.txt"}));
}
// The three lists keep the width the layout gives them whatever they hold
// when the dialog opens, and a directory added to an empty list shows whole.
TEST_F(ExcludeDialogTest, ListsKeepTheirWidthAndShowAnAddedEntryWhole)
{
    // The space a list leaves around an entry's text.
    constexpr int kEntryMargins = 10;
    // A directory entry with a dot and a space, longer than the short entries some runs open with.
    const wxString entry = "/.versions/older copies";
    m_temp.MakeDir("data" + entry);
    const struct
    {
        const char* name;
        bool filled;
    } rows[] = {
        {"opened empty", false},
        {"opened with short entries", true},
    };
    std::vector<int> widths;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        BackupCopy::ExcludeData lists;
        if (row.filled)
        {
            lists.m_files.Add("/x.txt");
            lists.m_paths.Add("/sub");
            lists.m_extensions.Add("tmp");
        }
        Run(lists, m_data, [&](wxDialog* dialog) {
            Pick(dialog, m_data + entry);
            EXPECT_TRUE(PressButton(dialog, "ID_ADDDIR"));
            EXPECT_EQ(Entries(dialog, "ID_DIRS").back(), entry);
            auto* dirs = XRCCTRL(*dialog, "ID_DIRS", wxListBox);
            // The text width plus the margins is the least client width that shows the entry
            // whole.
            const int entryWidth = dirs->GetTextExtent(entry).x + kEntryMargins;
            for (const char* name : {"ID_FILES", "ID_DIRS", "ID_EXTS"})
            {
                SCOPED_TRACE(name);
                auto* list = XRCCTRL(*dialog, name, wxListBox);
                EXPECT_GE(list->GetClientSize().x, entryWidth);
                // Outer widths from both runs are gathered, three per run, and must all equal the
                // first.
                widths.push_back(list->GetSize().x);
            }
            // Cancelled, so the lists of the next row start as that row sets them.
            CancelDialog(dialog);
        });
    }
    ASSERT_EQ(widths.size(), 6u);
    for (const int width : widths)
        EXPECT_EQ(width, widths[0]);
}

// The dialog's picture for the documentation, with an entry in each list,
// in both languages.
TEST_F(ExcludeDialogTest, Screenshot)
{
    // Runs only when screenshots are asked for.
    SKIP_UNLESS_SCREENSHOTS();
    BackupCopy::ExcludeData lists;
    lists.m_files.Add("/sub/a.txt");
    lists.m_paths.Add("/sub2");
    lists.m_extensions.Add("tmp");
    lists.m_extensions.Add("bak");
    // Runs once per language; the suffix tells the two pictures apart.
    ForEachLanguage([&](const wxString& suffix) {
        ExcludeDialog dialog(ShowMainDialog(), &lists, m_data);
        ModalKit::Expect("the exclusion dialog", [&](wxDialog* shown) {
            EXPECT_TRUE(WriteScreenshot(shown, "exclude-dialog" + suffix));
            CancelDialog(shown);
        });
        // The driver writes the picture and then cancels, so the dialog ends with wxID_CANCEL.
        EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
    });
}
}
