// The file list control: cells cut from the row text, row colours, sorting
// by each column and the remembered mouse position.
#include <wx/frame.h>

#include <algorithm>
#include <vector>

#include "MyFileList.h"
#include "UiTestSupport.h"

namespace
{
class FileListTest : public UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        m_frame = new wxFrame(nullptr, wxID_ANY, "list");
        // In virtual report mode the control stores no cells: GetItemText, OnGetItemAttr and
        // OnGetItemImage are answered by the list from its own lines, so the tests read back what
        // the list derives from each row.
        m_list = new MyFileList(m_frame, wxID_ANY, wxDefaultPosition, wxSize(600, 300), wxLC_REPORT | wxLC_VIRTUAL,
                                "FileList");
        // The three headings match the three cells that each row's text is split into.
        for (const char* heading : {"File name", "Size", "Status"})
            m_list->AppendColumn(heading);
        m_frame->Show();
    }

    void SetRows(const std::vector<wxString>& rows) { SetListRows(m_list, rows); }

    wxFrame* m_frame = nullptr;
    MyFileList* m_list = nullptr;
    SavedSortState m_savedSort;
};

TEST_F(FileListTest, CellsAndColoursOfARow)
{
    // Each case gives a row's text, the three cells it must show and whether it is drawn red. No
    // TAB repeats the whole text in every column. One TAB puts the left part in columns 0 and 1
    // and the right part in column 2. With more than two TABs only the last three fields show, so
    // "a\tb\tc\td" gives b, c, d.
    const struct
    {
        const char* name;
        wxString row;
        wxString cells[3];
        // Red follows the last character of the whole row being '!'. A '!' inside the path, as in
        // "/x!", does not count.
        bool red;
    } rows[] = {
        {"saved file", "/docs/a.txt\t12 kB\tSaved", {"/docs/a.txt", "12 kB", "Saved"}, false},
        {"failed file", "/docs/a.txt\t12 kB\tCould not copy file !", {"/docs/a.txt", "12 kB", "Could not copy file !"},
         true},
        {"compressed", "/b\t1024 kB (50%)\tSaved", {"/b", "1024 kB (50%)", "Saved"}, false},
        {"no TAB", "just text", {"just text", "just text", "just text"}, false},
        {"one TAB", "left\tright", {"left", "left", "right"}, false},
        {"more than two TABs", "a\tb\tc\td", {"b", "c", "d"}, false},
        {"empty row", "", {"", "", ""}, false},
        {"ends in ! without a TAB", "broken!", {"broken!", "broken!", "broken!"}, true},
        {"! not at the end", "/x!\t1 kB\tSaved", {"/x!", "1 kB", "Saved"}, false},
        {"empty fields", "\t\t", {"", "", ""}, false},
    };
    std::vector<wxString> lines;
    for (const auto& row : rows)
        lines.push_back(row.row);
    SetRows(lines);
    // The index is long because the list's item calls take a long row number.
    for (long i = 0; i < static_cast<long>(std::size(rows)); ++i)
    {
        SCOPED_TRACE(rows[i].name);
        for (int column = 0; column < 3; ++column)
            EXPECT_EQ(m_list->GetItemText(i, column), rows[i].cells[column]) << "column " << column;
        // The attribute must exist for every row, and it sets only the text colour: no background
        // and no font.
        const wxItemAttr* attr = m_list->OnGetItemAttr(i);
        ASSERT_NE(attr, nullptr);
        EXPECT_EQ(attr->GetTextColour(), rows[i].red ? *wxRED : *wxBLACK);
        EXPECT_FALSE(attr->HasBackgroundColour());
        EXPECT_FALSE(attr->HasFont());
        // A result of -1 means the row shows no image.
        EXPECT_EQ(m_list->OnGetItemImage(i), -1);
    }
    // One attribute object serves every row.
    EXPECT_EQ(m_list->OnGetItemAttr(0), m_list->OnGetItemAttr(1));
}

TEST_F(FileListTest, SortsByEachColumnInBothDirections)
{
    // The sizes are 10, 9, 0 and 100 kB. The paths differ in case, so "/B" and "/b" are distinct
    // keys.
    const std::vector<wxString> input = {
        "/b\t10 kB\tSaved", "/a\t9 kB (50%)\tCould not copy file !", "/c\t0 kB\tNot saved", "/B\t100 kB\tExists",
    };
    const struct
    {
        int column;
        bool ascending;
        // In the path column "/B" sorts before "/a" because the comparison is case-sensitive and
        // 'B' precedes 'a' in code order. The status column orders "Could not…", "Exists", "Not
        // saved", "Saved" alphabetically.
        std::vector<wxString> order;  // paths
    } rows[] = {
        {1, false, {"/B", "/b", "/a", "/c"}},
        {1, true, {"/c", "/a", "/b", "/B"}},
        {0, true, {"/B", "/a", "/b", "/c"}},
        {0, false, {"/c", "/b", "/a", "/B"}},
        {2, true, {"/a", "/B", "/c", "/b"}},
        {2, false, {"/b", "/c", "/B", "/a"}},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(testing::Message() << "column " << row.column << (row.ascending ? " ascending" : " descending"));
        // Each case refills the rows, so every sort starts from the same unsorted input and not
        // from the previous case's result.
        SetRows(input);
        // The sort column and direction are static and shared, and CompareLines reads them, so
        // they must be set before sorting.
        MyFileList::s_sortColumn = row.column;
        MyFileList::s_sortAscending = row.ascending;
        EXPECT_TRUE(m_list->SortLines());
        ASSERT_EQ(m_list->m_lines.size(), row.order.size());
        for (size_t i = 0; i < row.order.size(); ++i)
            EXPECT_EQ(m_list->GetItemText(static_cast<long>(i), 0), row.order[i]) << "row " << i;
    }
}

