// The help project beside the program: it loads, its contents and index
// name pages that exist, and the help button opens it.
#include <wx/filename.h>
#include <wx/html/helpdata.h>
#include <wx/html/helpfrm.h>
#include <wx/toplevel.h>
#include <wx/xrc/xmlres.h>

#include "MyDialog.h"
#include "UiTestSupport.h"

namespace
{
class HelpTest : public UiTest
{
};

TEST_F(HelpTest, ProjectLoadsWithContentsAndIndexOfExistingPages)
{
    const wxString hlp = wxString(QS_PROGRAM_DIR) + "/hlp";
    wxHtmlHelpData data;
    ASSERT_TRUE(data.AddBook(hlp + "/qs.hhp"));
    ASSERT_EQ(data.GetBookRecArray().size(), 1u);
    EXPECT_EQ(data.GetBookRecArray()[0].GetTitle(), "Quillstead Help");
    const wxHtmlHelpDataItems& contents = data.GetContentsArray();
    const wxHtmlHelpDataItems& index = data.GetIndexArray();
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

TEST_F(HelpTest, HelpButtonShowsTheContents)
{
    SetCommandLine({wxString(QS_PROGRAM_DIR) + "/quillstead"});
    auto* dialog = new MyDialog("Quillstead", wxString(), wxString());
    dialog->Show();
    RunIdle();
    wxWindow* button = dialog->FindWindow(XRCID("ID_HELP"));
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
    RunIdle();

    wxHtmlHelpFrame* frame = nullptr;
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* help = dynamic_cast<wxHtmlHelpFrame*>(window))
            frame = help;
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->IsShown());
}
}
