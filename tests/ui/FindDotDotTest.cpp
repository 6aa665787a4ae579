// A single-file search whose path climbs out of the backup folder, driven
// through the program's own restore: the main dialog's backup, its folder
// and mode choosers, and the single-file dialog. Nothing outside the backup
// folder is found, and nothing is written outside the source directory.
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/filefn.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include <functional>
#include <string>
#include <vector>

#include "JobFixture.h"
#include "ModalKit.h"
#include "MyDialog.h"
#include "RestoreFileDialog.h"

namespace
{
constexpr long long kTime = 1065960309;

wxListCtrl* ResultList(wxDialog* dialog)
{
    return XRCCTRL(*dialog, "ID_FILELIST", wxListCtrl);
}

// The found copies' paths, as the result list shows them.
std::vector<std::string> FoundCopies(wxDialog* dialog)
{
    std::vector<std::string> paths;
    for (long row = 0; row < ResultList(dialog)->GetItemCount(); ++row)
        paths.push_back(Utf8(ResultList(dialog)->GetItemText(row, 1)));
    return paths;
}

// Types the pattern, presses Search and waits until the dialog is idle again.
void Search(wxDialog* dialog, const wxString& pattern)
{
    XRCCTRL(*dialog, "ID_FILE", wxTextCtrl)->SetValue(pattern);
    ASSERT_TRUE(PressButton(dialog, wxID_FIND));
    ASSERT_TRUE(RunUntil([&]() { return dialog->FindWindow(wxID_FIND)->IsEnabled(); }))
        << "the search did not end";
}

// Every file below the test's directory but the program's settings.
TreeState EverythingButSettings(const wxString& root)
{
    TreeState state = Snapshot(root);
    for (auto it = state.begin(); it != state.end();)
        it = it->first.rfind("config/", 0) == 0 ? state.erase(it) : std::next(it);
    return state;
}

class FindDotDotTest : public JobTest
{
};

TEST_F(FindDotDotTest, SearchThatClimbsOutFindsNothingAndRestoresNothingOutside)
{
    // The source lies two levels down, so a target that climbs two levels
    // out of it would still land inside the test's directory.
    const wxString source = m_temp.MakeDir("home/user/source");
    const wxString backup = m_temp.Path() + "/backup";
    PutFile(source + "/docs/a.txt", "kept\n", kTime);
    MyDialog* dialog = Open(source, backup);
    ASSERT_TRUE(RunJob(dialog, "ID_BACKUP"));
    const std::vector<wxString> folders = BackupFolders(backup);
    ASSERT_EQ(folders.size(), 1u);
    const wxString folder = folders[0];
    // What the patterns climb to, from the backup folder: a file beside the
    // backup directory, and the backup directory's own log.
    PutFile(m_temp.Path() + "/outside/secret.txt", "secret\n", kTime + 7);
    ASSERT_TRUE(wxFileExists(backup + "/backup.txt"));
    const TreeState before = EverythingButSettings(m_temp.Path());

    const char* const climbing[] = {
        "/../../outside/secret.txt",
        "\\..\\..\\outside\\secret.txt",
        "/docs/../../../outside/secret.txt",
        "/../backup.txt",
        "/docs/../docs/a.txt",
        "/./docs/a.txt",
        "..",
    };
    // Rows the search could never list, put into the list as a damaged
    // search would: the restore refuses each, since its target would lie
    // outside the source directory.
    const wxString forged[] = {
        folder + "/../../outside/secret.txt",
        folder + "/docs/../../../../outside/secret.txt",
        m_temp.Path() + "/outside/secret.txt",
        folder,
    };
    ModalKit::Expect("the folder chooser", [&](wxDialog* chooser) {
        wxArrayInt ticked;
        ticked.Add(0);
        AnswerMultiChoice(chooser, ticked);
    });
    ModalKit::Expect("the mode chooser", [&](wxDialog* chooser) {
        ModalKit::Expect("the single-file dialog", [&](wxDialog* single) {
            ASSERT_TRUE(dynamic_cast<RestoreFileDialog*>(single)) << "not the single-file dialog";
            for (const char* pattern : climbing)
            {
                SCOPED_TRACE(std::string("pattern \"") + pattern + "\"");
                Search(single, pattern);
                EXPECT_EQ(FoundCopies(single), std::vector<std::string>());
            }
            Search(single, "/docs/a.txt");
            ASSERT_EQ(FoundCopies(single), std::vector<std::string>{Utf8(folder + "/docs/a.txt")});

            for (const wxString& copy : forged)
            {
                SCOPED_TRACE(Utf8(copy));
                // Restore takes the copy from the search's own line for the
                // row, not from the row's text: the damage is forged there.
                {
                    BackupCopy* worker = static_cast<RestoreFileDialog*>(single)->LatestSearch();
                    wxCriticalSectionLocker lock(worker->m_reportLock);
                    ASSERT_FALSE(worker->m_report.IsEmpty());
                    worker->m_report[0] = worker->m_report[0].BeforeFirst('\t') + "\t" + copy;
                }
                ResultList(single)->SetItem(0, 1, copy);
                ResultList(single)->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
                wxString text;
                wxString caption;
                ModalKit::Expect("the refusal", [&](wxDialog* box) {
                    text = MessageText(box);
                    caption = MessageCaption(box);
                    AnswerMessage(box, wxID_OK);
                });
                EXPECT_TRUE(PressButton(single, wxID_OK));
                EXPECT_EQ(ModalKit::Pending(), 0);
                EXPECT_EQ(Utf8(caption), "Error");
                EXPECT_EQ(Utf8(text), "Will not restore '" + Utf8(copy) + "' outside the source directory !");
                ResultList(single)->SetItemState(0, 0, wxLIST_STATE_SELECTED);
            }
            CancelDialog(single);
        });
        AnswerSingleChoice(chooser, 1);
    });
    ASSERT_TRUE(RunJob(dialog, "ID_RESTORE"));
    EXPECT_EQ(ModalKit::Pending(), 0);

    EXPECT_TRUE(EverythingButSettings(m_temp.Path()) == before) << "a file was written or changed";
    EXPECT_FALSE(wxDirExists(m_temp.Path() + "/home/outside"));
    CloseAllWindows();
}
}
