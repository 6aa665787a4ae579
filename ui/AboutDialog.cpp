#include "AboutDialog.h"

#include <wx/cmdline.h>
#include <wx/msgdlg.h>
#include <wx/mimetype.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

#include <memory>
#include <vector>

#include "ButtonLabels.h"
#include "MailSender.h"

namespace
{
// The texts the dialog shows, as UTF-8.
const char kProductName[] = "Quillstead";
const char kVersion[] = "1.3";
const char kCopyright[] = "\xc2\xa9 2026 The Quillstead developers";

const char kMailPrefix[] = "mailto:";
const char kWebPrefix[] = "http://";

// Starts the program that the desktop registers for web pages, with the
// address as one argument, without a shell and without waiting for it.
// Nothing happens when there is no such program or it does not start.
void OpenWebPage(const wxString& address)
{
    // The handler for the extension "htm" stands for the desktop's web browser; unique_ptr deletes
    // the file type the manager returns.
    const std::unique_ptr<wxFileType> type(wxTheMimeTypesManager->GetFileTypeFromExtension("htm"));
    if (!type)
        return;
    wxString command;
    // MessageParameters puts the address into the open command's placeholder.
    if (!type->GetOpenCommand(&command, wxFileType::MessageParameters(address, wxString())))
        return;
    // Split as a Unix shell would, so a quoted part stays one argument when it is passed to
    // wxExecute without a shell.
    const wxArrayString args = wxCmdLineParser::ConvertStringToArgs(command, wxCMD_LINE_SPLIT_UNIX);
    if (args.empty())
        return;
    std::vector<const wchar_t*> argv;
    for (const wxString& arg : args)
        argv.push_back(arg.wc_str());
    // The argument form of wxExecute needs a null entry to end the vector.
    argv.push_back(nullptr);
    wxExecute(argv.data(), wxEXEC_ASYNC);
}
}

wxBEGIN_EVENT_TABLE(AboutDialog, wxDialog)
    EVT_MENU(XRCID("IDM_SENDITEM"), AboutDialog::OnSendItem)
wxEND_EVENT_TABLE()

wxBEGIN_EVENT_TABLE(SendControl, wxStaticText)
    EVT_LEFT_DOWN(SendControl::OnLeftDown)
wxEND_EVENT_TABLE()

AboutDialog::AboutDialog(wxWindow* parent, wxWindowID id, const wxString& title)
{
    // LoadDialog creates this window from the layout; every XRCCTRL lookup below depends on it.
    wxXmlResource::Get()->LoadDialog(this, parent, "AboutDialog");
    ShowStockLabelsAsText(this);
    // A dialog asked for with any identifier keeps the one it was given.
    if (id != wxID_ANY)
        SetId(id);
    SetTitle(title);

    // OnSendItem later reads this label back, so the mail subject ends in "Version 1.3".
    XRCCTRL(*this, "ID_VERSION", wxStaticText)->SetLabel("Version " + wxString::FromUTF8(kVersion));
    XRCCTRL(*this, "ID_COPYRIGHT", wxStaticText)->SetLabel(wxString::FromUTF8(kCopyright));
    XRCCTRL(*this, "ID_NAME", wxStaticText)->SetLabel(wxString::FromUTF8(kProductName));

    // The link's label is its target as well, for example "mailto:" followed by the feedback
    // address; OnSendItem takes the prefix apart again.
    wxXmlResource::Get()->AttachUnknownControl(
        "ID_EMAILCONTROL", new SendControl(this, wxString(kMailPrefix) + QS_FEEDBACK_ADDRESS));
    wxXmlResource::Get()->AttachUnknownControl("ID_WXCONTROL",
                                               new SendControl(this, wxString(kWebPrefix) + QS_TOOLKIT_WEB_HOST));

    // Fit comes after both links are attached, so the size makes room for them.
    Fit();
    Centre(wxBOTH);
}

AboutDialog::~AboutDialog() = default;

void AboutDialog::OnSendItem(wxCommandEvent& event)
{
    const wxString link = event.GetString();
    wxString rest;
    // StartsWith puts what follows the prefix into rest: "mailto:a@b" leaves "a@b".
    if (link.StartsWith(kMailPrefix, &rest))
    {
        const wxString subject = _("User feedback Quillstead ") + XRCCTRL(*this, "ID_VERSION", wxStaticText)->GetLabel();
        // A false result from Send shows the message box; the dialog still ends afterwards.
        if (!MailSender(QS_MAIL_COMMAND).Send(rest, subject))
            wxMessageBox("Couldn't send eMail.", "Message", wxOK | wxCENTRE | wxICON_NONE, nullptr);
    }
    else if (link.StartsWith(kWebPrefix, &rest))
    {
        OpenWebPage(rest);
    }
    // Reached for every link, including a label with neither prefix, which does nothing but close
    // the dialog.
    EndModal(wxID_OK);
}

SendControl::SendControl(wxWindow* parent, const wxString& label)
    : wxStaticText(parent, wxID_ANY, label, wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE, wxStaticTextNameStr)
{
    SetForegroundColour(*wxBLUE);
    wxFont font = GetFont();
    font.SetUnderlined(true);
    SetFont(font);
    SetCursor(wxCursor(wxCURSOR_HAND));
}

SendControl::~SendControl() = default;

void SendControl::OnLeftDown(wxMouseEvent&)
{
    // The command is queued rather than handled at once, so OnSendItem, which ends the modal run,
    // runs only after this mouse handler has returned.
    wxCommandEvent command(wxEVT_MENU, XRCID("IDM_SENDITEM"));
    command.SetString(GetLabel());
    GetParent()->GetEventHandler()->AddPendingEvent(command);
}
