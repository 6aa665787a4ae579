// The main dialog's settings: what it reads on the first and later runs,
// what it writes back under which command line, the two ways the idle
// program ends, and its status display.
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dirctrl.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>
#include <wx/utils.h>
#include <wx/weakref.h>
#include <wx/xrc/xmlres.h>

#include "MyApp.h"
#include "MyDialog.h"
#include "MyFileList.h"
#include "UiTestSupport.h"

namespace
{
// Returns nullptr both when no window has this name and when the window found is not a T.
template <class T>
T* Control(wxWindow* dialog, const char* name)
{
    return dynamic_cast<T*>(dialog->FindWindow(XRCID(name)));
}

// The lines of a settings text that start with one of the keys, in order.
std::string Pick(const std::string& text, std::initializer_list<const char*> keys)
{
    // Example: with text "SourceDir=a\nUseZLIB=1\nEject=0\n" and keys {"SourceDir=", "Eject="} the
    // result is "SourceDir=a\nEject=0\n".
    std::string picked;
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find('\n', start);
        // Each picked line keeps its newline; a last line without one runs to the end of the text.
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(start, end - start);
        for (const char* key : keys)
            if (line.rfind(key, 0) == 0)
                picked += line;
        start = end;
    }
    return picked;
}

// Fixture adding the open and close steps that every test here goes through.
class MainDialogTest : public UiTest
{
protected:
    // Shows the dialog and lets the first idle event fill it.
    MyDialog* Open(const wxString& sourceDir = wxString(), const wxString& backupDir = wxString())
    {
        auto* dialog = new MyDialog("Quillstead", sourceDir, backupDir);
        dialog->Show();
        RunIdle();
        return dialog;
    }

    // Ends the dialog the way the program does and lets the toolkit delete
    // it, which writes the settings.
    void Close(MyDialog* dialog)
    {
        // The weak reference becomes null once the window is deleted, which is how the deletion is
        // detected.
        wxWeakRef<wxWindow> alive(dialog);
        dialog->Destroy();
        RunIdle();
        // A failed ASSERT in a helper returns only from this helper, not from the calling test.
        ASSERT_FALSE(alive) << "the dialog was not deleted";
    }
};

// With no settings stored, the dialog shows its built-in defaults.
TEST_F(MainDialogTest, FirstRunShowsTheDefaultsAndWritesThemBack)
{
    MyDialog* dialog = Open();
    EXPECT_EQ(Control<wxTextCtrl>(dialog, "ID_LAST_OPERATION")->GetValue(), "None");
    // Black is the colour for an idle status; a running job turns it red, as the last status test
    // shows.
    EXPECT_EQ(Control<wxTextCtrl>(dialog, "ID_LAST_OPERATION")->GetForegroundColour(), *wxBLACK);
    EXPECT_FALSE(Control<wxRadioButton>(dialog, "ID_OVERWRITE_NONE")->GetValue());
    EXPECT_FALSE(Control<wxRadioButton>(dialog, "ID_OVERWRITE_ALL")->GetValue());
    EXPECT_TRUE(Control<wxRadioButton>(dialog, "ID_OVERWRITE_NEWER")->GetValue());
    EXPECT_TRUE(Control<wxCheckBox>(dialog, "ID_USEZLIB")->GetValue());
    EXPECT_FALSE(Control<wxCheckBox>(dialog, "ID_EJECT")->GetValue());
    EXPECT_EQ(Control<wxTextCtrl>(dialog, "ID_PROCESSED_FILES")->GetValue(), "0");
    EXPECT_EQ(Control<wxTextCtrl>(dialog, "ID_PROCESSED_DIRS")->GetValue(), "0");
    EXPECT_EQ(Control<wxTextCtrl>(dialog, "ID_TOTSIZE")->GetValue(), "0 kB");
    // No backup directory is known, so the free space cannot be measured.
    EXPECT_EQ(Control<wxTextCtrl>(dialog, "ID_FREE_DISK_SPACE")->GetValue(), "(unknown)");
    EXPECT_EQ(dialog->FindWindow(wxID_CANCEL)->GetLabel(), "&Exit");
    Close(dialog);

    // The trees show the root for an empty directory, but nobody chose it:
    // the directories stay empty.
    EXPECT_EQ(ReadSettings(), std::string("SourceDir=\nBackupDir=") +
                                  "\nOverwriteMode=2\nLastMode=0\nUseZLIB=1\nExPaths=\nExFiles=\nExExts=\nEject=0\n");
}

