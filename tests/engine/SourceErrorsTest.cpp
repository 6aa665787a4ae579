// Backups from a source whose disk fails under a file: every read of that
// file fails (a bad block, a network share that went away). The file gets
// its failure row, everything else is stored, the list is written and names
// the file without a time, and the next run tries it again. The backup
// medium, which wrote everything it was given, has not failed.
#include <gtest/gtest.h>

#include "BackupCopy.h"
#include "FailingSource.h"
#include "JobFixtures.h"
#include "TestSupport.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{
constexpr const char* kBad = "/b_bad.bin";

std::unique_ptr<BackupCopy> Backup(const wxString& source, const wxString& backupDir, bool zlib, int threads)
{
    auto job = MakeJob(JOB_BACKUP, OVERWRITE_NEWER, zlib, source, backupDir);
    job->m_copyThreads = threads;
    EXPECT_TRUE(job->PrepareJob(true, true, true)) << Utf8(job->m_message);
    RunJob(*job);
    return job;
}

// The report's rows, by the path they name relative to root, with their
// status.
std::map<std::string, std::string> StatusByFile(BackupCopy& job, const wxString& root)
{
    std::map<std::string, std::string> rows;
    const std::string prefix = Utf8(root);
    for (const std::string& row : Report(job))
    {
        const size_t path = row.find('\t');
        rows[row.substr(prefix.size(), path - prefix.size())] = row.substr(row.rfind('\t') + 1);
    }
    return rows;
}
}

TEST(SourceErrors, UnreadableFileFailsAloneAndTheNextRunTriesItAgain)
{
    for (const int error : {EIO, ENOTCONN})
        for (const bool zlib : {false, true})
            for (const int threads : {1, 4})
            {
                SCOPED_TRACE(std::string(strerror(error)) + (zlib ? ", compressed" : ", plain") + ", threads " +
                             std::to_string(threads));
                TempDir dir;
                WriteFile(dir / "files/a_first.txt", "read before the bad one");
                WriteFile(dir / "files/b_bad.bin", RandomBytes(300 << 10, 2));
                WriteFile(dir / "files/c_after.bin", RandomBytes(200 << 10, 3));
                WriteFile(dir / "files/d/e_below.txt", "in a directory walked after it");
                // Times long past, so that no file seems to have changed
                // within the second a run listed it.
                for (const char* name : {"a_first.txt", "b_bad.bin", "c_after.bin", "d/e_below.txt"})
                    SetMTime(dir / (wxString("files/") + name), OctoberTwelfth());
                FailingSource source(dir / "files", dir / "src", {kBad}, error);
                QS_SKIP_UNLESS_SOURCE(source);
                const wxString backupDir = dir / "backup";

                auto job = Backup(source.Path(), backupDir, zlib, threads);
                EXPECT_TRUE(job->m_success) << Utf8(job->m_message);
                EXPECT_FALSE(job->m_mediumLost) << "the medium wrote all it was given";
                const std::map<std::string, std::string> expected = {{"/a_first.txt", "Saved"},
                                                                     {kBad, "Could not copy file !"},
                                                                     {"/c_after.bin", "Saved"},
                                                                     {"/d/e_below.txt", "Saved"}};
                EXPECT_EQ(expected, StatusByFile(*job, source.Path()));
                EXPECT_TRUE(job->m_message.StartsWith("Could not copy some files ! Last file was\n" +
                                                      source.Path() + kBad + " date:"))
                    << Utf8(job->m_message);
                const wxString suffix = zlib ? BackupCopy::s_gzipSuffix : wxString();
                EXPECT_FALSE(FileExistsAt(job->m_folder + kBad + suffix)) << "nothing is left of the failed copy";

                // The list names every file, the unreadable one without a
                // time.
                FileInfoManager list;
                ASSERT_TRUE(list.LoadList(job->m_folder + BackupCopy::s_listSuffix + suffix, zlib));
                EXPECT_EQ(4u, list.GetCount());
                for (const auto& row : expected)
                {
                    const int index = list.FindByName(row.first);
                    ASSERT_GE(index, 0) << row.first;
                    EXPECT_EQ(row.first != kBad, list[static_cast<size_t>(index)].m_time.IsValid()) << row.first;
                }

                // The disk reads again: the next run stores that file alone.
                source.Heal();
                auto next = Backup(source.Path(), backupDir, zlib, threads);
                EXPECT_TRUE(next->m_success) << Utf8(next->m_message);
                EXPECT_EQ((std::map<std::string, std::string>{{kBad, "Saved"}}), StatusByFile(*next, source.Path()));

                auto restore = MakeJob(JOB_RESTORE, OVERWRITE_NEWER, false, dir / "back", backupDir);
                // Asked whether to restore into another place than the source.
                if (!restore->PrepareJob(true, false, true))
                {
                    EXPECT_TRUE(restore->m_message.EndsWith("?")) << Utf8(restore->m_message);
                }
                RunJob(*restore);
                EXPECT_TRUE(restore->m_success) << Utf8(restore->m_message);
                EXPECT_EQ(TreeFiles(dir / "files"), TreeFiles(dir / "back"));
            }
}
