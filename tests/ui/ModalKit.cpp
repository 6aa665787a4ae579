#include "ModalKit.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/choicdlg.h>
#include <wx/dialog.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/textdlg.h>
#include <wx/timer.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <thread>
#include <vector>

namespace
{
// How long a driven window may stay open before the watchdog cancels it,
// and how often it cancels it again while it stays open.
constexpr int kWatchdogMs = 60000;
constexpr int kWatchdogRepeatMs = 2000;

// GTK's response codes, as the native dialogs take them.
constexpr int kGtkAccept = -3;
constexpr int kGtkCancel = -6;
constexpr int kGtkOk = -5;
constexpr int kGtkYes = -8;
constexpr int kGtkNo = -9;

// The environment variable that names the folder for screenshots.
const char* const kScreenshotVariable = "QS_SCREENSHOT_DIR";

// The few GTK calls the native dialogs are answered with, looked up in the
// GTK library that the toolkit has loaded already.
template <typename Function>
Function Gtk(const char* name)
{
    void* symbol = dlsym(RTLD_DEFAULT, name);
    if (!symbol)
        ADD_FAILURE() << "GTK function " << name << " not found";
    return reinterpret_cast<Function>(symbol);
}

void GtkRespond(wxDialog* dialog, int response)
{
    using Respond = void (*)(void*, int);
    static const Respond respond = Gtk<Respond>("gtk_dialog_response");
    if (respond && dialog->GetHandle())
        respond(dialog->GetHandle(), response);
}

// A string that GTK hands over and that the caller frees.
wxString TakeGtkString(char* text)
{
    using Free = void (*)(void*);
    static const Free gfree = Gtk<Free>("g_free");
    if (!text)
        return wxString();
    const wxString result = wxString::FromUTF8(text);
    if (gfree)
        gfree(text);
    return result;
}

bool IsNative(wxDialog* dialog)
{
    return dynamic_cast<wxMessageDialogBase*>(dialog) || dynamic_cast<wxFileDialogBase*>(dialog) ||
           dynamic_cast<wxDirDialogBase*>(dialog);
}

// Ends a window that nobody answered as its cancel button would.
void Cancel(wxDialog* dialog)
{
    if (IsNative(dialog))
        GtkRespond(dialog, kGtkCancel);
    else if (dialog->IsModal())
        dialog->EndModal(wxID_CANCEL);
}

wxString Describe(wxDialog* dialog)
{
    wxString text = dialog->GetClassInfo()->GetClassName();
    text << " \"" << dialog->GetTitle() << "\"";
    if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog))
        text << ": " << box->GetMessage();
    return text;
}

struct Expectation
{
    wxString what;
    ModalKit::Driver driver;
};

// The hook: hands each modal window to the next queued driver, inside the
// window's own modal loop. The file chooser enters the hook twice for one
// window (its own ShowModal, then the dialog's); the nested entry is let
// through.
class Hook : public wxModalDialogHook
{
public:
    int Enter(wxDialog* dialog) override
    {
        if (m_open[dialog]++ > 0)
            return wxID_NONE;
        if (m_queue.empty())
        {
            ADD_FAILURE() << "a modal window opened that no test expected: " << Describe(dialog).utf8_str();
            m_open.erase(dialog);
            return wxID_CANCEL;
        }
        Expectation next = std::move(m_queue.front());
        m_queue.pop_front();
        m_stack.push_back(dialog);
        wxTheApp->CallAfter([this, dialog, next]() {
            if (!m_open.count(dialog))
                return;
            next.driver(dialog);
        });
        StartWatchdog(dialog, next.what);
        return wxID_NONE;
    }

    void Exit(wxDialog* dialog) override
    {
        auto it = m_open.find(dialog);
        if (it == m_open.end() || --it->second > 0)
            return;
        m_open.erase(it);
        m_stack.erase(std::remove(m_stack.begin(), m_stack.end(), dialog), m_stack.end());
        auto watchdog = m_watchdogs.find(dialog);
        if (watchdog != m_watchdogs.end())
        {
            wxTimer* timer = watchdog->second;
            timer->Stop();
            m_watchdogs.erase(watchdog);
            wxTheApp->CallAfter([timer]() { delete timer; });
        }
    }

