// The command line: program [source directory [backup directory [option ...]]].
// One or more options put the run into batch mode for its whole length.
#pragma once

#include <wx/arrstr.h>
#include <wx/intl.h>
#include <wx/string.h>

#include "BackupCopy.h"

// What the options after the two directory arguments ask for. Each option is
// compared, case-sensitively and from its second character on, with
// "READLOG", "BACKUP", "RESTORE" and "EJECT"; anything else is ignored.
struct CommandOptions
{
    bool readLog = false;  // take the settings from the backup directory's log
    bool eject = false;    // tick the eject box for this run
    int job = JOB_NONE;    // JOB_BACKUP or JOB_RESTORE: the later keyword wins
};

// Reads the options from args, the whole argument vector (argument 0 is the
// program, 1 and 2 the directories).
CommandOptions ParseCommandOptions(const wxArrayString& args);

// True when the running program got at least one option.
bool IsBatchMode();

// The exit status of a batch run. Each job that ends by itself (not a
// cancelled one) is noted with the rows its report gave the file list; the
// note of the last one decides. It succeeded when the worker says so, left
// no message, no row of its report is a failure (its status ends in "!")
// and, for a restore, the newest file list was loaded, so that what was not
// restored is known. A job that goes on on another medium is decided by the
// end on the last medium, whose report the list then shows, and by the
// failure rows of the earlier media (all but the file that did not fit).
void NoteJobEnd(const BackupCopy& ended, const wxArrayString& rows);
// 0 once the last job end noted succeeded; 1 before any job has ended (a
// refused or cancelled job) and after one that did not succeed.
int BatchExitStatus();
// Forgets every job end noted (for tests that stage several runs).
void ResetBatchExitStatus();

// The directory that holds the program, taken from argument 0 (one trailing
// "/" cut). When argument 0 names no directory (the program was found on the
// search path) the directory of the running executable stands in.
wxString ProgramDirectory();

// Takes the German texts of the program and of the toolkit when their folder
// "de" lies in programDir; locale holds them for its life.
void UseProgramTexts(wxLocale& locale, const wxString& programDir);
