// File services that the engine asks of the operating system: the size of a
// file, the times of one file given to another, and the archive attribute.
#pragma once

#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <sys/stat.h>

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
    // given buffer; the kernel's copy takes as many bytes as the file had
    // when it was opened (or fewer, when it shrinks meanwhile), the buffer
    // reads to the end. targetIsNew: nothing was found at target just before
    // (it is then created, never cut: a file found there fails the copy). Once all data is written, target is
    // given the access and modification times that source had before it was
    // read. False on any error; target may then hold part of the data.
    // followLink: source may be a symbolic link to the file to read (else a
    // link there fails the copy, see OpenToRead). stop, when given, is asked
    // at least every kStopInterval bytes; when it says true the copy ends
    // and fails with m_stopped set. A copy that failed in reading the source
    // says so in m_readError; otherwise errno holds the failure's cause.
    struct CopyResult
    {
        int64_t m_bytes = 0;  // bytes written
        int64_t m_mtime = -1; // modification time given, whole seconds; -1 when none could be
        bool m_stopped = false;
        int m_readError = 0;  // the system's error number when reading the source failed; 0 otherwise
    };
    using StopTest = std::function<bool()>;
    static constexpr int64_t kStopInterval = int64_t(4) << 20;
    static bool CopyData(const wxString& source, const wxString& target, bool targetIsNew, unsigned char* buffer,
                         size_t bufferSize, CopyResult& result, bool followLink = false,
                         const StopTest& stop = StopTest());
    // The same between open descriptors: in (status st) into out, made by
    // CreateTarget with createdMode (0 when its bits are not known).
    static bool CopyDataTo(int in, const struct stat& st, int out, mode_t createdMode, unsigned char* buffer,
                           size_t bufferSize, CopyResult& result, const StopTest& stop);

    // Opens a file for reading without ever blocking in the opening (a FIFO
    // or a device put where a file was) and, unless followLink, without
    // following a symbolic link; what was opened must be a regular file.
    // The descriptor that comes back blocks as usual. -1, with errno set
    // (ELOOP for a link, EINVAL for anything but a regular file), when the
    // file cannot be read; st, when given, receives its status.
    static int OpenToRead(const char* path, bool followLink, struct stat* st = nullptr);
    // The same for path relative to the open directory dir.
    static int OpenToReadAt(int dir, const char* path, bool followLink, struct stat* st = nullptr);

    // Creates a file to write: exclusively when targetIsNew (a file that
    // stands there fails it with EEXIST and is left alone), else cut to
    // nothing. mode is
    // the permission bits a new file is created with; createdMode, when
    // given, receives the bits the new file got under the creation mask
    // mask (0 when they are not known, as with a mask of -1).
    static int CreateTarget(const char* path, bool targetIsNew, mode_t mode, int mask = -1,
                            mode_t* createdMode = nullptr);

    // The process's file creation mask as it is now; -1 when it cannot be
    // read. It takes a few system calls: callers that create many files
    // read it once.
    static int CreationMask();

    // Creates a new empty file for the owner alone, named prefix followed by
    // six characters that make the name unique, as the toolkit's
    // wxFileName::CreateTempFileName does: a prefix without a directory
    // part is taken in the system's temporary directory. Unlike the
    // toolkit's, the descriptor is never open without close-on-exec, even
    // for a moment, so a program started meanwhile cannot inherit it.
    // Returns the file's path, empty when it could not be created.
    static wxString CreateTempFile(const wxString& prefix);

    // Moves the regular file source (or the file a link there leads to) to
    // target, replacing a file that stands there. Where both lie on one file
    // system the file is renamed. Elsewhere it is copied, with its bits and
    // times, into a temporary file beside target (a dot and ".qs-" start
    // its name), which is synced and renamed onto target only once it is
    // whole; then source is removed. NOT_MOVED: nothing changed, target
    // holds what it held and nothing is left beside it (source is no
    // regular file, a directory stands at target, the copy failed: errno
    // says why). SOURCE_KEPT: target holds the file, but source could not
    // be removed.
    enum class MoveResult
    {
        MOVED,
        NOT_MOVED,
        SOURCE_KEPT,
    };
    static MoveResult MoveFile(const wxString& source, const wxString& target);

    // Whether the files of dir keep permission bits of their own. Media such
    // as FAT and exFAT show every file with the bits of the mount instead.
    // Told from a probe file made in dir (and removed again) whose bits read
    // back otherwise than set; where no file can be made there (a read-only
    // medium), from the kind of its file system.
    static bool KeepsPermissionBits(const wxString& dir);

    // Whether names in dir that differ only in case name one file (FAT,
    // exFAT). Told from a probe file made in dir (and removed again) that is
    // looked for in small letters; false when none can be made there.
    static bool FoldsCase(const wxString& dir);

    // Whether this process may give files away (it runs as root): only then
    // do copies take the owner and group of what they copy.
    static bool GivesOwners();

    // When GivesOwners, gives the open file fd the owner and group of the
    // status of; bits are the permission bits fd is to keep, which the
    // change of owner may have cut (set-user-ID and set-group-ID). Media
    // that keep no owners refuse the change, which is no failure.
    static void GiveOwner(int fd, const struct stat& of, mode_t bits);
    // The same for the file at path (never through a link there), given
    // the owner and group of the file at of.
    static void GiveOwnerOf(const wxString& path, const wxString& of);

    // What a directory that a job made is to look like once its contents
    // are in place: the directory as made (device and inode, so that
    // nothing that took its place meanwhile is changed), and the status of
    // the directory it stands for (m_known: it could be examined).
    // Kept for every directory a job makes, until its end: only what the
    // finish gives, from the directory the made one stands for.
    struct DirectoryLook
    {
        dev_t m_dev = 0;
        ino_t m_ino = 0;
        struct timespec m_atime = {};
        struct timespec m_mtime = {};
        mode_t m_mode = 0;
        uid_t m_uid = 0;
        gid_t m_gid = 0;
        bool m_known = false; // the directory it stands for was read
        bool m_bits = false;  // it takes m_mode's permission bits (else a new directory's)
        bool m_owner = false; // it takes m_uid and m_gid
    };
    // Gives the directory at path (8-bit), when it is still the one look
    // made, its owner and group (m_owner), its permission bits and the
    // access and modification times of the look. False when it is gone or
    // another stands there; a medium that keeps no bits or owners refuses
    // those, which is no failure.
    static bool FinishDirectory(const char* path, const DirectoryLook& look);

    // Modification time in whole seconds since the epoch; -1 when unknown.
    static int64_t ModificationTime(const wxString& path);
    // Whether the modification time of the file at path (links followed)
    // could be read, into seconds; any time, before 1970 too.
    static bool ReadModificationTime(const wxString& path, int64_t& seconds);
    // The modification time of the file at path in local time, in the
    // strftime format; empty when it cannot be read.
    static wxString FormatModificationTime(const wxString& path, const wxString& format);

    // Clears the archive attribute of a file. The file systems of this
    // platform keep no archive attribute, so there is nothing to clear and
    // this does nothing.
    static void ClearArchiveAttribute(const wxString& path);
};
