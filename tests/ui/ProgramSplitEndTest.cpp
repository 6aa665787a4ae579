// The real program backs a file up over several media of one drive and
// restores it from the last medium back; the user ends the restore when
// medium 1 is asked for. The file, of which only the later parts came back,
// is not left under its name (the user's older file there stays): it is
// named as not restored, and the program ends with status 1. So is a file
// split over media 1 and 2, whose end on medium 2 looks like a whole copy.
// A restore cancelled on medium 2 leaves the user's older files as well.
#include <gtest/gtest.h>

#include <wx/filefn.h>
#include <wx/filename.h>

#include <string>
#include <vector>

#include "JobFixture.h"
#include "ProgramRun.h"
#include "Volume.h"

namespace
{
constexpr long long kTime = 1065960309;
constexpr int64_t kMediumSize = 192 * 1024;

// The answer of the hand to each medium question (the program speaks German
// beside its "de" folder): the medium asked for is swapped into the drive
// first.
void SwapAtQuestions(ProgramRun& run, Media& media)
{
    run.atBox = [&media](size_t, const std::string& box) {
        for (int k = 1; k <= media.Count(); ++k)
        {
            if (box.find("Nummer " + std::to_string(k) + " ") != std::string::npos)
                media.Insert(k);
        }
    };
}

class ProgramSplitEndTest : public JobTest
{
protected:
    // Backs source up into backup from medium 1 on, over all the media:
    // each full medium is reported, and the next one asked for.
    void BackUpOverAllMedia(Media& media, const wxString& source, const wxString& backup)
    {
        WriteSettings("UseZLIB=0\n");
        media.Insert(1);
        ProgramRun run;
        run.args = {Utf8(source), Utf8(backup), "/BACKUP"};
        for (int k = 2; k <= media.Count(); ++k)
            run.steps.insert(run.steps.end(), {"OK", "Yes"});
        SwapAtQuestions(run, media);
        const ProgramResult result = RunProgram(run, m_temp.Path());
        const std::string boxes = Boxes(result);
        ASSERT_EQ(result.status, 0) << boxes;
        ASSERT_EQ(result.boxes.size(), run.steps.size()) << boxes;
        ASSERT_EQ(media.Inserted(), media.Count());
    }

    // The names stored in the backup folder on medium k.
    std::vector<std::string> StoredOn(Media& media, int k, const wxString& backup)
    {
        media.Insert(k);
        const std::vector<wxString> folders = BackupFolders(backup);
        std::vector<std::string> names;
        if (folders.size() != 1u)
            return names;
        for (const auto& file : Snapshot(folders[0]))
            names.push_back(file.first);
        return names;
    }

    // Restores into source from medium 3 on, with Yes when medium 2 is asked
    // for and No at medium 1: the program ends with status 1 and names how
    // many files of the list it did not restore.
    void RestoreDeclinedAtMediumOne(Media& media, const wxString& source, const wxString& backup,
                                    int notRestored)
    {
        media.Insert(3);
        ProgramRun run;
        run.args = {Utf8(source), Utf8(backup), "/RESTORE"};
        run.steps = {"Yes", "No", "OK"};
        SwapAtQuestions(run, media);
        const ProgramResult result = RunProgram(run, m_temp.Path());
        const std::string boxes = Boxes(result);
        EXPECT_EQ(result.status, 1);
        ASSERT_EQ(result.boxes.size(), 3u) << boxes;
        const std::string question = "Info\tUm diese Wiederherstellung fortzusetzen,\\nDatenträger Nummer ";
        EXPECT_EQ(result.boxes[0], question + "2 einlegen und Ja drücken.\tYes");
        EXPECT_EQ(result.boxes[1], question + "1 einlegen und Ja drücken.\tNo");
        EXPECT_EQ(result.boxes[2],
                  "Fehler\tNicht wiederhergestellte Dateien der Liste: " + std::to_string(notRestored) + " !\tOK");
    }

