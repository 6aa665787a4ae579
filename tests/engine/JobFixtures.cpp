/*
 * Helpers that set BackupCopy jobs up as the dialogs do, run each on its own thread and chain jobs
 * across media. A backup chain climbs from medium `first`, each continuation getting the ended
 * job's statistics with the number raised and its list. A restore chain descends from medium
 * `last` towards 1, each continuation getting the remaining list and the number lowered. Every job
 * is prepared before RunJob, whose Create, Run and Wait end before reports are read.
 */
#include "JobFixtures.h"
#include "TestSupport.h"
#include "Volume.h"

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "Volume.h"

#include <wx/datetime.h>
#include <wx/filefn.h>
#include <wx/utils.h>

#include <functional>
#include <thread>

std::unique_ptr<BackupCopy> MakeJob(int job, int mode, bool zlib, const wxString& sourceDir,
                                    const wxString& backupDir, const BackupStatistics* stats,
                                    const FileInfoManager* previousList)
{
    // The mode and the zlib flag go to the constructor; Setup then gets empty exclusions, and
    // stats and previousList may stay null for a first job.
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
    // The previous job's statistics carry over so counts keep running; only the medium number is
    // replaced, e.g. a continuation of medium 3 set up with medium 2.
    BackupStatistics stats = previous != nullptr ? previous->m_stats : BackupStatistics();
    stats.m_mediaNumber = medium;
    job.Setup(target, backupDir, BackupCopy::ExcludeData(), JOB_RESTORE, &stats,
              previous != nullptr ? &previous->m_fileList : nullptr);
    // Every listed name gets the same time, listTime.
    for (const auto& name : listed)
        job.m_fileList.Add(FileInfo(name, wxDateTime(static_cast<time_t>(listTime))));
    // The first job holds the list of the newest folder, as if it had
    // loaded it from there.
    if (previous == nullptr && !job.m_backups.IsEmpty())
        job.m_listFolder = job.m_backups[0];
    // 0 leaves the number of copying threads to the job.
    job.m_copyThreads = threads;
}

void RunJobCancelledAtFirstLine(CancellableJob& job)
{
    ASSERT_EQ(wxTHREAD_NO_ERROR, job.Create());
    std::thread canceller;
    {
        // The lock is taken before Run, so the job's first report line blocks on it until the
        // cancel request has been set.
        wxCriticalSectionLocker lock(job.m_reportLock);
        ASSERT_EQ(wxTHREAD_NO_ERROR, job.Run());
        // Delete runs on a second thread because it does not return while the job waits for the
        // lock held here.
        canceller = std::thread([&job] { job.Delete(); });
        // OnDelete sets m_cancelAsked; releasing the lock only after that lets the job reach its
        // next cancel point with the request already in.
        while (!job.m_cancelAsked)
            wxMilliSleep(1);
    }
    canceller.join();
}

wxString AsHeld(const wxString& target)
{
    // s_held is keyed by the target path; m_temp is a UTF-8 name in the target's directory.
    const auto held = BackupCopy::s_held.find(target);
    if (held == BackupCopy::s_held.end())
        return target;
    return wxPathOnly(target) + "/" + wxString::FromUTF8(held->second.m_temp.c_str());
}

std::unique_ptr<BackupCopy> ContinuationJob(const BackupCopy& ended)
{
    BackupStatistics stats = ended.m_stats;
    // A continuation records the next medium: ended on 1, it goes on 2.
    ++stats.m_mediaNumber;
    auto next = MakeJob(JOB_BACKUP, OVERWRITE_NEWER, ended.m_useZlib, ended.m_sourceDir, ended.m_backupDir, &stats,
                        &ended.m_fileList);
    // The continuation learns which folder the ended job filled.
    next->m_filledFolder = ended.m_folder;
    return next;
}

