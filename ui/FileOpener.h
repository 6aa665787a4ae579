// Opening a file with the program that this platform's file-type
// associations give its extension.
#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

// The open command for the file, split into its arguments, with the path as
// one whole argument whatever characters it holds. Empty when the extension
// has no registered file type or the type has no open command.
wxArrayString OpenCommandArguments(const wxString& path);

// Starts that command without a shell and without waiting for it; false
// when there is none. Whether the program then starts is not examined.
bool OpenWithAssociatedProgram(const wxString& path);
