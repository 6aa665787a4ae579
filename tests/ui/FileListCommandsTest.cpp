// The commands of the main dialog's file list on the real dialog, with real
// mouse clicks on the column headings and the rows, the real context menu
// and the real boxes and choosers: saving the list, sorting it, deleting,
// moving and opening the files of the selected rows.
#include <wx/app.h>
#include <wx/dir.h>
#include <wx/dirdlg.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/mimetype.h>
#include <wx/uiaction.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>
#include <cstdlib>
#include <csignal>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "ModalKit.h"
#include "MyApp.h"
#include "MyDialog.h"
#include "MyFileList.h"
#include "UiTestSupport.h"
#include "Volume.h"

namespace
{
bool Exists(const wxString& path)
{
    return wxFileExists(path) || wxDirExists(path);
}

// The names in a directory, sorted.
std::vector<wxString> Names(const wxString& dir)
{
    wxArrayString files;
    wxDir::GetAllFiles(dir, &files, wxString(), wxDIR_FILES | wxDIR_HIDDEN);
    std::vector<wxString> names;
    for (const wxString& file : files)
        names.push_back(wxFileName(file).GetFullName());
    std::sort(names.begin(), names.end());
    return names;
}

// The simulator sends its X events when it is destroyed, so each action
// has one of its own.
void MouseMove(const wxPoint& at)
{
    {
        wxUIActionSimulator mouse;
        mouse.MouseMove(at - wxPoint(3, 3));
        mouse.MouseMove(at);
    }
    RunUntil([]() { return false; }, 50);
}

void Click(int button)
{
    wxUIActionSimulator mouse;
    mouse.MouseClick(button);
}

void DoubleClick()
{
    wxUIActionSimulator mouse;
    mouse.MouseDblClick();
}

class FileListCommandsTest : public UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        MyFileList::s_sortColumn = 1;
        MyFileList::s_sortAscending = false;
        OpenDialog();
    }

    // Opens the main dialog and waits until it is on screen.
    void OpenDialog()
    {
        m_dialog = ShowMainDialog();
        RunUntil([this]() { return m_dialog->IsShownOnScreen(); });
        // Let the window be drawn at its place before the pointer goes there.
        RunUntil([]() { return false; }, 150);
        RunIdle();
        m_list = XRCCTRL(*m_dialog, "ID_FILELIST", MyFileList);
    }

    void SetRows(const std::vector<wxString>& rows) { SetListRows(m_list, rows); }

    std::vector<wxString> Rows() const
    {
        return std::vector<wxString>(m_list->m_lines.begin(), m_list->m_lines.end());
    }

    void Select(const std::vector<long>& rows)
    {
        m_list->SetItemState(-1, 0, wxLIST_STATE_SELECTED);
        for (const long row : rows)
            m_list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    }

    // The texts of the rows that carry a selection mark, in list order.
    std::vector<wxString> SelectedRows() const
    {
        std::vector<wxString> rows;
        for (long row = m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
             row = m_list->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
            rows.push_back(m_list->m_lines[static_cast<size_t>(row)]);
        return rows;
    }

    // Moves the mouse onto the row, right-clicks it and picks the item of the context
    // menu that opens; returns once the command and its boxes are done.
    void RunFromMenu(long row, const char* item)
    {
        wxArrayString labels;
        ModalKit::ExpectMenu("the list's context menu", [&labels, item](wxMenu* menu) {
            labels = MenuLabels(menu);
            ActivateMenuItem(menu, item);
        });
        RightClick(row);
        ASSERT_EQ(labels.size(), 3u);
        EXPECT_EQ(labels[0], "Delete file");
        EXPECT_EQ(labels[1], "Move file");
        EXPECT_EQ(labels[2], "Open file");
    }

    // Moves the mouse onto the row and right-clicks it; returns once the
    // expected context menu has been driven.
    void RightClick(long row)
    {
        wxRect rect;
        ASSERT_TRUE(m_list->GetItemRect(row, rect));
        const wxPoint at = m_list->ClientToScreen(wxPoint(rect.x + 40, rect.y + rect.height / 2));
        MouseMove(at);
        // The right click as the list reports it. A simulated button gets the
        // menu opened a second time by its release under Xvfb.
        wxListEvent click(wxEVT_LIST_ITEM_RIGHT_CLICK, m_list->GetId());
        click.SetEventObject(m_list);
        click.m_itemIndex = row;
        m_list->ProcessWindowEvent(click);
        EXPECT_EQ(ModalKit::Pending(), 0);
        RunIdle();
    }

    // The menu command as the context menu sends it to the dialog.
    void Command(const char* item)
    {
        wxCommandEvent command(wxEVT_MENU, wxXmlResource::GetXRCID(item));
        m_dialog->ProcessWindowEvent(command);
    }

    // Clicks a column heading with the mouse.
    void ClickHeading(int column)
    {
        // The heading row is the list's shorter child window, above the rows.
        wxWindow* header = nullptr;
        for (wxWindow* child : m_list->GetChildren())
        {
            if (header == nullptr || child->GetSize().y < header->GetSize().y)
                header = child;
        }
        ASSERT_TRUE(header);
        int x = 0;
        for (int c = 0; c < column; ++c)
            x += m_list->GetColumnWidth(c);
        x += m_list->GetColumnWidth(column) / 2;
        const int column0 = MyFileList::s_sortColumn;
        const bool ascending0 = MyFileList::s_sortAscending;
        // Two clicks at one place within the double-click time would make a
        // double click.
        RunUntil([]() { return false; }, 500);
        MouseMove(header->ClientToScreen(wxPoint(x, header->GetClientSize().y / 2)));
        Click(wxMOUSE_BTN_LEFT);
        EXPECT_TRUE(RunUntil([&]() {
            return MyFileList::s_sortColumn != column0 || MyFileList::s_sortAscending != ascending0;
        }, 5000)) << "the click on heading " << column << " did not arrive";
    }

    void ExpectQuestion(const wxString& text, const wxString& caption, long style, int answer)
    {
        ModalKit::Expect(text, [=](wxDialog* box) {
            EXPECT_EQ(MessageText(box), text);
            EXPECT_EQ(MessageCaption(box), caption);
            EXPECT_EQ(MessageStyle(box) & (wxYES_NO | wxOK | wxICON_MASK), style);
            AnswerMessage(box, answer);
        });
    }

    void ExpectError(const wxString& text)
    {
        ExpectQuestion(text, "Error", wxOK | wxICON_EXCLAMATION, wxID_OK);
    }

    void ExpectDirChooser(const wxString& message, const wxString& dir)
    {
        ModalKit::Expect(message, [=](wxDialog* chooser) {
            auto* dirDialog = dynamic_cast<wxDirDialog*>(chooser);
            ASSERT_TRUE(dirDialog);
            EXPECT_EQ(dirDialog->GetMessage(), message);
            AnswerDirChooser(chooser, dir);
        });
    }

    // Presses "Save list..." and answers its question and chooser.
    void SaveInto(const wxString& dir)
    {
        ExpectQuestion("Store backup file list in file FILELIST.TXT ?", "Store file list",
                       wxYES_NO | wxICON_QUESTION, wxID_YES);
        ExpectDirChooser("Chose backup file list path", dir);
        EXPECT_TRUE(PressButton(m_dialog, "ID_SAVELIST"));
    }

    MyDialog* m_dialog = nullptr;
    MyFileList* m_list = nullptr;
    SavedSortState m_savedSort;
};