// LastMode=3 and OverwriteMode=0 are read back both as shown texts and as the selected button.
// Exclusion lists are one line each, with the two characters backslash and n between entries.
TEST_F(MainDialogTest, StoredSettingsAreShownAndComeBackUnchanged)
{
    const wxString source = m_temp.MakeDir("source");
    const wxString backup = m_temp.MakeDir("backup");
    // Any non-zero "/UseZLIB" means compression on; it is written back as 1.
    WriteSettings("SourceDir=" + Utf8(source) + "\nBackupDir=" + Utf8(backup) +
                  "\nOverwriteMode=0\nLastMode=3\nUseZLIB=5\nExPaths=/a\\n\\n/b\nExFiles=/x/y.txt\nExExts=tmp\\nbak\n"
                  "Eject=1\n");
    MyDialog* dialog = Open();
    // LastMode 3 is shown as the size evaluation; the text "(done)" is appended after the mode
    // name.
    EXPECT_EQ(Control<wxTextCtrl>(dialog, "ID_LAST_OPERATION")->GetValue(), "Backup Size Evaluation (done)");
    EXPECT_TRUE(Control<wxRadioButton>(dialog, "ID_OVERWRITE_NONE")->GetValue());
    EXPECT_FALSE(Control<wxRadioButton>(dialog, "ID_OVERWRITE_NEWER")->GetValue());
    EXPECT_TRUE(Control<wxCheckBox>(dialog, "ID_USEZLIB")->GetValue());
    EXPECT_TRUE(Control<wxCheckBox>(dialog, "ID_EJECT")->GetValue());
    EXPECT_EQ(Control<wxGenericDirCtrl>(dialog, "ID_SRCDIR")->GetPath(), source);
    EXPECT_EQ(Control<wxGenericDirCtrl>(dialog, "ID_DSTDIR")->GetPath(), backup);
    Close(dialog);

    EXPECT_EQ(ReadSettings(), "SourceDir=" + Utf8(source) + "\nBackupDir=" + Utf8(backup) +
                                  "\nOverwriteMode=0\nLastMode=3\nUseZLIB=1\nExPaths=/a\\n\\n/b\nExFiles=/x/y.txt\n"
                                  "ExExts=tmp\\nbak\nEject=1\n");
}

// SetPath and SetValue send no change events, so what is written must come from reading the
// controls when the dialog closes.
TEST_F(MainDialogTest, ControlsAreWhatIsWritten)
{
    const wxString source = m_temp.MakeDir("source");
    const wxString backup = m_temp.MakeDir("backup");
    const wxString other = m_temp.MakeDir("other");
    WriteSettings("SourceDir=" + Utf8(source) + "\nBackupDir=" + Utf8(backup) + "\n");
    MyDialog* dialog = Open();
    Control<wxGenericDirCtrl>(dialog, "ID_SRCDIR")->SetPath(other);
    Control<wxRadioButton>(dialog, "ID_OVERWRITE_ALL")->SetValue(true);
    Control<wxCheckBox>(dialog, "ID_USEZLIB")->SetValue(false);
    Control<wxCheckBox>(dialog, "ID_EJECT")->SetValue(true);
    Close(dialog);

    // OverwriteMode counts the radio buttons in order: 0 for none (previous test), 1 for all
    // (here), 2 for newer (first test). LastMode is 0 because none was stored.
    EXPECT_EQ(ReadSettings(), "SourceDir=" + Utf8(other) + "\nBackupDir=" + Utf8(backup) +
                                  "\nOverwriteMode=1\nLastMode=0\nUseZLIB=0\nExPaths=\nExFiles=\nExExts=\nEject=1\n");
}

