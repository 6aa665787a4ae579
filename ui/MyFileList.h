// MyFileList: the virtual report list of the main dialog. Its rows are report
// lines (path, TAB, size text, TAB, status) kept in m_lines; the toolkit asks
// for the text and colour of a cell only when it paints it. The main dialog
// appends to and removes from m_lines directly and then sets the item count,
// which must never exceed the number of lines.
#pragma once

#include <wx/arrstr.h>
#include <wx/gdicmn.h>
#include <wx/listctrl.h>

class MyFileList : public wxListCtrl
{
public:
    MyFileList();
    MyFileList(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
               const wxString& name);
    ~MyFileList() override;

    // Cell text: the fields are counted from the end of the row, so column 2
    // is the last field, column 1 the one before it, column 0 the one before
    // that; a row with fewer fields shows its first field there.
    wxString OnGetItemText(long item, long column) const override;
    // The rows have no images: always -1.
    int OnGetItemImage(long item) const override;
    // The one shared attribute object, red for a row ending in "!", else black.
    wxItemAttr* OnGetItemAttr(long item) const override;

    // Sorts the rows by s_sortColumn in the direction s_sortAscending and
    // repaints; always true.
    bool SortLines();
    // The row order of SortLines: negative, zero or positive as first goes
    // before, with or after second.
    static int CompareLines(const wxString& first, const wxString& second);

    // The column the next sort orders by (0 path, 1 size, 2 status) and its
    // direction; they last for the whole run.
    static int s_sortColumn;
    static bool s_sortAscending;

    wxArrayString m_lines;
    // Last mouse position over the control's rows, in screen coordinates.
    wxPoint m_mousePos;

private:
    void OnMotion(wxMouseEvent& event);

    wxDECLARE_DYNAMIC_CLASS(MyFileList);
    wxDECLARE_EVENT_TABLE();
};