    static std::string Boxes(const ProgramResult& result)
    {
        std::string boxes;
        for (const std::string& box : result.boxes)
            boxes += box + "\n";
        return boxes;
    }
};

TEST_F(ProgramSplitEndTest, RestoreEndedBeforeMediumOneLeavesNoPartOfASplitFile)
{
    Media media(m_temp.Path() + "/drive", 3, kMediumSize);
    QS_SKIP_UNLESS_MEDIA(media);
    const wxString source = m_temp.MakeDir("source");
    const std::string huge = RandomBytes(450 * 1024, 5);
    PutFile(source + "/a.txt", "a\n", kTime);
    PutFile(source + "/b/huge.bin", huge, kTime);
    const wxString backup = media / "backup";
    BackUpOverAllMedia(media, source, backup);
    // Medium 2 holds nothing but the middle of huge.bin.
    EXPECT_EQ(StoredOn(media, 2, backup), std::vector<std::string>{"b/huge.bin.RA_VOVIDU"});

    // The user's tree holds an older huge.bin, which the restore replaces.
    ASSERT_TRUE(wxFileName::Rmdir(source, wxPATH_RMDIR_RECURSIVE));
    PutFile(source + "/b/huge.bin", "the user's older huge.bin", kTime - 100);
    // huge.bin and a.txt, which only medium 1 holds.
    RestoreDeclinedAtMediumOne(media, source, backup, 2);
    const TreeState restored = Snapshot(source);
    ASSERT_EQ(restored.size(), 1u) << "more than the user's file";
    EXPECT_EQ(restored.begin()->first, "b/huge.bin");
    EXPECT_EQ(restored.begin()->second.content, "the user's older huge.bin")
        << "the later parts were left under the file's name";
    EXPECT_EQ(restored.begin()->second.mtime, kTime - 100);
}

// huge.bin fills medium 1 and ends on medium 2, which fill.bin fills in turn;
// fill.bin ends on medium 3. The end of huge.bin on medium 2 carries its
// plain name and times, as a whole copy would.
TEST_F(ProgramSplitEndTest, RestoreEndedBeforeMediumOneLeavesNoEndOfAFileSplitOverMediaOneAndTwo)
{
    Media media(m_temp.Path() + "/drive", 3, kMediumSize);
    QS_SKIP_UNLESS_MEDIA(media);
    const wxString source = m_temp.MakeDir("source");
    const std::string huge = RandomBytes(250 * 1024, 5);
    const std::string fill = RandomBytes(200 * 1024, 6);
    // Files are walked before the directories beside them: a.txt, then
    // huge.bin, then fill.bin.
    PutFile(source + "/a.txt", "a\n", kTime);
    PutFile(source + "/b/huge.bin", huge, kTime);
    PutFile(source + "/b/c/fill.bin", fill, kTime);
    const wxString backup = media / "backup";
    BackUpOverAllMedia(media, source, backup);
    EXPECT_EQ(StoredOn(media, 1, backup), (std::vector<std::string>{"a.txt", "b/huge.bin.RA_VOVIDU"}));
    EXPECT_EQ(StoredOn(media, 2, backup), (std::vector<std::string>{"b/c/fill.bin.RA_VOVIDU", "b/huge.bin"}));
    EXPECT_EQ(StoredOn(media, 3, backup), std::vector<std::string>{"b/c/fill.bin"});

    ASSERT_TRUE(wxFileName::Rmdir(source, wxPATH_RMDIR_RECURSIVE));
    PutFile(source + "/b/huge.bin", "the user's older huge.bin", kTime - 100);
    // huge.bin and a.txt, which only medium 1 holds.
    RestoreDeclinedAtMediumOne(media, source, backup, 2);
    const TreeState restored = Snapshot(source);
    ASSERT_EQ(restored.count("b/huge.bin"), 1u);
    EXPECT_TRUE(restored.at("b/huge.bin").content == "the user's older huge.bin")
        << "the end of huge.bin was left under its name";
    EXPECT_EQ(restored.at("b/huge.bin").mtime, kTime - 100);
    // fill.bin began on medium 2 and is whole.
    ASSERT_EQ(restored.count("b/c/fill.bin"), 1u);
    EXPECT_TRUE(restored.at("b/c/fill.bin").content == fill);
    EXPECT_EQ(restored.at("b/c/fill.bin").mtime, kTime);
    EXPECT_EQ(restored.size(), 2u);
}

// A restore cancelled while it runs on medium 2 leaves the user's older
// files as they were: the end of huge.bin, which it had written beside its
// name, and the files it had written from medium 2 are taken away before the
// job ends. The many empty files after huge.bin keep the restore running
// until the cancel comes.
TEST_F(ProgramSplitEndTest, RestoreCancelledOnMediumTwoLeavesTheUsersOlderFiles)
{
    constexpr int kManyFiles = 10000;
    // Room for the file list of every file on medium 2.
    constexpr int64_t kRoomyMedium = 2 << 20;
    Media media(m_temp.Path() + "/drive", 2, kRoomyMedium);
    QS_SKIP_UNLESS_MEDIA(media);
    const wxString source = m_temp.MakeDir("source");
    PutFile(source + "/a.txt", "a\n", kTime);
    PutFile(source + "/b/huge.bin", RandomBytes(kRoomyMedium + kRoomyMedium / 4, 5), kTime);
    for (int i = 0; i < kManyFiles; ++i)
        PutFile(source + wxString::Format("/b/c/f%05d", i), "", kTime);
    const wxString backup = media / "backup";
    BackUpOverAllMedia(media, source, backup);

    // The user's tree holds older versions of the files of medium 2, which
    // the restore replaces.
    ASSERT_TRUE(wxFileName::Rmdir(source, wxPATH_RMDIR_RECURSIVE));
    PutFile(source + "/b/huge.bin", "the user's older huge.bin", kTime - 100);
    for (int i = 0; i < kManyFiles; ++i)
        PutFile(source + wxString::Format("/b/c/f%05d", i), "older", kTime - 100);
    const TreeState users = Snapshot(source);

    media.Insert(2);
    ProgramRun run;
    run.args = {Utf8(source), Utf8(backup), "/RESTORE"};
    run.steps = {"cancel", "OK", "exit"};
    const ProgramResult result = RunProgram(run, m_temp.Path());
    EXPECT_TRUE(Snapshot(source) == users) << "the user's files are not as they were";
    // The cancelled job says how many files of the list it did not restore.
    const std::string boxes = Boxes(result);
    ASSERT_EQ(result.boxes.size(), 1u) << boxes;
    EXPECT_EQ(result.boxes[0].rfind("Fehler\tNicht wiederhergestellte Dateien der Liste: ", 0), 0u)
        << "the restore of medium 2 was not cancelled while it ran: " << boxes;
}

// big.bin, dated on an odd second, is split over two exFAT sticks and
// restored into a directory on a FAT volume, which dates a file anew when
// it is renamed (and keeps times to 2 s). The beginning on stick 1 is still
// joined in front of the end that the restore of stick 2 holds: big.bin
// comes back whole, never as its end alone with a successful end.
TEST_F(ProgramSplitEndTest, RestoreOntoAFatTargetJoinsTheSplitFile)
{
    Media sticks(m_temp.Path() + "/drive", 2, 6 << 20, MediaKind::Exfat);
    QS_SKIP_UNLESS_MEDIA(sticks);
    Media fat(m_temp.Path() + "/fat", 1, 16 << 20, MediaKind::Fat);
    QS_SKIP_UNLESS_MEDIA(fat);
    const wxString source = m_temp.MakeDir("source");
    const std::string big = RandomBytes(5 << 20, 7);
    PutFile(source + "/a.txt", "a\n", kTime);
    PutFile(source + "/b/big.bin", big, kTime);
    const wxString backup = sticks / "backup";
    BackUpOverAllMedia(sticks, source, backup);

    fat.Insert(1);
    const wxString target = fat / "restored";
    ASSERT_TRUE(wxMkdir(target));
    sticks.Insert(2);
    ProgramRun run;
    run.args = {Utf8(target), Utf8(backup), "/RESTORE"};
    // Medium 1, then the question for a target that is not the logged
    // source.
    run.steps = {"Yes", "OK"};
    SwapAtQuestions(run, sticks);
    const ProgramResult result = RunProgram(run, m_temp.Path());
    const std::string boxes = Boxes(result);
    EXPECT_EQ(result.status, 0) << boxes;
    ASSERT_EQ(result.boxes.size(), 2u) << boxes;
    EXPECT_EQ(result.boxes[0].rfind("Info\tUm diese Wiederherstellung fortzusetzen,\\nDatenträger Nummer 1 ", 0), 0u)
        << boxes;
    EXPECT_NE(result.boxes[1].find("fortfahren ?\tOK"), std::string::npos) << boxes;

    const TreeState restored = Snapshot(target);
    ASSERT_EQ(restored.count("b/big.bin"), 1u);
    EXPECT_EQ(restored.at("b/big.bin").content.size(), big.size());
    EXPECT_TRUE(restored.at("b/big.bin").content == big) << "big.bin is not whole";
    EXPECT_EQ(restored.count("a.txt"), 1u);
    EXPECT_EQ(restored.size(), 2u) << "a held file is left";
}
}
