// Handing a mail to the user's mail program: the real xdg-email with a
// stand-in mail client (its MAILER variable), stand-ins for xdg-email's exit
// codes, and a stand-in transfer command that records what it reads.
#include <gtest/gtest.h>

#include <wx/base64.h>
#include <wx/filefn.h>
#include <wx/utils.h>

#include "MailSender.h"
#include "StandInScript.h"
#include "TestSupport.h"

#include <sys/stat.h>

#include <cstdlib>
#include <sstream>

namespace
{
const char kAddress[] = "feedback@quillstead.example.org";
const char kSubject[] = "User feedback Quillstead Version 1.3";

class MailSenderTest : public testing::Test
{
protected:
    // A stand-in program (StandInScript) `name` in the test's "bin" folder.
    wxString StandIn(const wxString& name, int exitCode) const
    {
        const wxString path = m_temp / ("bin/" + name);
        WriteFile(path, StandInScript(exitCode));
        chmod(path.fn_str(), 0755);
        return path;
    }
    bool Ran(const wxString& standIn) const { return FileExistsAt(standIn + ".args"); }
    std::string Args(const wxString& standIn) const { return ReadFile(standIn + ".args"); }
    std::string Input(const wxString& standIn) const { return ReadFile(standIn + ".stdin"); }

    // PATH with the test's "bin" folder first, so a stand-in named
    // "xdg-email" replaces the real one.
    std::string PathWithBin() const
    {
        const char* path = getenv("PATH");
        return Utf8(m_temp / "bin") + ":" + (path != nullptr ? path : "/usr/bin:/bin");
    }