TEST_F(FileListCommandsTest, SavesEveryRowAsThreeFieldsWithCrLf)
{
    const struct
    {
        const char* name;
        std::vector<wxString> rows;
        std::string bytes;
    } cases[] = {
        {"report lines",
         {"/src/a.txt\t12 kB\tSaved", "/src/b.doc\t3 kB (40%)\tCould not copy file !"},
         "/src/a.txt\t12 kB\tSaved\r\n/src/b.doc\t3 kB (40%)\tCould not copy file !\r\n"},
        {"no TAB, one TAB, three TABs",
         {"plain", "left\tright", "w\tx\ty\tz"},
         "plain\tplain\tplain\r\nleft\tleft\tright\r\nx\ty\tz\r\n"},
        {"a character the 8-bit conversion cannot carry",
         {wxString(L"/src/a") + wxUniChar(0xD800) + "b\t1 kB\tSaved", "/src/c\t2 kB\tSaved"},
         "/src/a?b\t1 kB\tSaved\r\n/src/c\t2 kB\tSaved\r\n"},
        {"an empty list", {}, ""},
    };
    const wxString dir = m_temp.MakeDir("lists");
    WriteFile(dir + "/filelist.txt", "an older list\r\n");
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.name);
        SetRows(row.rows);
        SaveInto(dir);
        ModalKit::VerifyAllRan();
        EXPECT_EQ(ReadFile(dir + "/filelist.txt"), row.bytes);
        EXPECT_EQ(Names(dir), std::vector<wxString>{"filelist.txt"}) << "a temporary file was left";
    }
}