    bool IsOpen(wxDialog* dialog) const { return m_open.count(dialog) > 0; }

    std::deque<Expectation> m_queue;

private:
    // Cancels the window if its driver has not ended it in time, and goes
    // on until it has closed. A window can end only once every window opened
    // inside it has: while one is open, the innermost is cancelled instead
    // (ending the outer one then would hide it and leave its loop running
    // for good).
    void StartWatchdog(wxDialog* dialog, const wxString& what)
    {
        auto* timer = new wxTimer();
        timer->Bind(wxEVT_TIMER, [this, dialog, what, timer](wxTimerEvent&) {
            if (!IsOpen(dialog))
                return;
            if (timer->GetInterval() == kWatchdogMs)
            {
                ADD_FAILURE() << "the driver of " << what.utf8_str()
                              << " left it open: " << Describe(dialog).utf8_str();
                timer->Start(kWatchdogRepeatMs);
            }
            Cancel(m_stack.back());
        });
        timer->StartOnce(kWatchdogMs);
        m_watchdogs[dialog] = timer;
    }

    std::map<wxDialog*, int> m_open;
    // The driven windows that are open, the innermost last.
    std::vector<wxDialog*> m_stack;
    std::map<wxDialog*, wxTimer*> m_watchdogs;
};

Hook& TheHook()
{
    static Hook hook;
    return hook;
}

void GtkCancelMenu(wxMenu* menu)
{
    using Cancel = void (*)(void*);
    static const Cancel cancel = Gtk<Cancel>("gtk_menu_shell_cancel");
    if (cancel && menu->m_menu)
        cancel(menu->m_menu);
}

struct MenuExpectation
{
    wxString what;
    ModalKit::MenuDriver driver;
};

// Sees every popup menu open (the toolkit sends the menu-open event when
// GTK shows it) and hands it to the next queued driver, after the event,
// inside the menu's loop.
class MenuFilter : public wxEventFilter
{
public:
    int FilterEvent(wxEvent& event) override
    {
        if (event.GetEventType() != wxEVT_MENU_OPEN)
            return Event_Skip;
        auto& open = static_cast<wxMenuEvent&>(event);
        wxMenu* menu = open.GetMenu();
        if (!open.IsPopup() || menu == nullptr || menu == m_driven)
            return Event_Skip;
        m_driven = menu;
        if (m_queue.empty())
        {
            ADD_FAILURE() << "a popup menu opened that no test expected";
            wxTheApp->CallAfter([this, menu]() {
                m_driven = nullptr;
                GtkCancelMenu(menu);
            });
            return Event_Skip;
        }
        MenuExpectation next = std::move(m_queue.front());
        m_queue.pop_front();
        wxTheApp->CallAfter([this, menu, next]() {
            m_driven = nullptr;
            next.driver(menu);
        });
        return Event_Skip;
    }

    std::deque<MenuExpectation> m_queue;
    // The menu whose opening was seen (the event may pass the filter more
    // than once); forgotten when its driver runs, since the next popup's
    // menu object may have the same address.
    wxMenu* m_driven = nullptr;
};

MenuFilter& TheMenuFilter()
{
    static MenuFilter filter;
    return filter;
}

// The chooser's GTK widget.
void* Chooser(wxDialog* dialog)
{
    return dialog->GetHandle();
}
}

namespace ModalKit
{
void Install()
{
    TheHook().Register();
    wxEvtHandler::AddFilter(&TheMenuFilter());
}

void ExpectMenu(const wxString& what, MenuDriver driver)
{
    // A menu that closed just before leaves GTK events behind; until they
    // are dispatched, the next popup closes again at once.
    RunUntil([]() { return false; }, 20);
    TheMenuFilter().m_queue.push_back({what, std::move(driver)});
}

void Expect(const wxString& what, Driver driver)
{
    TheHook().m_queue.push_back({what, std::move(driver)});
}

void VerifyAllRan()
{
    for (const Expectation& left : TheHook().m_queue)
        ADD_FAILURE() << "expected a modal window that never opened: " << left.what.utf8_str();
    TheHook().m_queue.clear();
    for (const MenuExpectation& left : TheMenuFilter().m_queue)
        ADD_FAILURE() << "expected a popup menu that never opened: " << left.what.utf8_str();
    TheMenuFilter().m_queue.clear();
}

int Pending()
{
    return static_cast<int>(TheHook().m_queue.size() + TheMenuFilter().m_queue.size());
}
}

