// File services that the engine asks of the operating system: the size of a
// file, the times of one file given to another, and the archive attribute.
#pragma once

#include <wx/string.h>

#include <cstdint>

class FileServices
{
public:
    // Size in bytes as a signed 64-bit count (files over 4 GiB have their
    // true size); -1 when the path is no regular file or cannot be examined.
    static int64_t FileSize(const wxString& path);

    // Gives the file written the access and modification times of the file
    // read, to the nanosecond. Linux lets no program set a creation (birth)
    // time, so that one stays the file's own. False when either file cannot
    // be examined or changed; the file written is then left as it was.
    static bool CopyTimes(const wxString& from, const wxString& to);

    // Modification time in whole seconds since the epoch; -1 when unknown.
    static int64_t ModificationTime(const wxString& path);

    // Clears the archive attribute of a file. The file systems of this
    // platform keep no archive attribute, so there is nothing to clear and
    // this does nothing.
    static void ClearArchiveAttribute(const wxString& path);
};
