#include "FileCopier.h"

#include <zlib.h>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Reads until the buffer is full or the file ends; -1 on a read error.
ssize_t ReadFull(int fd, unsigned char* buffer, size_t size)
{
    size_t got = 0;
    while (got < size)
    {
        const ssize_t n = read(fd, buffer + got, size - got);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// A failure in writing the target, with the system's word for it unless an
// earlier failure has already said why.
void Failed(FileCopier::Result& result)
{
    if (result.m_ok || result.m_error == 0)
        result.m_error = errno;
    result.m_ok = false;
}
}

std::string FreshTempName()
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::string name = ".qs-";
    uint64_t bits = random();
    for (int i = 0; i < 8; ++i, bits >>= 6)
        name += kLetters[bits % (sizeof kLetters - 1)];
    return name;
}

int CreateTempAt(int dir, mode_t mode, std::string& name)
{
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        name = FreshTempName();
        const int fd = openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool NameWithoutReplacing(int dir, const std::string& temp, const std::string& name)
{
    if (renameat2(dir, temp.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // EINVAL: the file system cannot rename so (FUSE drivers, some network
    // file systems); a link and an unlink do the same where it has links.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return false;
    if (linkat(dir, temp.c_str(), dir, name.c_str(), 0) == 0)
    {
        unlinkat(dir, temp.c_str(), 0);
        return true;
    }
    if (errno == EEXIST)
        return false;
    // Neither (FAT, exFAT): the name is looked at once more right before
    // the rename, which leaves the least room for a file to turn up. The
    // look and the rename are one step for this program's own copiers, which
    // on a medium that folds case may be naming two files onto one name.
    static std::mutex naming;
    const std::lock_guard<std::mutex> lock(naming);
    struct stat st;
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
        return false;
    return renameat(dir, temp.c_str(), dir, name.c_str()) == 0;
}


OpenDirectory::~OpenDirectory()
{
    if (m_fd >= 0)
        close(m_fd);
}

FileCopier::FileCopier(unsigned char* buffer)
    : m_in(buffer != nullptr ? buffer : new unsigned char[kBufferSize]), m_ownsIn(buffer == nullptr),
      m_mask(FileServices::CreationMask())
{
}

FileCopier::~FileCopier()
{
    if (m_ownsIn)
        delete[] m_in;
    delete[] m_out;
    delete[] m_packed;
    if (m_stream != nullptr)
    {
        deflateEnd(m_stream);
        delete m_stream;
    }
}

bool FileCopier::Compress(int in, FILE* out, const FileServices::StopTest& stop, Result& result)
{
    int64_t& read = result.m_read;
    read = 0;
    result.m_written = 0;
    result.m_stopped = false;
    // One compressor for every file of the copier: making one costs more
    // than compressing a small file.
    if (m_stream == nullptr)
    {
        z_stream* stream = new z_stream();
        if (deflateInit2(stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, MAX_WBITS + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        {
            delete stream;
            return false;
        }
        m_stream = stream;
        m_out = new unsigned char[kBufferSize];
    }
    else if (deflateReset(m_stream) != Z_OK)
        return false;

    z_stream* stream = m_stream;
    int64_t nextStop = FileServices::kStopInterval;
    for (;;)
    {
        if (stop && read >= nextStop)
        {
            nextStop = read + FileServices::kStopInterval;
            if (stop())
            {
                result.m_stopped = true;
                return false;
            }
        }
        const ssize_t got = ReadFull(in, m_in, kBufferSize);
        if (got < 0)
        {
            result.m_readError = errno;
            return false;
        }
        read += got;
        const bool atEnd = static_cast<size_t>(got) < kBufferSize;
        stream->next_in = m_in;
        stream->avail_in = static_cast<uInt>(got);
        const int flush = atEnd ? Z_FINISH : Z_NO_FLUSH;
        do
        {
            stream->next_out = m_out;
            stream->avail_out = static_cast<uInt>(kBufferSize);
            if (deflate(stream, flush) == Z_STREAM_ERROR)
                return false;
            const size_t have = kBufferSize - stream->avail_out;
            if (have > 0 && fwrite(m_out, 1, have, out) != have)
                return false;
            result.m_written += static_cast<int64_t>(have);
        } while (stream->avail_out == 0);
        if (atEnd)
            return true;
    }
}

FileCopier::Result FileCopier::Copy(const std::string& source, bool followLink, const std::string& target,
                                    bool targetIsNew, bool compress, const FileServices::StopTest& stop)
{
    Result result;
    struct stat st;
    const int in = FileServices::OpenToRead(source.c_str(), followLink, &st);
    if (in < 0)
    {
        result.m_readError = errno;
        return result;
    }

    mode_t created = 0;
    const mode_t mode = targetIsNew ? (st.st_mode & 0777) : 0600;
    const int out = FileServices::CreateTarget(target.c_str(), targetIsNew, mode, m_mask, &created);
    if (out < 0)
    {
        result.m_error = errno;
        close(in);
        return result;
    }
    result.m_created = true;

    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (!compress)
    {
        FileServices::CopyResult copied;
        result.m_ok = FileServices::CopyDataTo(in, st, out, created, m_in, kBufferSize, copied, stop);
        result.m_readError = copied.m_readError;
        if (!result.m_ok && copied.m_readError == 0)
            result.m_error = errno;
        result.m_stopped = copied.m_stopped;
        result.m_written = copied.m_bytes;
        result.m_read = copied.m_bytes;
        result.m_mtime = copied.m_mtime;
        if (result.m_ok)
            FileServices::GiveOwner(out, st, st.st_mode & 07777);
        close(in);
        if (close(out) != 0)
            Failed(result);
        return result;
    }

    FILE* packed = fdopen(out, "wb");
    if (packed == nullptr)
    {
        result.m_error = errno;
        close(in);
        close(out);
        return result;
    }
    if (m_packed == nullptr)
        m_packed = new char[kBufferSize];
    setvbuf(packed, m_packed, _IOFBF, kBufferSize);
    result.m_ok = Compress(in, packed, stop, result);
    if (!result.m_ok && result.m_readError == 0)
        result.m_error = errno;
    close(in);
    if (fflush(packed) != 0)
        Failed(result);
    if (result.m_ok && created != (st.st_mode & 07777))
        fchmod(out, st.st_mode & 07777);
    if (result.m_ok)
        FileServices::GiveOwner(out, st, st.st_mode & 07777);
    if (result.m_ok && futimens(out, times) == 0)
        result.m_mtime = static_cast<int64_t>(st.st_mtim.tv_sec);
    if (fclose(packed) != 0)
        Failed(result);
    return result;
}

bool FileCopier::Decompress(int in, FILE* out, const FileServices::StopTest& stop, Result& result)
{
    result.m_written = 0;
    result.m_stopped = false;
    gzFile gz = gzdopen(in, "rb");
    if (gz == nullptr)
    {
        close(in);
        return false;
    }
    gzbuffer(gz, 1 << 17);
    bool ok = true;
    int64_t nextStop = FileServices::kStopInterval;
    for (;;)
    {
        if (stop && result.m_written >= nextStop)
        {
            nextStop = result.m_written + FileServices::kStopInterval;
            if (stop())
            {
                result.m_stopped = true;
                ok = false;
                break;
            }
        }
        const int n = gzread(gz, m_in, static_cast<unsigned>(kBufferSize));
        if (n < 0)
        {
            ok = false;
            break;
        }
        const bool atEnd = gzeof(gz) != 0;
        if (n > 0 && fwrite(m_in, 1, static_cast<size_t>(n), out) != static_cast<size_t>(n))
        {
            ok = false;
            break;
        }
        result.m_written += n;
        if (atEnd || n == 0)
            break;
    }
    if (gzclose(gz) != Z_OK)
        ok = false;
    return ok;
}

FileCopier::Result FileCopier::Place(const std::string& source, bool followLink, int dir, const std::string& name,
                                     bool decompress, int mode, bool replace, const FileServices::StopTest& stop)
{
    // The unnamed file is named through its entry in /proc.
    static const bool s_canName = access("/proc/self/fd", X_OK) == 0;
    bool nameFailed = false;
    if (!replace && s_canName && m_unnamedWorks)
    {
        Result result = PlaceOnce(source, followLink, dir, name, decompress, mode, false, true, stop, nameFailed);
        if (!nameFailed)
            return result;
        // The file system made the unnamed file but cannot name it: this
        // copier writes under temporary names from now on.
        m_unnamedWorks = false;
    }
    return PlaceOnce(source, followLink, dir, name, decompress, mode, replace, false, stop, nameFailed);
}

FileCopier::Result FileCopier::PlaceOnce(const std::string& source, bool followLink, int dir, const std::string& name,
                                         bool decompress, int mode, bool replace, bool unnamed,
                                         const FileServices::StopTest& stop, bool& nameFailed)
{
    Result result;
    struct stat st;
    const int in = FileServices::OpenToRead(source.c_str(), followLink, &st);
    if (in < 0)
        return result;
    // The file is made with the bits it ends up with, which the creation
    // mask seldom changes.
    const mode_t mask = static_cast<mode_t>(m_mask >= 0 ? m_mask : 022);
    const mode_t bits = mode == kSourceMode    ? st.st_mode & 07777
                        : mode == kNewFileMode ? 0666 & ~mask
                                               : static_cast<mode_t>(mode) & 07777;
    // A new file is written without a name and given its name when whole:
    // one change of the directory instead of two, and nothing is left when
    // the job is killed. Where the file system cannot, and for a file that
    // replaces another, a temporary name beside it is renamed.
    // A file under a temporary name can be opened by name: it is the
    // owner's alone until it is whole.
    std::string temp;
    int out = unnamed ? openat(dir, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, bits & 0777) : -1;
    if (out < 0)
        out = CreateTempAt(dir, bits & 0600, temp);
    if (out < 0)
    {
        close(in);
        return result;
    }
    const mode_t created = m_mask >= 0 ? bits & (temp.empty() ? 0777 : 0600) & ~mask : 0;
    // Only the stored copy's own owner is given, as its own bits are.
    const bool owned = mode == kSourceMode;
    result.m_read = static_cast<int64_t>(st.st_size);

    bool ok;
    FILE* unpacked = nullptr;
    if (!decompress)
    {
        FileServices::CopyResult copied;
        struct stat given = st;
        given.st_mode = (st.st_mode & ~static_cast<mode_t>(07777)) | bits;
        ok = FileServices::CopyDataTo(in, given, out, created, m_in, kBufferSize, copied, stop);
        close(in);
        result.m_stopped = copied.m_stopped;
        result.m_written = copied.m_bytes;
        result.m_mtime = copied.m_mtime;
        if (ok && owned)
            FileServices::GiveOwner(out, st, bits);
    }
    else
    {
        // The descriptors go with the streams: in with the gzip reader,
        // out with unpacked.
        unpacked = fdopen(out, "wbe");
        ok = unpacked != nullptr && Decompress(in, unpacked, stop, result) && fflush(unpacked) == 0;
        if (unpacked == nullptr)
            close(in);
        if (ok && created != bits)
            fchmod(out, bits);
        if (ok && owned)
            FileServices::GiveOwner(out, st, bits);
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (ok && futimens(out, times) == 0)
            result.m_mtime = static_cast<int64_t>(st.st_mtim.tv_sec);
    }
    bool named = false;
    if (ok && temp.empty())
    {
        // Never onto a file that turned up meanwhile.
        const std::string self = "/proc/self/fd/" + std::to_string(out);
        named = linkat(AT_FDCWD, self.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
        nameFailed = !named && errno != EEXIST;
        ok = named;
    }
    if (unpacked != nullptr ? fclose(unpacked) != 0 : close(out) != 0)
        ok = false;
    if (ok && !temp.empty())
        ok = replace ? renameat(dir, temp.c_str(), dir, name.c_str()) == 0 : NameWithoutReplacing(dir, temp, name);
    if (!ok)
    {
        if (!temp.empty())
            unlinkat(dir, temp.c_str(), 0);
        else if (named)
            unlinkat(dir, name.c_str(), 0);
        result.m_mtime = -1;
    }
    result.m_ok = ok;
    return result;
}
