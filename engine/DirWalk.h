// Small helpers shared by the engine's directory walks (the backup run, the
// restore and the single-file search): what counts as a file to take and a
// directory to enter in a backup folder, and the cancel point of a walk.
#pragma once

#include "ParallelStat.h"

#include <wx/arrstr.h>
#include <wx/string.h>

#include <string>
#include <vector>

class BackupCopy;
class wxDir;

enum class ReadResult
{
    OK,
    MISSING,    // gone (or never there): nothing to walk
    UNREADABLE, // there, but its entries cannot be listed or examined
    CANCELLED,
};

// The names of a directory's entries ("." and ".." left out) in listing
// order, each examined (StatEntries). With a job, a cancel of it is looked
// for before every entry. Statuses are filled only when the result is OK.
ReadResult ReadEntries(const wxString& dirPath, BackupCopy* job, std::vector<std::string>& names,
                       std::vector<EntryStatus>& statuses);

// Whether path names a regular file; a link is followed to what it names.
// A FIFO or device offered for copying would block or fail the copy.
bool IsRegularFile(const wxString& path);

// Whether path names a real directory, never a link to one.
bool IsRealDirectory(const wxString& path);

// The names of the real sub-directories of the opened listing of dirPath,
// hidden ones included, in listing order; links to directories are left out.
wxArrayString RealSubDirectories(wxDir& dir, const wxString& dirPath);

// The regular files (and links to regular files) and the real sub-directories
// of a directory, hidden ones included, each in listing order; links to
// directories and special files are left out, and so are names that do not
// convert to text. False, with nothing listed, when the directory cannot be
// read.
bool ListDirectory(const wxString& dirPath, wxArrayString& files, wxArrayString& dirs);

// Whether the job has both its directories: a source or backup directory
// that is empty would be joined with names into paths below "/". When one is
// missing, the job's message says which and the result is false.
bool JobDirsGiven(BackupCopy& job);

// A cancel point of a walk. Outside the job's own thread (a direct call) the
// job cannot be cancelled.
bool Cancelled(BackupCopy& job);
