// Fixtures shared by the engine tests that drive whole jobs: setting a job
// up as the dialogs do, running it on its own thread and reading its report.
#pragma once

#include "BackupCopy.h"

#include <memory>
#include <string>
#include <vector>

// A job set up as the dialogs set one up, without exclusions. A continuation
// on another medium gets the running statistics and the previous job's list.
std::unique_ptr<BackupCopy> MakeJob(int job, int mode, bool zlib, const wxString& sourceDir,
                                    const wxString& backupDir, const BackupStatistics* stats = nullptr,
                                    const FileInfoManager* previousList = nullptr);

// Runs a set-up job on its own thread and waits for its end.
void RunJob(BackupCopy& job);

// The job's report lines so far, read under its lock.
std::vector<std::string> Report(BackupCopy& job);

// 12 October 2003, 14:05:09 local time: "%x" shows 10/12/03 and "%X"
// 14:05:09 in the C locale the tests run in.
long long OctoberTwelfth();
