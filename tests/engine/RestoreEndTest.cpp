// The end of a restore over several media: a split file whose beginning was
// not joined never takes its name (a file of the user's there stays as it
// is), gets its line and is counted among the files not restored, whether
// the restore ends on medium 1 or the user ends it on a later medium.
#include <gtest/gtest.h>

#include "BackupCopy.h"
#include "JobFixtures.h"
#include "PathUtils.h"
#include "TestSupport.h"
#include "Volume.h"

#include <wx/filefn.h>

#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr long long kTime = 1065960309;

void Store(const wxString& path, const std::string& bytes)
{
    WriteFile(path, bytes);
    SetMTime(path, kTime);
}

std::unique_ptr<BackupCopy> RestoreMedium(const wxString& target, const wxString& medium, int number,
                                          const BackupCopy* previous, const std::vector<wxString>& listed)
{
    auto job = MakeRestoreJob(target, medium, number, previous, listed, kTime);
    RunJob(*job);
    return job;
}

// The status of the last line about path; empty when there is none.
std::string StatusOf(const std::vector<std::string>& report, const wxString& path)
{
    for (auto line = report.rbegin(); line != report.rend(); ++line)
    {
        if (line->rfind(Utf8(path) + "\t", 0) == 0)
            return line->substr(line->rfind('\t') + 1);
    }
    return std::string();
}
}

