/*
 * Edits the three exclusion lists of a backup (files, directories and extensions) in a dialog
 * built from the layout "ExcludeDlg". The constructor copies the lists from the given ExcludeData
 * into list boxes, and the buttons change only those boxes. OK writes all three boxes back into
 * the ExcludeData, while Cancel leaves it as it was. Files and directories are picked in a
 * directory tree opened at the source directory, and they are stored by their path relative to it.
 * Update-UI handlers enable each button only when its pick or selection exists.
 */
#include "ExcludeDialog.h"

#include <wx/dirctrl.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/textdlg.h>
#include <wx/xrc/xmlres.h>

#include "ButtonLabels.h"
#include "MyDialog.h"

namespace
{
// Copies a list box's entries into an array, in list order.
void ListToArray(const wxListBox* list, wxArrayString& array)
{
    // Emptied first, so that the array ends up equal to the list rather than extended by it.
    array.Empty();
    for (unsigned int i = 0; i < list->GetCount(); ++i)
        array.Add(list->GetString(i));
}

// Removes the selected entry, if there is one.
void DeleteSelected(wxListBox* list)
{
    const int selection = list->GetSelection();
    if (selection != wxNOT_FOUND)
        list->Delete(static_cast<unsigned int>(selection));
}

bool HasSelection(const wxListBox* list)
{
    // A missing list counts as having no selection.
    return list != nullptr && list->GetSelection() != wxNOT_FOUND;
}

// The source-relative part of a path that the tree gives: it starts with the
// "/" that follows the source directory, and is empty for the source
// directory itself. False when the path does not lie in the source directory
// (case does not count; "/data" does not hold "/database").
bool RelativePart(const wxString& path, const wxString& sourceDir, wxString& relative)
{
    // "\" is an ordinary character of a name on this platform; only "/"
    // separates. One trailing "/" is left out of both, so the root "/" and a
    // source directory written with a trailing "/" compare like the rest.
    wxString base = sourceDir;
    // Example: source "/home/a/" and pick "/home/a/docs/x.txt" give base "/home/a" and relative
    // "/docs/x.txt"; a source of "/" gives an empty base, so every path lies in it whole.
    if (base.EndsWith("/"))
        base.RemoveLast();
    wxString picked = path;
    if (picked.EndsWith("/"))
        picked.RemoveLast();

    const size_t length = base.length();
    // The prefix is compared without case, so "/HOME/A/x" lies in "/home/a".
    if (picked.length() < length || picked.Left(length).CmpNoCase(base) != 0)
        return false;
    // With base "/data", the pick "/database" has 'b' where a '/' must follow, so it is refused.
    if (picked.length() > length && picked[length] != '/')
        return false;
    // A pick equal to the base leaves relative empty; AddPick decides whether that counts.
    relative = picked.Mid(length);
    return true;
}
}

wxBEGIN_EVENT_TABLE(ExcludeDialog, wxDialog)
    EVT_SIZE(ExcludeDialog::OnSize)
    EVT_BUTTON(XRCID("ID_ADDFILE"), ExcludeDialog::OnAddFile)
    EVT_UPDATE_UI(XRCID("ID_ADDFILE"), ExcludeDialog::OnUpdateAddFile)
    EVT_BUTTON(XRCID("ID_DELFILE"), ExcludeDialog::OnDelFile)
    EVT_UPDATE_UI(XRCID("ID_DELFILE"), ExcludeDialog::OnUpdateDelFile)
    EVT_BUTTON(XRCID("ID_DELALLFILES"), ExcludeDialog::OnDelAllFiles)
    EVT_BUTTON(XRCID("ID_ADDDIR"), ExcludeDialog::OnAddDir)
    EVT_UPDATE_UI(XRCID("ID_ADDDIR"), ExcludeDialog::OnUpdateAddDir)
    EVT_BUTTON(XRCID("ID_DELDIR"), ExcludeDialog::OnDelDir)
    EVT_UPDATE_UI(XRCID("ID_DELDIR"), ExcludeDialog::OnUpdateDelDir)
    EVT_BUTTON(XRCID("ID_DELALLDIRS"), ExcludeDialog::OnDelAllDirs)
    EVT_BUTTON(XRCID("ID_ADDEXT"), ExcludeDialog::OnAddExt)
    EVT_BUTTON(XRCID("ID_DELEXT"), ExcludeDialog::OnDelExt)
    EVT_UPDATE_UI(XRCID("ID_DELEXT"), ExcludeDialog::OnUpdateDelExt)
    EVT_BUTTON(XRCID("ID_DELALLEXTS"), ExcludeDialog::OnDelAllExts)
    EVT_BUTTON(wxID_OK, ExcludeDialog::OnOK)
    EVT_BUTTON(wxID_CANCEL, ExcludeDialog::OnCancel)
wxEND_EVENT_TABLE()

