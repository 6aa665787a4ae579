/*
 * Writes a text file under a hidden temporary name in the target's own directory, either plain or
 * through gzip, and puts it in the target's place only in Commit, after a flush and fsync, so the
 * target never holds half a file. Fail keeps the first error, and Discard, which the destructor
 * also calls, closes everything and removes the temporary file. TextLineReader reads a plain or
 * gzip file in chunks into one buffer and gives it back line by line, without the LF or a CR
 * before it. Once it fails, through a read error or a line longer than kMaxLineLength, it gives
 * nothing more.
 */
#include "TextFile.h"

#include "TextCodec.h"

#include "FileServices.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr size_t kReadChunk = 64 * 1024;
// 128 KiB, the buffer that gzbuffer gives zlib for both writing and reading.
constexpr unsigned kGzipBuffer = 1u << 17;
}

SafeTextWriter::SafeTextWriter(const wxString& path, bool compress)
{
    if (!ToEightBit(path, m_target) || m_target.empty())
        return;
    // The temporary file lies in the target's directory, so that the rename in Commit stays on one
    // file system; a path with no slash puts it in the current directory.
    const size_t slash = m_target.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : m_target.substr(0, slash + 1);
    m_temp = dir + ".qs-XXXXXX";
    // Cleared so that Fail records mkostemp's own error and not one left over from an earlier
    // call.
    errno = 0;
    const int fd = mkostemp(&m_temp[0], O_CLOEXEC);
    if (fd < 0)
    {
        Fail();
        m_temp.clear();
        return;
    }
    // mkostemp creates the file for the owner alone; give it the mode a newly
    // created file would have. The mask is read, never set and set back:
    // copies on other threads may be creating files meanwhile.
    const int mask = FileServices::CreationMask();
    fchmod(fd, 0666 & ~static_cast<mode_t>(mask < 0 ? 022 : mask));
    if (compress)
    {
        // gzclose closes the descriptor it was given, so Commit fsyncs and closes this duplicate
        // once the gzip stream is finished.
        m_syncFd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        m_gz = m_syncFd < 0 ? nullptr : gzdopen(fd, "wb");
        if (m_gz != nullptr)
            gzbuffer(m_gz, kGzipBuffer);
    }
    else
        m_file = fdopen(fd, "wb");
    // Reached when dup, gzdopen or fdopen failed; fd is still open in every one of these cases, so
    // it is closed here.
    if (m_file == nullptr && m_gz == nullptr)
    {
        Fail();
        close(fd);
        Discard();
        return;
    }
    m_ok = true;
}

SafeTextWriter::~SafeTextWriter()
{
    Discard();
}

void SafeTextWriter::Discard()
{
    if (m_file != nullptr)
    {
        fclose(m_file);
        m_file = nullptr;
    }
    if (m_gz != nullptr)
    {
        gzclose(m_gz);
        m_gz = nullptr;
    }
    if (m_syncFd >= 0)
    {
        close(m_syncFd);
        m_syncFd = -1;
    }
    if (!m_temp.empty())
    {
        unlink(m_temp.c_str());
        m_temp.clear();
    }
    m_ok = false;
}

void SafeTextWriter::Fail()
{
    // A call that failed without saying why counts as an I/O error.
    if (m_error == 0)
        m_error = errno != 0 ? errno : EIO;
    m_ok = false;
}

bool SafeTextWriter::Write(const char* data, size_t size)
{
    if (size == 0)
        return true;
    // Reset so that a failed write that sets no errno counts as EIO in Fail.
    errno = 0;
    const bool written = m_gz != nullptr ? gzwrite(m_gz, data, static_cast<unsigned>(size)) == static_cast<int>(size)
                                         : fwrite(data, 1, size, m_file) == size;
    if (!written)
        Fail();
    return written;
}

bool SafeTextWriter::WriteLine(const wxString& line)
{
    std::string bytes;
    // Text that cannot be converted both ways stops the writer without an error code; Commit then
    // discards the file.
    if (!ToEightBit(line, bytes))
        m_ok = false;
    return IsOk() && WriteRawLine(bytes);
}

bool SafeTextWriter::WriteRawLine(const std::string& bytes)
{
    if (!IsOk())
        return false;
    // Each line ends with CR LF, which ReadLine strips again.
    return Write(bytes.data(), bytes.size()) && Write("\r\n", 2);
}