TEST(RestoreEnd, SplitFileWithoutItsBeginningIsNotLeft)
{
    enum Ending
    {
        DECLINED_ON_MEDIUM_2, // the user answers No when asked for medium 1
        MEDIUM_1_WITHOUT_PART, // medium 1 holds no part of the file
        MEDIUM_1_WITH_PART,
    };
    const struct
    {
        const char* name;
        bool beganOnMedium2; // the file's first part is the part on medium 2
        Ending ending;
        bool whole;          // the file is restored whole
    } rows[] = {
        {"middle part, declined on medium 2", false, DECLINED_ON_MEDIUM_2, false},
        {"middle part, medium 1 without its part", false, MEDIUM_1_WITHOUT_PART, false},
        {"middle part, medium 1 with its part", false, MEDIUM_1_WITH_PART, true},
        {"begun on medium 2, declined on medium 2", true, DECLINED_ON_MEDIUM_2, true},
        {"begun on medium 2, medium 1 after it", true, MEDIUM_1_WITHOUT_PART, true},
    };
    for (const auto& row : rows)
    {
        for (bool usersFile : {false, true})
        {
            SCOPED_TRACE(testing::Message() << row.name << (usersFile ? ", over the user's file" : ""));
            TempDir dir;
            const wxString target = dir / "target";
            const std::string content = RandomBytes(90000, 4);
            const std::string parts[3] = {content.substr(0, 30000), content.substr(30000, 30000),
                                          content.substr(60000)};
            const wxString folder[3] = {dir / "medium1/RA_VOVIDU_2003-10-12_10-00-00",
                                        dir / "medium2/RA_VOVIDU_2003-10-12_10-10-00",
                                        dir / "medium3/RA_VOVIDU_2003-10-12_10-20-00"};
            // Medium 3: the rest of the split file first, then another file.
            Store(folder[2] + "/b/huge.bin", parts[2]);
            Store(folder[2] + "/c.txt", "c");
            // Medium 2: the part alone (a middle part), or after the files the
            // walk stored before it (the file began there).
            const std::string onMedium2 = row.beganOnMedium2 ? parts[0] + parts[1] : parts[1];
            const wxString part2 = folder[1] + "/b/huge.bin.RA_VOVIDU";
            Store(part2, onMedium2);
            if (row.beganOnMedium2)
                Store(folder[1] + "/a.txt", "a");
            // Medium 1: a file of its own, and the beginning when there is one.
            Store(folder[0] + "/first.txt", "first");
            if (!row.beganOnMedium2 && row.ending == MEDIUM_1_WITH_PART)
                Store(folder[0] + "/b/huge.bin.RA_VOVIDU", parts[0]);
            std::vector<wxString> listed = {"/b/huge.bin", "/c.txt", "/first.txt"};
            if (row.beganOnMedium2)
                listed.push_back("/a.txt");

            // An older file of the user's, which the restore replaces.
            const std::string previous = "the user's huge.bin";
            if (usersFile)
            {
                WriteFile(target + "/b/huge.bin", previous);
                SetMTime(target + "/b/huge.bin", kTime - 100);
            }

            auto job3 = RestoreMedium(target, dir / "medium3", 3, nullptr, listed);
            auto job2 = RestoreMedium(target, dir / "medium2", 2, job3.get(), {});
            // Held under a temporary name unless its beginning was joined.
            ASSERT_EQ(onMedium2 + parts[2], ReadFile(AsHeld(target + "/b/huge.bin")));
            std::unique_ptr<BackupCopy> last;
            if (row.ending == DECLINED_ON_MEDIUM_2)
            {
                const size_t before = Report(*job2).size();
                job2->EndRestoreHere();
                const std::vector<std::string> report = Report(*job2);
                // The lines said at the end: the file of medium 1, unless
                // whole the split file, and a.txt: a plain copy from medium 2
                // may be the end of a file whose beginning medium 1 holds, so
                // it is taken away as well (it was held before).
                EXPECT_EQ(before + 1 + (row.whole ? 0 : 1) + (row.beganOnMedium2 ? 1 : 0), report.size());
                EXPECT_EQ("Not found in the backups !", StatusOf(report, target + "/first.txt"));
                if (row.beganOnMedium2)
                {
                    EXPECT_EQ("Could not copy file !", StatusOf(report, folder[1] + "/a.txt"));
                }
                last = std::move(job2);
            }
            else
                last = RestoreMedium(target, dir / "medium1", 1, job2.get(), {});

            const std::vector<std::string> report = Report(*last);
            // Declined on medium 2: first.txt, and a.txt taken back (see above).
            const size_t notRestored = (row.ending == DECLINED_ON_MEDIUM_2 ? 1 : 0) + (row.whole ? 0 : 1) +
                                       (row.ending == DECLINED_ON_MEDIUM_2 && row.beganOnMedium2 ? 1 : 0);
            if (row.whole)
            {
                EXPECT_EQ(content, ReadFile(target + "/b/huge.bin"));
                EXPECT_NE("Could not copy file !", StatusOf(report, part2));
            }
            else
            {
                EXPECT_EQ(usersFile ? previous : std::string(), ReadFile(target + "/b/huge.bin"));
                EXPECT_EQ(usersFile, FileExistsAt(target + "/b/huge.bin"));
                if (usersFile)
                {
                    EXPECT_EQ(kTime - 100, GetMTime(target + "/b/huge.bin"));
                }
                EXPECT_EQ("Could not copy file !", StatusOf(report, part2));
            }
            // No held file is left.
            EXPECT_EQ(usersFile || row.whole ? "huge.bin" : "", ListDir(target + "/b"));
            if (notRestored > 0)
                EXPECT_TRUE(last->m_message.EndsWith(
                    wxString::Format("Files of the list that were not restored: %d !", static_cast<int>(notRestored))))
                    << Utf8(last->m_message);
            else
                EXPECT_TRUE(last->m_success);
            EXPECT_EQ("c", ReadFile(target + "/c.txt"));
            EXPECT_EQ(row.ending != DECLINED_ON_MEDIUM_2, FileExistsAt(target + "/first.txt"));
            if (row.beganOnMedium2)
            {
                EXPECT_EQ(row.ending != DECLINED_ON_MEDIUM_2, FileExistsAt(target + "/a.txt"));
            }
        }
    }
}

