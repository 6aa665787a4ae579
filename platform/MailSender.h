// Hands a short mail to the user's own mail program. On a desktop that is
// whatever "xdg-email" finds (the user's mail client, which shows the mail
// for sending); where xdg-email is missing or finds no client, the mail
// transfer command given to the sender reads the message on its standard
// input. Both run without a shell, each argument as it stands, and the
// caller waits until the command has ended.
#pragma once

#include <wx/string.h>

#include <string>

class MailSender
{
public:
    // transferCommand: a program and its arguments, separated by blanks as
    // a Unix shell would split them (for example "/usr/lib/sendmail -t"),
    // that reads a whole message with its "To:" header on standard input.
    explicit MailSender(const wxString& transferCommand);

    // Hands over a mail with this subject and an empty body to the one
    // recipient. True only when a command ran and reported success: the
    // mail client took it (xdg-email exits 0) or, when there is none, the
    // transfer command exited 0.
    bool Send(const wxString& recipient, const wxString& subject) const;

    // The message as the transfer command reads it: the headers "To:" and
    // "Subject:" (a subject beyond printable ASCII as a UTF-8 encoded
    // word), an empty line and the empty body.
    static std::string TransferText(const wxString& recipient, const wxString& subject);

private:
    wxString m_transferCommand;
};