TEST_F(FileListCommandsTest, SaveAnsweredNoOrCancelledWritesNothing)
{
    const wxString dir = m_temp.MakeDir("lists");
    SetRows({"/src/a.txt\t1 kB\tSaved"});
    ExpectQuestion("Store backup file list in file FILELIST.TXT ?", "Store file list", wxYES_NO | wxICON_QUESTION,
                   wxID_NO);
    EXPECT_TRUE(PressButton(m_dialog, "ID_SAVELIST"));
    ExpectQuestion("Store backup file list in file FILELIST.TXT ?", "Store file list", wxYES_NO | wxICON_QUESTION,
                   wxID_YES);
    ModalKit::Expect("the chooser, cancelled", [](wxDialog* chooser) { CancelChooser(chooser); });
    EXPECT_TRUE(PressButton(m_dialog, "ID_SAVELIST"));
    ModalKit::VerifyAllRan();
    EXPECT_TRUE(Names(dir).empty());
}

TEST_F(FileListCommandsTest, AFailedSaveIsReportedAndKeepsTheOldList)
{
    // Writes beyond a few bytes fail (the file size limit holds for every
    // user, unlike permissions).
    const wxString dir = m_temp.MakeDir("lists");
    WriteFile(dir + "/filelist.txt", "the old list\r\n");
    SetRows({"/src/a-long-enough-path.txt\t1 kB\tSaved", "/src/another-long-path.txt\t1 kB\tSaved"});
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    ExpectQuestion("Store backup file list in file FILELIST.TXT ?", "Store file list", wxYES_NO | wxICON_QUESTION,
                   wxID_YES);
    ModalKit::Expect("the chooser", [&](wxDialog* chooser) {
        AnswerDirChooser(chooser, dir);
        rlimit small = saved;
        small.rlim_cur = 16;
        setrlimit(RLIMIT_FSIZE, &small);
    });
    ModalKit::Expect("the failure", [&](wxDialog* box) {
        setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_EQ(MessageText(box), "Could not write file " + dir + "/filelist.txt !");
        EXPECT_EQ(MessageCaption(box), "Error");
        EXPECT_EQ(MessageStyle(box) & (wxYES_NO | wxOK | wxICON_MASK), wxOK | wxICON_EXCLAMATION);
        AnswerMessage(box, wxID_OK);
    });
    EXPECT_TRUE(PressButton(m_dialog, "ID_SAVELIST"));
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    ModalKit::VerifyAllRan();
    EXPECT_EQ(ReadFile(dir + "/filelist.txt"), "the old list\r\n");
    EXPECT_EQ(Names(dir), std::vector<wxString>{"filelist.txt"}) << "a temporary file was left";
}

TEST_F(FileListCommandsTest, HeadingClicksSortAndTheMarksFollowTheirRows)
{
    SetRows({"/b\t10 kB\tSaved", "/a\t9 kB\tCould not copy file !", "/c\t200 kB\tRestored"});
    Select({0});
    const struct
    {
        int column;
        std::vector<wxString> order;
    } clicks[] = {
        {1, {"/a\t9 kB\tCould not copy file !", "/b\t10 kB\tSaved", "/c\t200 kB\tRestored"}},
        {1, {"/c\t200 kB\tRestored", "/b\t10 kB\tSaved", "/a\t9 kB\tCould not copy file !"}},
        {2, {"/b\t10 kB\tSaved", "/c\t200 kB\tRestored", "/a\t9 kB\tCould not copy file !"}},
    };
    for (const auto& click : clicks)
    {
        SCOPED_TRACE(click.column);
        ClickHeading(click.column);
        EXPECT_EQ(Rows(), click.order);
        EXPECT_EQ(SelectedRows(), std::vector<wxString>{"/b\t10 kB\tSaved"});
    }
    EXPECT_EQ(MyFileList::s_sortColumn, 2);
    EXPECT_FALSE(MyFileList::s_sortAscending);

    // The sort at the end of a job keeps the marks on their rows as well.
    SetRows({"/z\t1 kB\tSaved", "/y\t2 kB\tSaved", "/x\t3 kB\tSaved"});
    Select({0});
    MyFileList::s_sortColumn = 0;
    MyFileList::s_sortAscending = true;
    m_dialog->SortList();
    EXPECT_EQ(Rows(), (std::vector<wxString>{"/x\t3 kB\tSaved", "/y\t2 kB\tSaved", "/z\t1 kB\tSaved"}));
    EXPECT_EQ(SelectedRows(), std::vector<wxString>{"/z\t1 kB\tSaved"});
}