// A file split over two neighbouring media: its end on the later medium
// carries the plain name, a list entry and the source's times like a whole
// copy. Ended before medium 1, every plain copy of medium 2 (the end of
// huge.bin, the whole w.txt) is taken away and the user's older file stays;
// wide.bin, begun on medium 2, was joined there and stays. With medium 1
// everything comes back whole.
TEST(RestoreEnd, PlainCopyOfAMediumAboveOneWaitsForThePreviousMedium)
{
    const std::string users = "the user's older file";
    for (bool declined : {true, false})
    {
        for (bool usersFiles : {false, true})
        {
            // One thread copies every file on the job's own thread; more
            // hand the files with nothing at their place to the pool.
            for (int threads : {1, 4})
            {
                SCOPED_TRACE(testing::Message() << (declined ? "No" : "Yes") << " at medium 1"
                                                << (usersFiles ? ", over the user's files" : "") << ", "
                                                << threads << " threads");
                TempDir dir;
                const wxString target = dir / "target";
                const std::string huge = RandomBytes(70000, 6);
                const std::string wide = RandomBytes(50000, 7);
                const wxString folder[3] = {dir / "medium1/RA_VOVIDU_2003-10-12_10-00-00",
                                            dir / "medium2/RA_VOVIDU_2003-10-12_10-10-00",
                                            dir / "medium3/RA_VOVIDU_2003-10-12_10-20-00"};
                // Medium 1: a file of its own, then the beginning of huge.bin,
                // which filled it.
                Store(folder[0] + "/first.txt", "first");
                Store(folder[0] + "/b/huge.bin.RA_VOVIDU", huge.substr(0, 30000));
                // Medium 2: the rest of huge.bin first, a whole file, then the
                // beginning of wide.bin, which filled it.
                Store(folder[1] + "/b/huge.bin", huge.substr(30000));
                Store(folder[1] + "/w.txt", "w");
                Store(folder[1] + "/d/wide.bin.RA_VOVIDU", wide.substr(0, 20000));
                // Medium 3: the rest of wide.bin, and a file of its own.
                Store(folder[2] + "/d/wide.bin", wide.substr(20000));
                Store(folder[2] + "/c.txt", "c");
                const wxString usersPaths[] = {target + "/b/huge.bin", target + "/w.txt", target + "/d/wide.bin"};
                if (usersFiles)
                {
                    for (const wxString& path : usersPaths)
                    {
                        WriteFile(path, users);
                        SetMTime(path, kTime - 100);
                    }
                }

                auto job3 = MakeRestoreJob(target, dir / "medium3", 3, nullptr,
                                           {"/b/huge.bin", "/c.txt", "/d/wide.bin", "/first.txt", "/w.txt"}, kTime,
                                           OVERWRITE_NEWER, threads);
                RunJob(*job3);
                auto job2 = MakeRestoreJob(target, dir / "medium2", 2, job3.get(), {}, kTime, OVERWRITE_NEWER, threads);
                RunJob(*job2);
                // The end of huge.bin is held beside its name; wide.bin, whose
                // beginning medium 2 holds, is whole and named.
                ASSERT_EQ(huge.substr(30000), ReadFile(AsHeld(target + "/b/huge.bin")));
                ASSERT_EQ(wide, ReadFile(target + "/d/wide.bin"));

                if (declined)
                {
                    // Medium 1 is in the drive when the user answers No.
                    ASSERT_TRUE(wxRenameFile(dir / "medium2", dir / "medium2 away"));
                    const size_t before = Report(*job2).size();
                    job2->EndRestoreHere();
                    const std::vector<std::string> report = Report(*job2);
                    EXPECT_EQ(before + 3, report.size());
                    // Their lines show the stored copies without the medium.
                    const auto has = [&report](const wxString& line) {
                        return std::find(report.begin(), report.end(), Utf8(line)) != report.end();
                    };
                    EXPECT_TRUE(has(folder[1] + "/b/huge.bin\t40 kB\tCould not copy file !"));
                    EXPECT_TRUE(has(folder[1] + "/w.txt\t1 kB\tCould not copy file !"));
                    EXPECT_EQ("Not found in the backups !", StatusOf(report, target + "/first.txt"));
                    EXPECT_TRUE(job2->m_message.EndsWith("Files of the list that were not restored: 3 !"))
                        << Utf8(job2->m_message);
                    // Only c.txt and wide.bin (its end counted) were given
                    // back: the counts no longer hold the files taken back.
                    EXPECT_EQ(2, job2->m_stats.m_fileCount);
                    EXPECT_EQ(1 + 30000, int64_t(job2->m_stats.m_kBytes) * 1024 + job2->m_stats.m_restBytes);
                    for (const wxString& name : {wxString("/b/huge.bin"), wxString("/w.txt")})
                    {
                        EXPECT_EQ(usersFiles ? users : std::string(), ReadFile(target + name)) << Utf8(name);
                        EXPECT_EQ(usersFiles, FileExistsAt(target + name)) << Utf8(name);
                        if (usersFiles)
                        {
                            EXPECT_EQ(kTime - 100, GetMTime(target + name)) << Utf8(name);
                        }
                    }
                    // No held file is left.
                    EXPECT_EQ(usersFiles ? "huge.bin" : "", ListDir(target + "/b"));
                    EXPECT_EQ(usersFiles ? "b c.txt d w.txt" : "b c.txt d", ListDir(target));
                }
                else
                {
                    auto job1 = MakeRestoreJob(target, dir / "medium1", 1, job2.get(), {}, kTime, OVERWRITE_NEWER,
                                               threads);
                    RunJob(*job1);
                    EXPECT_TRUE(job1->m_success) << Utf8(job1->m_message);
                    // Each file once, by the row of its last part or whole copy.
                    EXPECT_EQ(5, job1->m_stats.m_fileCount);
                    for (const std::string& line : Report(*job1))
                        EXPECT_EQ(std::string::npos, line.find("Could not copy file !")) << line;
                    EXPECT_EQ(huge, ReadFile(target + "/b/huge.bin"));
                    EXPECT_EQ("w", ReadFile(target + "/w.txt"));
                    EXPECT_EQ("first", ReadFile(target + "/first.txt"));
                    EXPECT_EQ("huge.bin", ListDir(target + "/b"));
                    EXPECT_EQ("b c.txt d first.txt w.txt", ListDir(target));
                }
                EXPECT_EQ(wide, ReadFile(target + "/d/wide.bin"));
                EXPECT_EQ("wide.bin", ListDir(target + "/d"));
                EXPECT_EQ("c", ReadFile(target + "/c.txt"));
            }
        }
    }
}

