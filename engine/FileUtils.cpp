// File utilities of the job object: file sizes, gzip compression and
// decompression through the copy buffer, creation of directory trees and the
// carrying over of file times.
#include "BackupCopy.h"

#include "FileServices.h"
#include "TextCodec.h"

#include <wx/filefn.h>
#include <wx/intl.h>

#include <zlib.h>

#include <cstdio>
#include <vector>

int64_t BackupCopy::GetFileLength(const wxString& path)
{
    return FileServices::FileSize(path);
}

namespace
{
// A C file stream closed when it goes out of scope.
struct StdioFile
{
    FILE* m_file = nullptr;
    ~StdioFile()
    {
        if (m_file != nullptr)
            fclose(m_file);
    }
    // Closes the stream; false when buffered data could not be written.
    bool Close()
    {
        FILE* file = m_file;
        m_file = nullptr;
        return file == nullptr || fclose(file) == 0;
    }
};
}

bool BackupCopy::ZlibCopy(const wxString& source, const wxString& dest, bool compress)
{
    std::string src8, dst8;
    if (!ToEightBit(source, src8) || !ToEightBit(dest, dst8) || src8.empty() || dst8.empty())
        return false;

    StdioFile plain;
    if (compress)
    {
        plain.m_file = fopen(src8.c_str(), "rb");
        if (plain.m_file == nullptr)
            return false;
        StdioFile packed;
        packed.m_file = fopen(dst8.c_str(), "wb");
        if (packed.m_file == nullptr)
            return false;
        bool ok = CompressFile(plain.m_file, packed.m_file);
        if (!packed.Close())
            ok = false;
        return ok;
    }

    // Input without a gzip header is read unchanged.
    gzFile gz = gzopen(src8.c_str(), "rb");
    if (gz == nullptr)
        return false;
    plain.m_file = fopen(dst8.c_str(), "wb");
    if (plain.m_file == nullptr)
    {
        gzclose(gz);
        return false;
    }
    gzbuffer(gz, 1 << 17);

    bool ok = true;
    for (;;)
    {
        const int n = gzread(gz, m_buffer, static_cast<unsigned>(kBufferSize));
        if (n < 0)
        {
            ok = false;
            break;
        }
        const size_t got = static_cast<size_t>(n);
        const bool atEnd = gzeof(gz) != 0;
        if (got > 0 && fwrite(m_buffer, 1, got, plain.m_file) != got)
        {
            ok = false;
            break;
        }
        if (atEnd || got == 0)
            break;
    }

    if (gzclose(gz) != Z_OK)
        ok = false;
    if (!plain.Close())
        ok = false;
    return ok;
}

// The bytes that zlib's own gzip writer gives ("wb": default level, a
// header without name or time stamp), so the same input always gives the
// same bytes.
bool BackupCopy::CompressFile(FILE* in, FILE* out)
{
    if (m_deflater == nullptr)
    {
        z_stream* stream = new z_stream();
        if (deflateInit2(stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, MAX_WBITS + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        {
            delete stream;
            return false;
        }
        m_deflater = stream;
        m_deflated = new unsigned char[kBufferSize];
    }
    else if (deflateReset(m_deflater) != Z_OK)
        return false;

    z_stream* stream = m_deflater;
    for (;;)
    {
        const size_t got = fread(m_buffer, 1, kBufferSize, in);
        if (ferror(in))
            return false;
        const bool atEnd = feof(in) != 0 || got == 0;
        stream->next_in = m_buffer;
        stream->avail_in = static_cast<uInt>(got);
        const int flush = atEnd ? Z_FINISH : Z_NO_FLUSH;
        do
        {
            stream->next_out = m_deflated;
            stream->avail_out = static_cast<uInt>(kBufferSize);
            if (deflate(stream, flush) == Z_STREAM_ERROR)
                return false;
            const size_t have = kBufferSize - stream->avail_out;
            if (have > 0 && fwrite(m_deflated, 1, have, out) != have)
                return false;
        } while (stream->avail_out == 0);
        if (atEnd)
            return true;
    }
}

bool BackupCopy::CreateDirTree(const wxString& dir)
{
    if (wxDirExists(dir))
        return true;

    std::vector<wxString> candidates;
    wxString candidate = dir;
    for (;;)
    {
        if (candidate.empty() || candidate.Last() != ':')
            candidates.push_back(candidate);
        const int slash = candidate.Find('/', true);
        if (slash <= 0)
            break;
        candidate.Truncate(static_cast<size_t>(slash));
    }

    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it)
    {
        if (wxDirExists(*it))
            continue;
        if (!wxMkdir(*it, 0777))
        {
            m_message = wxString::Format(_("Could not create dir '%s' !"), *it);
            return false;
        }
        wxCriticalSectionLocker lock(m_reportLock);
        ++m_stats.m_dirCount;
    }
    return true;
}

void BackupCopy::CopyFileTimes(const wxString& from, const wxString& to)
{
    FileServices::CopyTimes(from, to);
}
