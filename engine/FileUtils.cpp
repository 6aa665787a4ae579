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
    gzFile gz = nullptr;
    if (compress)
    {
        plain.m_file = fopen(src8.c_str(), "rb");
        if (plain.m_file == nullptr)
            return false;
        // The same bytes every time for the same input: default level, a
        // header without name or time stamp.
        gz = gzopen(dst8.c_str(), "wb");
        if (gz == nullptr)
            return false;
    }
    else
    {
        // Input without a gzip header is read unchanged.
        gz = gzopen(src8.c_str(), "rb");
        if (gz == nullptr)
            return false;
        plain.m_file = fopen(dst8.c_str(), "wb");
        if (plain.m_file == nullptr)
        {
            gzclose(gz);
            return false;
        }
    }
    gzbuffer(gz, 1 << 17);

    bool ok = true;
    for (;;)
    {
        size_t got = 0;
        bool atEnd = false;
        if (compress)
        {
            got = fread(m_buffer, 1, kBufferSize, plain.m_file);
            if (ferror(plain.m_file))
            {
                ok = false;
                break;
            }
            atEnd = feof(plain.m_file) != 0;
        }
        else
        {
            const int n = gzread(gz, m_buffer, static_cast<unsigned>(kBufferSize));
            if (n < 0)
            {
                ok = false;
                break;
            }
            got = static_cast<size_t>(n);
            atEnd = gzeof(gz) != 0;
        }
        if (got > 0)
        {
            if (compress)
            {
                if (gzwrite(gz, m_buffer, static_cast<unsigned>(got)) == 0)
                {
                    ok = false;
                    break;
                }
            }
            else if (fwrite(m_buffer, 1, got, plain.m_file) != got)
            {
                ok = false;
                break;
            }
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