bool RestoreFromLastMedium(Media& media, const wxString& backupDir, const wxString& target, int last)
{
    media.Insert(last);
    auto job = MakeJob(JOB_RESTORE, OVERWRITE_NEWER, false, target, backupDir);
    // Only the first job loads the list, from medium `last`; later jobs take the carried list.
    bool loadLastList = true;
    for (;;)
    {
        const int asked = job->m_stats.m_mediaNumber;
        // A false result must be the question about the target differing from the logged source,
        // which is then answered.
        if (!job->PrepareJob(loadLastList, false, true))
        {
            EXPECT_TRUE(job->m_message.EndsWith("?")) << Utf8(job->m_message);
            EXPECT_TRUE(job->ProceedAfterQuestion());
        }
        // The first job reads its number from the log of medium `last`; a continuation keeps the
        // number it was given.
        EXPECT_EQ(loadLastList ? last : asked, job->m_stats.m_mediaNumber) << "the medium in the drive";
        RunJob(*job);
        // Any report line with '!' counts as a failure.
        for (const std::string& line : Report(*job))
            EXPECT_EQ(std::string::npos, line.find('!')) << line;
        // The chain stops on success or at medium 1; it counts as complete only when no listed
        // name remains.
        if (job->m_success || job->m_stats.m_mediaNumber <= 1)
            return job->m_success && job->m_fileList.IsEmpty();
        BackupStatistics stats = job->m_stats;
        // The next job asks for the medium below, e.g. 3 then 2, with the remaining list.
        --stats.m_mediaNumber;
        media.Insert(stats.m_mediaNumber);
        job = MakeJob(JOB_RESTORE, OVERWRITE_NEWER, false, job->m_sourceDir, job->m_backupDir, &stats,
                      &job->m_fileList);
        loadLastList = false;
    }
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

// Seconds since the epoch for that local time, so the result depends on the time zone.
long long OctoberTwelfth()
{
    return wxDateTime(12, wxDateTime::Oct, 2003, 14, 5, 9).GetTicks();
}

int BackUpOverMedia(Media& media, const wxString& source, int first, bool compress)
{
    return BackUpOverDrive([&media](int k) { media.Insert(k); }, media.Count(), media / "backup", source, first,
                           compress);
}

int BackUpOverDrive(const std::function<void(int)>& insert, int count, const wxString& backupDir,
                    const wxString& source, int first, bool compress)
{
    insert(first);
    auto job = MakeJob(JOB_BACKUP, OVERWRITE_NEWER, compress, source, backupDir);
    EXPECT_TRUE(job->PrepareJob(true, true, true)) << Utf8(job->m_message);
    EXPECT_EQ(first, job->m_stats.m_mediaNumber);
    RunJob(*job);
    // A job that did not succeed filled its medium, so the next medium comes in.
    while (!job->m_success)
    {
        const int next = job->m_stats.m_mediaNumber + 1;
        // With count media, a job still unfinished on the last one fails the test and returns 0.
        if (next > count)
        {
            ADD_FAILURE() << "the backup needs more than " << count << " media";
            return 0;
        }
        insert(next);
        BackupStatistics stats = job->m_stats;
        stats.m_mediaNumber = next;
        auto continuation = MakeJob(JOB_BACKUP, OVERWRITE_NEWER, compress, job->m_sourceDir, job->m_backupDir, &stats,
                                    &job->m_fileList);
        EXPECT_TRUE(continuation->PrepareJob(false, true, true)) << Utf8(continuation->m_message);
        EXPECT_EQ(next, continuation->m_stats.m_mediaNumber);
        RunJob(*continuation);
        job = std::move(continuation);
    }
    // A completed backup leaves no part of a split pending.
    EXPECT_EQ(0, BackupCopy::s_splitOffset);
    return job->m_stats.m_mediaNumber;
}

void PrepareAnswered(BackupCopy& job, bool loadLastList)
{
    // A refused preparation is only checked to be a question; the job is used as prepared.
    if (!job.PrepareJob(loadLastList, false, true))
    {
        EXPECT_TRUE(job.m_message.EndsWith("?")) << Utf8(job.m_message);
    }
}

RestoreOutcome RestoreOverMedia(Media& media, const wxString& target, int last)
{
    return RestoreOverDrive([&media](int k) { media.Insert(k); }, media / "backup", target, last);
}

RestoreOutcome RestoreOverDrive(const std::function<void(int)>& insert, const wxString& backupDir,
                                const wxString& target, int last)
{
    insert(last);
    auto job = MakeJob(JOB_RESTORE, OVERWRITE_NEWER, false, target, backupDir);
    PrepareAnswered(*job, true);
    EXPECT_EQ(last, job->m_stats.m_mediaNumber);
    RestoreOutcome outcome;
    for (;;)
    {
        RunJob(*job);
        // The job's thread has ended in RunJob, so its report is read without the lock.
        for (const auto& line : job->m_report)
            outcome.report.push_back(Utf8(line));
        // The loop ends on success or at medium 1, e.g. last 3 runs at most media 3, 2, 1.
        if (job->m_success || job->m_stats.m_mediaNumber <= 1)
            break;
        const int asked = job->m_stats.m_mediaNumber - 1;
        insert(asked);
        BackupStatistics stats = job->m_stats;
        stats.m_mediaNumber = asked;
        auto continuation = MakeJob(JOB_RESTORE, OVERWRITE_NEWER, false, job->m_sourceDir, job->m_backupDir, &stats,
                                    &job->m_fileList);
        PrepareAnswered(*continuation, false);
        // The medium's log names its number: the right medium is in.
        EXPECT_EQ(asked, continuation->m_stats.m_mediaNumber);
        job = std::move(continuation);
    }
    outcome.complete = job->m_success;
    // The names still listed are those no medium restored.
    outcome.left = job->m_fileList.GetCount();
    return outcome;
}
