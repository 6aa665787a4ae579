#include "MyFileList.h"

#include <wx/colour.h>

#include <climits>
#include <cwchar>
#include <algorithm>
#include <memory>
#include <numeric>
#include <vector>

namespace
{
// Shared by every row so that painting allocates nothing; created on the
// first colour request and released when the program ends.
std::unique_ptr<wxItemAttr> s_itemAttr;

// The key of a row for the given sort column: the whole row, the text after
// its first TAB, or the text after its last TAB.
wxString SortKey(const wxString& line, int column)
{
    if (column == 1)
        return line.Find('\t') == wxNOT_FOUND ? line : line.AfterFirst('\t');
    if (column == 2)
        return line.AfterLast('\t');
    return line;
}

// Leading decimal number of a size text ("1024 kB (50%)" is 1024): white
// space, an optional sign and digits; 0 when no digit follows. Values beyond
// the range of int are held at its limits.
int LeadingNumber(const wxString& text)
{
    const long value = std::wcstol(text.wc_str(), nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}
}

int MyFileList::s_sortColumn = 1;
bool MyFileList::s_sortAscending = false;

wxIMPLEMENT_DYNAMIC_CLASS(MyFileList, wxListCtrl);

wxBEGIN_EVENT_TABLE(MyFileList, wxListCtrl)
    EVT_MOTION(MyFileList::OnMotion)
wxEND_EVENT_TABLE()

MyFileList::MyFileList() : m_mousePos(0, 0) {}

MyFileList::MyFileList(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
                       const wxString& name)
    : wxListCtrl(parent, id, pos, size, style, wxDefaultValidator, name), m_mousePos(0, 0)
{
}

MyFileList::~MyFileList() = default;

wxString MyFileList::OnGetItemText(long item, long column) const
{
    wxString rest = m_lines[item];
    wxString field;
    for (long k = 2; k >= column; --k)
    {
        const int tab = rest.Find('\t', true);
        if (tab == wxNOT_FOUND)
        {
            field = rest;
        }
        else
        {
            field = rest.Mid(tab + 1);
            rest.Truncate(tab);
        }
    }
    return field;
}

int MyFileList::OnGetItemImage(long) const
{
    return -1;
}

wxItemAttr* MyFileList::OnGetItemAttr(long item) const
{
    if (!s_itemAttr)
        s_itemAttr = std::make_unique<wxItemAttr>();
    const wxString& line = m_lines[item];
    s_itemAttr->SetTextColour(!line.empty() && line.Last() == '!' ? *wxRED : *wxBLACK);
    return s_itemAttr.get();
}

bool MyFileList::SortLines()
{
    // The toolkit's own sort copies the strings as it moves them, which for
    // a list of a million rows costs seconds and hundreds of megabytes: the
    // order is found on row numbers, and the strings then move into it.
    const size_t count = m_lines.size();
    std::vector<size_t> order(count);
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [this](size_t a, size_t b) { return CompareLines(m_lines[a], m_lines[b]) < 0; });
    wxArrayString sorted;
    sorted.Alloc(count);
    for (size_t row : order)
    {
        sorted.Add(wxString());
        sorted.Last().swap(m_lines[row]);
    }
    m_lines.swap(sorted);
    Refresh(true);
    return true;
}

int MyFileList::CompareLines(const wxString& first, const wxString& second)
{
    const int column = s_sortColumn;
    const wxString a = SortKey(first, column);
    const wxString b = SortKey(second, column);
    int result;
    if (column == 1)
    {
        const int x = LeadingNumber(a);
        const int y = LeadingNumber(b);
        result = x > y ? 1 : (x < y ? -1 : 0);
    }
    else
    {
        const int c = a.compare(b);
        result = c > 0 ? 1 : (c < 0 ? -1 : 0);
    }
    return s_sortAscending ? result : -result;
}

void MyFileList::OnMotion(wxMouseEvent& event)
{
    m_mousePos = event.GetPosition();
    ClientToScreen(&m_mousePos.x, &m_mousePos.y);
}
