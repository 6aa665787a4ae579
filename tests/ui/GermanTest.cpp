// German texts: with the folder "de" beside the program the layouts and the
// program's own texts appear in German, without it in English; the window
// title stays, and the character conversion stays the environment's.
#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include <clocale>
#include <memory>
#include <string>

#include "MyDialog.h"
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

class GermanTest : public UiTest
{
protected:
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
