// German texts: with the folder "de" beside the program the layouts and the
// program's own texts appear in German, without it in English; the window
// title stays, and the character conversion stays the environment's.
#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include <clocale>
#include <iterator>
#include <memory>
#include <string>

#include "AboutDialog.h"
#include "ExcludeDialog.h"
#include "ModalKit.h"
#include "MyDialog.h"
#include "RestoreFileDialog.h"
#include "UiTestSupport.h"

namespace
{
struct TextRow
{
    const char* name;  // control name, or a column number for the list
    const char* english;
    const char* german;
};

const TextRow kMainTexts[] = {
    {"ID_BACKUP", "&Backup ->", "&Sichern ->"},
    {"ID_RESTORE", "<- &Restore", "<- &Wiederherstellen"},
    {"ID_OVERWRITE_NEWER", "Overwrite ne&wer files", "&Neuere Dateien überschreiben"},
    // The toolkit's catalogue, added last, is searched first: where it knows
    // a text its German shows.
    {"ID_STBOX", "Options", "Einstellungen"},
    {"ID_HELP", "&Help", "&Hilfe"},
    {"wxID_CANCEL", "&Exit", "&Beenden"},
    {"ID_LAST_OPERATION", "None", "Kein"},
    {"ID_FREE_DISK_SPACE", "(unknown)", "(unbekannt)"},
};

const TextRow kColumns[] = {
    {"0", "File name", "Dateiname"},
    {"1", "Size", "Größe"},
    {"2", "Status", "Status"},
};

// One label of each further dialog, as the program builds it.
struct DialogTextRow
{
    const char* dialog;
    const char* control;
    const char* english;
    const char* german;
};

const DialogTextRow kDialogTexts[] = {
    {"about", "wxID_OK", "&OK", "&OK"},
    {"about", "ID_NAME", "Quillstead", "Quillstead"},
    {"exclusions", "ID_DELALLDIRS", "Delete &All", "&Alle l\xc3\xb6schen"},
    {"single-file restore", "wxID_FIND", "&Search", "&Suchen"},
};

class GermanTest : public UiTest
{
protected:
    // Builds each further dialog the way the main dialog opens it and
    // compares one label, and the translated titles its caller gives.
    void CheckDialogTexts(MyDialog* parent, bool german)
    {
        BackupCopy::ExcludeData exclude;
        wxArrayString backups;
        backups.Add(m_temp.Path());
        wxString sourceDir = m_temp.Path();
        std::unique_ptr<wxDialog> dialogs[] = {
            std::make_unique<AboutDialog>(parent, wxID_ANY, _("About Quillstead")),
            std::make_unique<ExcludeDialog>(parent, &exclude, sourceDir),
            std::make_unique<RestoreFileDialog>(parent, wxID_ANY, _("Restore single file"), &backups,
                                                OVERWRITE_NEWER, &sourceDir),
        };
        const char* const names[] = {"about", "exclusions", "single-file restore"};
        for (const DialogTextRow& row : kDialogTexts)
        {
            SCOPED_TRACE(std::string(row.dialog) + " " + row.control);
            wxDialog* shown = nullptr;
            for (size_t i = 0; i < std::size(names); ++i)
                if (std::string(names[i]) == row.dialog)
                    shown = dialogs[i].get();
            ASSERT_NE(shown, nullptr);
            wxWindow* control = shown->FindWindow(XRCID(row.control));
            ASSERT_NE(control, nullptr);
            EXPECT_EQ(control->GetLabel(), wxString::FromUTF8(german ? row.german : row.english));
        }
        EXPECT_EQ(ShownButtonText(dialogs[1]->FindWindow(wxID_CANCEL)),
                  german ? wxString("Abbrechen") : wxString("Cancel"));
        EXPECT_EQ(dialogs[0]->GetTitle(), german ? wxString::FromUTF8("\xc3\x9c" "ber Quillstead")
                                                 : wxString("About Quillstead"));
        for (auto& dialog : dialogs)
            dialog.release()->Destroy();
        RunIdle();
    }

