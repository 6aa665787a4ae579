#include "MyApp.h"

#include <wx/image.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/xrc/xmlres.h>

#include <cstdio>
#include <unistd.h>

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
    if (!IsBatchMode())
        return status;
    // A batch run has written all it writes (its files, the logs and the
    // settings) once its window is gone; it ends now rather than take the
    // toolkit and its libraries down piece by piece.
    const int batchStatus = BatchExitStatus();
    std::fflush(nullptr);
    _exit(batchStatus);
}

MyDialog* ShowMainDialog()
{
    const wxArrayString args = wxTheApp->argv.GetArguments();
    const wxString sourceDir = args.size() > 1 ? args[1] : wxString();
    const wxString backupDir = args.size() > 2 ? args[2] : wxString();

    const bool batch = IsBatchMode();
    const CommandOptions options = ParseCommandOptions(args);
    auto* dialog = new MyDialog("Quillstead", sourceDir, backupDir, batch ? &options : nullptr);
    dialog->Show();
    if (batch)
        dialog->ApplyCommandOptions(options);
    return dialog;
}

int RefuseUnreadableArgument(int argc, wxChar** argv, int position)
{
    // Without a display the toolkit does not start; the message then goes
    // to standard error alone, untranslated.
    const bool display = wxEntryStart(argc, argv);
    {
        wxLocale locale;
        if (display)
            UseProgramTexts(locale, ProgramDirectory());
        const wxString message = wxString::Format(_("Argument %d of the command line could not be read !"), position);
        std::fprintf(stderr, "%s\n", static_cast<const char*>(message.mb_str()));
        if (display)
            wxMessageBox(message, _("Error"), wxOK | wxICON_HAND, nullptr);
    }
    if (display)
        wxEntryCleanup();
    return 1;
}
