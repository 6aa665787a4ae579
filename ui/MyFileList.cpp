#include "MyFileList.h"

#include <wx/colour.h>

#include <climits>
#include <cstdint>
#include <cwchar>
#include <algorithm>
#include <memory>
#include <numeric>
#include <string_view>
#include <vector>

namespace
{
// Shared by every row so that painting allocates nothing; created on the
// first colour request and released when the program ends.
std::unique_ptr<wxItemAttr> s_itemAttr;

// The key of a row for the given sort column, as a view into the row itself:
// the whole row, the text after its first TAB, or the text after its last
// TAB. Its end is the row's end, so the key is terminated.
static_assert(wxUSE_UNICODE_WCHAR, "a row's wide text is its own storage");
std::wstring_view SortKey(const wxString& line, int column)
{
    const std::wstring_view row(line.wc_str(), line.length());
    if (column == 0)
        return row;
    const size_t tab = column == 1 ? row.find(L'\t') : row.rfind(L'\t');
    return tab == std::wstring_view::npos ? row : row.substr(tab + 1);
}

// Leading decimal number of a size text ("1024 kB (50%)" is 1024): white
// space, an optional sign and digits; 0 when no digit follows. Values beyond
// the range of int are held at its limits.
int LeadingNumber(std::wstring_view text)
{
    const long value = std::wcstol(text.data(), nullptr, 10);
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
    // order is found on row numbers, and the strings are then swapped into
    // it in place, one cycle of the permutation at a time.
    const uint32_t count = static_cast<uint32_t>(m_lines.size());
    std::vector<uint32_t> order(count);
    std::iota(order.begin(), order.end(), uint32_t(0));
    if (s_sortColumn == 1)
    {
        // The order of CompareLines, with each row's size read once rather
        // than at every comparison.
        std::vector<int> sizes(count);
        for (uint32_t row = 0; row < count; ++row)
            sizes[row] = LeadingNumber(SortKey(m_lines[row], 1));
        const bool ascending = s_sortAscending;
        std::stable_sort(order.begin(), order.end(), [&sizes, ascending](uint32_t a, uint32_t b) {
            return ascending ? sizes[a] < sizes[b] : sizes[a] > sizes[b];
        });
    }
    else
        std::stable_sort(order.begin(), order.end(),
                         [this](uint32_t a, uint32_t b) { return CompareLines(m_lines[a], m_lines[b]) < 0; });
    // Row `to` takes the string of row order[to]; a row whose string is in
    // place gets order[row] == row.
    for (uint32_t start = 0; start < count; ++start)
    {
        if (order[start] == start)
            continue;
        wxString first;
        first.swap(m_lines[start]);
        uint32_t to = start;
        for (;;)
        {
            const uint32_t from = order[to];
            order[to] = to;
            if (from == start)
            {
                m_lines[to].swap(first);
                break;
            }
            m_lines[to].swap(m_lines[from]);
            to = from;
        }
    }
    Refresh(true);
    return true;
}

int MyFileList::CompareLines(const wxString& first, const wxString& second)
{
    const int column = s_sortColumn;
    const std::wstring_view a = SortKey(first, column);
    const std::wstring_view b = SortKey(second, column);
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
    // The list's rows lie in a window of their own below the column
    // headings (the window the list scrolls); the toolkit hands its motion
    // events on to the list with that window's coordinates. Taken as the
    // list's own, the point would lie one heading height above the pointer.
    m_mousePos = GetTargetWindow()->ClientToScreen(event.GetPosition());
}
