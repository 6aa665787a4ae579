#include "FileServices.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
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

// Copies through the buffer what is left of in, from its current offset.
bool CopyThroughBuffer(int in, int out, unsigned char* buffer, size_t size, int64_t& copied)
{
    for (;;)
    {
        const ssize_t got = read(in, buffer, size);
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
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
bool CopyInKernel(int in, int out, unsigned char* buffer, size_t size, int64_t& copied)
{
    constexpr size_t kChunk = size_t(1) << 30;
    for (;;)
    {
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
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EBADF
            || errno == EPERM)
            return CopyThroughBuffer(in, out, buffer, size, copied);
        return false;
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

bool FileServices::CopyData(const wxString& source, const wxString& target, bool targetIsNew,
                            unsigned char* buffer, size_t bufferSize, CopyResult& result)
{
    result = CopyResult();
    int64_t& copied = result.m_bytes;
    Descriptor in;
    in.m_fd = open(source.fn_str(), O_RDONLY | O_CLOEXEC);
    if (in.m_fd < 0)
        return false;
    struct stat st;
    if (fstat(in.m_fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;

    const mode_t wanted = st.st_mode & 07777;
    const wxCharBuffer target8 = target.fn_str();
    Descriptor out;
    if (targetIsNew)
        out.m_fd = open(target8, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, wanted & 0777);
    if (out.m_fd < 0)
        out.m_fd = open(target8, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out.m_fd < 0)
        return false;
    // Files that claim no size may still have contents (those of /proc, for
    // instance), which only reading finds; the kernel's copy would take them
    // as empty.
    const bool ok = st.st_size > 0 ? CopyInKernel(in.m_fd, out.m_fd, buffer, bufferSize, copied)
                                   : CopyThroughBuffer(in.m_fd, out.m_fd, buffer, bufferSize, copied);
    if (!ok)
        return false;
    // The creation mask may have taken bits away. A medium that keeps no
    // Unix permissions (FAT) refuses some changes of them; the copy is still
    // whole, so that is no failure.
    fchmod(out.m_fd, wanted);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (futimens(out.m_fd, times) == 0)
        result.m_mtime = static_cast<int64_t>(st.st_mtim.tv_sec);
    return out.Close();
}

int64_t FileServices::ModificationTime(const wxString& path)
{
    struct stat st;
    if (stat(path.fn_str(), &st) != 0)
        return -1;
    return static_cast<int64_t>(st.st_mtim.tv_sec);
}

void FileServices::ClearArchiveAttribute(const wxString&)
{
}