    TempDir m_temp;
};

// The real xdg-email hands the mail to the client that MAILER names, as a
// mailto address with the subject percent-encoded; the transfer command is
// not needed then.
TEST_F(MailSenderTest, XdgEmailHandsTheMailToTheClient)
{
    if (!wxFileExists("/usr/bin/xdg-email"))
        GTEST_SKIP() << "xdg-utils is not installed";
    struct Case
    {
        const char* subject;
        const char* url;
    };
    const Case cases[] = {
        {kSubject, "mailto:feedback@quillstead.example.org?subject=User%20feedback%20Quillstead%20Version%201.3"},
        {"Benutzer-R\xc3\xbc" "ckmeldung Quillstead Version 1.3",
         "mailto:feedback@quillstead.example.org?subject=Benutzer-R%C3%BCckmeldung%20Quillstead%20Version%201.3"},
        // No shell sees the subject on the way.
        {"It's \"$HOME\" $(false) `false`;",
         "mailto:feedback@quillstead.example.org?subject=It%27s%20%22%24HOME%22%20%24%28false%29%20%60false%60%3B"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.subject);
        const wxString client = StandIn("client", 0);
        const wxString transfer = StandIn("sendmail", 0);
        ScopedEnv mailer("MAILER", client.utf8_str());
        EXPECT_TRUE(MailSender(transfer + " -t").Send(kAddress, wxString::FromUTF8(c.subject)));
        EXPECT_EQ(Args(client), std::string(c.url) + "\n");
        EXPECT_EQ(Input(client), "");
        EXPECT_FALSE(Ran(transfer));
        wxRemoveFile(client + ".args");
    }
}

// A client that fails to take the mail is a failure; the transfer command is
// only for when there is no client at all.
TEST_F(MailSenderTest, FailingClientIsAFailure)
{
    if (!wxFileExists("/usr/bin/xdg-email"))
        GTEST_SKIP() << "xdg-utils is not installed";
    const wxString client = StandIn("client", 1);
    const wxString transfer = StandIn("sendmail", 0);
    ScopedEnv mailer("MAILER", client.utf8_str());
    EXPECT_FALSE(MailSender(transfer + " -t").Send(kAddress, kSubject));
    EXPECT_TRUE(Ran(client));
    EXPECT_FALSE(Ran(transfer));
}

// What each exit code of xdg-email means: 0 taken, 3 no client (the transfer
// command takes over and its exit code answers), anything else failed.
TEST_F(MailSenderTest, XdgEmailExitCodes)
{
    struct Case
    {
        int xdgEmailExit;
        int transferExit;
        bool transferRuns;
        bool sent;
    };
    const Case cases[] = {
        {0, 0, false, true}, {3, 0, true, true}, {3, 75, true, false},
        {4, 0, false, false}, {1, 0, false, false}, {2, 0, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "xdg-email exits " << c.xdgEmailExit << ", transfer "
                                        << c.transferExit);
        const wxString xdgEmail = StandIn("xdg-email", c.xdgEmailExit);
        const wxString transfer = StandIn("sendmail", c.transferExit);
        wxRemoveFile(transfer + ".args");
        ScopedEnv path("PATH", PathWithBin().c_str());
        EXPECT_EQ(MailSender(transfer + " -t").Send(kAddress, kSubject), c.sent);
        // Each piece one argument: the subject's blanks split nothing.
        EXPECT_EQ(Args(xdgEmail), "--utf8\n--subject\nUser feedback Quillstead Version 1.3\n"
                                  "feedback@quillstead.example.org\n");
        EXPECT_EQ(Input(xdgEmail), "");
        EXPECT_EQ(Ran(transfer), c.transferRuns);
    }
}

// Without xdg-email the transfer command reads the message: the recipient,
// the subject and an empty body.
TEST_F(MailSenderTest, WithoutXdgEmailTheTransferCommandReadsTheMessage)
{
    const wxString transfer = StandIn("sendmail", 0);
    ScopedEnv path("PATH", Utf8(m_temp / "empty").c_str());
    EXPECT_TRUE(MailSender(transfer + " -t").Send(kAddress, kSubject));
    EXPECT_EQ(Args(transfer), "-t\n");
    EXPECT_EQ(Input(transfer), "To: feedback@quillstead.example.org\n"
                               "Subject: User feedback Quillstead Version 1.3\n"
                               "\n");

    const wxString failing = StandIn("failing", 1);
    EXPECT_FALSE(MailSender(failing + " -t").Send(kAddress, kSubject));
    EXPECT_TRUE(Ran(failing));
}

// No mail system at all: a transfer command that does not exist, or none,
// is a failure. A command that ends without reading the message answers
// with its exit code, and its closed input does not end the program.
TEST_F(MailSenderTest, TransferCommandThatCannotTakeTheMail)
{
    ScopedEnv path("PATH", Utf8(m_temp / "empty").c_str());
    struct Case
    {
        const char* command;
        bool sent;
    };
    const Case cases[] = {
        {"/usr/lib/quillstead-no-such-sendmail -t", false},
        {"", false},
        {"  ", false},
        {"/bin/false", false},
        {"/bin/true -t", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(MailSender(c.command).Send(kAddress, kSubject), c.sent);
    }
}

// An address that is not plain printable text never reaches a command: it
// would add header lines to the message.
TEST_F(MailSenderTest, AddressWithLineBreakIsRefused)
{
    const wxString transfer = StandIn("sendmail", 0);
    ScopedEnv path("PATH", Utf8(m_temp / "empty").c_str());
    for (const char* address : {"a@b.org\nBcc: c@d.org", "a@b.org\r", "", "a\t@b.org"})
    {
        SCOPED_TRACE(address);
        EXPECT_FALSE(MailSender(transfer).Send(address, kSubject));
        EXPECT_FALSE(Ran(transfer));
    }
}

// A subject beyond printable ASCII travels as UTF-8 encoded words of at most
// 75 characters each, which together give the subject back.
TEST_F(MailSenderTest, SubjectBeyondAsciiIsEncoded)
{
    EXPECT_EQ(MailSender::TransferText(kAddress, wxString::FromUTF8("Benutzer-R\xc3\xbc" "ckmeldung Quillstead Version 1.3")),
              "To: feedback@quillstead.example.org\n"
              "Subject: =?UTF-8?B?QmVudXR6ZXItUsO8Y2ttZWxkdW5nIFF1aWxsc3RlYWQgVmVyc2lvbiAxLjM=?=\n"
              "\n");

    wxString longSubject;
    for (int i = 0; i < 12; ++i)
        longSubject += wxString::FromUTF8("R\xc3\xbc" "ckmeldung \xe2\x82\xac ");
    const std::string text = MailSender::TransferText(kAddress, longSubject);
    const std::string prefix = "To: feedback@quillstead.example.org\nSubject: ";
    ASSERT_EQ(text.compare(0, prefix.size(), prefix), 0);
    ASSERT_EQ(text.substr(text.size() - 2), "\n\n");
    std::istringstream words(text.substr(prefix.size(), text.size() - prefix.size() - 2));
    std::string word;
    std::string decoded;
    int count = 0;
    while (words >> word)
    {
        SCOPED_TRACE(word);
        ++count;
        EXPECT_LE(word.size(), 75u);
        ASSERT_EQ(word.compare(0, 10, "=?UTF-8?B?"), 0);
        ASSERT_EQ(word.substr(word.size() - 2), "?=");
        const wxMemoryBuffer bytes = wxBase64Decode(word.substr(10, word.size() - 12));
        // Every word holds whole characters.
        EXPECT_FALSE(wxString::FromUTF8(static_cast<const char*>(bytes.GetData()), bytes.GetDataLen()).empty());
        decoded.append(static_cast<const char*>(bytes.GetData()), bytes.GetDataLen());
    }
    EXPECT_GT(count, 1);
    EXPECT_EQ(decoded, Utf8(longSubject));

    // Control characters are encoded too, so no line break reaches the header.
    EXPECT_EQ(MailSender::TransferText(kAddress, "a\nBcc: x@y.org"),
              "To: feedback@quillstead.example.org\nSubject: =?UTF-8?B?YQpCY2M6IHhAeS5vcmc=?=\n\n");
}
}
