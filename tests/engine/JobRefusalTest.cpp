// The preparation's refusals of jobs that cannot do what they are asked: a
// source dir that is missing or no directory, one directory on both sides,
// and a log whose medium number or lines cannot be trusted; and the medium
// number a backup continuation records on a medium used before.
#include <gtest/gtest.h>

#include <wx/dir.h>
#include <wx/filefn.h>

#include <unistd.h>

#include <string>

#include "BackupCopy.h"
#include "JobFixtures.h"
#include "TestSupport.h"

namespace
{
const long long kTime = 1600000000;

std::string LogWith(const std::string& source, const std::string& dest, const std::string& mediumLine,
                    const std::string& pathEntry = std::string())
{
    return "Quillstead Logfile\r\n\r\nSource Path: " + source + "\r\nDestination Path: " + dest + "\r\n" + mediumLine
           + "ZLIB Mode: 0\r\nExclude Paths: \r\n" + (pathEntry.empty() ? "" : pathEntry + "\r\n")
           + "Exclude Files: \r\nExclude Extensions: \r\n";
}

// A backup dir holding one backup folder with its list, as a backup leaves it.
void PutBackup(const wxString& backupDir)
{
    const wxString folder = backupDir + "/RA_VOVIDU_2003-10-12_14-05-09";
    WriteFile(folder + "/a.txt", "stored a");
    SetMTime(folder + "/a.txt", kTime);
    WriteFile(folder + ".txt", "/a.txt\t" + Utf8(wxDateTime(static_cast<time_t>(kTime)).Format("%Y-%m-%d_%H:%M:%S"))
                                   + "\r\n");
}
}

// A backup and a size evaluation need a source dir to walk; no job may have
// one directory on both sides, however the two are spelled. Each refusal
// comes before anything is written. A restore creates a missing source dir.
TEST(JobRefusal, DirectoriesAreCheckedBeforeAnythingIsWritten)
{
    enum Outcome
    {
        ACCEPTED,
        MISSING,
        NOT_A_DIR,
        SAME,
    };
    struct Row
    {
        const char* name;
        int job;
        const char* source;  // below the test's directory
        const char* backup;
        Outcome outcome;
    };
    const Row rows[] = {
        {"backup", JOB_BACKUP, "src", "backup", ACCEPTED},
        {"backup of a missing source", JOB_BACKUP, "gone", "backup", MISSING},
        {"evaluation of a missing source", JOB_SIZE_EVALUATION, "gone", "backup", MISSING},
        {"backup below a missing dir", JOB_BACKUP, "gone/src", "backup", MISSING},
        {"backup of a file", JOB_BACKUP, "file.txt", "backup", NOT_A_DIR},
        {"evaluation of a file", JOB_SIZE_EVALUATION, "file.txt", "backup", NOT_A_DIR},
        {"backup of a path through a file", JOB_BACKUP, "file.txt/src", "backup", MISSING},
        {"backup of a dangling link", JOB_BACKUP, "dangling", "backup", MISSING},
        {"backup of a link to the source", JOB_BACKUP, "link", "backup", ACCEPTED},
        {"backup dir inside the source: the walk leaves it out", JOB_BACKUP, "src", "src/backup", ACCEPTED},
        {"backup into the source", JOB_BACKUP, "src", "src", SAME},
        {"evaluation into the source", JOB_SIZE_EVALUATION, "src", "src", SAME},
        {"restore into the backup dir", JOB_RESTORE, "src", "src", SAME},
        {"trailing separator", JOB_BACKUP, "src", "src/", SAME},
        {"current dir step", JOB_BACKUP, "./src/.", "src", SAME},
        {"doubled separators", JOB_BACKUP, "src", "/src//", SAME},
        {"up from a sub-directory", JOB_BACKUP, "src/sub/..", "src", SAME},
        {"up from a dir that does not exist yet", JOB_BACKUP, "src", "src/new/..", SAME},
        {"through a link", JOB_BACKUP, "src", "link", SAME},
        {"restore through a link", JOB_RESTORE, "link/", "src", SAME},
        {"restore into a missing source", JOB_RESTORE, "restored/deep", "backup", ACCEPTED},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        TempDir top;
        WriteFile(top / "src/sub/b.txt", "b");
        WriteFile(top / "file.txt", "not a directory");
        ASSERT_EQ(0, symlink(Utf8(top / "src").c_str(), Utf8(top / "link").c_str()));
        ASSERT_EQ(0, symlink(Utf8(top / "nothing").c_str(), Utf8(top / "dangling").c_str()));
        const wxString source = AppendPath(top.Path(), row.source);
        const wxString backup = AppendPath(top.Path(), row.backup);
        if (row.job == JOB_RESTORE && row.outcome == ACCEPTED)
        {
            PutBackup(backup);
            WriteFile(backup + "/backup.txt", LogWith(Utf8(source), Utf8(backup), "Media number: 1\r\n"));
        }
        const std::string before = ListDir(top.Path()) + "|" + ListDir(top / "src");

        auto job = MakeJob(row.job, OVERWRITE_ALL, false, source, backup);
        const bool accepted = job->PrepareJob(true, true, false);
        const wxString messages[] = {
            "",
            "Source directory '" + source + "' does not exist !",
            "Source '" + source + "' is not a directory !",
            "Source and backup directory are the same directory '" + backup + "' !",
        };
        EXPECT_EQ(Utf8(messages[row.outcome]), Utf8(job->m_message));
        if (row.outcome != ACCEPTED)
        {
            EXPECT_FALSE(accepted);
            EXPECT_TRUE(job->m_refused);
            EXPECT_EQ(before, ListDir(top.Path()) + "|" + ListDir(top / "src")) << "something was written";
            continue;
        }
        EXPECT_TRUE(accepted);
        EXPECT_FALSE(job->m_refused);
        RunJob(*job);
        EXPECT_TRUE(job->m_success) << Utf8(job->m_message);
        if (row.job == JOB_RESTORE)
            EXPECT_EQ("stored a", ReadFile(source + "/a.txt"));
        else
        {
            wxDir dir(backup);
            wxString folder;
            ASSERT_TRUE(dir.GetFirst(&folder, "RA_VOVIDU_*", wxDIR_DIRS));
            EXPECT_EQ("b", ReadFile(backup + "/" + folder + "/sub/b.txt"));
        }
    }
}