// A real right click on a row opens the context menu with its corner where
// the pointer is, and the row clicked is the one selected.
TEST_F(FileListCommandsTest, ARightClickOpensTheMenuAtThePointer)
{
    // GTK places a popup menu one pixel off the point it is given.
    constexpr int kTolerance = 2;
    SetRows({"/a	1 kB	Saved", "/b	2 kB	Saved", "/c	3 kB	Saved", "/d	4 kB	Saved"});
    for (const long row : {0L, 2L})
    {
        SCOPED_TRACE(row);
        wxRect rect;
        ASSERT_TRUE(m_list->GetItemRect(row, rect));
        const wxPoint at = m_list->ClientToScreen(wxPoint(rect.x + 40, rect.y + rect.height / 2));
        // Two clicks at one place within the double-click time would make a
        // double click.
        RunUntil([]() { return false; }, 500);
        MouseMove(at);
        wxRect menu;
        ModalKit::ExpectMenu("the list's context menu", [&menu](wxMenu* open) {
            menu = MenuScreenRect(open);
            CancelMenu(open);
        });
        // The press opens the menu; the release comes once it has closed,
        // as the simulator's release would open it a second time.
        {
            wxUIActionSimulator mouse;
            mouse.MouseDown(wxMOUSE_BTN_RIGHT);
        }
        EXPECT_TRUE(RunUntil([]() { return ModalKit::Pending() == 0; }, 5000)) << "no menu opened";
        {
            wxUIActionSimulator mouse;
            mouse.MouseUp(wxMOUSE_BTN_RIGHT);
        }
        RunUntil([]() { return false; }, 100);
        EXPECT_EQ(wxGetMousePosition(), at);
        EXPECT_LE(std::abs(menu.x - at.x), kTolerance) << "menu at " << menu.x << "," << menu.y;
        EXPECT_LE(std::abs(menu.y - at.y), kTolerance) << "menu at " << menu.x << "," << menu.y;
        EXPECT_EQ(SelectedRows(), std::vector<wxString>{m_list->m_lines[static_cast<size_t>(row)]});
    }
}

TEST_F(FileListCommandsTest, DeleteKeepsTheRowOfAFileThatStaysAndOnlyItsMark)
{
    const wxString dir = m_temp.MakeDir("files");
    const wxString locked = m_temp.MakeDir("files/locked");
    WriteFile(locked + "/inside", "x");
    for (const char* name : {"keep0", "a", "c", "keep4"})
        WriteFile(dir + "/" + name, name);
    const wxString rows[] = {dir + "/keep0\t1 kB\tSaved", dir + "/a\t1 kB\tSaved", locked + "\t1 kB\tSaved",
                             dir + "/c\t1 kB\tSaved", dir + "/keep4\t1 kB\tSaved"};
    SetRows(std::vector<wxString>(std::begin(rows), std::end(rows)));
    Select({1, 2, 3});

    ExpectQuestion("Delete selected files ?", "Delete files", wxYES_NO | wxICON_INFORMATION, wxID_YES);
    ExpectError("Could not delete file " + locked + " !");
    RunFromMenu(1, "ID_DELETE");
    EXPECT_FALSE(Exists(dir + "/a"));
    EXPECT_FALSE(Exists(dir + "/c"));
    EXPECT_TRUE(Exists(locked + "/inside"));
    EXPECT_EQ(Rows(), (std::vector<wxString>{rows[0], rows[2], rows[4]}));
    EXPECT_EQ(SelectedRows(), std::vector<wxString>{rows[2]});

    ExpectQuestion("Delete selected files ?", "Delete files", wxYES_NO | wxICON_INFORMATION, wxID_YES);
    ExpectError("Could not delete file " + locked + " !");
    RunFromMenu(1, "ID_DELETE");
    EXPECT_TRUE(Exists(dir + "/keep0"));
    EXPECT_TRUE(Exists(dir + "/keep4"));
    EXPECT_EQ(Rows(), (std::vector<wxString>{rows[0], rows[2], rows[4]}));
    EXPECT_EQ(SelectedRows(), std::vector<wxString>{rows[2]});

    ExpectQuestion("Delete selected files ?", "Delete files", wxYES_NO | wxICON_INFORMATION, wxID_NO);
    RunFromMenu(1, "ID_DELETE");
    EXPECT_EQ(Rows().size(), 3u);
}

