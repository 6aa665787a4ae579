// MyApp: the application object. OnInit prepares the image and layout
// machinery, shows the one main dialog and applies the command line; the
// program ends when that dialog is destroyed, in batch mode with the exit
// status of its job.
#pragma once

#include <wx/app.h>

class MyDialog;

class MyApp : public wxApp
{
public:
    ~MyApp() override;

    // Always true, so the event loop runs.
    bool OnInit() override;
    // Runs the event loop; in batch mode the program's exit status then
    // tells how its job ended (BatchExitStatus).
    int OnRun() override;
};

wxDECLARE_APP(MyApp);

// Creates and shows the main dialog for the running program's command line
// and, in batch mode, applies the options. The dialog destroys itself.
MyDialog* ShowMainDialog();

// Stops a run whose command line holds an argument (at position, counted
// from 1) that the engine's conversion cannot read, before any dialog or job:
// the message that names it goes to standard error and, where the toolkit
// finds a display, into a box. argc and argv are the program's own path
// only. Returns the exit status, 1.
int RefuseUnreadableArgument(int argc, wxChar** argv, int position);
