// Fixtures shared by the engine tests that drive whole jobs: setting a job
// up as the dialogs do, running it on its own thread and reading its report.
#pragma once

#include "BackupCopy.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class Media;

// A job set up as the dialogs set one up, without exclusions. A continuation
// on another medium gets the running statistics and the previous job's list.
std::unique_ptr<BackupCopy> MakeJob(int job, int mode, bool zlib, const wxString& sourceDir,
                                    const wxString& backupDir, const BackupStatistics* stats = nullptr,
                                    const FileInfoManager* previousList = nullptr);

// The restore job of one medium, numbered medium: the first job of a restore
// lists the names given (with the time listTime) as the list of the newest
// folder, a continuation takes the previous job's remaining list and
// statistics as the main dialog passes them on. threads: how many threads copy (0: as the job chooses).
std::unique_ptr<BackupCopy> MakeRestoreJob(const wxString& target, const wxString& backupDir, int medium,
                                           const BackupCopy* previous, const std::vector<wxString>& listed,
                                           long long listTime, int mode = OVERWRITE_NEWER, int threads = 0);
// Sets job up as MakeRestoreJob sets up the job it makes.
void SetUpRestore(BackupCopy& job, const wxString& target, const wxString& backupDir, int medium,
                  const BackupCopy* previous, const std::vector<wxString>& listed, long long listTime,
                  int threads = 0);

// A job that tells when a cancel request is in: the toolkit calls OnDelete
// right after it has set the request.
class CancellableJob : public BackupCopy
{
public:
    explicit CancellableJob(int mode = OVERWRITE_NEWER) : BackupCopy(mode, false) {}
    std::atomic<bool> m_cancelAsked{false};

protected:
    void OnDelete() override { m_cancelAsked = true; }
};

// Runs a set-up job on its own thread and cancels it while it reports its
// first line: the line waits for the lock until the cancel request is in,
// and the job then stops at its next cancel point. Returns once the job's
// thread has ended.
void RunJobCancelledAtFirstLine(CancellableJob& job);

// Where the restore in progress keeps the file it restored to target: the
// file it holds under a temporary name beside target until the file is
// known whole, or target itself.
wxString AsHeld(const wxString& target);

// The continuation that the main dialog starts after a backup that did not
// finish: the running statistics with the next medium's number, the ended
// job's list, and the folder the ended job stored into. Not prepared.
std::unique_ptr<BackupCopy> ContinuationJob(const BackupCopy& ended);

// A restore started on medium `last` of media and continued on the
// previous media down to medium 1, each medium's log naming the medium asked
// for; true when it ends complete. Every report line is expected to be no
// failure. The restore goes into another directory than the logged source,
// so each preparation asks about it and is let proceed.
bool RestoreFromLastMedium(Media& media, const wxString& backupDir, const wxString& target, int last);

// Runs a set-up job on its own thread and waits for its end.
void RunJob(BackupCopy& job);

// The job's report lines so far, read under its lock.
std::vector<std::string> Report(BackupCopy& job);

// A backup of source into the folder "backup" of the media, started on
// medium `first` and continued on the next media until it completes, as the
// main dialog does it: each continuation gets the running statistics with
// the medium number raised by one and the ended job's list. Returns the
// number of the medium it ended on (0 when it needs more media than there
// are).
int BackUpOverMedia(Media& media, const wxString& source, int first, bool compress);
// The same over a drive whose media insert(k) brings in, count of them,
// into backupDir: media of different kinds in one drive.
int BackUpOverDrive(const std::function<void(int)>& insert, int count, const wxString& backupDir,
                    const wxString& source, int first, bool compress);

// Prepares a job whose preparation may ask a question (the restore target
// is not the source the log names, or the medium has no log); the user
// answers OK.
void PrepareAnswered(BackupCopy& job, bool loadLastList);

struct RestoreOutcome
{
    bool complete = false;
    size_t left = 0;
    std::vector<std::string> report;
};

// A restore of the folder "backup" of the media into target, started on
// medium `last` and continued on the previous media down to medium 1, each
// continuation with the remaining list and the statistics, the medium
// number lowered by one.
RestoreOutcome RestoreOverMedia(Media& media, const wxString& target, int last);
// The same from backupDir over a drive whose media insert(k) brings in.
RestoreOutcome RestoreOverDrive(const std::function<void(int)>& insert, const wxString& backupDir,
                                const wxString& target, int last);

// 12 October 2003, 14:05:09 local time: "%x" shows 10/12/03 and "%X"
// 14:05:09 in the C locale the tests run in.
long long OctoberTwelfth();
