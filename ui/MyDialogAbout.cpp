// The main dialog's About command.
#include "AboutDialog.h"
#include "MyDialog.h"

void MyDialog::OnAbout(wxCommandEvent&)
{
    auto* about = new AboutDialog(this, wxID_ANY, _("About Quillstead"));
    about->ShowModal();
    about->Destroy();
}
