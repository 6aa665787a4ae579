#include "FileCopier.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

// Whether stop ends an unpacking that has written written bytes; it is
// asked every FileServices::kStopInterval bytes, the next time kept in
// nextStop. Sets m_stopped of result when it ends it.
bool StopAsked(const FileServices::StopTest& stop, FileCopier::Result& result, int64_t& nextStop)
{
    if (!stop || result.m_written < nextStop)
        return false;
    nextStop = result.m_written + FileServices::kStopInterval;
    result.m_stopped = stop();
    return result.m_stopped;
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
    if (m_raw != nullptr)
    {
        deflateEnd(m_raw);
        delete m_raw;
    }
}

bool FileCopier::Compress(int in, FILE* out, const FileServices::StopTest& stop, Result& result)
{
    result.m_read = 0;
    result.m_written = 0;
    result.m_stopped = false;
    if (!m_first)
    {
        m_first = std::make_unique<PackBlock>();
        m_first->m_in.resize(PackBlock::kSize);
    }
    const ssize_t got = ReadFull(in, m_first->m_in.data(), PackBlock::kSize);
    if (got < 0)
    {
        result.m_readError = errno;
        return false;
    }
    result.m_read = got;
    if (static_cast<size_t>(got) < PackBlock::kSize)
        return PackWhole(m_first->m_in.data(), static_cast<size_t>(got), out, result);
    m_first->m_inLength = PackBlock::kSize;
    return PackInBlocks(in, out, stop, result);
}

bool FileCopier::PackWhole(const unsigned char* data, size_t size, FILE* out, Result& result)
{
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

    // Given the whole input at once, deflate makes the same stream as when
    // it is fed piece by piece.
    z_stream* stream = m_stream;
    stream->next_in = const_cast<unsigned char*>(data);
    stream->avail_in = static_cast<uInt>(size);
    int status;
    do
    {
        stream->next_out = m_out;
        stream->avail_out = static_cast<uInt>(kBufferSize);
        status = deflate(stream, Z_FINISH);
        if (status == Z_STREAM_ERROR)
            return false;
        const size_t have = kBufferSize - stream->avail_out;
        if (have > 0 && fwrite(m_out, 1, have, out) != have)
            return false;
        result.m_written += static_cast<int64_t>(have);
    } while (status != Z_STREAM_END);
    return true;
}

namespace
{
// The gzip header that zlib writes for a stream without name or time stamp
// at the default level.
const std::string& GzipHeader()
{
    static const std::string s_header = [] {
        z_stream stream{};
        unsigned char packed[64];
        std::string header;
        if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, MAX_WBITS + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return header;
        stream.next_out = packed;
        stream.avail_out = sizeof packed;
        if (deflate(&stream, Z_FINISH) == Z_STREAM_END && sizeof packed - stream.avail_out >= 10)
            header.assign(reinterpret_cast<const char*>(packed), 10);
        deflateEnd(&stream);
        return header;
    }();
    return s_header;
}

void PutLittleEndian(uint32_t value, unsigned char* to)
{
    for (int i = 0; i < 4; ++i, value >>= 8)
        to[i] = static_cast<unsigned char>(value & 0xff);
}
}

