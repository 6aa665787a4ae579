/*
 * Splits and checks "/"-separated paths by searching their text for the separator, with no buffer
 * limit.
 */
#include "PathUtils.h"

wxString DirectoryOf(const wxString& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == wxString::npos)
        return wxString();
    // A slash at position 0 keeps "/", so "/etc" gives "/" and "a/b" gives "a".
    return path.substr(0, slash == 0 ? 1 : slash);
}

wxString NameOf(const wxString& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == wxString::npos ? path : path.substr(slash + 1);
}

bool HasDotPiece(const wxString& path)
{
    size_t start = 0;
    for (;;)
    {
        const size_t end = path.find('/', start);
        // Empty pieces from "//" or an end slash have length 0 and never match; in "a/../b" the
        // piece at 2 has length 2 and matches "..".
        const size_t length = (end == wxString::npos ? path.length() : end) - start;
        if ((length == 1 || length == 2) && path.compare(start, length, wxString('.', length)) == 0)
            return true;
        if (end == wxString::npos)
            return false;
        start = end + 1;
    }
}
