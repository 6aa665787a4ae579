// The medium number through the real main dialog on real media: a backup
// continued onto a medium used before, whose log still names its old
// number, and the restore of those media, which must ask for medium 1
// before a file split across them counts as restored. Beside it, the job
// ends and starts that the engine's own verdicts decide: a refused
// preparation starts nothing, and a list without room on its medium asks
// for the next one.
#include <gtest/gtest.h>

#include <wx/filefn.h>
#include <wx/filename.h>

#include <string>
#include <vector>

#include "JobFixture.h"
#include "ModalKit.h"
#include "MyDialog.h"
#include "Volume.h"

namespace
{
constexpr long long kTime = 1065960309;
constexpr int64_t kMediumSize = 192 * 1024;

// A log as a plain backup without exclusions writes it.
std::string Log(const wxString& source, const wxString& backup, const std::string& medium)
{
    return "Quillstead Logfile\r\n\r\nSource Path: " + Utf8(source) + "\r\nDestination Path: " + Utf8(backup)
           + "\r\nMedia number: " + medium + "\r\nZLIB Mode: 0\r\nExclude Paths: \r\nExclude Files: \r\n"
             "Exclude Extensions: \r\n";
}

wxArrayInt Indices(int count)
{
    wxArrayInt all;
    for (int i = 0; i < count; ++i)
        all.Add(i);
    return all;
}

class ProgramMediaNumberTest : public JobTest
{
};

TEST_F(ProgramMediaNumberTest, AContinuationOntoAReusedMediumIsRestoredFromBothMedia)
{
    Media media(m_temp.Path() + "/drive", 2, kMediumSize);
    QS_SKIP_UNLESS_MEDIA(media);
    const wxString source = m_temp.MakeDir("source");
    PutFile(source + "/a-small.txt", "small", kTime);
    PutFile(source + "/big.bin", RandomBytes(300 * 1024, 3), kTime + 1);
    const TreeState original = Snapshot(source);
    const wxString backup = media / "backup";

    // Medium 2 was medium 1 of an earlier backup of this source.
    media.Insert(2);
    WriteFile(backup + "/backup.txt", Log(source, backup, "1"));
    PutFile(backup + "/RA_VOVIDU_2003-10-12_14-05-09/gone.txt", "an old file", kTime);
    WriteFile(backup + "/RA_VOVIDU_2003-10-12_14-05-09.txt", "/gone.txt\t2003-10-12_14:05:09\r\n");

    media.Insert(1);
    MyDialog* dialog = Open(source, backup);
    ModalKit::Expect("the full medium", [](wxDialog* box) {
        EXPECT_TRUE(MessageText(box).StartsWith("Could not copy some files !")) << Utf8(MessageText(box));
        AnswerMessage(box, wxID_OK);
    });
    ModalKit::Expect("the question for medium 2", [&media](wxDialog* box) {
        EXPECT_TRUE(MessageText(box).Contains("on media number 2,")) << Utf8(MessageText(box));
        media.Insert(2);
        AnswerMessage(box, wxID_YES);
    });
    ASSERT_TRUE(RunJob(dialog, "ID_BACKUP"));
    EXPECT_EQ(Status(dialog), "Backup (done)");
    for (int k = 1; k <= 2; ++k)
    {
        SCOPED_TRACE("medium " + std::to_string(k));
        media.Insert(k);
        EXPECT_EQ(Log(source, backup, std::to_string(k)), ReadFile(backup + "/backup.txt"));
    }

    // The restore starts on the last medium. It holds the end of big.bin
    // only, so it asks for medium 1 instead of ending as complete.
    wxFileName::Rmdir(source, wxPATH_RMDIR_RECURSIVE);
    wxMkdir(source);
    media.Insert(2);
    ModalKit::Expect("the folder chooser", [](wxDialog* chooser) { AnswerMultiChoice(chooser, Indices(2)); });
    ModalKit::Expect("the mode chooser", [](wxDialog* chooser) { AnswerSingleChoice(chooser, 0); });
    ModalKit::Expect("the question for medium 1", [&](wxDialog* box) {
        EXPECT_EQ(Utf8(MessageText(box)), "To continue this restore insert\nmedia number 1 and press Yes.");
        // The end of big.bin is held under a hidden temporary name beside
        // it until medium 1 shows its beginning; its own name stays free.
        const TreeState part = Snapshot(source);
        ASSERT_EQ(1u, part.size());
        EXPECT_EQ(0u, part.begin()->first.rfind(".qs-", 0)) << part.begin()->first;
        EXPECT_LT(part.begin()->second.content.size(), original.at("big.bin").content.size());
        media.Insert(1);
        AnswerMessage(box, wxID_YES);
    });
    ASSERT_TRUE(RunJob(dialog, "ID_RESTORE"));
    EXPECT_EQ(Status(dialog), "Restore (done)");
    EXPECT_TRUE(Snapshot(source) == original) << "the restored tree is not the source";
}

// The engine refuses some jobs for good; the dialog shows why and starts
// nothing, whatever the box is answered with.
TEST_F(ProgramMediaNumberTest, ARefusedJobIsNotStarted)
{
    struct Row
    {
        const char* name;
        const char* button;
        bool sameDirs;  // else the log's medium number is damaged
        const char* status;
    };
    const Row rows[] = {
        {"restore from a log with a damaged medium number", "ID_RESTORE", false, "Restore (done)"},
        {"backup into its own source", "ID_BACKUP", true, "Backup (done)"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        TempDir top;
        const wxString source = top.MakeDir("source");
        PutFile(source + "/a.txt", "current", kTime + 5);
        const wxString backup = row.sameDirs ? source : top.MakeDir("backup");
        if (!row.sameDirs)
        {
            WriteFile(backup + "/backup.txt", Log(source, backup, "x"));
            PutFile(backup + "/RA_VOVIDU_2003-10-12_14-05-09/a.txt", "stored", kTime);
            WriteFile(backup + "/RA_VOVIDU_2003-10-12_14-05-09.txt", "/a.txt\t2003-10-12_14:05:09\r\n");
        }
        const TreeState before = Snapshot(top.Path());
        MyDialog* dialog = Open(source, backup, false, "OverwriteMode=1\n");
        const wxString expected = row.sameDirs
                                      ? "Source and backup directory are the same directory '" + backup + "' !"
                                      : "Log file '" + backup + "/backup.txt' is damaged !";
        ModalKit::Expect("the refusal", [&expected](wxDialog* box) {
            EXPECT_EQ(Utf8(expected), Utf8(MessageText(box)));
            EXPECT_EQ(MessageCaption(box), "Error");
            AnswerMessage(box, wxID_OK);
        });
        ASSERT_TRUE(RunJob(dialog, row.button));
        EXPECT_EQ(Utf8(Status(dialog)), row.status);
        EXPECT_EQ(0u, Rows(dialog));
        EXPECT_TRUE(Snapshot(top.Path()) == before) << "something was written";
        CloseAllWindows();
    }
}

// A backup whose list does not fit behind its last file shows the message
// that names the list. It once asked for no further medium; but without its
// list the medium's files cannot be restored, so the medium counts as full
// and the next one is asked for (answered No here).
TEST_F(ProgramMediaNumberTest, AListWithoutRoomAsksForTheNextMedium)
{
    Media media(m_temp.Path() + "/drive", 1, 64 * 1024);
    QS_SKIP_UNLESS_MEDIA(media);
    media.Insert(1);
    const wxString source = m_temp.MakeDir("source");
    const wxString backup = media / "backup";
    WriteFile(backup + "/backup.txt", Log(source, backup, "1"));
    // The one file fills the medium to its last byte.
    PutFile(source + "/a.bin", RandomBytes(static_cast<size_t>(media.FreeBytes()), 9), kTime);

    MyDialog* dialog = Open(source, backup);
    ModalKit::Expect("the list message", [&backup](wxDialog* box) {
        const std::vector<wxString> folders = BackupFolders(backup);
        ASSERT_EQ(1u, folders.size());
        EXPECT_EQ(Utf8("Could not write the file list '" + folders[0] + ".txt' !"), Utf8(MessageText(box)));
        EXPECT_EQ(MessageCaption(box), "Error");
        AnswerMessage(box, wxID_OK);
    });
    ModalKit::Expect("the question for medium 2", [](wxDialog* box) {
        EXPECT_TRUE(MessageText(box).Contains("on media number 2,")) << Utf8(MessageText(box));
        AnswerMessage(box, wxID_NO);
    });
    ASSERT_TRUE(RunJob(dialog, "ID_BACKUP"));
    EXPECT_EQ(Status(dialog), "Backup (done)");
    const std::vector<wxString> folders = BackupFolders(backup);
    ASSERT_EQ(1u, folders.size());
    EXPECT_TRUE(wxFileExists(folders[0] + "/a.bin"));
    EXPECT_FALSE(wxFileExists(folders[0] + ".txt"));
}
}
