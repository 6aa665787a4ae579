// Path pieces on this platform: only "/" separates them, a backslash is an
// ordinary character of a name. The helpers work on paths of any length the
// platform allows (the toolkit's wxPathOnly copies into a buffer of 1024
// characters and gives up beyond it).
#pragma once

#include <wx/string.h>

// Whether c separates the pieces of a path.
inline bool IsPathSeparator(wxUniChar c)
{
    return c == '/';
}

// The directory part of path, as wxPathOnly gives it for short paths: the
// text before the last "/" ("/" itself when that is the first character);
// empty when path holds no "/".
wxString DirectoryOf(const wxString& path);

// The name part of path: the text after the last "/"; the whole path when it
// holds none.
wxString NameOf(const wxString& path);

// Whether a piece of path between its "/" separators is "." or "..". Joined
// to a directory, such a path can name a place outside it or one that is
// not where its text says.
bool HasDotPiece(const wxString& path);
