// Runs one engine job in this process, set up, prepared and threaded the way
// the main dialog runs it, and prints its times and results on one line.
//
//   engine_bench backup  SOURCE BACKUPDIR [--overwrite none|all|newer] [--threads N]
//   engine_bench zbackup SOURCE BACKUPDIR [...]   (with zlib)
//   engine_bench restore TARGET BACKUPDIR [...]
//   engine_bench evaluate SOURCE BACKUPDIR [...]  (a size evaluation: the walk
//                                                and its report, no copies)
//
// --threads sets how many threads copy the files of a backup (1: all on the
// job's own thread); without it the job chooses.
// A restore writes every file of the newest list into TARGET. The output line
// holds key=value pairs: job, success, stored (files counted by the job),
// listed (entries of the job's file list at the end), lines (report lines),
// failed (lines whose status marks a failure), prepare_s, run_s, total_s.
// Exit status: 0 done, 1 usage, 2 the preparation asked a question (a
// backup into a directory whose log names another source, a restore
// without log), 3 the job ended unsuccessfully or reported failures.
#include "BackupCopy.h"
#include "TextCodec.h"

#include <wx/init.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int Usage()
{
    fprintf(stderr, "usage: engine_bench backup|zbackup|restore|evaluate SOURCE-OR-TARGET BACKUPDIR "
                    "[--overwrite none|all|newer] [--threads N]\n");
    return 1;
}

// A report line's status is its last field; one that ends in "!" is a failure.
bool IsFailure(const wxString& line)
{
    return !line.empty() && line.Last() == '!';
}
}

int main(int argc, char** argv)
{
    wxInitializer initializer(argc, argv);
    if (!initializer.IsOk())
    {
        fprintf(stderr, "engine_bench: cannot initialise the toolkit\n");
        return 1;
    }
    InitEngineLocale();

    if (argc < 4)
        return Usage();
    const char* mode = argv[1];
    int job;
    bool useZlib = false;
    if (strcmp(mode, "backup") == 0)
        job = JOB_BACKUP;
    else if (strcmp(mode, "zbackup") == 0)
    {
        job = JOB_BACKUP;
        useZlib = true;
    }
    else if (strcmp(mode, "restore") == 0)
        job = JOB_RESTORE;
    else if (strcmp(mode, "evaluate") == 0)
        job = JOB_SIZE_EVALUATION;
    else
        return Usage();

    int overwriteMode = OVERWRITE_NEWER;
    int threads = 0;
    for (int i = 4; i < argc; i += 2)
    {
        if (i + 1 >= argc)
            return Usage();
        if (strcmp(argv[i], "--overwrite") == 0)
        {
            if (strcmp(argv[i + 1], "none") == 0)
                overwriteMode = OVERWRITE_NONE;
            else if (strcmp(argv[i + 1], "all") == 0)
                overwriteMode = OVERWRITE_ALL;
            else if (strcmp(argv[i + 1], "newer") != 0)
                return Usage();
        }
        else if (strcmp(argv[i], "--threads") == 0)
        {
            threads = atoi(argv[i + 1]);
            if (threads < 1)
                return Usage();
        }
        else
            return Usage();
    }
    const wxString sourceDir(argv[2]);
    const wxString backupDir(argv[3]);

    const auto start = std::chrono::steady_clock::now();
    BackupCopy worker(overwriteMode, useZlib);
    worker.m_copyThreads = threads;
    const BackupCopy::ExcludeData exclude;
    worker.Setup(sourceDir, backupDir, exclude, job, nullptr, nullptr);
    // As the dialog's batch start: the last list is loaded, only a backup
    // rewrites the log, and nothing is asked that the job does not insist on.
    const bool prepared = worker.PrepareJob(true, job == JOB_BACKUP, false);
    const double prepareSeconds = SecondsSince(start);
    if (!prepared)
    {
        fprintf(stderr, "engine_bench: the preparation says: %s\n", static_cast<const char*>(worker.m_message.utf8_str()));
        // The dialog offers a question with OK and Cancel and an information
        // with OK alone; here a question is taken as Cancel.
        if (worker.m_message.empty() || worker.m_message.Last() == '?')
            return 2;
    }

    const auto runStart = std::chrono::steady_clock::now();
    worker.Create();
    worker.SetPriority(75);
    worker.Run();
    worker.Wait();
    const double runSeconds = SecondsSince(runStart);
    const double totalSeconds = SecondsSince(start);

    size_t lines = 0;
    size_t failed = 0;
    int32_t stored = 0;
    {
        wxCriticalSectionLocker lock(worker.m_reportLock);
        lines = worker.m_report.GetCount();
        for (const wxString& line : worker.m_report)
        {
            if (IsFailure(line))
            {
                if (failed < 5)
                    fprintf(stderr, "engine_bench: %s\n", static_cast<const char*>(line.utf8_str()));
                ++failed;
            }
        }
        stored = worker.m_stats.m_fileCount;
    }
    if (!worker.m_message.empty())
        fprintf(stderr, "engine_bench: the job says: %s\n", static_cast<const char*>(worker.m_message.utf8_str()));

    printf("job=%s success=%d stored=%d listed=%zu lines=%zu failed=%zu prepare_s=%.3f run_s=%.3f total_s=%.3f\n",
           mode, worker.m_success ? 1 : 0, static_cast<int>(stored), worker.m_fileList.GetCount(), lines, failed,
           prepareSeconds, runSeconds, totalSeconds);
    return worker.m_success && failed == 0 ? 0 : 3;
}
