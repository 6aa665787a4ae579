// File services that the engine asks of the operating system: the size of a
// file, the times of one file given to another, and the archive attribute.
#pragma once

#include <wx/string.h>

#include <cstddef>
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

    // Copies the bytes of the regular file source into target, creating
    // target or cutting it to nothing first, and gives target the permission
    // bits of source (where the target's file system keeps them). The data
    // goes through the kernel where it can copy it itself, else through the
    // given buffer. targetIsNew: nothing was found at target just before
    // (it is then created, never cut). Once all data is written, target is
    // given the access and modification times that source had before it was
    // read. False on any error; target may then hold part of the data.
    struct CopyResult
    {
        int64_t m_bytes = 0;  // bytes written
        int64_t m_mtime = -1; // modification time given, whole seconds; -1 when none could be
    };
    static bool CopyData(const wxString& source, const wxString& target, bool targetIsNew, unsigned char* buffer,
                         size_t bufferSize, CopyResult& result);

    // Modification time in whole seconds since the epoch; -1 when unknown.
    static int64_t ModificationTime(const wxString& path);

    // Clears the archive attribute of a file. The file systems of this
    // platform keep no archive attribute, so there is nothing to clear and
    // this does nothing.
    static void ClearArchiveAttribute(const wxString& path);
};
