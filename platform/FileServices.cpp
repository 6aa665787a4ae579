#include "FileServices.h"

#include <wx/filefn.h>
#include <wx/filename.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace
{
// A file descriptor closed when it goes out of scope.
struct Descriptor
{
    int m_fd = -1;
    ~Descriptor()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    // Closes the descriptor; false when the system reports an error (data
    // that could not be written back, for instance).
    bool Close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd < 0 || close(fd) == 0;
    }
};

bool WriteAll(int fd, const unsigned char* data, size_t size)
{
    while (size > 0)
    {
        const ssize_t done = write(fd, data, size);
        if (done < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += done;
        size -= static_cast<size_t>(done);
    }
    return true;
}

// Asks stop when at least the stop interval has gone by since the last
// question; true when the copy is to end.
struct StopPoint
{
    const FileServices::StopTest& m_stop;
    int64_t m_next = FileServices::kStopInterval;
    bool m_stopped = false;

    bool Reached(int64_t copied)
    {
        if (!m_stop || copied < m_next)
            return false;
        m_next = copied + FileServices::kStopInterval;
        m_stopped = m_stop();
        return m_stopped;
    }
};

// Copies through the buffer what is left of in, from its current offset. A
// failed read leaves its error number in readError.
bool CopyThroughBuffer(int in, int out, unsigned char* buffer, size_t size, int64_t& copied, StopPoint& stop,
                       int& readError)
{
    for (;;)
    {
        if (stop.Reached(copied))
            return false;
        const ssize_t got = read(in, buffer, size);
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            readError = errno;
            return false;
        }
        if (got == 0)
            return true;
        if (!WriteAll(out, buffer, static_cast<size_t>(got)))
            return false;
        copied += got;
    }
}

// Copies in to out inside the kernel. Where the kernel cannot copy between
// the two files (another file system, a file system without support), the
// rest goes through the buffer.
// The copy ends with the size the file had when it was opened (size), or
// earlier when it has shrunk since. The kernel's copy does not tell whether
// reading or writing failed: after a failure the rest goes through the
// buffer, whose read and write say which (readError).
bool CopyInKernel(int in, int out, int64_t size, unsigned char* buffer, size_t bufferSize, int64_t& copied,
                  StopPoint& stop, int& readError)
{
    // Chunks no larger than the stop interval, so a cancel is never kept
    // waiting for a large file.
    constexpr size_t kChunk = static_cast<size_t>(FileServices::kStopInterval);
    for (;;)
    {
        if (copied >= size)
            return true;
        if (stop.Reached(copied))
            return false;
        const ssize_t done = copy_file_range(in, nullptr, out, nullptr, kChunk, 0);
        if (done > 0)
        {
            copied += done;
            continue;
        }
        if (done == 0)
            return true;
        if (errno == EINTR)
            continue;
        // A failed kernel copy has moved neither offset.
        return CopyThroughBuffer(in, out, buffer, bufferSize, copied, stop, readError);
    }
}
}

int64_t FileServices::FileSize(const wxString& path)
{
    struct stat st;
    if (stat(path.fn_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return static_cast<int64_t>(st.st_size);
}

bool FileServices::CopyTimes(const wxString& from, const wxString& to)
{
    struct stat st;
    if (stat(from.fn_str(), &st) != 0)
        return false;
    struct timespec times[2];
    times[0] = st.st_atim;
    times[1] = st.st_mtim;
    return utimensat(AT_FDCWD, to.fn_str(), times, 0) == 0;
}

int FileServices::OpenToRead(const char* path, bool followLink, struct stat* st)
{
    return OpenToReadAt(AT_FDCWD, path, followLink, st);
}

int FileServices::OpenToReadAt(int dir, const char* path, bool followLink, struct stat* st)
{
    const int fd = openat(dir, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLink ? 0 : O_NOFOLLOW));
    if (fd < 0)
        return -1;
    struct stat own;
    struct stat& status = st != nullptr ? *st : own;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
    {
        const int error = errno;
        close(fd);
        errno = S_ISREG(status.st_mode) ? error : EINVAL;
        return -1;
    }
    // Of the flags it was opened with, only O_NONBLOCK is one that F_SETFL
    // changes: setting none clears it.
    if (fcntl(fd, F_SETFL, 0) != 0)
    {
        close(fd);
        return -1;
    }
    return fd;
}

int FileServices::CreateTarget(const char* path, bool targetIsNew, mode_t mode, int mask, mode_t* createdMode)
{
    if (createdMode != nullptr)
        *createdMode = 0;
    if (targetIsNew)
    {
        // Never a fallback to cutting: what stands there is someone else's
        // (on a medium that folds case, another file of this very job).
        const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 && createdMode != nullptr && mask >= 0)
            *createdMode = mode & ~static_cast<mode_t>(mask) & 0777;
        return fd;
    }
    return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
}