TEST_F(FileListCommandsTest, WithNoRowSelectedTheCommandsChangeNothing)
{
    const wxString dir = m_temp.MakeDir("files");
    WriteFile(dir + "/a.html", "a");
    SetRows({dir + "/a.html\t1 kB\tSaved"});
    ExpectQuestion("Delete selected files ?", "Delete files", wxYES_NO | wxICON_INFORMATION, wxID_YES);
    Command("ID_DELETE");
    ExpectDirChooser("Chose new file path", m_temp.MakeDir("elsewhere"));
    Command("ID_MOVE");
    Command("ID_OPEN");
    ModalKit::VerifyAllRan();
    EXPECT_TRUE(Exists(dir + "/a.html"));
    EXPECT_EQ(Rows().size(), 1u);
}

TEST_F(FileListCommandsTest, DeletesManyRowsOfALongList)
{
    const long count = 100000;
    const wxString dir = m_temp.MakeDir("many");
    std::vector<wxString> rows;
    std::vector<wxString> left;
    std::vector<long> picked;
    for (long i = 0; i < count; ++i)
    {
        const wxString path = wxString::Format("%s/f%06ld", dir, i);
        rows.push_back(path + "\t1 kB\tSaved");
        if (i % 10 == 3)
        {
            WriteFile(path, "x");
            picked.push_back(i);
        }
        else
        {
            left.push_back(rows.back());
        }
    }
    SetRows(rows);
    Select(picked);
    ExpectQuestion("Delete selected files ?", "Delete files", wxYES_NO | wxICON_INFORMATION, wxID_YES);
    Command("ID_DELETE");
    EXPECT_EQ(m_list->GetItemCount(), static_cast<long>(left.size()));
    EXPECT_TRUE(Rows() == left);
    EXPECT_TRUE(SelectedRows().empty());
    EXPECT_TRUE(Names(dir).empty());
}

// The context menu's picture for the documentation, open over the main
// dialog, in both languages.
TEST_F(FileListCommandsTest, Screenshot)
{
    SKIP_UNLESS_SCREENSHOTS();
    CloseAllWindows();
    RunIdle();
    ForEachLanguage([&](const wxString& suffix) {
        OpenDialog();
        // The rows as a backup in the dialog's language lists them.
        const wxString saved = "\t" + _("Saved");
        SetRows({"/home/user/letters/offer.odt\t24 kB" + saved, "/home/user/letters/reply.odt\t18 kB" + saved,
                 "/home/user/photos/garden.jpg\t2 MB" + saved});
        Select({1});
        ModalKit::ExpectMenu("the list's context menu", [&](wxMenu* menu) {
            EXPECT_TRUE(WriteMenuScreenshot(menu, m_dialog, "file-list-menu" + suffix));
            CancelMenu(menu);
        });
        RightClick(1);
    });
}

class MoveTest : public FileListCommandsTest
{
protected:
    void SetUp() override
    {
        FileListCommandsTest::SetUp();
        m_src = m_temp.MakeDir("src/sub");
        m_dst = m_temp.MakeDir("archive");
        WriteFile(m_src + "/report.doc", "new report");
        WriteFile(m_src + "/a\\b.txt", "backslash");
        WriteFile(m_src + "/stay.txt", "stays");
        m_rows = {m_src + "/stay.txt\t1 kB\tSaved", m_src + "/report.doc\t1 kB\tSaved",
                  m_src + "/a\\b.txt\t1 kB\tSaved"};
        SetRows(m_rows);
        Select({1, 2});
    }

    wxString m_src;
    wxString m_dst;
    std::vector<wxString> m_rows;
};