// Rows with many equal keys and long cycles of moves: the rows end up in
// the order of a stable sort by the same comparison, none lost or doubled.
TEST_F(FileListTest, SortsALargeListStablyWithoutLosingRows)
{
    std::vector<wxString> input;
    // The size (i*7919)%97 takes only 97 values, so about 52 rows share each key. For example, i=1
    // gives "62 kB". The zero-padded path keeps the input order visible.
    for (int i = 0; i < 5000; ++i)
        input.push_back(wxString::Format("/f%05d\t%d kB\tSaved", i, (i * 7919) % 97));
    for (bool ascending : {false, true})
    {
        SCOPED_TRACE(ascending ? "ascending" : "descending");
        MyFileList::s_sortColumn = 1;
        MyFileList::s_sortAscending = ascending;
        // The reference order comes from std::stable_sort with the same comparison, so rows with
        // equal sizes must keep their input order.
        std::vector<wxString> expected = input;
        std::stable_sort(expected.begin(), expected.end(),
                         [](const wxString& a, const wxString& b) { return MyFileList::CompareLines(a, b) < 0; });
        SetRows(input);
        EXPECT_TRUE(m_list->SortLines());
        ASSERT_EQ(m_list->m_lines.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ(m_list->m_lines[i], expected[i]) << "row " << i;
    }
}

TEST_F(FileListTest, SizeComparesTheLeadingNumber)
{
    MyFileList::s_sortColumn = 1;
    MyFileList::s_sortAscending = true;
    const struct
    {
        wxString first;
        wxString second;
        // The expected sign is -1, 0 or 1. A non-numeric size or a missing TAB counts as 0. A
        // suffix, leading spaces or a missing space do not change the number. A value beyond the
        // int range compares equal to 2147483647.
        int sign;
    } rows[] = {
        {"/a\t9 kB\tSaved", "/b\t10 kB\tSaved", -1},
        {"/a\t1024 kB (50%)\tSaved", "/b\t1024 kB\tSaved", 0},
        {"/a\t  7 kB\tSaved", "/b\t7kB\tSaved", 0},
        {"/a\tunknown\tSaved", "/b\t0 kB\tSaved", 0},
        {"/a\t-5 kB\tSaved", "/b\t0 kB\tSaved", -1},
        {"no tab", "/b\t0 kB\tSaved", 0},
        {"/a\t99999999999 kB\tSaved", "/b\t2147483647 kB\tSaved", 0},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.first + " vs " + row.second);
        EXPECT_EQ(MyFileList::CompareLines(row.first, row.second), row.sign);
        // Swapping the arguments must negate the sign.
        EXPECT_EQ(MyFileList::CompareLines(row.second, row.first), -row.sign);
    }
}

TEST_F(FileListTest, SortingAnEmptyListChangesNothing)
{
    SetRows({});
    // Sorting no rows still reports success.
    EXPECT_TRUE(m_list->SortLines());
    EXPECT_TRUE(m_list->m_lines.empty());
    EXPECT_EQ(m_list->GetItemCount(), 0);
}

TEST_F(FileListTest, RemembersTheMousePositionInScreenCoordinates)
{
    // The position starts at the origin before any motion arrives.
    EXPECT_EQ(m_list->m_mousePos, wxPoint(0, 0));
    // The motion arrives as the toolkit sends it: from the window of the
    // rows, below the column headings, which hands it on to the list (sent
    // to the list itself, it was taken as the list's own coordinates).
    wxWindow* rows = m_list->GetTargetWindow();
    wxMouseEvent motion(wxEVT_MOTION);
    // These are client coordinates of the rows window, so the expected point converts through that
    // window, not through the list, whose headings shift it.
    motion.m_x = 30;
    motion.m_y = 40;
    motion.SetEventObject(rows);
    rows->GetEventHandler()->ProcessEvent(motion);
    EXPECT_EQ(m_list->m_mousePos, rows->ClientToScreen(wxPoint(30, 40)));
}
}