int FileServices::CreationMask()
{
    // The mask cannot be asked for without changing it, which would race
    // with other threads that create files; the system shows it.
    FILE* status = fopen("/proc/self/status", "re");
    if (status == nullptr)
        return -1;
    int value = -1;
    char line[256];
    while (fgets(line, sizeof line, status) != nullptr)
    {
        unsigned bits = 0;
        if (sscanf(line, "Umask: %o", &bits) == 1)
        {
            value = static_cast<int>(bits & 0777);
            break;
        }
    }
    fclose(status);
    return value;
}

bool FileServices::CopyDataTo(int in, const struct stat& st, int out, mode_t createdMode, unsigned char* buffer,
                              size_t bufferSize, CopyResult& result, const StopTest& stop)
{
    StopPoint point{stop};
    int64_t& copied = result.m_bytes;
    // Files that claim no size may still have contents (those of /proc, for
    // instance), which only reading finds; the kernel's copy would take them
    // as empty.
    const bool ok = st.st_size > 0 ? CopyInKernel(in, out, static_cast<int64_t>(st.st_size), buffer, bufferSize,
                                                  copied, point, result.m_readError)
                                   : CopyThroughBuffer(in, out, buffer, bufferSize, copied, point, result.m_readError);
    result.m_stopped = point.m_stopped;
    if (!ok)
        return false;
    // The creation mask may have taken bits away. A medium that keeps no
    // Unix permissions (FAT) refuses some changes of them; the copy is still
    // whole, so that is no failure.
    const mode_t wanted = st.st_mode & 07777;
    if (!createdMode || (createdMode & 07777) != wanted)
        fchmod(out, wanted);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (futimens(out, times) == 0)
        result.m_mtime = static_cast<int64_t>(st.st_mtim.tv_sec);
    return true;
}

bool FileServices::CopyData(const wxString& source, const wxString& target, bool targetIsNew,
                            unsigned char* buffer, size_t bufferSize, CopyResult& result, bool followLink,
                            const StopTest& stop)
{
    result = CopyResult();
    struct stat st;
    Descriptor in;
    in.m_fd = OpenToRead(source.fn_str(), followLink, &st);
    if (in.m_fd < 0)
        return false;
    Descriptor out;
    mode_t created = 0;
    out.m_fd = CreateTarget(target.fn_str(), targetIsNew, targetIsNew ? (st.st_mode & 0777) : 0600,
                            targetIsNew ? CreationMask() : -1, &created);
    if (out.m_fd < 0)
        return false;
    if (!CopyDataTo(in.m_fd, st, out.m_fd, created, buffer, bufferSize, result, stop))
        return false;
    return out.Close();
}

wxString FileServices::CreateTempFile(const wxString& prefix)
{
    wxString path = prefix;
    if (prefix.find('/') == wxString::npos)
    {
        path = wxFileName::GetTempDir();
        if (!path.EndsWith("/"))
            path += "/";
        path += prefix;
    }
    path += "XXXXXX";
    const wxCharBuffer name = path.fn_str();
    if (name.length() == 0)
        return wxString();
    std::string buffer(name.data(), name.length());
    const int fd = mkostemp(&buffer[0], O_CLOEXEC);
    if (fd < 0)
        return wxString();
    close(fd);
    return wxString(buffer.c_str(), *wxConvFileName);
}

namespace
{
constexpr size_t kMoveBufferSize = 0xffff;

// Syncs what the file or directory at path holds to its medium.
bool SyncPath(const char* path, int flags)
{
    Descriptor fd;
    fd.m_fd = open(path, flags | O_CLOEXEC);
    return fd.m_fd >= 0 && fsync(fd.m_fd) == 0 && fd.Close();
}
}

FileServices::MoveResult FileServices::MoveFile(const wxString& source, const wxString& target)
{
    const wxCharBuffer source8 = source.fn_str();
    const wxCharBuffer target8 = target.fn_str();
    struct stat st;
    if (source8.length() == 0 || target8.length() == 0 || stat(source8, &st) != 0)
        return MoveResult::NOT_MOVED;
    if (!S_ISREG(st.st_mode))
    {
        errno = EINVAL;
        return MoveResult::NOT_MOVED;
    }
    struct stat there;
    if (stat(target8, &there) == 0 && !S_ISREG(there.st_mode))
    {
        errno = EISDIR;
        return MoveResult::NOT_MOVED;
    }
    if (rename(source8, target8) == 0)
        return MoveResult::MOVED;
    if (errno != EXDEV)
        return MoveResult::NOT_MOVED;

    // Another file system: the target's old content stays until the new
    // one is whole on the medium.
    const wxString dir = wxPathOnly(target);
    const wxString temp = CreateTempFile((dir.empty() ? wxString(".") : dir) + "/.qs-");
    if (temp.empty())
        return MoveResult::NOT_MOVED;
    const wxCharBuffer temp8 = temp.fn_str();
    std::string buffer(kMoveBufferSize, '\0');
    CopyResult copied;
    const bool whole = CopyData(source, temp, false, reinterpret_cast<unsigned char*>(&buffer[0]), buffer.size(),
                                copied, true) &&
                       SyncPath(temp8, O_RDONLY) && rename(temp8, target8) == 0;
    if (!whole)
    {
        const int error = errno;
        unlink(temp8);
        errno = error;
        return MoveResult::NOT_MOVED;
    }
    SyncPath(dir.empty() ? "." : static_cast<const char*>(dir.fn_str()), O_RDONLY | O_DIRECTORY);
    return unlink(source8) == 0 ? MoveResult::MOVED : MoveResult::SOURCE_KEPT;
}