bool RunUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return condition();
        wxTheApp->Yield(true);
        wxTheApp->ProcessPendingEvents();
        wxTheApp->ProcessIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool PressButton(wxWindow* window, int id)
{
    auto* button = dynamic_cast<wxButton*>(window->FindWindow(id));
    if (!button)
    {
        ADD_FAILURE() << "no button " << id << " in " << window->GetName().utf8_str();
        return false;
    }
    if (!button->IsEnabled())
        return false;
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->ProcessWindowEvent(click);
    return true;
}

bool PressButton(wxWindow* window, const char* xrcName)
{
    return PressButton(window, wxXmlResource::GetXRCID(xrcName));
}

wxString MessageText(wxDialog* box)
{
    auto* message = dynamic_cast<wxMessageDialogBase*>(box);
    EXPECT_TRUE(message) << "not a message box: " << Describe(box).utf8_str();
    return message ? message->GetMessage() : wxString();
}

wxString MessageCaption(wxDialog* box)
{
    auto* message = dynamic_cast<wxMessageDialogBase*>(box);
    EXPECT_TRUE(message) << "not a message box: " << Describe(box).utf8_str();
    return message ? message->GetCaption() : wxString();
}

long MessageStyle(wxDialog* box)
{
    auto* message = dynamic_cast<wxMessageDialogBase*>(box);
    EXPECT_TRUE(message) << "not a message box: " << Describe(box).utf8_str();
    return message ? message->GetMessageDialogStyle() : 0;
}

void AnswerMessage(wxDialog* box, int answer)
{
    int response = kGtkCancel;
    switch (answer)
    {
    case wxID_YES: response = kGtkYes; break;
    case wxID_NO: response = kGtkNo; break;
    case wxID_OK: response = kGtkOk; break;
    case wxID_CANCEL: response = kGtkCancel; break;
    default: ADD_FAILURE() << "no message box answer " << answer; break;
    }
    GtkRespond(box, response);
}

void AnswerFileChooser(wxDialog* chooser, const wxString& path)
{
    using SetName = int (*)(void*, const char*);
    using GetName = char* (*)(void*);
    static const SetName setName = Gtk<SetName>("gtk_file_chooser_select_filename");
    static const GetName getName = Gtk<GetName>("gtk_file_chooser_get_filename");
    if (!setName || !getName)
        return Cancel(chooser);
    setName(Chooser(chooser), path.utf8_str());
    // The chooser loads the folder in the background and selects the file
    // only once it is listed.
    if (!RunUntil([&]() { return TakeGtkString(getName(Chooser(chooser))) == path; }, 10000))
        ADD_FAILURE() << "the file chooser did not select " << path.utf8_str();
    GtkRespond(chooser, kGtkAccept);
}

void AnswerDirChooser(wxDialog* chooser, const wxString& path)
{
    using SetFolder = int (*)(void*, const char*);
    using GetFolder = char* (*)(void*);
    static const SetFolder setFolder = Gtk<SetFolder>("gtk_file_chooser_set_current_folder");
    static const GetFolder getFolder = Gtk<GetFolder>("gtk_file_chooser_get_current_folder");
    if (!setFolder || !getFolder)
        return Cancel(chooser);
    setFolder(Chooser(chooser), path.utf8_str());
    if (!RunUntil([&]() { return TakeGtkString(getFolder(Chooser(chooser))) == path; }, 10000))
        ADD_FAILURE() << "the folder chooser did not move to " << path.utf8_str();
    GtkRespond(chooser, kGtkAccept);
}

void CancelChooser(wxDialog* chooser)
{
    GtkRespond(chooser, kGtkCancel);
}