// The medium number of a log decides which media a restore asks for and
// whether it is complete: one that is no whole number of at least 1, and a
// log that cannot be read to its end (a line longer than any log line can
// be), refuse every job before anything is written.
TEST(JobRefusal, ADamagedLogRefusesTheJob)
{
    struct Row
    {
        const char* name;
        std::string mediumLine;
        std::string pathEntry;
        bool damaged;
        int medium;
    };
    const Row rows[] = {
        {"medium 0", "Media number: 0\r\n", "", true, 0},
        {"medium -1", "Media number: -1\r\n", "", true, 0},
        {"medium x", "Media number: x\r\n", "", true, 0},
        {"empty medium number", "Media number: \r\n", "", true, 0},
        {"medium 2 with something after it", "Media number: 2x\r\n", "", true, 0},
        {"no medium line at all", "", "", true, 0},
        {"medium 2", "Media number: 2\r\n", "", false, 2},
        {"an entry of the longest line", "Media number: 1\r\n", "/" + std::string(64 * 1024 - 1, 'p'), false, 1},
        {"an entry just above it", "Media number: 1\r\n", "/" + std::string(64 * 1024, 'p'), true, 0},
    };
    for (const Row& row : rows)
    {
        for (const int jobCode : {JOB_BACKUP, JOB_SIZE_EVALUATION, JOB_RESTORE})
        {
            SCOPED_TRACE(std::string(row.name) + ", job " + std::to_string(jobCode));
            TempDir top;
            WriteFile(top / "src/a.txt", "a");
            const wxString backup = top / "backup";
            PutBackup(backup);
            // The log's compression differs from the job's: a log that is
            // read is written anew.
            const std::string log = LogWith(Utf8(top / "src"), Utf8(backup), row.mediumLine, row.pathEntry);
            WriteFile(backup + "/backup.txt", log);
            const std::string before = ListDir(backup);

            auto job = MakeJob(jobCode, OVERWRITE_ALL, true, top / "src", backup);
            const bool accepted = job->PrepareJob(true, true, true);
            EXPECT_EQ(!row.damaged, accepted) << Utf8(job->m_message);
            EXPECT_EQ(row.damaged, job->m_refused);
            EXPECT_EQ(row.damaged ? "Log file '" + Utf8(backup) + "/backup.txt' is damaged !" : "",
                      Utf8(job->m_message));
            EXPECT_EQ(before, ListDir(backup));
            if (row.damaged)
            {
                EXPECT_EQ(log, ReadFile(backup + "/backup.txt"));
                continue;
            }
            EXPECT_EQ(row.medium, job->m_stats.m_mediaNumber);
            const std::string after = ReadFile(backup + "/backup.txt");
            EXPECT_NE(std::string::npos, after.find("\r\nMedia number: " + std::to_string(row.medium) + "\r\nZLIB Mode: 1\r\n"));
        }
    }
}

// A backup continued onto a medium that holds a log from an earlier use
// records its own number there, the previous medium's plus one, whatever
// that log said; a restore then knows the medium for what it is.
TEST(JobRefusal, AContinuationRecordsItsOwnMediumNumber)
{
    struct Row
    {
        const char* name;
        std::string mediumLine;  // "-" for no log
    };
    const Row rows[] = {
        {"a log of medium 1", "Media number: 1\r\n"},
        {"a log of medium 5", "Media number: 5\r\n"},
        {"a log with a damaged number", "Media number: x\r\n"},
        {"a log of medium 2 already", "Media number: 2\r\n"},
        {"no log", "-"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        TempDir top;
        WriteFile(top / "src/a.txt", "a");
        const wxString backup = top / "medium";
        const std::string dest = Utf8(backup);
        if (row.mediumLine != "-")
            WriteFile(backup + "/backup.txt", LogWith(Utf8(top / "src"), dest, row.mediumLine));

        BackupStatistics stats;
        stats.m_mediaNumber = 2;
        stats.m_fileCount = 1;
        const FileInfoManager carried;
        auto job = MakeJob(JOB_BACKUP, OVERWRITE_ALL, false, top / "src", backup, &stats, &carried);
        // Prepared as the dialog prepares a continuation; the log's
        // exclusions and compression are the job's, so only its number can
        // make it written anew.
        EXPECT_TRUE(job->PrepareJob(false, true, true)) << Utf8(job->m_message);
        EXPECT_EQ(2, job->m_stats.m_mediaNumber);
        EXPECT_EQ(LogWith(Utf8(top / "src"), dest, "Media number: 2\r\n"), ReadFile(backup + "/backup.txt"));

        // The medium's restore now takes it for medium 2.
        auto restore = MakeJob(JOB_RESTORE, OVERWRITE_ALL, false, top / "restored", backup);
        restore->PrepareJob(false, false, false);
        EXPECT_EQ(2, restore->m_stats.m_mediaNumber);
    }
}