bool FileServices::KeepsPermissionBits(const wxString& dir)
{
    const wxCharBuffer name = dir.fn_str();
    if (name.length() == 0)
        return true;
    std::string probe(name.data(), name.length());
    probe += "/.qs-XXXXXX";
    const int fd = mkostemp(&probe[0], O_CLOEXEC);
    if (fd >= 0)
    {
        // Two sets of bits, so that a mount whose mask happens to show 0600
        // is not taken for one that keeps them.
        bool keeps = true;
        for (const mode_t bits : {mode_t(0640), mode_t(0600)})
        {
            struct stat st;
            keeps = keeps && fchmod(fd, bits) == 0 && fstat(fd, &st) == 0 && (st.st_mode & 0777) == bits;
        }
        close(fd);
        unlink(probe.c_str());
        return keeps;
    }
    // The file systems that hold no Unix permissions, and those of user-space
    // drivers, which on removable media are mostly the same ones (exFAT,
    // NTFS).
    struct statfs fs;
    if (statfs(name.data(), &fs) != 0)
        return true;
    switch (static_cast<unsigned long>(fs.f_type))
    {
    case MSDOS_SUPER_MAGIC:
    case EXFAT_SUPER_MAGIC:
    case FUSE_SUPER_MAGIC:
        return false;
    default:
        return true;
    }
}

bool FileServices::FoldsCase(const wxString& dir)
{
    const wxCharBuffer name = dir.fn_str();
    if (name.length() == 0)
        return false;
    std::string probe(name.data(), name.length());
    probe += "/.QS-XXXXXX";
    const int fd = mkostemp(&probe[0], O_CLOEXEC);
    if (fd < 0)
        return false;
    close(fd);
    // The capitals of the name's fixed start, spelt small.
    std::string lower = probe;
    lower.replace(lower.size() - 9, 2, "qs");
    struct stat probed;
    struct stat folded;
    const bool folds = lstat(probe.c_str(), &probed) == 0 && lstat(lower.c_str(), &folded) == 0;
    unlink(probe.c_str());
    return folds;
}

bool FileServices::GivesOwners()
{
    return geteuid() == 0;
}

void FileServices::GiveOwner(int fd, const struct stat& of, mode_t bits)
{
    if (!GivesOwners() || fchown(fd, of.st_uid, of.st_gid) != 0)
        return;
    if ((bits & 06000) != 0)
        fchmod(fd, bits & 07777);
}

void FileServices::GiveOwnerOf(const wxString& path, const wxString& of)
{
    struct stat st;
    if (!GivesOwners() || stat(of.fn_str(), &st) != 0)
        return;
    Descriptor fd;
    fd.m_fd = open(path.fn_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    struct stat own;
    if (fd.m_fd >= 0 && fstat(fd.m_fd, &own) == 0 && S_ISREG(own.st_mode))
        GiveOwner(fd.m_fd, st, own.st_mode & 07777);
}

bool FileServices::FinishDirectory(const char* path, const DirectoryLook& look)
{
    Descriptor fd;
    fd.m_fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd.m_fd < 0 || fstat(fd.m_fd, &st) != 0 || st.st_dev != look.m_dev || st.st_ino != look.m_ino)
        return false;
    if (look.m_known && look.m_owner && GivesOwners())
        fchown(fd.m_fd, look.m_uid, look.m_gid);
    // Without bits of its own, the bits a new directory gets.
    mode_t bits = look.m_mode & 07777;
    if (!look.m_known || !look.m_bits)
    {
        const int mask = CreationMask();
        bits = 0777 & ~static_cast<mode_t>(mask >= 0 ? mask : 022);
    }
    fchmod(fd.m_fd, bits);
    if (look.m_known)
    {
        const struct timespec times[2] = {look.m_atime, look.m_mtime};
        futimens(fd.m_fd, times);
    }
    return true;
}

int64_t FileServices::ModificationTime(const wxString& path)
{
    struct stat st;
    if (stat(path.fn_str(), &st) != 0)
        return -1;
    return static_cast<int64_t>(st.st_mtim.tv_sec);
}

bool FileServices::ReadModificationTime(const wxString& path, int64_t& seconds)
{
    struct stat st;
    if (stat(path.fn_str(), &st) != 0)
        return false;
    seconds = static_cast<int64_t>(st.st_mtim.tv_sec);
    return true;
}

wxString FileServices::FormatModificationTime(const wxString& path, const wxString& format)
{
    // The toolkit's time_t conversions take -1 for no time; its milliseconds
    // hold any second.
    int64_t seconds;
    if (!ReadModificationTime(path, seconds))
        return wxString();
    return wxDateTime(wxLongLong(seconds) * 1000).Format(format);
}

void FileServices::ClearArchiveAttribute(const wxString&)
{
}
