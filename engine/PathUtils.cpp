#include "PathUtils.h"

wxString DirectoryOf(const wxString& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == wxString::npos)
        return wxString();
    return path.substr(0, slash == 0 ? 1 : slash);
}

wxString NameOf(const wxString& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == wxString::npos ? path : path.substr(slash + 1);
}
