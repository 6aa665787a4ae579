// The modal kit against the real windows it answers: message boxes, the
// native choosers, the choice and text dialogs and a dialog of our own with
// a box opened from inside it.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/choicdlg.h>
#include <wx/dialog.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/textdlg.h>

#include "ModalKit.h"
#include "UiTestSupport.h"

namespace
{
// The fixture adds nothing to UiTest, whose TearDown also runs VerifyAllRan, so any driver left
// queued here fails the test.
class ModalKitTest : public UiTest
{
};

TEST_F(ModalKitTest, AnswersMessageBoxesWithTheirOwnButtons)
{
    // Each row pairs the button id the driver presses with the code wxMessageBox returns for it;
    // e.g. the "no" row presses wxID_NO and expects wxNO.
    const struct
    {
        const char* name;
        long style;
        int answer;
        int result;
    } rows[] = {
        {"yes", wxYES_NO | wxICON_QUESTION, wxID_YES, wxYES},
        {"no", wxYES_NO | wxICON_QUESTION, wxID_NO, wxNO},
        {"cancel", wxYES_NO | wxCANCEL, wxID_CANCEL, wxCANCEL},
        {"ok", wxOK | wxICON_EXCLAMATION, wxID_OK, wxOK},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        wxString text;
        wxString caption;
        long style = 0;
        // The lambda captures by reference because it runs inside the wxMessageBox call below,
        // during its modal loop, so text, caption and style are filled in before the checks that
        // follow.
        ModalKit::Expect(row.name, [&](wxDialog* box) {
            text = MessageText(box);
            caption = MessageCaption(box);
            style = MessageStyle(box);
            AnswerMessage(box, row.answer);
        });
        EXPECT_EQ(wxMessageBox("Overwrite 'a b'?", "Question", row.style), row.result);
        EXPECT_EQ(text, "Overwrite 'a b'?");
        EXPECT_EQ(caption, "Question");
        // Only the button bits of the style read back are compared; the icon bits are left out of
        // the check.
        EXPECT_EQ(style & (wxYES_NO | wxCANCEL | wxOK), row.style & (wxYES_NO | wxCANCEL | wxOK));
        // Zero pending shows this row's driver was used by its own box and not left for the next
        // row.
        EXPECT_EQ(ModalKit::Pending(), 0);
    }
}

TEST_F(ModalKitTest, FailsForWindowsNobodyExpectedAndForExpectationsLeftOver)
{
    // A box nobody expected is cancelled at once, so a Yes/No box still returns wxCANCEL. The
    // failure it raises is caught by its message, which names the dialog class, caption and text.
    EXPECT_NONFATAL_FAILURE(EXPECT_EQ(wxMessageBox("Surprise", "Message", wxYES_NO), wxCANCEL),
                            "no test expected: wxMessageDialog \"Message\": Surprise");
    ModalKit::Expect("a box that never comes", [](wxDialog* box) { AnswerMessage(box, wxID_OK); });
    // The leftover driver is reported by its name, and the queue is emptied, as the next check
    // confirms.
    EXPECT_NONFATAL_FAILURE(ModalKit::VerifyAllRan(), "never opened: a box that never comes");
    EXPECT_EQ(ModalKit::Pending(), 0);
}

TEST_F(ModalKitTest, AnswersTheNativeChoosers)
{
    const wxString folder = m_temp.MakeDir("pick me");
    // The backslash is an ordinary character in the file name; the chooser must hand the path back
    // unchanged.
    const wxString file = folder + "/with\\backslash.txt";
    WriteFile(file, "x");

    ModalKit::Expect("file chooser", [&](wxDialog* chooser) { AnswerFileChooser(chooser, file); });
    EXPECT_EQ(wxFileSelector("Choose", m_temp.Path(), "", "", "*"), file);

    // A cancelled chooser makes wxFileSelector return an empty string.
    ModalKit::Expect("file chooser cancelled", [](wxDialog* chooser) { CancelChooser(chooser); });
    EXPECT_EQ(wxFileSelector("Choose", m_temp.Path(), "", "", "*"), "");

    ModalKit::Expect("folder chooser", [&](wxDialog* chooser) { AnswerDirChooser(chooser, folder); });
    EXPECT_EQ(wxDirSelector("Folder", m_temp.Path()), folder);

    ModalKit::Expect("folder chooser cancelled", [](wxDialog* chooser) { CancelChooser(chooser); });
    EXPECT_EQ(wxDirSelector("Folder", m_temp.Path()), "");
}

TEST_F(ModalKitTest, AnswersChoiceAndTextDialogs)
{
    const wxString choices[] = {"first", "second", "third"};
    wxArrayString offered;
    // The driver records the offered labels and picks items 0 and 2, replacing the preselected
    // item 1 set below.
    ModalKit::Expect("multiple choice", [&](wxDialog* dialog) {
        offered = ChoiceLabels(dialog);
        wxArrayInt picked;
        picked.Add(0);
        picked.Add(2);
        AnswerMultiChoice(dialog, picked);
    });
    wxArrayInt selections;
    selections.Add(1);
    // The call returns the number of picked items, 2 here, and overwrites selections with their
    // indices in order.
    EXPECT_EQ(wxGetSelectedChoices(selections, "Pick", "Caption", 3, choices), 2);
    ASSERT_EQ(selections.size(), 2u);
    EXPECT_EQ(selections[0], 0);
    EXPECT_EQ(selections[1], 2);
    EXPECT_EQ(offered, wxArrayString(3, choices));

    ModalKit::Expect("single choice", [](wxDialog* dialog) { AnswerSingleChoice(dialog, 1); });
    EXPECT_EQ(wxGetSingleChoiceIndex("Pick one", "Caption", 3, choices), 1);

    ModalKit::Expect("text entry", [](wxDialog* dialog) { AnswerTextEntry(dialog, "typed"); });
    EXPECT_EQ(wxGetTextFromUser("Name", "Caption", "default"), "typed");
}

TEST_F(ModalKitTest, DrivesOurOwnDialogWithABoxInsideIt)
{
    wxDialog dialog(nullptr, wxID_ANY, "Own");
    auto* ask = new wxButton(&dialog, wxID_APPLY, "Ask");
    auto* disabled = new wxButton(&dialog, wxID_HELP, "Help");
    new wxButton(&dialog, wxID_OK, "OK");
    disabled->Disable();
    int answered = 0;
    ask->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) { answered = wxMessageBox("Sure?", "Question", wxYES_NO); });
    disabled->Bind(wxEVT_BUTTON, [](wxCommandEvent&) { ADD_FAILURE() << "a disabled button was pressed"; });

    // The inner Expect is queued inside the outer driver, just before Ask is pressed. The box
    // opens while the own dialog's modal loop is still running, and drivers are matched in opening
    // order.
    ModalKit::Expect("own dialog", [](wxDialog* own) {
        ModalKit::Expect("question inside it", [](wxDialog* box) { AnswerMessage(box, wxID_YES); });
        EXPECT_TRUE(PressButton(own, wxID_APPLY));
        // Help is disabled, so PressButton returns false and its handler never runs; that handler
        // would add a failure.
        EXPECT_FALSE(PressButton(own, wxID_HELP));
        // OK ends the own dialog's modal loop, so ShowModal returns wxID_OK.
        EXPECT_TRUE(PressButton(own, wxID_OK));
    });
    EXPECT_EQ(dialog.ShowModal(), wxID_OK);
    EXPECT_EQ(answered, wxYES);
}

