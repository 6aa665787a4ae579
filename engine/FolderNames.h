// The name of a new backup folder.
#pragma once

#include <wx/arrstr.h>
#include <wx/datetime.h>
#include <wx/string.h>

// "RA_VOVIDU_" with the local date and time of now ("%Y-%m-%d_%H-%M-%S"),
// unless that is not later than the newest name of backups (full paths of
// the existing backup folders, newest first): a clock that went back, or a
// second backup within the same second. The name is then the newest
// existing one's date and time plus one second, so a new folder always
// sorts as the newest.
wxString NewBackupFolderName(const wxDateTime& now, const wxArrayString& backups);