void AnswerSingleChoice(wxDialog* dialog, int selection)
{
    auto* choice = dynamic_cast<wxSingleChoiceDialog*>(dialog);
    if (!choice)
    {
        ADD_FAILURE() << "not a single-choice dialog: " << Describe(dialog).utf8_str();
        return Cancel(dialog);
    }
    choice->SetSelection(selection);
    // The OK button's own handler takes both the index and the string of
    // the selection (wxGetSingleChoice returns the string).
    wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
    ok.SetEventObject(choice);
    choice->ProcessWindowEvent(ok);
}

void AnswerMultiChoice(wxDialog* dialog, const wxArrayInt& selections)
{
    auto* choice = dynamic_cast<wxMultiChoiceDialog*>(dialog);
    if (!choice)
    {
        ADD_FAILURE() << "not a multiple-choice dialog: " << Describe(dialog).utf8_str();
        return Cancel(dialog);
    }
    choice->SetSelections(selections);
    choice->TransferDataFromWindow();
    choice->EndModal(wxID_OK);
}

wxArrayString ChoiceLabels(wxDialog* dialog)
{
    wxArrayString labels;
    for (wxWindow* child : dialog->GetChildren())
    {
        if (auto* list = dynamic_cast<wxListBoxBase*>(child))
        {
            for (unsigned int i = 0; i < list->GetCount(); ++i)
                labels.Add(list->GetString(i));
        }
    }
    return labels;
}

void CancelDialog(wxDialog* dialog)
{
    Cancel(dialog);
}

void AnswerTextEntry(wxDialog* dialog, const wxString& value)
{
    auto* entry = dynamic_cast<wxTextEntryDialog*>(dialog);
    if (!entry)
    {
        ADD_FAILURE() << "not a text-entry dialog: " << Describe(dialog).utf8_str();
        return Cancel(dialog);
    }
    entry->SetValue(value);
    entry->EndModal(wxID_OK);
}

namespace
{
// The X window of a widget; 0 when it has none.
unsigned long XWindowOf(void* widget)
{
    using GetWindow = void* (*)(void*);
    using GetXid = unsigned long (*)(void*);
    static const GetWindow getWindow = Gtk<GetWindow>("gtk_widget_get_window");
    static const GetXid getXid = Gtk<GetXid>("gdk_x11_window_get_xid");
    void* gdkWindow = getWindow && widget ? getWindow(widget) : nullptr;
    return gdkWindow && getXid ? getXid(gdkWindow) : 0;
}

// Lets the screen paint, then runs import with the arguments before the
// output's path; false when the screenshot folder is not set.
bool Import(const std::vector<wxString>& arguments, const wxString& name)
{
    wxString folder;
    if (!wxGetEnv(kScreenshotVariable, &folder) || folder.empty())
        return false;
    RunUntil([]() { return false; }, 500);

    const wxString output = folder + "/" + name + ".png";
    if (wxFileExists(output))
        wxRemoveFile(output);
    std::vector<const wchar_t*> args{L"import"};
    for (const wxString& argument : arguments)
        args.push_back(argument.wc_str());
    args.push_back(output.wc_str());
    args.push_back(nullptr);
    const long status = wxExecute(args.data(), wxEXEC_SYNC | wxEXEC_NOEVENTS);
    if (status != 0 || !wxFileExists(output))
    {
        ADD_FAILURE() << "import could not write " << output.utf8_str() << " (status " << status << ")";
        return false;
    }
    return true;
}
}

bool WriteScreenshot(wxWindow* window, const wxString& name)
{
    if (!wxGetEnv(kScreenshotVariable, nullptr))
        return false;
    const unsigned long xid = XWindowOf(window->GetHandle());
    if (xid == 0)
    {
        ADD_FAILURE() << "no X window to take a picture of";
        return false;
    }
    window->Raise();
    return Import({"-window", wxString::Format("0x%lx", xid)}, name);
}

