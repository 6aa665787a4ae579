// Fixtures of the job tests: the main dialog opened on stored settings, its
// job buttons pressed as a click would, waiting until it is idle again, and
// real trees on disk to back up and compare.
#pragma once

#include <wx/string.h>

#include <map>
#include <string>
#include <vector>

#include "ProgramRun.h"
#include "UiTestSupport.h"

class MyDialog;

// Every regular file below a root: its content and modification time, keyed
// by its path relative to the root.
struct FileState
{
    std::string content;
    long long mtime = 0;
    bool operator==(const FileState& other) const { return content == other.content && mtime == other.mtime; }
};
using TreeState = std::map<std::string, FileState>;
TreeState Snapshot(const wxString& root);

// Writes a file with the given modification time (seconds since the epoch).
void PutFile(const wxString& path, const std::string& bytes, long long mtime);
// Bytes of a fixed pseudo-random sequence; they do not compress.
std::string RandomBytes(size_t size, unsigned seed);
// The backup folders in a backup directory, sorted by name (oldest first).
std::vector<wxString> BackupFolders(const wxString& backupDir);
// Writes the log of a backup directory that names sourceDir, medium 1, no
// compression and no exclusions.
void WriteLog(const wxString& backupDir, const wxString& sourceDir);
// Renames every backup folder and its file list so that they look a day
// older: the next backup, in the same second, gets a folder of its own.
void AgeBackups(const wxString& backupDir);

class JobTest : public UiTest
{
protected:
    // Stores the directories and options, opens the dialog and lets its
    // first idle events fill it; the offer of a log in the backup directory
    // is answered No.
    MyDialog* Open(const wxString& sourceDir, const wxString& backupDir, bool useZlib = false,
                   const std::string& moreSettings = std::string());
    // The same without answering any offer.
    MyDialog* OpenAsIs(const wxString& sourceDir, const wxString& backupDir, const std::string& settings);
    // Presses a job button ("ID_BACKUP", ...) and waits until the dialog is
    // idle again; false when it did not get there in time.
    bool RunJob(MyDialog* dialog, const char* button);
    // True once the job buttons are enabled again and no job runs.
    static bool IsIdle(MyDialog* dialog);
    static wxString Status(MyDialog* dialog);
    static size_t Rows(MyDialog* dialog);
    // Runs the real program in batch mode, without compression, on dir and
    // backup with the job argument ("/BACKUP", "/RESTORE"), its boxes
    // answered by steps.
    ProgramResult RunBatch(const wxString& dir, const wxString& backup, const char* job,
                           const std::vector<std::string>& steps);
    // Points a directory tree of the dialog at a path, as a click would.
    static void Choose(MyDialog* dialog, const char* tree, const wxString& path);
};
