// The hand of a user at the real program in the program tests: a library
// that the tests preload into the program (LD_PRELOAD), so the program runs
// as built while its boxes are answered and its buttons pressed as a user
// would. QS_TEST_STEPS lists the steps in order, separated by commas:
//
//   OK, Cancel, Yes, No   answers the next message box with that button;
//   cancel                presses the main dialog's cancel button once a
//                         job runs and has listed a row;
//   exit                  presses the same button, labelled "Exit" then,
//                         once the dialog is idle.
//
// Every box is written to the file that QS_TEST_BOXES names, one line each:
// its caption, a TAB, its message (a line break written as "\n"), a TAB and
// the answer given. A box that no step answers is written with the answer
// "unexpected" and cancelled, so a run never waits for a box nobody answers.
// When QS_TEST_ROWS names a file, the rows of the main dialog's file list
// are written there each time a box opens, one line each, the texts of its
// columns joined by TABs: the file then holds the rows as the list showed
// them when the last box opened (at the end of a job, its message).
// When QS_TEST_HOLD is set, the answer to box number n (from 1) waits until
// a file named QS_TEST_HOLD followed by n exists (a minute at most), so the
// test can act while the box is open, as a user swaps media then.
#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/eventfilter.h>
#include <wx/listctrl.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>
#include <wx/toplevel.h>
#include <wx/xrc/xmlres.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <unistd.h>

namespace
{
std::deque<std::string> ReadSteps()
{
    std::deque<std::string> steps;
    const char* text = std::getenv("QS_TEST_STEPS");
    std::string step;
    for (const char* c = text != nullptr ? text : ""; ; ++c)
    {
        if (*c == ',' || *c == '\0')
        {
            if (!step.empty())
                steps.push_back(step);
            step.clear();
            if (*c == '\0')
                break;
        }
        else
            step += *c;
    }
    return steps;
}

std::deque<std::string> g_steps = ReadSteps();

void WriteBox(const wxString& caption, const wxString& message, const std::string& answer)
{
    const char* path = std::getenv("QS_TEST_BOXES");
    if (path == nullptr)
        return;
    wxString text = message;
    text.Replace("\n", "\\n");
    if (FILE* file = std::fopen(path, "ae"))
    {
        std::fprintf(file, "%s\t%s\t%s\n", caption.utf8_str().data(), text.utf8_str().data(), answer.c_str());
        std::fclose(file);
    }
}

void WriteRows()
{
    const char* path = std::getenv("QS_TEST_ROWS");
    if (path == nullptr)
        return;
    wxListCtrl* list = nullptr;
    for (wxWindow* window : wxTopLevelWindows)
        if (window->FindWindow(XRCID("ID_BACKUP")) != nullptr)
            list = dynamic_cast<wxListCtrl*>(window->FindWindow(XRCID("ID_FILELIST")));
    FILE* file = list != nullptr ? std::fopen(path, "we") : nullptr;
    if (file == nullptr)
        return;
    for (long row = 0; row < list->GetItemCount(); ++row)
    {
        wxString line;
        for (int column = 0; column < list->GetColumnCount(); ++column)
            line += (column == 0 ? "" : "\t") + list->GetItemText(row, column);
        std::fprintf(file, "%s\n", line.utf8_str().data());
    }
    std::fclose(file);
}

void HoldAnswer()
{
    static int answered = 0;
    ++answered;
    const char* hold = std::getenv("QS_TEST_HOLD");
    if (hold == nullptr)
        return;
    const std::string released = hold + std::to_string(answered);
    for (int wait = 0; wait < 6000 && access(released.c_str(), F_OK) != 0; ++wait)
        usleep(10000);
}

class BoxAnswers : public wxModalDialogHook
{
protected:
    int Enter(wxDialog* dialog) override
    {
        auto* box = dynamic_cast<wxMessageDialogBase*>(dialog);
        const wxString caption = box != nullptr ? box->GetCaption() : dialog->GetTitle();
        const wxString message = box != nullptr ? box->GetMessage() : wxString();
        WriteRows();
        int answer = wxID_NONE;
        if (box != nullptr && !g_steps.empty())
        {
            const std::string& step = g_steps.front();
            if (step == "OK")
                answer = wxID_OK;
            else if (step == "Cancel")
                answer = wxID_CANCEL;
            else if (step == "Yes")
                answer = wxID_YES;
            else if (step == "No")
                answer = wxID_NO;
        }
        if (answer == wxID_NONE)
        {
            WriteBox(caption, message, "unexpected");
            return wxID_CANCEL;
        }
        WriteBox(caption, message, g_steps.front());
        g_steps.pop_front();
        HoldAnswer();
        return answer;
    }
};

// Presses the main dialog's cancel button when the next step asks for it
// and the dialog is in the state that step waits for.
class ButtonSteps : public wxTimer
{
public:
    void Notify() override
    {
        if (g_steps.empty())
        {
            Stop();
            return;
        }
        const std::string& step = g_steps.front();
        if (step != "cancel" && step != "exit")
            return;
        wxWindow* dialog = MainDialog();
        if (dialog == nullptr)
            return;
        wxWindow* backup = dialog->FindWindow(XRCID("ID_BACKUP"));
        auto* list = dynamic_cast<wxListCtrl*>(dialog->FindWindow(XRCID("ID_FILELIST")));
        auto* cancel = dynamic_cast<wxButton*>(dialog->FindWindow(wxID_CANCEL));
        if (backup == nullptr || list == nullptr || cancel == nullptr)
            return;
        const bool idle = backup->IsEnabled();
        if (step == "cancel" ? (idle || list->GetItemCount() == 0) : !idle)
            return;
        g_steps.pop_front();
        // Posted, so the press runs from the event loop as a click would,
        // not inside this timer's call.
        wxCommandEvent* click = new wxCommandEvent(wxEVT_BUTTON, wxID_CANCEL);
        click->SetEventObject(cancel);
        cancel->GetEventHandler()->QueueEvent(click);
    }

private:
    static wxWindow* MainDialog()
    {
        for (wxWindow* window : wxTopLevelWindows)
        {
            if (window->FindWindow(XRCID("ID_BACKUP")) != nullptr)
                return window;
        }
        return nullptr;
    }
};

// Starts the button steps with the first event the running program
// handles; before that there is no application to run a timer.
class StepStarter : public wxEventFilter
{
public:
    int FilterEvent(wxEvent&) override
    {
        if (m_timer == nullptr && wxTheApp != nullptr && wxTheApp->IsMainLoopRunning())
        {
            // Left to the end of the process, like the program's windows.
            m_timer = new ButtonSteps;
            m_timer->Start(50);
        }
        return Event_Skip;
    }

private:
    ButtonSteps* m_timer = nullptr;
};

struct Install
{
    Install()
    {
        answers.Register();
        wxEvtHandler::AddFilter(&starter);
    }
    BoxAnswers answers;
    StepStarter starter;
};

Install g_install;
}
