// The About dialog opened by the main dialog's About button: its run-time
// labels, real clicks on its two links (a stand-in mail client through
// xdg-email's MAILER variable, a test-registered web page opener) and the OK
// button.
#include <wx/filename.h>
#include <wx/mimetype.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

#include <sys/stat.h>

#include <string>

#include "AboutDialog.h"
#include "ModalKit.h"
#include "MyApp.h"
#include "StandInScript.h"
#include "MyDialog.h"
#include "UiTestSupport.h"

namespace
{
const wxString kMailLink = wxString("mailto:") + QS_FEEDBACK_ADDRESS;
const wxString kWebLink = wxString("http://") + QS_TOOLKIT_WEB_HOST;

// Sets an environment variable (or removes it, for a null value) while it
// lives.
class ScopedEnv
{
public:
    ScopedEnv(const wxString& name, const char* value) : m_name(name), m_had(wxGetEnv(name, &m_old))
    {
        if (value != nullptr)
            wxSetEnv(name, wxString::FromUTF8(value));
        else
            wxUnsetEnv(name);
    }
    ~ScopedEnv()
    {
        if (m_had)
            wxSetEnv(m_name, m_old);
        else
            wxUnsetEnv(m_name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    wxString m_name;
    wxString m_old;
    bool m_had;
};

// A fresh folder below /tmp whose path is all lower case, removed with
// everything in it when the object goes.
class LowerCaseDir
{
public:
    LowerCaseDir() : m_path(wxString::Format("/tmp/qs-about-test-%lu", wxGetProcessId()))
    {
        wxFileName::Rmdir(m_path, wxPATH_RMDIR_RECURSIVE);
        wxFileName::Mkdir(m_path, wxS_DIR_DEFAULT, 0);
    }
    ~LowerCaseDir() { wxFileName::Rmdir(m_path, wxPATH_RMDIR_RECURSIVE); }
    LowerCaseDir(const LowerCaseDir&) = delete;
    LowerCaseDir& operator=(const LowerCaseDir&) = delete;

    const wxString& Path() const { return m_path; }

private:
    wxString m_path;
};

AboutDialog* OpenAboutDialog()
{
    for (wxWindow* window : wxTopLevelWindows)
    {
        if (auto* about = dynamic_cast<AboutDialog*>(window))
            return about;
    }
    return nullptr;
}

// A real mouse click in the middle of a link, once the dialog is on screen.
void ClickLink(wxDialog* about, const char* name)
{
    wxWindow* link = about->FindWindow(XRCID(name));
    ASSERT_NE(link, nullptr);
    ASSERT_TRUE(RunUntil([link]() { return link->IsShownOnScreen(); }));
    // Let the window be drawn at its place before the pointer goes there.
    RunUntil([]() { return false; }, 150);
    const wxRect rect = link->GetScreenRect();
    wxUIActionSimulator simulator;
    simulator.MouseMove(rect.GetLeft() + rect.GetWidth() / 2, rect.GetTop() + rect.GetHeight() / 2);
    wxYield();
    simulator.MouseClick();
}

class AboutDialogTest : public UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        // The web page opener of the desktop is the test's own, or none.
        m_dataHome = std::make_unique<ScopedEnv>("XDG_DATA_HOME", m_temp.MakeDir("data").utf8_str());
        m_dataDirs = std::make_unique<ScopedEnv>("XDG_DATA_DIRS", m_temp.MakeDir("system-data").utf8_str());
        m_mailer = std::make_unique<ScopedEnv>("MAILER", nullptr);
        ReloadFileTypes();
    }
    void TearDown() override
    {
        UiTest::TearDown();
        m_mailer.reset();
        m_dataDirs.reset();
        m_dataHome.reset();
        ReloadFileTypes();
    }

    static void ReloadFileTypes()
    {
        wxTheMimeTypesManager->ClearData();
        wxTheMimeTypesManager->Initialize();
    }

    // A stand-in program (StandInScript) in the test's "bin" folder, or at
    // this absolute path.
    wxString StandIn(const wxString& name, int exitCode, bool readsInput = true) const
    {
        const wxString path = name.StartsWith("/") ? name : m_temp.Path() + "/bin/" + name;
        WriteFile(path, StandInScript(exitCode, readsInput));
        chmod(path.fn_str(), 0755);
        return path;
    }
    static bool Ran(const wxString& standIn) { return wxFileExists(standIn + ".args"); }
    static void Forget(const wxString& standIn)
    {
        if (Ran(standIn))
            wxRemoveFile(standIn + ".args");
    }

