#include "JobFixtures.h"

#include <gtest/gtest.h>

#include <wx/datetime.h>
#include <wx/filefn.h>
#include <wx/utils.h>

#include <thread>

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
    auto job = std::make_unique<BackupCopy>(mode, false);
    SetUpRestore(*job, target, backupDir, medium, previous, listed, listTime, threads);
    return job;
}

void SetUpRestore(BackupCopy& job, const wxString& target, const wxString& backupDir, int medium,
                  const BackupCopy* previous, const std::vector<wxString>& listed, long long listTime, int threads)
{
    BackupStatistics stats = previous != nullptr ? previous->m_stats : BackupStatistics();
    stats.m_mediaNumber = medium;
    job.Setup(target, backupDir, BackupCopy::ExcludeData(), JOB_RESTORE, &stats,
              previous != nullptr ? &previous->m_fileList : nullptr);
    for (const auto& name : listed)
        job.m_fileList.Add(FileInfo(name, wxDateTime(static_cast<time_t>(listTime))));
    job.m_copyThreads = threads;
}

void RunJobCancelledAtFirstLine(CancellableJob& job)
{
    ASSERT_EQ(wxTHREAD_NO_ERROR, job.Create());
    std::thread canceller;
    {
        wxCriticalSectionLocker lock(job.m_reportLock);
        ASSERT_EQ(wxTHREAD_NO_ERROR, job.Run());
        canceller = std::thread([&job] { job.Delete(); });
        while (!job.m_cancelAsked)
            wxMilliSleep(1);
    }
    canceller.join();
}

wxString AsHeld(const wxString& target)
{
    const auto held = BackupCopy::s_held.find(target);
    if (held == BackupCopy::s_held.end())
        return target;
    return wxPathOnly(target) + "/" + wxString::FromUTF8(held->second.m_temp.c_str());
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
