// The About dialog, built from the layout "AboutDialog": the product name,
// the version, the copyright line and two links, one that sends a feedback
// mail and one that opens the toolkit's web site. A click on a link sends
// the mail or starts the browser and ends the dialog's modal run.
#pragma once

#include <wx/dialog.h>
#include <wx/stattext.h>

class AboutDialog : public wxDialog
{
public:
    AboutDialog(wxWindow* parent, wxWindowID id, const wxString& title);
    ~AboutDialog() override;

    AboutDialog(const AboutDialog&) = delete;
    AboutDialog& operator=(const AboutDialog&) = delete;

private:
    // A link was clicked; the event's string is the link's text.
    void OnSendItem(wxCommandEvent& event);

    wxDECLARE_EVENT_TABLE();
};

// A static text drawn as a link: blue, underlined, with a hand cursor. A
// left click posts the menu command "IDM_SENDITEM" carrying the label to
// the parent window, from where it rises to the dialog.
class SendControl : public wxStaticText
{
public:
    SendControl(wxWindow* parent, const wxString& label);
    ~SendControl() override;

    SendControl(const SendControl&) = delete;
    SendControl& operator=(const SendControl&) = delete;

private:
    void OnLeftDown(wxMouseEvent& event);

    wxDECLARE_EVENT_TABLE();
};