    // Registers a stand-in as the desktop's program for web pages. The
    // toolkit reads the command of a desktop entry in lower case, so the
    // stand-in lies in a folder whose name has no capitals.
    wxString RegisterWebOpener()
    {
        m_openerDir = std::make_unique<LowerCaseDir>();
        const wxString opener = StandIn(m_openerDir->Path() + "/browser", 0, false);
        WriteFile(m_temp.Path() + "/data/applications/qs-test-browser.desktop",
                  "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + std::string(opener.utf8_str()) +
                      " %f\nMimeType=text/html;\n");
        ReloadFileTypes();
        return opener;
    }

    MyDialog* OpenMainDialog(const wxString& programDir)
    {
        SetCommandLine({programDir + "/quillstead"});
        auto* dialog = new MyDialog("Quillstead", wxString(), wxString());
        dialog->Show();
        RunIdle();
        return dialog;
    }

    // Presses About with a driver for the About dialog queued, and checks
    // that the dialog has gone when the button's handler returns.
    void RunAboutDialog(MyDialog* main, const ModalKit::Driver& driver)
    {
        bool driven = false;
        ModalKit::Expect("the About dialog", [&driven, driver](wxDialog* about) {
            driven = true;
            driver(about);
        });
        EXPECT_TRUE(PressButton(main, "ID_ABOUT"));
        EXPECT_TRUE(driven);
        ModalKit::VerifyAllRan();
        RunIdle();
        EXPECT_EQ(OpenAboutDialog(), nullptr);
    }

    std::unique_ptr<LowerCaseDir> m_openerDir;
    std::unique_ptr<ScopedEnv> m_dataHome;
    std::unique_ptr<ScopedEnv> m_dataDirs;
    std::unique_ptr<ScopedEnv> m_mailer;
};

// The labels show the program's texts, not the layout's, and the links are
// blue underlined texts spread over their placeholders.
TEST_F(AboutDialogTest, RunTimeLabelsAndLinks)
{
    AboutDialog about(nullptr, 4711, "About Quillstead");
    EXPECT_EQ(about.GetId(), 4711);
    EXPECT_EQ(about.GetTitle(), "About Quillstead");
    EXPECT_EQ(XRCCTRL(about, "ID_NAME", wxStaticText)->GetLabel(), "Quillstead");
    EXPECT_EQ(XRCCTRL(about, "ID_VERSION", wxStaticText)->GetLabel(), "Version 1.3");
    EXPECT_EQ(XRCCTRL(about, "ID_COPYRIGHT", wxStaticText)->GetLabel(),
              wxString::FromUTF8("\xc2\xa9 2026 The Quillstead developers"));

    const struct
    {
        const char* placeholder;
        wxString text;
    } links[] = {{"ID_EMAILCONTROL", kMailLink}, {"ID_WXCONTROL", kWebLink}};
    for (const auto& row : links)
    {
        SCOPED_TRACE(row.placeholder);
        auto* link = dynamic_cast<SendControl*>(about.FindWindow(XRCID(row.placeholder)));
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->GetName(), row.placeholder);
        EXPECT_EQ(link->GetLabel(), row.text);
        EXPECT_EQ(link->GetForegroundColour(), *wxBLUE);
        EXPECT_TRUE(link->GetFont().GetUnderlined());
        EXPECT_TRUE(link->HasFlag(wxALIGN_CENTRE_HORIZONTAL));
        EXPECT_EQ(link->GetSize().GetWidth(), link->GetParent()->GetClientSize().GetWidth());
        EXPECT_NE(link->GetParent(), &about);
    }
}

// A click on the mail link hands one mail to the mail client: one recipient,
// the subject with the version label, no body; then the dialog closes. The
// title and the subject are translated, the labels are not.
TEST_F(AboutDialogTest, MailLinkHandsTheFeedbackMailToTheClient)
{
    const struct
    {
        const char* language;
        wxString programDir;
        wxString title;
        std::string subject;
    } rows[] = {
        {"English", m_programDir, "About Quillstead", "User%20feedback%20Quillstead%20Version%201.3"},
        {"German", QS_PROGRAM_DIR, wxString::FromUTF8("\xc3\x9c" "ber Quillstead"),
         "Benutzer-R%C3%BCckmeldung%20Quillstead%20Version%201.3"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.language);
        const wxString client = StandIn("client", 0);
        Forget(client);
        ScopedEnv mailer("MAILER", client.utf8_str());
        MyDialog* main = OpenMainDialog(row.programDir);
        RunAboutDialog(main, [&row](wxDialog* about) {
            EXPECT_EQ(about->GetTitle(), row.title);
            EXPECT_EQ(XRCCTRL(*about, "ID_VERSION", wxStaticText)->GetLabel(), "Version 1.3");
            ClickLink(about, "ID_EMAILCONTROL");
        });
        EXPECT_EQ(ReadFile(client + ".args"),
                  "mailto:" + std::string(QS_FEEDBACK_ADDRESS) + "?subject=" + row.subject + "\n");
        EXPECT_EQ(ReadFile(client + ".stdin"), "");
        main->Destroy();
        RunIdle();
    }
}