TEST_F(MoveTest, MovesIntoAnotherDirectoryReplacingAFileThere)
{
    WriteFile(m_dst + "/report.doc", "old report");
    ExpectDirChooser("Chose new file path", m_dst);
    RunFromMenu(1, "ID_MOVE");
    EXPECT_EQ(ReadFile(m_dst + "/report.doc"), "new report");
    EXPECT_EQ(ReadFile(m_dst + "/a\\b.txt"), "backslash");
    EXPECT_FALSE(Exists(m_src + "/report.doc"));
    EXPECT_FALSE(Exists(m_src + "/a\\b.txt"));
    EXPECT_EQ(ReadFile(m_src + "/stay.txt"), "stays");
    EXPECT_EQ(Rows(), std::vector<wxString>{m_rows[0]});
    EXPECT_TRUE(SelectedRows().empty());
}

TEST_F(MoveTest, MovingOntoItselfLosesNothing)
{
    // The file's own directory, and the same directory reached through a link.
    ASSERT_TRUE(wxFileName::Mkdir(m_temp.Path() + "/links"));
    ASSERT_EQ(symlink(m_src.fn_str(), (m_temp.Path() + "/links/sub").fn_str()), 0);
    for (const wxString& dir : {m_src, m_temp.Path() + "/links/sub"})
    {
        SCOPED_TRACE(Utf8(dir));
        ExpectDirChooser("Chose new file path", dir);
        RunFromMenu(1, "ID_MOVE");
        EXPECT_EQ(ReadFile(m_src + "/report.doc"), "new report");
        EXPECT_EQ(ReadFile(m_src + "/a\\b.txt"), "backslash");
        EXPECT_EQ(Rows(), m_rows);
        EXPECT_EQ(SelectedRows(), (std::vector<wxString>{m_rows[1], m_rows[2]}));
    }
}

TEST_F(MoveTest, ACopyThatFailsKeepsTheFileAndItsRow)
{
    // A directory of the file's name stands where the copy would go.
    ASSERT_TRUE(wxFileName::Mkdir(m_dst + "/report.doc"));
    ExpectDirChooser("Chose new file path", m_dst);
    ExpectError("Could not move file\n\n" + m_src + "/report.doc\n\nto\n\n" + m_dst + "/report.doc!");
    RunFromMenu(1, "ID_MOVE");
    EXPECT_EQ(ReadFile(m_src + "/report.doc"), "new report");
    EXPECT_EQ(ReadFile(m_dst + "/a\\b.txt"), "backslash");
    EXPECT_EQ(Rows(), (std::vector<wxString>{m_rows[0], m_rows[1]}));
    EXPECT_EQ(SelectedRows(), std::vector<wxString>{m_rows[1]});
}

// A move that fails leaves the file at the destination as it was, and
// nothing beside it: onto another volume that has no room for the file (it
// is copied there), and on the same volume when the listed file has become
// a directory (it is renamed there).
TEST_F(MoveTest, AFailedMoveKeepsTheDestinationsFile)
{
    Media small(m_temp.Path() + "/small", 1, 1 << 20);
    if (!small.IsOk())
        GTEST_SKIP() << "no real volume: " << small.Why();
    small.Insert(1);
    const struct
    {
        const char* name;
        wxString dir;
        bool sourceIsDirectory;
    } rows[] = {
        {"onto a full volume", small.Path(), false},
        {"on the same volume", m_dst, true},
    };
    const wxString source = m_src + "/report.doc";
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(!Exists(source) || wxRemoveFile(source));
        if (row.sourceIsDirectory)
        {
            ASSERT_TRUE(wxFileName::Mkdir(source));
        }
        else
            WriteFile(source, std::string(3 << 20, 'n'));
        const wxString target = row.dir + "/report.doc";
        WriteFile(target, "old report");
        SetRows(m_rows);
        Select({1});
        ExpectDirChooser("Chose new file path", row.dir);
        ExpectError("Could not move file\n\n" + source + "\n\nto\n\n" + target + "!");
        RunFromMenu(1, "ID_MOVE");
        EXPECT_EQ(ReadFile(target), "old report");
        EXPECT_EQ(Names(row.dir), std::vector<wxString>{"report.doc"});
        EXPECT_EQ(row.sourceIsDirectory, wxDirExists(source));
        if (!row.sourceIsDirectory)
        {
            EXPECT_EQ(ReadFile(source).size(), size_t(3) << 20);
        }
        EXPECT_EQ(Rows(), m_rows);
        if (row.sourceIsDirectory)
            wxFileName::Rmdir(source);
    }
}

