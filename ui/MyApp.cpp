#include "MyApp.h"

#include <wx/image.h>
#include <wx/log.h>
#include <wx/xrc/xmlres.h>

#include "CommandLine.h"
#include "MyDialog.h"
#include "TextCodec.h"
#include "qsres.h"

MyApp::~MyApp() = default;

bool MyApp::OnInit()
{
    InitEngineLocale();
    // The toolkit's own messages go to standard error, never into a window.
    delete wxLog::SetActiveTarget(new wxLogStderr);

    wxImage::AddHandler(new wxGIFHandler);
    wxXmlResource::Get()->InitAllHandlers();
    InitXmlResource();
    ShowMainDialog();
    return true;
}

int MyApp::OnRun()
{
    const int status = wxApp::OnRun();
    return IsBatchMode() ? BatchExitStatus() : status;
}

MyDialog* ShowMainDialog()
{
    const wxArrayString args = wxTheApp->argv.GetArguments();
    const wxString sourceDir = args.size() > 1 ? args[1] : wxString();
    const wxString backupDir = args.size() > 2 ? args[2] : wxString();

    auto* dialog = new MyDialog("Quillstead", sourceDir, backupDir);
    dialog->Show();
    if (IsBatchMode())
        dialog->ApplyCommandOptions(ParseCommandOptions(args));
    return dialog;
}
