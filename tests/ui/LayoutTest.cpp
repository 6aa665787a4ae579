// The embedded layouts: every control is found by its name, has its class
// and its label, and the main dialog grows the way its sizers say.
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dirctrl.h>
#include <wx/filesys.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/radiobut.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include <memory>

#include "MyDialog.h"
#include "MyFileList.h"
#include "UiTestSupport.h"

namespace
{
// One expected control: the layout resource it lives in, the XRC name it is looked up by, the
// class it must be, and two optional texts to compare.
struct ControlRow
{
    // Only rows whose layout equals the dialog under test are checked, so the table's order does
    // not matter.
    const char* layout;
    const char* name;
    // Compared with IsKindOf, so a control whose class derives from this one also passes.
    wxClassInfo* type;
    const char* label;  // nullptr: not compared
    const char* tooltip;  // nullptr: not compared
};

// Names such as "wxID_CANCEL" appear in several layouts, which is fine because each dialog is
// searched on its own. An empty tooltip string differs from nullptr: it is compared, and it
// requires that the control has no tooltip text at all.
const ControlRow kControls[] = {
    {"MainDialog", "ID_SRCDIR", wxCLASSINFO(wxGenericDirCtrl), nullptr, "Mark directory you want to backup"},
    {"MainDialog", "ID_DSTDIR", wxCLASSINFO(wxGenericDirCtrl), nullptr,
     "Select directory where the backup should be stored"},
    {"MainDialog", "ID_STBOX", wxCLASSINFO(wxStaticBox), "Options", nullptr},
    {"MainDialog", "ID_OVERWRITE_NONE", wxCLASSINFO(wxRadioButton), "Overwrite &no files",
     "Do not overwrite files during restore"},
    {"MainDialog", "ID_OVERWRITE_ALL", wxCLASSINFO(wxRadioButton), "Overwrite &all files",
     "Always overwrite files during restore"},
    {"MainDialog", "ID_OVERWRITE_NEWER", wxCLASSINFO(wxRadioButton), "Overwrite ne&wer files",
     "Only overwrite newer files during restore"},
    {"MainDialog", "ID_EXCLUDEITEMS", wxCLASSINFO(wxButton), "&Exclusions...",
     "Set up files, directories or file extensions\nyou want to exclude from the backup"},
    {"MainDialog", "ID_USEZLIB", wxCLASSINFO(wxCheckBox), "Compress with &ZLIB",
     "Selects/unselects ZLIB compression for this backup"},
    {"MainDialog", "ID_EJECT", wxCLASSINFO(wxCheckBox), "Eject media after operation",
     "Option to eject backup media when operation is finished"},
    {"MainDialog", "ID_BACKUP", wxCLASSINFO(wxButton), "&Backup ->", "Start backup"},
    {"MainDialog", "ID_BACKUP_SIZE", wxCLASSINFO(wxButton), "Backup si&ze ->",
     "Start backup size evalutation\n(no file writes)"},
    {"MainDialog", "ID_RESTORE", wxCLASSINFO(wxButton), "<- &Restore", "Start restore"},
    {"MainDialog", "ID_LAST_OPERATION", wxCLASSINFO(wxTextCtrl), nullptr, nullptr},
    {"MainDialog", "ID_PROCESSED_DIRS", wxCLASSINFO(wxTextCtrl), nullptr, nullptr},
    {"MainDialog", "ID_FREE_DISK_SPACE", wxCLASSINFO(wxTextCtrl), nullptr, nullptr},
    {"MainDialog", "ID_PROCESSED_FILES", wxCLASSINFO(wxTextCtrl), nullptr, nullptr},
    {"MainDialog", "ID_TOTSIZE", wxCLASSINFO(wxTextCtrl), nullptr, nullptr},
    {"MainDialog", "ID_FILELIST", wxCLASSINFO(MyFileList), nullptr, nullptr},
    {"MainDialog", "ID_SAVELIST", wxCLASSINFO(wxButton), "&Save list...", "Save contents of the file list"},
    {"MainDialog", "ID_ABOUT", wxCLASSINFO(wxButton), "&About...", "Show about dialog"},
    {"MainDialog", "ID_HELP", wxCLASSINFO(wxButton), "&Help", "Show help window"},
    // Relabelled by the dialog while no job runs.
    {"MainDialog", "wxID_CANCEL", wxCLASSINFO(wxButton), "&Exit", ""},
    {"ExcludeDlg", "ID_DIRCTRL", wxCLASSINFO(wxGenericDirCtrl), nullptr, nullptr},
    {"ExcludeDlg", "ID_ADDFILE", wxCLASSINFO(wxButton), "Add &File ->", nullptr},
    {"ExcludeDlg", "ID_FILES", wxCLASSINFO(wxListBox), nullptr, nullptr},
    {"ExcludeDlg", "ID_DELFILE", wxCLASSINFO(wxButton), "&Delete", nullptr},
    {"ExcludeDlg", "ID_DELALLFILES", wxCLASSINFO(wxButton), "Delete &All", nullptr},
    {"ExcludeDlg", "ID_ADDDIR", wxCLASSINFO(wxButton), "Add &Directory ->", nullptr},
    {"ExcludeDlg", "ID_DIRS", wxCLASSINFO(wxListBox), nullptr, nullptr},
    {"ExcludeDlg", "ID_DELDIR", wxCLASSINFO(wxButton), "&Delete", nullptr},
    {"ExcludeDlg", "ID_DELALLDIRS", wxCLASSINFO(wxButton), "Delete &All", nullptr},
    {"ExcludeDlg", "ID_ADDEXT", wxCLASSINFO(wxButton), "Add &Extension...", nullptr},
    {"ExcludeDlg", "ID_EXTS", wxCLASSINFO(wxListBox), nullptr, nullptr},
    {"ExcludeDlg", "ID_DELEXT", wxCLASSINFO(wxButton), "&Delete", nullptr},
    {"ExcludeDlg", "ID_DELALLEXTS", wxCLASSINFO(wxButton), "Delete &All", nullptr},
    {"ExcludeDlg", "wxID_OK", wxCLASSINFO(wxButton), "&OK", nullptr},
    {"ExcludeDlg", "wxID_CANCEL", wxCLASSINFO(wxButton), "&Cancel", nullptr},
    {"RestoreFileDialog", "ID_FILE", wxCLASSINFO(wxTextCtrl), nullptr, nullptr},
    {"RestoreFileDialog", "ID_BROWSE", wxCLASSINFO(wxButton), "&Browse...", nullptr},
    {"RestoreFileDialog", "ID_FILELIST", wxCLASSINFO(wxListCtrl), nullptr, nullptr},
    {"RestoreFileDialog", "wxID_FIND", wxCLASSINFO(wxButton), "&Search", nullptr},
    {"RestoreFileDialog", "wxID_OK", wxCLASSINFO(wxButton), "&Restore", nullptr},
    {"RestoreFileDialog", "wxID_CANCEL", wxCLASSINFO(wxButton), "&Close", nullptr},
    {"AboutDialog", "ID_NAME", wxCLASSINFO(wxStaticText), "Quillstead", nullptr},
    {"AboutDialog", "ID_VERSION", wxCLASSINFO(wxStaticText), "Version X.XX", nullptr},
    {"AboutDialog", "ID_COPYRIGHT", wxCLASSINFO(wxStaticText), nullptr, nullptr},
    {"AboutDialog", "wxID_OK", wxCLASSINFO(wxButton), "&OK", nullptr},
};

// The layout's dialog as the program builds it: the main dialog through
// MyDialog, the others straight from their layouts.
wxDialog* BuildLayout(const wxString& layout)
{
    // The two empty strings are the source and backup directories, the same arguments
    // MainDialogTest's Open passes by default.
    if (layout == "MainDialog")
        return new MyDialog("Quillstead", wxString(), wxString());
    // LoadDialog returns nullptr when no dialog resource has this name, which the caller asserts
    // against; the null parent makes it a top-level dialog.
    return wxXmlResource::Get()->LoadDialog(nullptr, layout);
}

// Empty subclass, so these tests get their own suite name while using UiTest's setup and RunIdle.
class LayoutTest : public UiTest
{
};

TEST_F(LayoutTest, EveryControlIsFoundByItsNameWithItsClassAndTexts)
{
    // A layout left out of this list would have its rows in kControls silently skipped.
    for (const char* layout : {"MainDialog", "ExcludeDlg", "RestoreFileDialog", "AboutDialog"})
    {
        // Together with the inner trace, a failure reports both the layout and the control name.
        SCOPED_TRACE(layout);
        wxDialog* dialog = BuildLayout(layout);
        // ASSERT leaves the whole test, so the layouts after a failed load are not checked.
        ASSERT_NE(dialog, nullptr);
        for (const ControlRow& row : kControls)
        {
            if (wxString(row.layout) != layout)
                continue;
            SCOPED_TRACE(row.name);
            // XRCID turns the name into the integer id the loader gave the control, and FindWindow
            // searches all of the dialog's descendants. Stock names resolve to the stock ids, as
            // the next test shows.
            wxWindow* control = dialog->FindWindow(XRCID(row.name));
            ASSERT_NE(control, nullptr);
            EXPECT_TRUE(control->IsKindOf(row.type))
                << "is a " << control->GetClassInfo()->GetClassName() << ", not a " << row.type->GetClassName();
            // The XRC loader names each window after its resource name, so the name found by id
            // must match the row's name.
            EXPECT_EQ(control->GetName(), wxString(row.name));
            if (row.label != nullptr)
            {
                // GetLabel keeps the '&' mnemonic markers, so the table spells labels with them,
                // e.g. "Overwrite &no files".
                EXPECT_EQ(control->GetLabel(), wxString::FromUTF8(row.label));
            }
            if (row.tooltip != nullptr)
            {
                // GetToolTipText gives an empty string when no tooltip is set, which is what the
                // row with "" relies on.
                EXPECT_EQ(control->GetToolTipText(), wxString::FromUTF8(row.tooltip));
            }
        }
        // Destroy defers deleting a top-level window to idle time, and RunIdle carries it out
        // before the next layout is built.
        dialog->Destroy();
        RunIdle();
    }
}

TEST_F(LayoutTest, StockNamesReachTheStockIdentifiers)
{
    std::unique_ptr<wxDialog> dialog(wxXmlResource::Get()->LoadDialog(nullptr, "RestoreFileDialog"));
    ASSERT_NE(dialog, nullptr);
    // Looking up the plain stock id shows that the names "wxID_OK" and "wxID_CANCEL" were mapped
    // to the stock identifiers and not to new XRCID values.
    EXPECT_NE(dialog->FindWindow(wxID_OK), nullptr);
    EXPECT_NE(dialog->FindWindow(wxID_CANCEL), nullptr);
    auto* search = dynamic_cast<wxButton*>(dialog->FindWindow(wxID_FIND));
    ASSERT_NE(search, nullptr);
    // The dialog's default item is the Search button, so Enter in this dialog searches instead of
    // restoring.
    EXPECT_EQ(dialog->GetDefaultItem(), search);
}

TEST_F(LayoutTest, TitlesAndTreeStyles)
{
    std::unique_ptr<wxDialog> exclude(wxXmlResource::Get()->LoadDialog(nullptr, "ExcludeDlg"));
    ASSERT_NE(exclude, nullptr);
    EXPECT_EQ(exclude->GetTitle(), "Excluded files, directories and extensions");
    // The exclusion tree shows files as well; the main dialog's trees only directories.
    EXPECT_FALSE(exclude->FindWindow(XRCID("ID_DIRCTRL"))->HasFlag(wxDIRCTRL_DIR_ONLY));

    auto* main = new MyDialog("Quillstead", wxString(), wxString());
    EXPECT_EQ(main->GetTitle(), "Quillstead");
    EXPECT_TRUE(main->FindWindow(XRCID("ID_SRCDIR"))->HasFlag(wxDIRCTRL_DIR_ONLY));
    EXPECT_TRUE(main->FindWindow(XRCID("ID_DSTDIR"))->HasFlag(wxDIRCTRL_DIR_ONLY));
    // The resize border is what lets the last test grow the main dialog.
    EXPECT_TRUE(main->HasFlag(wxRESIZE_BORDER));
    // The window icon "qs" in its two sizes.
    const wxIconBundle& icons = main->GetIcons();
    // Exactly two icons, and exact-size lookups below, so a missing size cannot be covered by
    // scaling the other one.
    ASSERT_EQ(icons.GetIconCount(), 2u);
    EXPECT_TRUE(icons.GetIconOfExactSize(32).IsOk());
    EXPECT_TRUE(icons.GetIconOfExactSize(16).IsOk());
}

TEST_F(LayoutTest, AboutDialogCarriesTheEmbeddedLogo)
{
    std::unique_ptr<wxDialog> about(wxXmlResource::Get()->LoadDialog(nullptr, "AboutDialog"));
    ASSERT_NE(about, nullptr);
    wxStaticBitmap* logo = nullptr;
    // GetChildren lists only direct children, and the last static bitmap found wins, so the logo
    // must sit directly in the dialog.
    for (wxWindow* child : about->GetChildren())
        if (auto* bitmap = dynamic_cast<wxStaticBitmap*>(child))
            logo = bitmap;
    ASSERT_NE(logo, nullptr);
    const wxBitmap picture = logo->GetBitmap();
    ASSERT_TRUE(picture.IsOk());
    // 140 by 37 pixels is the size of the embedded logo image; a different image would fail here.
    EXPECT_EQ(picture.GetWidth(), 140);
    EXPECT_EQ(picture.GetHeight(), 37);
    // The link placeholders are there for the links that the dialog attaches.
    EXPECT_NE(about->FindWindow("ID_EMAILCONTROL_container"), nullptr);
    EXPECT_NE(about->FindWindow("ID_WXCONTROL_container"), nullptr);
}

TEST_F(LayoutTest, LayoutsLieInTheMemoryFileSystemUnderTheModuleNames)
{
    wxFileSystem fs;
    // Both names must match exactly the memory file system paths under which the layout file and
    // the image were registered.
    for (const char* name : {"memory:XRC_resource/qsres.cpp$.._res_qs.xrc", "memory:XRC_resource/qsres.cpp$gif_wxwin.gif"})
    {
        SCOPED_TRACE(name);
        // OpenFile returns nullptr when no handler or file matches; the unique_ptr deletes the
        // returned wxFSFile.
        std::unique_ptr<wxFSFile> file(fs.OpenFile(name));
        // EXPECT rather than ASSERT, so a missing first file still lets the second be reported.
        EXPECT_NE(file, nullptr);
    }
}

TEST_F(LayoutTest, FileListMenuHoldsItsThreeCommands)
{
    // LoadMenu returns a menu the caller owns, hence the unique_ptr.
    std::unique_ptr<wxMenu> menu(wxXmlResource::Get()->LoadMenu("ID_FILELISTMENU"));
    ASSERT_NE(menu, nullptr);
    // Asserting the count first keeps FindItemByPosition below in range for positions 0 to 2.
    ASSERT_EQ(menu->GetMenuItemCount(), 3u);
    const struct
    {
        const char* name;
        const char* label;
    } items[] = {{"ID_DELETE", "&Delete file"}, {"ID_MOVE", "&Move file"}, {"ID_OPEN", "&Open file"}};
    for (size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(items[i].name);
        // Order matters: position 0 must be Delete, 1 Move and 2 Open.
        const wxMenuItem* item = menu->FindItemByPosition(i);
        EXPECT_EQ(item->GetId(), XRCID(items[i].name));
        EXPECT_EQ(item->GetItemLabel(), items[i].label);
    }
}

TEST_F(LayoutTest, FileListTakesTheExtraHeightAndTheTreesShareTheExtraWidth)
{
    // Showing the dialog and running idle lets the sizers do their first layout, so the "before"
    // sizes are the laid-out ones.
    auto* dialog = new MyDialog("Quillstead", wxString(), wxString());
    dialog->Show();
    RunIdle();
    wxWindow* list = dialog->FindWindow(XRCID("ID_FILELIST"));
    wxWindow* source = dialog->FindWindow(XRCID("ID_SRCDIR"));
    wxWindow* backup = dialog->FindWindow(XRCID("ID_DSTDIR"));
    const wxSize listBefore = list->GetSize();
    const wxSize sourceBefore = source->GetSize();
    const wxSize backupBefore = backup->GetSize();

    // Layout applies the sizers at once instead of waiting for the size event to be handled.
    dialog->SetSize(dialog->GetSize() + wxSize(200, 300));
    dialog->Layout();

    // All 300 extra pixels of height and all 200 of width go to the file list, while the two trees
    // split the extra width evenly, 100 each, and keep their height.
    EXPECT_EQ(list->GetSize().GetHeight() - listBefore.GetHeight(), 300);
    EXPECT_EQ(list->GetSize().GetWidth() - listBefore.GetWidth(), 200);
    EXPECT_EQ(source->GetSize().GetWidth() - sourceBefore.GetWidth(), 100);
    EXPECT_EQ(backup->GetSize().GetWidth() - backupBefore.GetWidth(), 100);
    EXPECT_EQ(source->GetSize().GetHeight(), sourceBefore.GetHeight());
}
}
