// Jobs across real media from the main dialog: a backup over three small
// volumes that the next-medium question swaps in one drive, the restore of
// those media from the last one back, and when the job end ejects.
#include <gtest/gtest.h>

#include <wx/filefn.h>
#include <wx/filename.h>

#include <string>
#include <utility>
#include <vector>

#include "JobFixture.h"
#include "ModalKit.h"
#include "MyDialog.h"
#include "Volume.h"

namespace
{
constexpr long long kTime = 1065960309;
constexpr int kMedia = 3;
constexpr int64_t kMediumSize = 192 * 1024;

// The restored tree holds every file of the original, with its content and
// its modification time, and nothing else.
void ExpectSameTree(const TreeState& restored, const TreeState& original)
{
    EXPECT_EQ(restored.size(), original.size());
    for (const auto& file : original)
    {
        SCOPED_TRACE(file.first);
        auto found = restored.find(file.first);
        ASSERT_NE(found, restored.end());
        EXPECT_TRUE(found->second.content == file.second.content) << "the content differs";
        EXPECT_EQ(found->second.mtime, file.second.mtime);
    }
}

struct EjectCall
{
    std::string path;
    int inserted;
};

class MediaJobsTest : public JobTest
{
protected:
    // Every eject the dialog asks for, with the medium in the drive then.
    void RecordEjects(MyDialog* dialog, const Media* media)
    {
        dialog->m_ejectMedia = [this, media](const char* path) {
            m_ejects.push_back({path, media != nullptr ? media->Inserted() : 0});
            return false;
        };
    }

    // A full medium: the error box about the file that did not fit, then
    // the next-medium question, where the user swaps the medium in the
    // drive and answers Yes.
    static void ExpectNextMedium(Media& media, int number)
    {
        ModalKit::Expect("the full medium " + std::to_string(number - 1), [](wxDialog* box) {
            EXPECT_TRUE(MessageText(box).StartsWith("Could not copy some files ! Last file was\n"))
                << Utf8(MessageText(box));
            EXPECT_EQ(MessageCaption(box), "Error");
            AnswerMessage(box, wxID_OK);
        });
        ModalKit::Expect("the question for medium " + std::to_string(number), [&media, number](wxDialog* box) {
            EXPECT_EQ(Utf8(MessageText(box)), Utf8(wxString::Format("Could not finish backup (Out of disk space ?).\nTo "
                                                         "continue this backup on media number %i, insert new "
                                                         "media and press Yes.",
                                                         number)));
            EXPECT_EQ(MessageCaption(box), "Info");
            media.Insert(number);
            AnswerMessage(box, wxID_YES);
        });
    }

    // The previous-medium question of a restore, answered with the medium
    // that the user inserts.
    static void ExpectPreviousMedium(Media& media, int asked, int inserted)
    {
        ModalKit::Expect("the question for medium " + std::to_string(asked), [&media, asked, inserted](wxDialog* box) {
            EXPECT_EQ(Utf8(MessageText(box)),
                      Utf8(wxString::Format("To continue this restore insert\nmedia number %i and press Yes.", asked)));
            EXPECT_EQ(MessageCaption(box), "Info");
            media.Insert(inserted);
            AnswerMessage(box, wxID_YES);
        });
    }

    // A medium question whose text ends so, answered Yes after clicks in
    // both trees and the swap to medium `inserted`.
    void ExpectQuestionAfterClicks(MyDialog* dialog, Media& media, const wxString& textEnd, int inserted)
    {
        ModalKit::Expect("the question for medium " + std::to_string(inserted), [=, &media](wxDialog* box) {
            EXPECT_TRUE(MessageText(box).EndsWith(textEnd)) << Utf8(MessageText(box));
            ClickBothTrees(dialog);
            media.Insert(inserted);
            AnswerMessage(box, wxID_YES);
        });
    }

    void ClickBothTrees(MyDialog* dialog)
    {
        Choose(dialog, "ID_DSTDIR", m_logged);
        Choose(dialog, "ID_SRCDIR", m_otherSource);
    }