    void CheckTexts(const wxString& programDir, bool german)
    {
        SetCommandLine({programDir + "/quillstead"});
        const std::string ctypeBefore = std::setlocale(LC_CTYPE, nullptr);
        auto* dialog = new MyDialog("Quillstead", wxString(), wxString());
        dialog->Show();
        RunIdle();
        EXPECT_EQ(std::string(std::setlocale(LC_CTYPE, nullptr)), ctypeBefore);
        EXPECT_EQ(dialog->GetTitle(), "Quillstead");

        for (const TextRow& row : kMainTexts)
        {
            SCOPED_TRACE(row.name);
            wxWindow* control = dialog->FindWindow(XRCID(row.name));
            ASSERT_NE(control, nullptr);
            const wxString expected = wxString::FromUTF8(german ? row.german : row.english);
            const wxString shown =
                control->IsKindOf(wxCLASSINFO(wxTextCtrl)) ? static_cast<wxTextCtrl*>(control)->GetValue()
                                                           : control->GetLabel();
            EXPECT_EQ(shown, expected);
        }
        auto* list = dynamic_cast<wxListCtrl*>(dialog->FindWindow(XRCID("ID_FILELIST")));
        ASSERT_NE(list, nullptr);
        for (const TextRow& row : kColumns)
        {
            SCOPED_TRACE(row.english);
            wxListItem column;
            column.SetMask(wxLIST_MASK_TEXT);
            ASSERT_TRUE(list->GetColumn(std::stoi(row.name), column));
            EXPECT_EQ(column.GetText(), wxString::FromUTF8(german ? row.german : row.english));
        }
        EXPECT_EQ(dialog->FindWindow(XRCID("ID_BACKUP_SIZE"))->GetToolTipText(),
                  german ? wxString::FromUTF8("Ermittlung der Sicherungsgröße starten\n"
                                              "(es werden keine Dateien geschrieben)")
                         : wxString("Start backup size evalutation\n(no file writes)"));

        // While the main dialog lives, the other layouts are built in its language too.
        std::unique_ptr<wxDialog> exclude(wxXmlResource::Get()->LoadDialog(nullptr, "ExcludeDlg"));
        ASSERT_NE(exclude, nullptr);
        EXPECT_EQ(exclude->GetTitle(), german ? wxString::FromUTF8("Ausgeschlossene Dateien, Verzeichnisse und Endungen")
                                              : wxString("Excluded files, directories and extensions"));
        EXPECT_EQ(exclude->FindWindow(XRCID("ID_DELALLFILES"))->GetLabel(),
                  german ? wxString::FromUTF8("&Alle löschen") : wxString("Delete &All"));
        exclude.reset();
        CheckDialogTexts(dialog, german);

        // GTK words its stock buttons in the session's language; the buttons
        // show the program's text all the same.
        dialog->EnableControls(false);
        EXPECT_EQ(ShownButtonText(dialog->FindWindow(wxID_CANCEL)),
                  german ? wxString("Abbrechen") : wxString("Cancel"));
        dialog->EnableControls(true);
        EXPECT_EQ(ShownButtonText(dialog->FindWindow(wxID_CANCEL)), german ? wxString("Beenden") : wxString("Exit"));

        dialog->Destroy();
        RunIdle();
        // With the dialog gone the program's locale is given back.
        EXPECT_EQ(std::string(std::setlocale(LC_CTYPE, nullptr)), ctypeBefore);
        EXPECT_EQ(_("File name"), "File name");
    }
};

TEST_F(GermanTest, GermanWithTheCataloguesBesideTheProgram)
{
    CheckTexts(QS_PROGRAM_DIR, true);
}

TEST_F(GermanTest, EnglishWithoutThem)
{
    CheckTexts(m_programDir, false);
}
}