ExcludeDialog::ExcludeDialog(wxWindow* parent, BackupCopy::ExcludeData* exclude, const wxString& sourceDir)
    : m_exclude(exclude),
      m_filesList(nullptr),
      m_dirsList(nullptr),
      m_extsList(nullptr),
      m_dirCtrl(nullptr),
      m_sourceDir(sourceDir)
{
    // The layout must be loaded before the XRCCTRL lookups below, which find its controls.
    wxXmlResource::Get()->LoadDialog(this, parent, "ExcludeDlg");
    ShowStockLabelsAsText(this);
    Centre(wxBOTH);

    m_filesList = XRCCTRL(*this, "ID_FILES", wxListBox);
    m_dirsList = XRCCTRL(*this, "ID_DIRS", wxListBox);
    m_extsList = XRCCTRL(*this, "ID_EXTS", wxListBox);
    m_dirCtrl = XRCCTRL(*this, "ID_DIRCTRL", wxGenericDirCtrl);

    // Hidden entries are shown, so dot files and directories can be excluded too.
    m_dirCtrl->ShowHidden(true);
    m_dirCtrl->SetPath(m_sourceDir);

    // The boxes start from the stored lists, in their stored order.
    for (const wxString& file : m_exclude->m_files)
        m_filesList->Append(file);
    for (const wxString& path : m_exclude->m_paths)
        m_dirsList->Append(path);
    for (const wxString& extension : m_exclude->m_extensions)
        m_extsList->Append(extension);
}

ExcludeDialog::~ExcludeDialog() = default;

void ExcludeDialog::AddPick(const wxString& path, wxListBox* list, bool allowEmpty)
{
    if (path.empty())
        return;
    wxString relative;
    if (!RelativePart(path, m_sourceDir, relative))
    {
        // Without wxICON_NONE the toolkit would add an information icon.
        wxMessageBox(_("Path not part of backup directory !"), "Message", wxOK | wxCENTRE | wxICON_NONE, nullptr);
        return;
    }
    // OnAddDir passes false, so picking the source directory itself adds nothing; OnAddFile passes
    // true. Duplicates are appended again.
    if (!relative.empty() || allowEmpty)
        list->Append(relative);
}

void ExcludeDialog::OnAddFile(wxCommandEvent&)
{
    // The tree's file path is empty while a directory is selected, and AddPick then does nothing.
    AddPick(m_dirCtrl->GetFilePath(), m_filesList, true);
}

void ExcludeDialog::OnAddDir(wxCommandEvent&)
{
    // With a file selected the tree's path is the file's.
    const wxString path = m_dirCtrl->GetFilePath().empty() ? m_dirCtrl->GetPath() : wxString();
    AddPick(path, m_dirsList, false);
}

void ExcludeDialog::OnAddExt(wxCommandEvent&)
{
    // An empty answer adds nothing; wxGetTextFromUser also gives an empty string on Cancel. Any
    // other text is added exactly as typed.
    const wxString extension = wxGetTextFromUser(_("Enter file extension"), _("File extension exclusion"),
                                                 wxString(), nullptr, wxDefaultCoord, wxDefaultCoord, true);
    if (!extension.empty())
        m_extsList->Append(extension);
}

void ExcludeDialog::OnDelFile(wxCommandEvent&)
{
    DeleteSelected(m_filesList);
}

void ExcludeDialog::OnDelDir(wxCommandEvent&)
{
    DeleteSelected(m_dirsList);
}

void ExcludeDialog::OnDelExt(wxCommandEvent&)
{
    DeleteSelected(m_extsList);
}

void ExcludeDialog::OnDelAllFiles(wxCommandEvent&)
{
    m_filesList->Clear();
}

void ExcludeDialog::OnDelAllDirs(wxCommandEvent&)
{
    m_dirsList->Clear();
}

void ExcludeDialog::OnDelAllExts(wxCommandEvent&)
{
    m_extsList->Clear();
}

void ExcludeDialog::OnOK(wxCommandEvent&)
{
    // This is the only place where the dialog writes to m_exclude.
    ListToArray(m_filesList, m_exclude->m_files);
    ListToArray(m_dirsList, m_exclude->m_paths);
    ListToArray(m_extsList, m_exclude->m_extensions);
    EndModal(wxID_OK);
}

void ExcludeDialog::OnCancel(wxCommandEvent&)
{
    // The changes made in the boxes are dropped.
    EndModal(wxID_CANCEL);
}

void ExcludeDialog::OnUpdateAddFile(wxUpdateUIEvent& event)
{
    // Enabled only while a file is selected; OnUpdateAddDir below is its opposite and wants a
    // directory.
    event.Enable(m_dirCtrl != nullptr && !m_dirCtrl->GetFilePath().empty());
}

void ExcludeDialog::OnUpdateAddDir(wxUpdateUIEvent& event)
{
    event.Enable(m_dirCtrl != nullptr && m_dirCtrl->GetFilePath().empty() && !m_dirCtrl->GetPath().empty());
}

void ExcludeDialog::OnUpdateDelFile(wxUpdateUIEvent& event)
{
    event.Enable(HasSelection(m_filesList));
}

void ExcludeDialog::OnUpdateDelDir(wxUpdateUIEvent& event)
{
    event.Enable(HasSelection(m_dirsList));
}

void ExcludeDialog::OnUpdateDelExt(wxUpdateUIEvent& event)
{
    event.Enable(HasSelection(m_extsList));
}

void ExcludeDialog::OnSize(wxSizeEvent& event)
{
    // The whole dialog is redrawn after a resize; Skip still lets the default handling lay out the
    // children.
    Refresh(true);
    event.Skip();
}

void MyDialog::OnExclusions(wxCommandEvent&)
{
    // The dialog works on this dialog's own m_exclude, which OK has already updated, so
    // ShowModal's result is not needed.
    ExcludeDialog dialog(this, &m_exclude, m_sourceDir);
    dialog.ShowModal();
}
