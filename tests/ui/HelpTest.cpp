// The help project beside the program: it loads, its contents and index
// name pages that exist, every page written is installed and reachable from
// the contents, no link leads nowhere, and the help button opens it.
#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/html/helpdata.h>
#include <wx/html/helpfrm.h>
#include <wx/toplevel.h>
#include <wx/xrc/xmlres.h>

#include "MyDialog.h"
#include "UiTestSupport.h"

#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace
{
class HelpTest : public UiTest
{
};

// Every check reads this installed copy under the program directory. Only the second test also
// walks the help sources.
wxString InstalledHelp()
{
    return wxString(QS_PROGRAM_DIR) + "/hlp";
}

// The pages that the project file lists in its [FILES] section.
std::set<wxString> ProjectFiles(const wxString& project)
{
    // Reads the project line by line. A line starting with '[' opens a section, and only one named
    // exactly "[FILES]" turns collection on. Every non-empty line inside it is kept verbatim, so
    // "[OPTIONS]", "Title=x", "[FILES]", "index.html" yields just {"index.html"}.
    std::set<wxString> files;
    std::istringstream lines(ReadFile(project));
    std::string line;
    bool inFiles = false;
    while (std::getline(lines, line))
    {
        // The trailing carriage return is dropped so CRLF projects read like LF ones. Without
        // this, "[FILES]\r" would never match.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line.front() == '[')
            inFiles = line == "[FILES]";
        else if (inFiles && !line.empty())
            files.insert(wxString::FromUTF8(line));
    }
    return files;
}

TEST_F(HelpTest, ProjectLoadsWithContentsAndIndexOfExistingPages)
{
    const wxString hlp = InstalledHelp();
    wxHtmlHelpData data;
    ASSERT_TRUE(data.AddBook(hlp + "/qs.hhp"));
    // One AddBook must give exactly one book, whose title comes from the project's options.
    ASSERT_EQ(data.GetBookRecArray().size(), 1u);
    EXPECT_EQ(data.GetBookRecArray()[0].GetTitle(), "Quillstead Help");
    const wxHtmlHelpDataItems& contents = data.GetContentsArray();
    const wxHtmlHelpDataItems& index = data.GetIndexArray();
    // At least six entries in each list, so a project whose contents or index failed to parse
    // cannot pass with empty lists.
    EXPECT_GE(contents.size(), 6u);
    EXPECT_GE(index.size(), 6u);
    for (const wxHtmlHelpDataItems* items : {&contents, &index})
        for (size_t i = 0; i < items->size(); ++i)
        {
            const wxHtmlHelpDataItem& item = (*items)[i];
            SCOPED_TRACE(item.name);
            EXPECT_TRUE(wxFileName::FileExists(hlp + "/" + item.page));
        }
}

TEST_F(HelpTest, EveryPageWrittenIsInstalledListedAndInTheContents)
{
    wxHtmlHelpData data;
    ASSERT_TRUE(data.AddBook(InstalledHelp() + "/qs.hhp"));
    std::set<wxString> contentsPages;
    const wxHtmlHelpDataItems& contents = data.GetContentsArray();
    for (size_t i = 0; i < contents.size(); ++i)
        contentsPages.insert(contents[i].page);
    const std::set<wxString> projectFiles = ProjectFiles(InstalledHelp() + "/qs.hhp");

    // Each source page must appear in three places. Afterwards the project's list is checked the
    // other way round.
    wxDir source(QS_HELP_SOURCE_DIR);
    ASSERT_TRUE(source.IsOpened());
    wxString page;
    size_t pages = 0;
    for (bool more = source.GetFirst(&page, "*.html", wxDIR_FILES); more; more = source.GetNext(&page))
    {
        SCOPED_TRACE(page);
        ++pages;
        EXPECT_TRUE(wxFileName::FileExists(InstalledHelp() + "/" + page)) << "not copied beside the program";
        EXPECT_EQ(projectFiles.count(page), 1u) << "not in the project's [FILES]";
        EXPECT_EQ(contentsPages.count(page), 1u) << "not in the contents";
    }
    // Without at least one page the loop above would check nothing and pass.
    EXPECT_GT(pages, 0u);
    for (const wxString& listed : projectFiles)
    {
        SCOPED_TRACE(listed);
        EXPECT_TRUE(wxFileName::FileExists(InstalledHelp() + "/" + listed));
    }
}

TEST_F(HelpTest, LinksBetweenPagesLeadToInstalledPages)
{
    // Case-insensitive, so both HREF and href are found. Group 1 is the quoted target.
    const std::regex href("HREF=\"([^\"]*)\"", std::regex::icase);
    for (const wxString& page : ProjectFiles(InstalledHelp() + "/qs.hhp"))
    {
        const std::string text = ReadFile(InstalledHelp() + "/" + page);
        for (std::sregex_iterator it(text.begin(), text.end(), href), end; it != end; ++it)
        {
            std::string target = (*it)[1].str();
            SCOPED_TRACE(page + " -> " + wxString::FromUTF8(target));
            // An anchor is cut off, so "page.html#part" checks page.html. A bare "#part" leaves an
            // empty target, which stops the test.
            target = target.substr(0, target.find('#'));
            ASSERT_FALSE(target.empty());
            EXPECT_TRUE(wxFileName::FileExists(InstalledHelp() + "/" + wxString::FromUTF8(target)));
        }
    }
}

TEST_F(HelpTest, HelpButtonShowsTheContents)
{
    SetCommandLine({wxString(QS_PROGRAM_DIR) + "/quillstead"});
    auto* dialog = new MyDialog("Quillstead", wxString(), wxString());
    dialog->Show();
    RunIdle();
    wxWindow* button = dialog->FindWindow(XRCID("ID_HELP"));
    // The click is made by sending a button event straight to the button's own handler, with the
    // button as its object.
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
    RunIdle();

    wxHtmlHelpFrame* frame = nullptr;
    // The help frame is found by its type among all top-level windows. If several exist, the last
    // one listed is checked.
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* help = dynamic_cast<wxHtmlHelpFrame*>(window))
            frame = help;
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->IsShown());
}
}