TEST_F(ModalKitTest, PicksAnItemOfAPopupMenuOrClosesIt)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, "Menu owner", wxDefaultPosition, wxSize(300, 200));
    frame->Show();
    // Waits until the frame is shown on screen before any menu is popped up over it.
    RunUntil([&]() { return frame->IsShownOnScreen(); });
    int picked = 0;
    // A picked item's command reaches the frame, which records its id; it must arrive before
    // PopupMenu returns.
    frame->Bind(wxEVT_MENU, [&](wxCommandEvent& event) { picked = event.GetId(); });
    wxMenu menu;
    menu.Append(wxID_COPY, "&Copy");
    menu.Append(wxID_PASTE, "&Paste");

    wxArrayString labels;
    ModalKit::ExpectMenu("menu with a pick", [&](wxMenu* open) {
        // Mnemonics are stripped, so "&Copy" reads back as "Copy".
        labels = MenuLabels(open);
        ActivateMenuItem(open, wxID_PASTE);
    });
    frame->PopupMenu(&menu, 10, 10);
    EXPECT_EQ(picked, wxID_PASTE);
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_EQ(labels[0], "Copy");
    EXPECT_EQ(labels[1], "Paste");

    // The reset keeps the first popup's pick from satisfying the no-pick check below.
    picked = 0;
    bool closed = false;
    ModalKit::ExpectMenu("menu closed", [&](wxMenu* open) {
        closed = true;
        CancelMenu(open);
    });
    frame->PopupMenu(&menu, 10, 10);
    EXPECT_TRUE(closed) << "PopupMenu returned before its menu was driven";
    EXPECT_EQ(picked, 0);
    EXPECT_EQ(ModalKit::Pending(), 0);
}
}
