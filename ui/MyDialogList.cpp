// The commands of the main dialog's file list: saving it, sorting it by a
// column, and deleting, moving or opening the files of the selected rows.
#include "MyDialog.h"

#include <wx/dirdlg.h>
#include <wx/filefn.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/xrc/xmlres.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "FileOpener.h"
#include "FileServices.h"
#include "MyFileList.h"
#include "PathUtils.h"
#include "TextCodec.h"
#include "TextFile.h"

namespace
{
// Whether both paths reach the same existing file (the same path, another
// spelling of its directory, a link to it).
bool IsSameFile(const wxString& first, const wxString& second)
{
    std::string a;
    std::string b;
    if (!ToEightBit(first, a) || !ToEightBit(second, b))
        return false;
    std::error_code error;
    return std::filesystem::equivalent(a, b, error) && !error;
}

// The 8-bit form of a saved line; a character that the conversion cannot
// carry becomes "?", so every row stands in the file.
std::string EightBitOrSubstitutes(const wxString& text)
{
    std::string bytes;
    if (ToEightBit(text, bytes))
        return bytes;
    bytes.clear();
    for (const wxUniChar c : text)
    {
        std::string one;
        if (ToEightBit(wxString(c), one) && !one.empty())
            bytes += one;
        else
            bytes += '?';
    }
    return bytes;
}

// Takes out the rows whose indices `removed` holds, in one pass, and puts
// the selection marks back on the rows that were selected and stay: the
// control keeps its marks on positions, which after a removal hold other
// rows. `lines` holds each removed row's text as the command read it; a row
// that no longer holds that text (the list changed meanwhile) stays.
void RemoveRows(MyFileList* list, const std::vector<long>& selected, const std::vector<long>& removed,
                const std::vector<wxString>& lines)
{
    wxArrayString& rows = list->m_lines;
    const size_t count = rows.size();
    std::vector<char> gone(count, 0);
    std::vector<char> marked(count, 0);
    for (size_t i = 0; i < removed.size(); ++i)
    {
        const size_t row = static_cast<size_t>(removed[i]);
        if (row < count && rows[row] == lines[i])
            gone[row] = 1;
    }
    for (const long row : selected)
    {
        if (static_cast<size_t>(row) < count)
            marked[static_cast<size_t>(row)] = 1;
    }

    const long shown = list->GetItemCount();
    long shownGone = 0;
    size_t kept = 0;
    std::vector<long> stillSelected;
    for (size_t row = 0; row < count; ++row)
    {
        if (gone[row])
        {
            if (static_cast<long>(row) < shown)
                ++shownGone;
            continue;
        }
        if (row != kept)
            rows[kept].swap(rows[row]);
        if (marked[row])
            stillSelected.push_back(static_cast<long>(kept));
        ++kept;
    }

    list->SetItemState(-1, 0, wxLIST_STATE_SELECTED);
    list->SetItemCount(shown - shownGone);
    rows.RemoveAt(kept, count - kept);
    for (const long row : stillSelected)
        list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    list->Refresh();
}

// Runs a command on the file of each selected row, from the last row to the
// first. A row whose command returns true (done, the file is gone from its
// place) is removed once the walk has ended.
void ForEachSelectedRow(MyFileList* list, const std::function<bool(const wxString& path)>& command)
{
    std::vector<long> selected;
    std::vector<long> removed;
    std::vector<wxString> removedLines;
    for (long row = list->GetItemCount() - 1; row >= 0; --row)
    {
        if ((list->GetItemState(row, wxLIST_STATE_SELECTED) & wxLIST_STATE_SELECTED) == 0)
            continue;
        selected.push_back(row);
        const wxString line = list->m_lines[static_cast<size_t>(row)];
        if (command(list->GetItemText(row, 0)))
        {
            removed.push_back(row);
            removedLines.push_back(line);
        }
    }
    if (!removed.empty())
        RemoveRows(list, selected, removed, removedLines);
}

void ShowError(wxWindow* parent, const wxString& text)
{
    wxMessageBox(text, _("Error"), wxOK | wxICON_EXCLAMATION, parent);
}
}