// Each row stores directories and Eject=1, starts the program with its arguments, checks what is
// shown, changes all three settings and checks which changes reach the settings file.
TEST_F(MainDialogTest, CommandLineDecidesWhatIsWrittenBack)
{
    const wxString storedSource = m_temp.MakeDir("stored-source");
    const wxString storedBackup = m_temp.MakeDir("stored-backup");
    const wxString argSource = m_temp.MakeDir("arg-source");
    const wxString argBackup = m_temp.MakeDir("arg-backup");
    const wxString chosen = m_temp.MakeDir("chosen");
    const std::string stored =
        "SourceDir=" + Utf8(storedSource) + "\nBackupDir=" + Utf8(storedBackup) + "\nEject=1\n";

    const struct
    {
        const char* name;
        std::vector<wxString> args;  // after the program
        // Whether the eject box is ticked right after start, given that the stored value is
        // Eject=1.
        bool ejectAtStart;
        wxString shownSource;
        wxString shownBackup;
        // Expected output of Pick for the three keys. A given source keeps the stored source, a
        // given backup keeps the stored backup, and even empty directory arguments count as given
        // although the stored ones are shown.
        std::string written;
    } rows[] = {
        {"no arguments", {}, true, storedSource, storedBackup,
         "SourceDir=" + Utf8(chosen) + "\nBackupDir=" + Utf8(chosen) + "\nEject=0\n"},
        {"source only", {argSource}, true, argSource, storedBackup,
         "SourceDir=" + Utf8(storedSource) + "\nBackupDir=" + Utf8(chosen) + "\nEject=0\n"},
        {"both directories", {argSource, argBackup}, true, argSource, argBackup,
         "SourceDir=" + Utf8(storedSource) + "\nBackupDir=" + Utf8(storedBackup) + "\nEject=0\n"},
        {"empty directories", {"", ""}, true, storedSource, storedBackup,
         "SourceDir=" + Utf8(storedSource) + "\nBackupDir=" + Utf8(storedBackup) + "\nEject=0\n"},
        // Batch mode: the eject box starts unticked and its state is not kept.
        {"unknown option", {argSource, argBackup, "/NOTHING"}, false, argSource, argBackup, stored},
        {"bare keyword", {argSource, argBackup, "BACKUP"}, false, argSource, argBackup, stored},
        {"eject option", {argSource, argBackup, "/EJECT"}, true, argSource, argBackup, stored},
        {"empty directories and option", {"", "", "-EJECT"}, true, storedSource, storedBackup, stored},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Rewritten before every row, because the previous row's close overwrote the file.
        WriteSettings(stored);
        // The first argument is the program itself, as in argv.
        std::vector<wxString> args{Program()};
        args.insert(args.end(), row.args.begin(), row.args.end());
        SetCommandLine(args);

        MyDialog* dialog = ShowMainDialog();
        // Lets the first idle event fill the controls, as Open does.
        RunIdle();
        EXPECT_EQ(Control<wxCheckBox>(dialog, "ID_EJECT")->GetValue(), row.ejectAtStart);
        EXPECT_EQ(Control<wxGenericDirCtrl>(dialog, "ID_SRCDIR")->GetPath(), row.shownSource);
        EXPECT_EQ(Control<wxGenericDirCtrl>(dialog, "ID_DSTDIR")->GetPath(), row.shownBackup);
        // What the user changes later is written only where the command line allows.
        Control<wxGenericDirCtrl>(dialog, "ID_SRCDIR")->SetPath(chosen);
        Control<wxGenericDirCtrl>(dialog, "ID_DSTDIR")->SetPath(chosen);
        Control<wxCheckBox>(dialog, "ID_EJECT")->SetValue(false);
        Close(dialog);

        // Only the keys that depend on the command line, in file order.
        EXPECT_EQ(Pick(ReadSettings(), {"SourceDir=", "BackupDir=", "Eject="}), row.written);
    }
}

TEST_F(MainDialogTest, EscapeAndTheCloseBoxEndTheIdleProgramWithTheSettingsWritten)
{
    for (const char* way : {"escape", "cancel button", "close box"})
    {
        SCOPED_TRACE(way);
        // Removing the file keeps one way's write from being mistaken for the next one's.
        if (wxFileExists(SettingsFile()))
            wxRemoveFile(SettingsFile());
        MyDialog* dialog = Open();
        // Compression is on by default, so finding UseZLIB=0 afterwards proves the settings were
        // written on this way of closing.
        Control<wxCheckBox>(dialog, "ID_USEZLIB")->SetValue(false);
        wxWeakRef<wxWindow> alive(dialog);
        if (wxString(way) == "escape")
        {
            // A dialog receives Escape as a char-hook event before the focused control does;
            // sending it directly imitates the key press.
            wxKeyEvent key(wxEVT_CHAR_HOOK);
            key.m_keyCode = WXK_ESCAPE;
            key.SetEventObject(dialog);
            dialog->GetEventHandler()->ProcessEvent(key);
        }
        else if (wxString(way) == "cancel button")
        {
            // The click goes to the button's own handler, from where it propagates to the dialog
            // like a real click.
            wxCommandEvent click(wxEVT_BUTTON, wxID_CANCEL);
            click.SetEventObject(dialog->FindWindow(wxID_CANCEL));
            dialog->FindWindow(wxID_CANCEL)->GetEventHandler()->ProcessEvent(click);
        }
        else
        {
            // Close sends the same close event as the window's close box.
            dialog->Close();
        }
        // Deletion, and with it the writing of the settings, happens only at idle time.
        RunIdle();
        EXPECT_FALSE(alive) << "the dialog is still open";
        EXPECT_NE(ReadSettings().find("\nUseZLIB=0\n"), std::string::npos) << ReadSettings();
    }
}