// No mail system at all: without xdg-email, or when it finds no mail client,
// and with a transfer command that does not exist, the box says so and the
// dialog closes.
TEST_F(AboutDialogTest, NoMailSystemShowsTheBoxAndCloses)
{
    const wxString transfer = wxString(QS_MAIL_COMMAND).BeforeFirst(' ');
    if (wxFileExists(transfer))
        GTEST_SKIP() << transfer << " exists here; a click would send a real mail";
    const wxString bin = m_temp.MakeDir("bin");
    wxString path;
    wxGetEnv("PATH", &path);
    const struct
    {
        const char* name;
        wxString path;
    } rows[] = {
        {"no xdg-email", m_temp.MakeDir("empty")},
        {"xdg-email finds no mail client", bin + ":" + path},
    };
    StandIn("xdg-email", 3);
    MyDialog* main = OpenMainDialog(m_programDir);
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        ScopedEnv searchPath("PATH", row.path.utf8_str());
        Forget(bin + "/xdg-email");
        bool boxShown = false;
        RunAboutDialog(main, [&boxShown](wxDialog* about) {
            ModalKit::Expect("the mail error", [&boxShown](wxDialog* box) {
                boxShown = true;
                EXPECT_EQ(MessageText(box), "Couldn't send eMail.");
                EXPECT_EQ(MessageCaption(box), "Message");
                EXPECT_EQ(MessageStyle(box) & (wxOK | wxCANCEL | wxYES_NO | wxICON_MASK), wxOK | wxICON_NONE);
                AnswerMessage(box, wxID_OK);
            });
            ClickLink(about, "ID_EMAILCONTROL");
        });
        EXPECT_TRUE(boxShown);
        EXPECT_EQ(Ran(bin + "/xdg-email"), row.path.StartsWith(bin));
    }
}

// A click on the web link starts the desktop's program for web pages with
// the address without "http://"; without such a program the dialog just
// closes.
TEST_F(AboutDialogTest, WebLinkStartsTheWebPageOpener)
{
    MyDialog* main = OpenMainDialog(m_programDir);
    RunAboutDialog(main, [](wxDialog* about) { ClickLink(about, "ID_WXCONTROL"); });

    const wxString opener = RegisterWebOpener();
    RunAboutDialog(main, [](wxDialog* about) { ClickLink(about, "ID_WXCONTROL"); });
    ASSERT_TRUE(RunUntil([&opener]() { return Ran(opener); }));
    EXPECT_EQ(ReadFile(opener + ".args"), std::string(QS_TOOLKIT_WEB_HOST) + "\n");
}

// OK closes the dialog and neither sends a mail nor opens a page.
TEST_F(AboutDialogTest, OkClosesWithoutAction)
{
    const wxString client = StandIn("client", 0);
    ScopedEnv mailer("MAILER", client.utf8_str());
    const wxString opener = RegisterWebOpener();
    MyDialog* main = OpenMainDialog(m_programDir);
    RunAboutDialog(main, [](wxDialog* about) { EXPECT_TRUE(PressButton(about, wxID_OK)); });
    RunUntil([]() { return false; }, 300);
    EXPECT_FALSE(Ran(client));
    EXPECT_FALSE(Ran(opener));
}
// The dialog's picture for the documentation, in both languages.
TEST_F(AboutDialogTest, Screenshot)
{
    SKIP_UNLESS_SCREENSHOTS();
    ForEachLanguage([&](const wxString& suffix) {
        RunAboutDialog(ShowMainDialog(), [&](wxDialog* about) {
            EXPECT_TRUE(WriteScreenshot(about, "about-dialog" + suffix));
            EXPECT_TRUE(PressButton(about, wxID_OK));
        });
    });
}
}
