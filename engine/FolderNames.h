// The name of a new backup folder.
#pragma once

#include <wx/arrstr.h>
#include <wx/datetime.h>
#include <wx/string.h>

#include <cstdint>

#include "FileInfo.h"

// "RA_VOVIDU_" with the local date and time of now ("%Y-%m-%d_%H-%M-%S"),
// unless that is not later than the newest name of backups (full paths of
// the existing backup folders, newest first): a clock that went back, or a
// second backup within the same second. The name is then the newest
// existing one's date and time plus one second, so a new folder always
// sorts as the newest. after, when given, is a folder (full path) that the
// name must be later than as well: a continuation's folder on the next
// medium is later than the folder of the run it continues, so a restore
// can tell that run from any that began before it.
wxString NewBackupFolderName(const wxDateTime& now, const wxArrayString& backups,
                             const wxString& after = wxString());

// The seconds in which the backup run that made folder (a full path) ran:
// from the start that the folder's name holds to end, the moment the run
// wrote its list (whole seconds; -1 gives an empty span). A name that holds
// no date, or one later than end (a run named one second after a folder of
// its own second), starts the span at end.
SecondSpan BackupRunSpan(const wxString& folder, int64_t end);

// Whether the backup folder named name (without its path) began before the
// one named than, by the dates and times their names hold.
bool BackupFolderOlder(const wxString& name, const wxString& than);