    // The job asked for one eject, of this directory, with this medium in
    // the drive.
    void ExpectOneEject(const wxString& path, int inserted)
    {
        ASSERT_EQ(m_ejects.size(), 1u);
        EXPECT_EQ(m_ejects[0].path, Utf8(path));
        EXPECT_EQ(m_ejects[0].inserted, inserted);
        m_ejects.clear();
    }

    std::vector<EjectCall> m_ejects;
    wxString m_logged;
    wxString m_otherSource;
};

TEST_F(MediaJobsTest, BackupOverThreeMediaAndRestoreFromTheLast)
{
    Media media(m_temp.Path() + "/drive", kMedia, kMediumSize);
    QS_SKIP_UNLESS_MEDIA(media);
    const wxString source = m_temp.MakeDir("source");
    for (int i = 0; i < 5; ++i)
        PutFile(source + wxString::Format("/file%d.bin", i), RandomBytes(90 * 1024, i + 1), kTime + i);
    PutFile(source + "/sub/small.txt", "small", kTime + 10);
    const TreeState original = Snapshot(source);
    const wxString backup = media / "backup";

    media.Insert(1);
    MyDialog* dialog = Open(source, backup, false, "Eject=1\n");
    RecordEjects(dialog, &media);
    ExpectNextMedium(media, 2);
    ExpectNextMedium(media, 3);
    ASSERT_TRUE(RunJob(dialog, "ID_BACKUP"));
    EXPECT_EQ(JobTest::Status(dialog), "Backup (done)");
    ASSERT_EQ(m_ejects.size(), 1u) << "ejected only after the last medium";
    EXPECT_EQ(m_ejects[0].path, std::string(backup.utf8_str()));
    EXPECT_EQ(m_ejects[0].inserted, 3);
    for (int k = 1; k <= kMedia; ++k)
    {
        SCOPED_TRACE("medium " + std::to_string(k));
        media.Insert(k);
        EXPECT_NE(ReadFile(backup + "/backup.txt").find("Media number: " + std::to_string(k) + "\r\n"),
                  std::string::npos);
        EXPECT_EQ(BackupFolders(backup).size(), 1u);
    }

    // The restore starts on the last medium; medium 3 inserted again when 2
    // is asked for is refused and the question repeats.
    wxFileName::Rmdir(source, wxPATH_RMDIR_RECURSIVE);
    wxMkdir(source);
    media.Insert(3);
    m_ejects.clear();
    ModalKit::Expect("the folder chooser", [](wxDialog* chooser) {
        wxArrayInt all;
        all.Add(0);
        AnswerMultiChoice(chooser, all);
    });
    ModalKit::Expect("the mode chooser", [](wxDialog* chooser) { AnswerSingleChoice(chooser, 0); });
    ExpectPreviousMedium(media, 2, 3);
    ExpectPreviousMedium(media, 2, 2);
    ExpectPreviousMedium(media, 1, 1);
    ASSERT_TRUE(RunJob(dialog, "ID_RESTORE"));
    EXPECT_EQ(JobTest::Status(dialog), "Restore (done)");
    ASSERT_EQ(m_ejects.size(), 1u);
    EXPECT_EQ(m_ejects[0].inserted, 1);

    ExpectSameTree(Snapshot(source), original);
}

// Clicks in both trees while a job runs over two media, inside its boxes
// and its questions: the next medium takes the job's source and exclusions,
// the previous medium of the restore its directories, each eject the job's
// backup directory, and no log is offered.
TEST_F(MediaJobsTest, ClicksInTheTreesDuringAJobLeaveItsMediaToIt)
{
    Media media(m_temp.Path() + "/drive", 2, kMediumSize);
    QS_SKIP_UNLESS_MEDIA(media);
    const wxString source = m_temp.MakeDir("source");
    for (int i = 0; i < 3; ++i)
        PutFile(source + wxString::Format("/file%d.bin", i), RandomBytes(90 * 1024, i + 1), kTime + i);
    PutFile(source + "/sub/skip.tmp", "excluded", kTime + 10);
    TreeState original = Snapshot(source);
    original.erase("sub/skip.tmp");
    m_otherSource = m_temp.MakeDir("other source");
    PutFile(m_otherSource + "/other.txt", "not me", kTime);
    m_logged = m_temp.MakeDir("logged");
    WriteLog(m_logged, m_otherSource);
    const wxString backup = media / "backup";

    media.Insert(1);
    MyDialog* dialog = Open(source, backup, false, "Eject=1\nExExts=tmp\n");
    RecordEjects(dialog, &media);
    ModalKit::Expect("the full medium 1", [&](wxDialog* box) {
        EXPECT_TRUE(MessageText(box).StartsWith("Could not copy some files ! Last file was\n")) << Utf8(MessageText(box));
        ClickBothTrees(dialog);
        AnswerMessage(box, wxID_OK);
    });
    ExpectQuestionAfterClicks(dialog, media, "media number 2, insert new media and press Yes.", 2);
    ASSERT_TRUE(RunJob(dialog, "ID_BACKUP"));
    ExpectOneEject(backup, 2);
    const std::string log = ReadFile(backup + "/backup.txt");
    EXPECT_NE(log.find("Media number: 2\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Source Path: " + Utf8(source) + "\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Exclude Extensions: \r\ntmp\r\n"), std::string::npos) << log;
    const std::vector<wxString> folders = BackupFolders(backup);
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_FALSE(wxFileExists(folders[0] + "/sub/skip.tmp"));
    EXPECT_FALSE(wxFileExists(folders[0] + "/other.txt"));
    EXPECT_TRUE(BackupFolders(m_logged).empty());

    // The restore from the last medium back to the first.
    wxFileName::Rmdir(source, wxPATH_RMDIR_RECURSIVE);
    wxMkdir(source);
    ModalKit::Expect("the folder chooser", [](wxDialog* chooser) {
        wxArrayInt all;
        all.Add(0);
        AnswerMultiChoice(chooser, all);
    });
    ModalKit::Expect("the mode chooser", [](wxDialog* chooser) { AnswerSingleChoice(chooser, 0); });
    ExpectQuestionAfterClicks(dialog, media, "media number 1 and press Yes.", 1);
    ASSERT_TRUE(RunJob(dialog, "ID_RESTORE"));
    ExpectOneEject(backup, 1);
    ExpectSameTree(Snapshot(source), original);
    EXPECT_EQ(Snapshot(m_otherSource).size(), 1u) << "the restore wrote into the tree clicked";
}

// Without media: which job ends eject, with the box ticked or not.
TEST_F(MediaJobsTest, EjectFollowsBackupsAndRestoresOnlyWhenTicked)
{
    const wxString source = m_temp.MakeDir("source");
    PutFile(source + "/a.txt", "a", kTime);
    const wxString restored = m_temp.MakeDir("restored");
    const wxString backup = m_temp.Path() + "/backup";
    const struct
    {
        const char* name;
        bool ticked;
        const char* button;
        size_t ejects;
    } rows[] = {
        {"size evaluation, ticked", true, "ID_BACKUP_SIZE", 0},
        {"backup, ticked", true, "ID_BACKUP", 1},
        {"backup, not ticked", false, "ID_BACKUP", 0},
        {"restore, ticked", true, "ID_RESTORE", 1},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        MyDialog* dialog = Open(source, backup, false, row.ticked ? "Eject=1\n" : "Eject=0\n");
        RecordEjects(dialog, nullptr);
        m_ejects.clear();
        if (std::string(row.button) == "ID_BACKUP_SIZE")
            ModalKit::Expect("the offer", [](wxDialog* box) { AnswerMessage(box, wxID_NO); });
        if (std::string(row.button) == "ID_RESTORE")
        {
            Choose(dialog, "ID_SRCDIR", restored);
            ModalKit::Expect("the other source", [](wxDialog* box) { AnswerMessage(box, wxID_OK); });
            ModalKit::Expect("the folder chooser", [](wxDialog* chooser) {
                wxArrayInt all;
                all.Add(0);
                AnswerMultiChoice(chooser, all);
            });
            ModalKit::Expect("the mode chooser", [](wxDialog* chooser) { AnswerSingleChoice(chooser, 0); });
        }
        ASSERT_TRUE(RunJob(dialog, row.button));
        EXPECT_EQ(m_ejects.size(), row.ejects);
        for (const EjectCall& call : m_ejects)
            EXPECT_EQ(call.path, std::string(backup.utf8_str()));
        CloseAllWindows();
    }
}
}