// A trailing newline adds no entry, but a lone "\n" gives one empty entry, which joins back to ""
// rather than "\n".
TEST_F(MainDialogTest, ExclusionTextsSplitAndJoin)
{
    const struct
    {
        const char* name;
        wxString text;
        std::vector<wxString> entries;
        wxString joined;
    } rows[] = {
        {"empty", "", {}, ""},
        {"one", "/a", {"/a"}, "/a"},
        {"empty entry in the middle", "/a\n\n/b", {"/a", "", "/b"}, "/a\n\n/b"},
        {"newline at the end adds nothing", "/a\n", {"/a"}, "/a"},
        {"a lone newline is one empty entry", "\n", {""}, ""},
        {"leading newline", "\n/a", {"", "/a"}, "\n/a"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        wxArrayString array;
        // The leftover entry shows that StringToArray empties the array before filling it.
        array.Add("left over");
        MyDialog::StringToArray(row.text, array);
        ASSERT_EQ(array.size(), row.entries.size());
        for (size_t i = 0; i < array.size(); ++i)
            EXPECT_EQ(array[i], row.entries[i]);
        // Likewise, ArrayToString replaces the string instead of appending to it.
        wxString joined = "left over";
        MyDialog::ArrayToString(array, joined);
        EXPECT_EQ(joined, row.joined);
    }
}

// The rows require a percentage only when the original size is non-zero and the size is more than
// a hundredth of it: 100 of 10000 shows none, 101 shows 1% (rounded down), 50 of 200 shows 25%.
// 2000000000 of 2100000000 gives 95%, so multiplying by 100 must not overflow 32 bits.
TEST_F(MainDialogTest, TotalSizeShowsAPercentageOnlyWhereItMakesSense)
{
    const struct
    {
        int32_t kBytes;
        int32_t kBytesOriginal;
        const char* text;
    } rows[] = {
        {0, 0, "0 kB"},
        {50, 200, "50 kB (25%)"},
        {100, 10000, "100 kB"},
        {101, 10000, "101 kB (1%)"},
        {0, 10, "0 kB"},
        {150, 100, "150 kB (150%)"},
        {10, 0, "10 kB"},
        {2000000000, 2100000000, "2000000000 kB (95%)"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.text);
        BackupStatistics stats;
        stats.m_kBytes = row.kBytes;
        stats.m_kBytesOriginal = row.kBytesOriginal;
        // 1023 leftover bytes must not change the kB figure or the percentage.
        stats.m_restBytes = 1023;
        EXPECT_EQ(MyDialog::TotalSizeText(stats), row.text);
    }
}

TEST_F(MainDialogTest, ClearListEmptiesTheListAndMeasuresTheBackupVolume)
{
    const wxString backup = m_temp.MakeDir("backup");
    MyDialog* dialog = Open(wxString(), backup);
    auto* list = Control<MyFileList>(dialog, "ID_FILELIST");
    list->m_lines.Add("/a\t1 kB\tSaved");
    list->m_lines.Add("/b\t2 kB\tSaved");
    // The item count is set to match the two lines, so both effects of ClearList can be checked.
    list->SetItemCount(2);

    dialog->ClearList();
    // The refresh is what re-measures the free space of the backup directory's volume.
    dialog->UpdateStatus(false, false);
    EXPECT_EQ(list->GetItemCount(), 0);
    EXPECT_TRUE(list->m_lines.empty());
    wxLongLong freeBytes;
    ASSERT_TRUE(wxGetDiskSpace(backup, nullptr, &freeBytes));
    const wxString shown = Control<wxTextCtrl>(dialog, "ID_FREE_DISK_SPACE")->GetValue();
    long long kiloBytes = 0;
    // The shown text is the number of kilobytes followed by " kB".
    ASSERT_TRUE(shown.BeforeFirst(' ').ToLongLong(&kiloBytes)) << shown;
    EXPECT_TRUE(shown.EndsWith(" kB"));
    // The volume is in use by others, so allow it to change a little meanwhile.
    EXPECT_NEAR(static_cast<double>(kiloBytes), static_cast<double>(freeBytes.GetValue() / 1024), 10240.0);

    // A backup directory that went away keeps the last measurement.
    wxRmdir(backup);
    list->m_lines.Add("/c\t3 kB\tSaved");
    list->SetItemCount(1);
    dialog->ClearList();
    dialog->UpdateStatus(false, false);
    EXPECT_EQ(list->GetItemCount(), 0);
    // The text equals the earlier measurement because the vanished directory cannot be measured.
    EXPECT_EQ(Control<wxTextCtrl>(dialog, "ID_FREE_DISK_SPACE")->GetValue(), shown);
}

TEST_F(MainDialogTest, EnableControlsSwitchesTheJobButtonsAndTheExitLabel)
{
    MyDialog* dialog = Open();
    // The job controls; the windows checked next must stay usable while a job runs.
    const char* const jobControls[] = {"ID_EXCLUDEITEMS", "ID_BACKUP", "ID_BACKUP_SIZE", "ID_RESTORE", "ID_SAVELIST"};
    dialog->EnableControls(false);
    for (const char* name : jobControls)
        EXPECT_FALSE(dialog->FindWindow(XRCID(name))->IsEnabled()) << name;
    for (const char* name : {"ID_ABOUT", "ID_HELP", "ID_SRCDIR", "ID_DSTDIR", "ID_USEZLIB", "ID_FILELIST"})
        EXPECT_TRUE(dialog->FindWindow(XRCID(name))->IsEnabled()) << name;
    // During a job the exit button becomes a cancel button.
    EXPECT_EQ(dialog->FindWindow(wxID_CANCEL)->GetLabel(), "&Cancel");
    dialog->EnableControls(true);
    for (const char* name : jobControls)
        EXPECT_TRUE(dialog->FindWindow(XRCID(name))->IsEnabled()) << name;
    EXPECT_EQ(dialog->FindWindow(wxID_CANCEL)->GetLabel(), "&Exit");
}

TEST_F(MainDialogTest, StatusShowsARunningJobInRedAndAnUnknownModeAsDoneAlone)
{
    // 7 matches no known mode, so the mode name is empty and the status begins with a space.
    WriteSettings("LastMode=7\n");
    MyDialog* dialog = Open();
    auto* operation = Control<wxTextCtrl>(dialog, "ID_LAST_OPERATION");
    EXPECT_EQ(operation->GetValue(), " (done)");
    // The first flag marks a running job, which replaces "(done)" with "running..." and turns the
    // text red.
    dialog->UpdateStatus(true, false);
    EXPECT_EQ(operation->GetValue(), " running...");
    EXPECT_EQ(operation->GetForegroundColour(), *wxRED);
    dialog->UpdateStatus(false, false);
    EXPECT_EQ(operation->GetForegroundColour(), *wxBLACK);
}

TEST_F(MainDialogTest, DirectoriesFollowTheTreesExceptTheBackupTreeInBatchMode)
{
    const wxString source = m_temp.MakeDir("source");
    const wxString backup = m_temp.MakeDir("backup");
    const wxString other = m_temp.MakeDir("other");
    for (bool batch : {false, true})
    {
        SCOPED_TRACE(batch ? "batch" : "interactive");
        WriteSettings("SourceDir=" + Utf8(source) + "\nBackupDir=" + Utf8(backup) + "\n");
        // Empty directory arguments with a third argument put the program into batch mode without
        // naming directories.
        if (batch)
            SetCommandLine({Program(), "", "", "/X"});
        else
            SetCommandLine({Program()});
        MyDialog* dialog = Open();
        Control<wxGenericDirCtrl>(dialog, "ID_SRCDIR")->SetPath(other);
        Control<wxGenericDirCtrl>(dialog, "ID_DSTDIR")->SetPath(other);
        // Lets the dialog handle whatever the tree changes queued before the status refresh.
        RunIdle();
        // A status refresh that sets the directories puts the trees back on
        // the dialog's own directories.
        dialog->UpdateStatus(false, true);
        EXPECT_EQ(Control<wxGenericDirCtrl>(dialog, "ID_SRCDIR")->GetPath(), other);
        // In batch mode the backup tree returns to the stored backup directory, while the source
        // always follows the tree.
        EXPECT_EQ(Control<wxGenericDirCtrl>(dialog, "ID_DSTDIR")->GetPath(), batch ? backup : other);
        Close(dialog);
    }
}
}
