// Answers the modal windows that the code under test opens: message boxes,
// the native file and folder choosers, the choice and text-entry dialogs and
// our own dialogs. A test queues one driver per window it expects, in the
// order they open; each driver runs inside that window's real modal loop and
// ends it (a button press, a chooser's answer). A window that nobody expects
// fails the test and is cancelled at once, and a driven window still open
// after the watchdog's time fails the test and is cancelled, again and again
// until it has closed, so no run hangs in a box under Xvfb.
//
//     ModalKit::Expect("the overwrite question", [](wxDialog* d) {
//         EXPECT_EQ(MessageText(d), "Overwrite?");
//         AnswerMessage(d, wxID_YES);
//     });
//     dialog->DoSomething();
//     ModalKit::VerifyAllRan();
#pragma once

#include <wx/arrstr.h>
#include <wx/dynarray.h>
#include <wx/gdicmn.h>
#include <wx/string.h>

#include <functional>

class wxDialog;
class wxMenu;
class wxWindow;

namespace ModalKit
{
using Driver = std::function<void(wxDialog*)>;

// Registers the hook; the interface test program calls it once at start.
void Install();

// Queues a driver for the next modal window to open; `what` names it in
// failure messages.
void Expect(const wxString& what, Driver driver);

// Queues a driver for the next popup menu to open. It runs inside the
// menu's own loop (PopupMenu returns only once the menu has closed) and
// closes the menu, by picking an item or cancelling. A popup menu that
// nobody expects fails the test and is closed.
using MenuDriver = std::function<void(wxMenu*)>;
void ExpectMenu(const wxString& what, MenuDriver driver);

// Fails the test for every queued driver whose window or menu never opened,
// and empties the queues. UiTest's TearDown calls it too.
void VerifyAllRan();

// The number of drivers still waiting for their window or menu.
int Pending();
}

// Dispatches window events (X events included) until the condition holds or
// the time runs out; returns the condition's last value.
bool RunUntil(const std::function<bool()>& condition, int timeoutMs = 20000);

// Presses the button with this identifier in the window, as a click would:
// its command event goes through the button's own event handler. A missing
// button fails the test; a disabled one is not pressed, as a click on it
// would do nothing. Returns whether the button was pressed.
bool PressButton(wxWindow* window, int id);
// The same for the button with this layout name.
bool PressButton(wxWindow* window, const char* xrcName);

// Message boxes (wxMessageDialog and wxMessageBox): their texts and style,
// and an answer given by the box's own buttons (wxID_YES, wxID_NO, wxID_OK,
// wxID_CANCEL).
wxString MessageText(wxDialog* box);
wxString MessageCaption(wxDialog* box);
long MessageStyle(wxDialog* box);
void AnswerMessage(wxDialog* box, int answer);

// The native file chooser (wxFileDialog, wxFileSelector): picks the file and
// accepts, or cancels.
void AnswerFileChooser(wxDialog* chooser, const wxString& path);
// The native folder chooser (wxDirDialog, wxDirSelector): moves to the folder,
// waits until the chooser shows it, and accepts.
void AnswerDirChooser(wxDialog* chooser, const wxString& path);
void CancelChooser(wxDialog* chooser);

// The choice dialogs of wxGetSingleChoiceIndex / wxGetSelectedChoices: sets
// the selection and ends with OK.
void AnswerSingleChoice(wxDialog* dialog, int selection);
void AnswerMultiChoice(wxDialog* dialog, const wxArrayInt& selections);
// The labels the choice dialog offers.
wxArrayString ChoiceLabels(wxDialog* dialog);
// Ends any modal window as its cancel button (or the Escape key) would:
// a native one with GTK's cancel response, one of the toolkit's own or of
// ours with wxID_CANCEL.
void CancelDialog(wxDialog* dialog);
// The text-entry dialog: sets the value and ends with OK.
void AnswerTextEntry(wxDialog* dialog, const wxString& value);

// Screenshots for the documentation: when the environment variable
// QS_SCREENSHOT_DIR names a folder, writes a PNG picture of the window (a
// dialog shown on the X display, typically from inside its driver) into it
// as name + ".png", taken with ImageMagick's import after the window has had
// time to paint. Returns false without doing anything when the variable is
// not set; a picture that cannot be written fails the test.
bool WriteScreenshot(wxWindow* window, const wxString& name);
// The same for an open popup menu (typically from inside its driver): the
// picture is the part of the screen that holds the window and the menu over
// it.
bool WriteMenuScreenshot(wxMenu* menu, wxWindow* window, const wxString& name);

// Where an open popup menu lies on the screen (typically asked from inside
// its driver); an empty rectangle, and a failure, when it has no window.
wxRect MenuScreenRect(wxMenu* menu);

// Popup menus: picks the item with this identifier (or layout name) as a
// click would, so its command reaches the window the menu was popped up on
// before PopupMenu returns; or closes the menu without a pick. A missing
// item fails the test and closes the menu.
void ActivateMenuItem(wxMenu* menu, int id);
void ActivateMenuItem(wxMenu* menu, const char* xrcName);
void CancelMenu(wxMenu* menu);
// The labels of the menu's items, in order, without mnemonics.
wxArrayString MenuLabels(wxMenu* menu);

// The text GTK shows on a button (what a user reads), without mnemonics.
wxString ShownButtonText(wxWindow* button);