bool FileCopier::PackOneBlock(PackBlock& block)
{
    if (m_raw == nullptr)
    {
        z_stream* stream = new z_stream();
        if (deflateInit2(stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        {
            delete stream;
            return false;
        }
        m_raw = stream;
    }
    else if (deflateReset(m_raw) != Z_OK)
        return false;
    z_stream* stream = m_raw;
    if (!block.m_dict.empty() &&
        deflateSetDictionary(stream, block.m_dict.data(), static_cast<uInt>(block.m_dict.size())) != Z_OK)
        return false;
    block.m_out.resize(PackBlock::kPackedRoom);
    stream->next_in = block.m_in.data();
    stream->avail_in = static_cast<uInt>(block.m_inLength);
    stream->next_out = block.m_out.data();
    stream->avail_out = static_cast<uInt>(block.m_out.size());
    // A sync flush ends the block on a byte boundary, so the next block's
    // deflate data follows it directly; the last one ends the stream.
    const int status = deflate(stream, block.m_last ? Z_FINISH : Z_SYNC_FLUSH);
    const bool whole = block.m_last ? status == Z_STREAM_END
                                    : status == Z_OK && stream->avail_in == 0 && stream->avail_out > 0;
    if (!whole)
        return false;
    block.m_outLength = block.m_out.size() - stream->avail_out;
    block.m_crc = static_cast<uint32_t>(crc32(0L, block.m_in.data(), static_cast<uInt>(block.m_inLength)));
    return true;
}

bool FileCopier::PackInBlocks(int in, FILE* out, const FileServices::StopTest& stop, Result& result)
{
    if (m_blocks == nullptr && !m_ownBlocks)
        m_ownBlocks = std::make_unique<BlockQueue>(0);
    BlockQueue& queue = m_blocks != nullptr ? *m_blocks : *m_ownBlocks;
    const std::string& header = GzipHeader();
    bool ok = header.size() == 10 && fwrite(header.data(), 1, header.size(), out) == header.size();
    result.m_written = ok ? static_cast<int64_t>(header.size()) : 0;

    // The blocks handed over, oldest first, and how many of them (and of
    // the one being read) came from the queue.
    std::deque<PackBlock*> posted;
    size_t held = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    uint64_t total = 0;
    // Writes the oldest block handed over once it is compressed, and gives
    // it back.
    auto writeOldest = [&] {
        PackBlock* block = posted.front();
        posted.pop_front();
        queue.WaitFor(*block, *this);
        ok = ok && block->m_ok && fwrite(block->m_out.data(), 1, block->m_outLength, out) == block->m_outLength;
        if (ok)
        {
            result.m_written += static_cast<int64_t>(block->m_outLength);
            crc = crc32_combine(crc, block->m_crc, static_cast<z_off_t>(block->m_inLength));
            total += block->m_inLength;
        }
        if (block->m_borrowed)
        {
            queue.Give(block);
            --held;
        }
    };
    auto post = [&](PackBlock* block, bool last) {
        block->m_last = last;
        queue.Post(block);
        posted.push_back(block);
    };

    PackBlock* current = m_first.get();
    current->m_dict.clear();
    int64_t nextStop = FileServices::kStopInterval;
    while (ok)
    {
        if (stop && result.m_read >= nextStop)
        {
            nextStop = result.m_read + FileServices::kStopInterval;
            if (stop())
            {
                result.m_stopped = true;
                ok = false;
                break;
            }
        }
        PackBlock* next;
        while ((next = queue.Take(held)) == nullptr)
            writeOldest();
        ++held;
        const ssize_t got = ReadFull(in, next->m_in.data(), PackBlock::kSize);
        if (got <= 0)
        {
            queue.Give(next);
            --held;
            if (got < 0)
            {
                result.m_readError = errno;
                ok = false;
                break;
            }
            post(current, true);
            current = nullptr;
            break;
        }
        result.m_read += got;
        next->m_inLength = static_cast<size_t>(got);
        // The next block's dictionary: the end of this one.
        const size_t window = std::min(PackBlock::kWindow, current->m_inLength);
        next->m_dict.assign(current->m_in.data() + current->m_inLength - window,
                            current->m_in.data() + current->m_inLength);
        post(current, false);
        while (!posted.empty() && posted.front()->m_done.load(std::memory_order_acquire) && ok)
            writeOldest();
        current = next;
        if (static_cast<size_t>(got) < PackBlock::kSize)
        {
            post(current, true);
            current = nullptr;
            break;
        }
    }
    if (current != nullptr && current->m_borrowed)
    {
        queue.Give(current);
        --held;
    }
    // Every block handed over is waited for, also after a failure: they
    // belong to this copy.
    while (!posted.empty())
        writeOldest();
    if (!ok)
        return false;
    unsigned char trailer[8];
    PutLittleEndian(static_cast<uint32_t>(crc), trailer);
    PutLittleEndian(static_cast<uint32_t>(total & 0xffffffffu), trailer + 4);
    if (fwrite(trailer, 1, sizeof trailer, out) != sizeof trailer)
        return false;
    result.m_written += static_cast<int64_t>(sizeof trailer);
    return true;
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
        if (StopAsked(stop, result, nextStop))
        {
            ok = false;
            break;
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

bool FileCopier::StartsWithOwnGzipHeader(int in)
{
    static const unsigned char kHeader[8] = {0x1f, 0x8b, Z_DEFLATED, 0, 0, 0, 0, 0};
    const off_t at = lseek(in, 0, SEEK_CUR);
    unsigned char start[sizeof kHeader] = {};
    return at >= 0 && pread(in, start, sizeof start, at) == static_cast<ssize_t>(sizeof start) &&
           std::equal(start, start + sizeof start, kHeader);
}

bool FileCopier::DecompressJoined(int first, int second, FILE* out, const FileServices::StopTest& stop,
                                  Result& result)
{
    result.m_written = 0;
    result.m_stopped = false;
    z_stream stream{};
    // 16: a gzip header and trailer around the deflate data.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return false;
    std::vector<unsigned char> unpacked(kBufferSize);
    bool ok = true;
    bool ended = false;
    int64_t nextStop = FileServices::kStopInterval;
    for (const int in : {first, second})
    {
        for (;;)
        {
            if (StopAsked(stop, result, nextStop))
            {
                ok = false;
                break;
            }
            const ssize_t got = ReadFull(in, m_in, kBufferSize);
            if (got <= 0)
            {
                ok = got == 0;
                break;
            }
            stream.next_in = m_in;
            stream.avail_in = static_cast<uInt>(got);
            while (ok && stream.avail_in > 0)
            {
                // Data after the end of the stream is no part of it.
                if (ended)
                {
                    ok = false;
                    break;
                }
                stream.next_out = unpacked.data();
                stream.avail_out = static_cast<uInt>(unpacked.size());
                const int status = inflate(&stream, Z_NO_FLUSH);
                const size_t have = unpacked.size() - stream.avail_out;
                ok = (status == Z_OK || status == Z_STREAM_END || (status == Z_BUF_ERROR && have > 0)) &&
                     (have == 0 || fwrite(unpacked.data(), 1, have, out) == have);
                result.m_written += static_cast<int64_t>(have);
                ended = status == Z_STREAM_END;
            }
            if (!ok)
                break;
        }
        if (!ok)
            break;
    }
    // Output the inflater still holds for want of room.
    while (ok && !ended)
    {
        stream.next_out = unpacked.data();
        stream.avail_out = static_cast<uInt>(unpacked.size());
        const int status = inflate(&stream, Z_NO_FLUSH);
        const size_t have = unpacked.size() - stream.avail_out;
        if (have == 0 && status != Z_STREAM_END)
            break;
        ok = (status == Z_OK || status == Z_STREAM_END) && fwrite(unpacked.data(), 1, have, out) == have;
        result.m_written += static_cast<int64_t>(have);
        ended = status == Z_STREAM_END;
    }
    inflateEnd(&stream);
    return ok && ended;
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