void MyDialog::OnSaveList(wxCommandEvent&)
{
    if (m_listCtrl == nullptr)
        return;
    const wxString startDir = ProgramDirectory();
    if (wxMessageBox(_("Store backup file list in file FILELIST.TXT ?"), _("Store file list"),
                     wxYES_NO | wxICON_QUESTION, this) != wxYES)
        return;
    wxDirDialog chooser(this, _("Chose backup file list path"), startDir, 0);
    if (chooser.ShowModal() != wxID_OK)
        return;

    // Written beside the old list and renamed onto it only when complete, so
    // a failed save leaves an existing list as it was.
    const wxString path = chooser.GetPath() + "/filelist.txt";
    SafeTextWriter writer(path);
    for (long row = 0; row < m_listCtrl->GetItemCount(); ++row)
    {
        const wxString line = m_listCtrl->GetItemText(row, 0) + "\t" + m_listCtrl->GetItemText(row, 1) + "\t" +
                              m_listCtrl->GetItemText(row, 2);
        writer.WriteRawLine(EightBitOrSubstitutes(line));
    }
    if (!writer.Commit())
        ShowError(this, wxString::Format(_("Could not write file %s !"), path));
}

void MyDialog::OnColumnClick(wxListEvent& event)
{
    const int column = event.GetColumn();
    if (column == MyFileList::s_sortColumn)
        MyFileList::s_sortAscending = !MyFileList::s_sortAscending;
    MyFileList::s_sortColumn = column;
    SortList();
}

void MyDialog::OnListRightClick(wxListEvent& event)
{
    // The list reports the first right click after it was filled twice:
    // once for no row (it has no current row yet), then for the row under
    // the pointer. The menu opens once, for the row.
    if (event.GetIndex() < 0)
        return;
    wxMenu* menu = wxXmlResource::Get()->LoadMenu("ID_FILELISTMENU");
    if (menu == nullptr)
        return;
    // Where the mouse last moved over the list: for a right click, where it
    // happened.
    PopupMenu(menu, ScreenToClient(m_listCtrl->m_mousePos));
    delete menu;
}

void MyDialog::OnDeleteFiles(wxCommandEvent&)
{
    if (wxMessageBox(_("Delete selected files ?"), _("Delete files"), wxYES_NO | wxICON_INFORMATION, this) != wxYES)
        return;
    ForEachSelectedRow(m_listCtrl, [this](const wxString& path) {
        if (wxRemoveFile(path))
            return true;
        ShowError(this, wxString::Format(_("Could not delete file %s !"), path));
        return false;
    });
}

void MyDialog::OnMoveFiles(wxCommandEvent&)
{
    wxDirDialog chooser(this, _("Chose new file path"), wxString(), 0);
    if (chooser.ShowModal() != wxID_OK)
        return;
    const wxString dir = chooser.GetPath();
    ForEachSelectedRow(m_listCtrl, [this, &dir](const wxString& path) {
        const wxString target = AppendPath(dir, NameOf(path));
        // Copying a file onto itself and then deleting it would lose it.
        if (IsSameFile(path, target))
            return false;
        // A move that fails leaves the file at the target as it was.
        switch (FileServices::MoveFile(path, target))
        {
        case FileServices::MoveResult::MOVED:
            return true;
        case FileServices::MoveResult::NOT_MOVED:
            ShowError(this, wxString::Format(_("Could not move file\n\n%s\n\nto\n\n%s!"), path, target));
            return false;
        case FileServices::MoveResult::SOURCE_KEPT:
            ShowError(this, wxString::Format(_("Could not delete file %s !"), path));
            return false;
        }
        return false;
    });
}

void MyDialog::OnOpenFiles(wxCommandEvent&)
{
    ForEachSelectedRow(m_listCtrl, [this](const wxString& path) {
        if (!OpenWithAssociatedProgram(path))
            ShowError(this, wxString::Format(_("Couldn't open file %s !"), path));
        return false;
    });
}