// A file type of the test's own whose open command records its arguments.
class OpenTest : public FileListCommandsTest
{
protected:
    void SetUp() override
    {
        FileListCommandsTest::SetUp();
        // The toolkit reads a desktop entry's command in lower case, so the
        // recorder lies in a folder whose name has no capitals.
        m_openerDir = wxString::Format("/tmp/qs-opener-%ld", static_cast<long>(getpid()));
        wxFileName::Mkdir(m_openerDir, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
        const wxString share = m_temp.MakeDir("share");
        m_runs = m_temp.MakeDir("runs");
        const wxString recorder = m_openerDir + "/recorder";
        WriteFile(recorder, "#!/bin/sh\n"
                            "out=\"" + Utf8(m_runs) + "/run.$$\"\n"
                            "{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$out.tmp\"\n"
                            "mv \"$out.tmp\" \"$out\"\n");
        wxFileName(recorder).SetPermissions(wxS_IRUSR | wxS_IWUSR | wxS_IXUSR);
        WriteFile(share + "/applications/qs-recorder.desktop", "[Desktop Entry]\nType=Application\nName=Recorder\n"
                                                               "Exec=" + Utf8(recorder) + " %f\n"
                                                               "MimeType=text/html;\n");
        wxGetEnv("XDG_DATA_HOME", &m_savedHome);
        wxGetEnv("XDG_DATA_DIRS", &m_savedDirs);
        wxSetEnv("XDG_DATA_HOME", share);
        wxSetEnv("XDG_DATA_DIRS", m_temp.MakeDir("no-system-types"));
        wxTheMimeTypesManager->ClearData();
        wxTheMimeTypesManager->Initialize();

        m_weird = m_temp.MakeDir("-dash dir") + "/it's a \"quoted\" $HOME \\ name.html";
        m_gzip = m_temp.Path() + "/stored.txt.GZIP";
        WriteFile(m_weird, "w");
        WriteFile(m_gzip, "g");
        SetRows({m_weird + "\t1 kB\tSaved", m_gzip + "\t1 kB\tSaved"});
    }

    void TearDown() override
    {
        wxSetEnv("XDG_DATA_HOME", m_savedHome);
        wxSetEnv("XDG_DATA_DIRS", m_savedDirs);
        wxTheMimeTypesManager->ClearData();
        wxTheMimeTypesManager->Initialize();
        wxFileName::Rmdir(m_openerDir, wxPATH_RMDIR_RECURSIVE);
        FileListCommandsTest::TearDown();
    }

    // The argument lists of the recorder's runs, each as its count and then
    // one argument a line.
    std::vector<std::string> Runs()
    {
        std::vector<std::string> runs;
        for (const wxString& name : Names(m_runs))
        {
            if (!name.EndsWith(".tmp"))
                runs.push_back(ReadFile(m_runs + "/" + name));
        }
        return runs;
    }

    wxString m_openerDir;
    wxString m_runs;
    wxString m_weird;
    wxString m_gzip;
    wxString m_savedHome;
    wxString m_savedDirs;
};

TEST_F(OpenTest, AnActivatedRowReachesItsProgramAsOneArgument)
{
    wxRect rect;
    ASSERT_TRUE(m_list->GetItemRect(0, rect));
    MouseMove(m_list->ClientToScreen(wxPoint(rect.x + 40, rect.y + rect.height / 2)));
    DoubleClick();
    ASSERT_TRUE(RunUntil([this]() { return Runs().size() == 1; }, 10000));
    EXPECT_EQ(Runs()[0], "1\n" + Utf8(m_weird) + "\n");
    EXPECT_EQ(Rows().size(), 2u);
}

TEST_F(OpenTest, EverySelectedRowIsOpenedAndAnUnknownTypeIsReported)
{
    Select({0, 1});
    ExpectError("Couldn't open file " + m_gzip + " !");
    RunFromMenu(0, "ID_OPEN");
    ASSERT_TRUE(RunUntil([this]() { return Runs().size() == 1; }, 10000));
    EXPECT_EQ(Runs()[0], "1\n" + Utf8(m_weird) + "\n");
    EXPECT_EQ(Rows().size(), 2u);
    EXPECT_EQ(SelectedRows().size(), 2u);
}
}