wxRect MenuScreenRect(wxMenu* menu)
{
    // The menu lies in a popup window of its own, placed once it has had
    // time to open.
    struct Rectangle
    {
        int x, y, width, height;
    };
    using GetToplevel = void* (*)(void*);
    using GetWindow = void* (*)(void*);
    using GetExtents = void (*)(void*, Rectangle*);
    static const GetToplevel getToplevel = Gtk<GetToplevel>("gtk_widget_get_toplevel");
    static const GetWindow getWindow = Gtk<GetWindow>("gtk_widget_get_window");
    static const GetExtents getExtents = Gtk<GetExtents>("gdk_window_get_frame_extents");
    void* popup = getToplevel && menu->m_menu ? getToplevel(menu->m_menu) : nullptr;
    void* gdkPopup = popup && getWindow ? getWindow(popup) : nullptr;
    if (!gdkPopup || !getExtents)
    {
        ADD_FAILURE() << "the menu has no window on the screen";
        return wxRect();
    }
    RunUntil([]() { return false; }, 300);
    Rectangle extents{0, 0, 0, 0};
    getExtents(gdkPopup, &extents);
    return wxRect(extents.x, extents.y, extents.width, extents.height);
}

bool WriteMenuScreenshot(wxMenu* menu, wxWindow* window, const wxString& name)
{
    if (!wxGetEnv(kScreenshotVariable, nullptr))
        return false;
    // The picture is the part of the screen that holds the window and the
    // menu.
    const wxRect menuRect = MenuScreenRect(menu);
    if (menuRect.IsEmpty())
        return false;
    const wxRect area = window->GetScreenRect().Union(menuRect);
    return Import({"-window", "root", "-crop",
                   wxString::Format("%dx%d+%d+%d", area.width, area.height, area.x, area.y), "+repage"},
                  name);
}

void ActivateMenuItem(wxMenu* menu, int id)
{
    using Activate = void (*)(void*, void*, int);
    static const Activate activate = Gtk<Activate>("gtk_menu_shell_activate_item");
    wxMenuItem* item = menu->FindItem(id);
    if (!item || !activate || !menu->m_menu)
    {
        ADD_FAILURE() << "no menu item " << id;
        return GtkCancelMenu(menu);
    }
    activate(menu->m_menu, item->GetMenuItem(), 1);
}

void ActivateMenuItem(wxMenu* menu, const char* xrcName)
{
    ActivateMenuItem(menu, wxXmlResource::GetXRCID(xrcName));
}

void CancelMenu(wxMenu* menu)
{
    GtkCancelMenu(menu);
}

wxArrayString MenuLabels(wxMenu* menu)
{
    wxArrayString labels;
    for (const wxMenuItem* item : menu->GetMenuItems())
        labels.Add(item->GetItemLabelText());
    return labels;
}

wxString ShownButtonText(wxWindow* button)
{
    using TypeOf = unsigned long (*)();
    using IsA = int (*)(void*, unsigned long);
    using Child = void* (*)(void*);
    using Text = const char* (*)(void*);
    using Free = void (*)(void*);
    static const TypeOf labelType = Gtk<TypeOf>("gtk_label_get_type");
    static const TypeOf binType = Gtk<TypeOf>("gtk_bin_get_type");
    static const TypeOf containerType = Gtk<TypeOf>("gtk_container_get_type");
    static const IsA isA = Gtk<IsA>("g_type_check_instance_is_a");
    static const Child binChild = Gtk<Child>("gtk_bin_get_child");
    static const Child children = Gtk<Child>("gtk_container_get_children");
    static const Text labelText = Gtk<Text>("gtk_label_get_text");
    static const Free listFree = Gtk<Free>("g_list_free");
    if (!labelType || !binType || !containerType || !isA || !binChild || !children || !labelText || !listFree)
        return wxString();
    // GLib's doubly linked list, as gtk_container_get_children hands it over.
    struct List
    {
        void* data;
        List* next;
        List* prev;
    };
    std::function<wxString(void*)> find = [&](void* widget) -> wxString {
        if (!widget)
            return wxString();
        if (isA(widget, labelType()))
            return wxString::FromUTF8(labelText(widget));
        if (isA(widget, binType()))
            return find(binChild(widget));
        if (!isA(widget, containerType()))
            return wxString();
        auto* list = static_cast<List*>(children(widget));
        wxString found;
        for (List* item = list; item && found.empty(); item = item->next)
            found = find(item->data);
        listFree(list);
        return found;
    };
    return find(button->GetHandle());
}