bool SafeTextWriter::Commit()
{
    if (!IsOk())
    {
        Discard();
        return false;
    }
    // The first call that fails gives the error; the later ones that
    // release the file still run.
    bool ok = true;
    const auto check = [this, &ok](bool done) {
        if (ok && !done)
            Fail();
        ok = ok && done;
    };
    errno = 0;
    if (m_gz != nullptr)
    {
        check(gzclose(m_gz) == Z_OK);
        m_gz = nullptr;
        // The fsync runs only while every step before it succeeded, so the data are on the disk
        // before the rename.
        if (ok)
            check(fsync(m_syncFd) == 0);
        check(close(m_syncFd) == 0);
        m_syncFd = -1;
    }
    else
    {
        check(fflush(m_file) == 0 && !ferror(m_file));
        if (ok)
            check(fsync(fileno(m_file)) == 0);
        check(fclose(m_file) == 0);
        m_file = nullptr;
    }
    if (ok)
        check(rename(m_temp.c_str(), m_target.c_str()) == 0);
    if (ok)
    {
        // Cleared so that Discard in the destructor does not unlink the temporary name, where
        // another file may now stand.
        m_temp.clear();
        m_ok = false;
        return true;
    }
    Discard();
    return false;
}

TextLineReader::TextLineReader(const wxString& path, bool gzip)
{
    std::string name;
    if (!ToEightBit(path, name) || name.empty())
        return;
    const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    if (gzip)
    {
        m_gz = gzdopen(fd, "rb");
        if (m_gz == nullptr)
        {
            close(fd);
            return;
        }
        gzbuffer(m_gz, kGzipBuffer);
    }
    else
        m_fd = fd;
    m_buffer.resize(kReadChunk);
}

TextLineReader::~TextLineReader()
{
    if (m_gz != nullptr)
        gzclose(m_gz);
    if (m_fd >= 0)
        close(m_fd);
}

bool TextLineReader::Fill()
{
    // Reset first, so a failed fill leaves no stale bytes to read.
    m_pos = 0;
    m_end = 0;
    if (m_atEnd || m_failed)
        return false;
    if (m_gz != nullptr)
    {
        const int got = gzread(m_gz, m_buffer.data(), static_cast<unsigned>(m_buffer.size()));
        if (got > 0)
        {
            m_end = static_cast<size_t>(got);
            return true;
        }
        // A stream cut short ends like a whole one; only the library's error
        // state tells them apart.
        int error = Z_OK;
        gzerror(m_gz, &error);
        // A short read of zero bytes with the library's error state still Z_OK counts as a clean
        // end.
        if (got < 0 || error != Z_OK)
            m_failed = true;
        m_atEnd = true;
        return false;
    }
    for (;;)
    {
        const ssize_t got = read(m_fd, m_buffer.data(), m_buffer.size());
        if (got > 0)
        {
            m_end = static_cast<size_t>(got);
            return true;
        }
        // A read cut off by a signal is simply tried again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            m_failed = true;
        m_atEnd = true;
        return false;
    }
}

bool TextLineReader::ReadLine(std::string& line)
{
    line.clear();
    m_lineEnded = false;
    if (!IsOpened() || m_failed)
        return false;
    for (;;)
    {
        if (m_pos == m_end && !Fill())
        {
            if (m_failed)
            {
                line.clear();
                return false;
            }
            // A last line without an LF is still returned, with m_lineEnded false; an empty
            // remainder means the end.
            if (line.empty())
                return false;
            break;
        }
        const char* start = m_buffer.data() + m_pos;
        const size_t available = m_end - m_pos;
        const void* lf = std::memchr(start, '\n', available);
        const size_t take = lf == nullptr ? available : static_cast<size_t>(static_cast<const char*>(lf) - start);
        // One byte more than the longest line: the CR of its line end.
        if (line.size() + take > kMaxLineLength + 1)
        {
            m_failed = true;
            line.clear();
            return false;
        }
        line.append(start, take);
        m_pos += take;
        if (lf != nullptr)
        {
            ++m_pos;
            m_lineEnded = true;
            break;
        }
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // A line that had no CR to strip can still exceed the limit by the one byte allowed above.
    if (line.size() > kMaxLineLength)
    {
        m_failed = true;
        line.clear();
        return false;
    }
    return true;
}