// Whatever ends a restore before medium 1 (No at the question for medium 1,
// a cancel, No after a walk of medium 2 in which a file failed), every name
// of the target holds what it held before or the whole restored file, never
// the end of a split file; no temporary file is left; and the report names every
// listed file that did not come back. On a target that keeps coarse times
// (FAT) as on any other, and over a link of the user's at a restored name.
TEST(RestoreEnd, EndBeforeMediumOneLeavesEveryNameAsItWasOrWhole)
{
    enum Ending
    {
        NO_AT_MEDIUM_1,
        CANCEL,
        ERROR, // a file stands where medium 2 needs a directory, then No
    };
    enum Target
    {
        LOCAL,
        LOCAL_OVER_A_LINK, // the user's d/z.txt is a link to the user's own file
        FAT,
    };
    const struct
    {
        const char* name;
        Target target;
    } targets[] = {{"local", LOCAL}, {"local, d/z.txt a link", LOCAL_OVER_A_LINK}, {"FAT", FAT}};
    const struct
    {
        const char* name;
        Ending ending;
    } endings[] = {{"No at medium 1", NO_AT_MEDIUM_1}, {"cancel", CANCEL}, {"error", ERROR}};
    for (const auto& where : targets)
    {
        for (const auto& end : endings)
        {
            SCOPED_TRACE(testing::Message() << where.name << ", " << end.name);
            TempDir dir;
            std::unique_ptr<Media> fat;
            wxString target = dir / "target";
            if (where.target == FAT)
            {
                fat = std::make_unique<Media>(dir / "fat", 1, 16 << 20, MediaKind::Fat);
                QS_SKIP_UNLESS_MEDIA(*fat);
                fat->Insert(1);
                target = fat->Path();
            }
            // big.bin is split over the two media; its end on medium 2 carries
            // the plain name, like the whole copies beside it.
            const std::string big = RandomBytes(300000, 8);
            const wxString folder1 = dir / "medium1/RA_VOVIDU_2003-10-12_10-00-00";
            const wxString folder2 = dir / "medium2/RA_VOVIDU_2003-10-12_10-10-00";
            Store(folder1 + "/first.txt", "first");
            Store(folder1 + "/big.bin.RA_VOVIDU", big.substr(0, 100000));
            Store(folder2 + "/big.bin", big.substr(100000));
            Store(folder2 + "/w.txt", "w");
            Store(folder2 + "/d/z.txt", "z from medium 2");
            std::map<std::string, std::string> whole = {
                {"big.bin", big}, {"w.txt", "w"}, {"d/z.txt", "z from medium 2"}, {"first.txt", "first"}};
            if (end.ending == ERROR)
            {
                Store(folder2 + "/e/y.txt", "y");
                whole["e/y.txt"] = "y";
            }

            // The user's older files, which the restore replaces ("overwrite
            // all").
            WriteFile(target + "/big.bin", "the user's older big.bin");
            SetMTime(target + "/big.bin", kTime - 101);
            if (where.target == LOCAL_OVER_A_LINK)
            {
                WriteFile(target + "/mine.txt", "the user's own z");
                ASSERT_TRUE(wxMkdir(target + "/d"));
                ASSERT_EQ(0, symlink("../mine.txt", Utf8(target + "/d/z.txt").c_str()));
            }
            else
            {
                WriteFile(target + "/d/z.txt", "the user's older z");
                SetMTime(target + "/d/z.txt", kTime - 101);
            }
            if (end.ending == ERROR)
                WriteFile(target + "/e", "the user's file e");
            const std::map<std::string, std::string> before = EntryTree(target, true);

            std::vector<wxString> listed;
            for (const auto& file : whole)
                listed.push_back("/" + wxString::FromUTF8(file.first.c_str()));
            CancellableJob job(OVERWRITE_ALL);
            SetUpRestore(job, target, dir / "medium2", 2, nullptr, listed, kTime);
            if (end.ending == CANCEL)
                RunJobCancelledAtFirstLine(job);
            else
            {
                RunJob(job);
                EXPECT_FALSE(job.m_success);
                job.EndRestoreHere();
            }

            // Every name as it was, or whole.
            const std::map<std::string, std::string> after = EntryTree(target, true);
            for (const auto& entry : after)
            {
                const auto was = before.find(entry.first);
                const auto restored = whole.find(entry.first);
                const bool asBefore = was != before.end() && was->second == entry.second;
                const bool isWhole = restored != whole.end() &&
                                     entry.second.substr(entry.second.find(':') + 1) == restored->second;
                EXPECT_TRUE(asBefore || isWhole) << entry.first;
                EXPECT_NE(0u, NameOf(wxString::FromUTF8(entry.first.c_str())).find(".qs-")) << entry.first;
            }
            for (const auto& entry : before)
            {
                EXPECT_EQ(1u, after.count(entry.first)) << entry.first << " is gone";
            }
            // Each listed file that did not come back has a failed line, and
            // they are counted.
            const std::vector<std::string> report = Report(job);
            int notRestored = 0;
            for (const auto& file : whole)
            {
                const auto now = after.find(file.first);
                if (now != after.end() && now->second.substr(now->second.find(':') + 1) == file.second)
                    continue;
                ++notRestored;
                if (end.ending == CANCEL)
                    continue;
                const std::string rel = "/" + file.first + "\t";
                const bool named = std::any_of(report.begin(), report.end(), [&rel](const std::string& line) {
                    return line.find(rel) != std::string::npos && line.back() == '!';
                });
                EXPECT_TRUE(named) << file.first;
            }
            // e/y.txt, which could not be written, has its own failed line
            // and is not counted again.
            const int counted = notRestored - (end.ending == ERROR ? 1 : 0);
            EXPECT_TRUE(
                job.m_message.EndsWith(wxString::Format("Files of the list that were not restored: %d !", counted)))
                << Utf8(job.m_message);
            EXPECT_GE(notRestored, 2) << "big.bin and first.txt are never whole before medium 1";
        }
    }
}
