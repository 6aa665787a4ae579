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
