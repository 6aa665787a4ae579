#include "JobFixtures.h"

#include <gtest/gtest.h>

#include <wx/datetime.h>

std::unique_ptr<BackupCopy> MakeJob(int job, int mode, bool zlib, const wxString& sourceDir,
                                    const wxString& backupDir, const BackupStatistics* stats,
                                    const FileInfoManager* previousList)
{
    auto copy = std::make_unique<BackupCopy>(mode, zlib);
    copy->Setup(sourceDir, backupDir, BackupCopy::ExcludeData(), job, stats, previousList);
    return copy;
}

std::unique_ptr<BackupCopy> MakeRestoreJob(const wxString& target, const wxString& backupDir, int medium,
                                           const BackupCopy* previous, const std::vector<wxString>& listed,
                                           long long listTime, int mode, int threads)
{
    BackupStatistics stats = previous != nullptr ? previous->m_stats : BackupStatistics();
    stats.m_mediaNumber = medium;
    auto job = MakeJob(JOB_RESTORE, mode, false, target, backupDir, &stats,
                       previous != nullptr ? &previous->m_fileList : nullptr);
    for (const auto& name : listed)
        job->m_fileList.Add(FileInfo(name, wxDateTime(static_cast<time_t>(listTime))));
    job->m_copyThreads = threads;
    return job;
}

void RunJob(BackupCopy& job)
{
    ASSERT_EQ(wxTHREAD_NO_ERROR, job.Create());
    ASSERT_EQ(wxTHREAD_NO_ERROR, job.Run());
    job.Wait();
}

std::vector<std::string> Report(BackupCopy& job)
{
    wxCriticalSectionLocker lock(job.m_reportLock);
    std::vector<std::string> lines;
    for (const auto& line : job.m_report)
        lines.push_back(std::string(line.utf8_str()));
    return lines;
}

long long OctoberTwelfth()
{
    return wxDateTime(12, wxDateTime::Oct, 2003, 14, 5, 9).GetTicks();
}
