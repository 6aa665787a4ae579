// File utilities of the job object: file sizes, gzip compression and
// decompression through the copy buffer, creation of directory trees and the
// carrying over of file times.
#include "BackupCopy.h"

#include "DirWalk.h"
#include "FileCopier.h"
#include "FileServices.h"
#include "TextCodec.h"

#include <wx/filefn.h>
#include <wx/intl.h>

#include <zlib.h>

#include <cstdio>
#include <unistd.h>
#include <vector>

int64_t BackupCopy::GetFileLength(const wxString& path)
{
    return FileServices::FileSize(path);
}

int64_t BackupCopy::SourceLength(const wxString& source) const
{
    if (m_walkedSize >= 0 && source == m_walkedSource)
        return m_walkedSize;
    return GetFileLength(source);
}

bool BackupCopy::MayFollowLink(const wxString& source) const
{
    // The walks of a restore and a search take a link to a stored copy as
    // the copy; the backup walk says for each file how it found it.
    if (m_job == JOB_RESTORE || m_job == JOB_FIND_FILE)
        return true;
    return m_walkedLink && source == m_walkedSource;
}

bool BackupCopy::CopyStopped()
{
    return Cancelled(*this);
}

bool BackupCopy::ZlibCopy(const wxString& source, const wxString& dest, bool compress)
{
    std::string src8, dst8;
    if (!ToEightBit(source, src8) || !ToEightBit(dest, dst8) || src8.empty() || dst8.empty())
        return false;
    const FileServices::StopTest stop = [this] { return CopyStopped(); };

    if (compress)
    {
        const FileCopier::Result result = m_copier->Copy(src8, MayFollowLink(source), dst8, false, true, stop);
        return result.m_ok;
    }

    // Input without a gzip header is read unchanged.
    const int fd = FileServices::OpenToRead(src8.c_str(), MayFollowLink(source));
    if (fd < 0)
        return false;
    gzFile gz = gzdopen(fd, "rb");
    if (gz == nullptr)
    {
        close(fd);
        return false;
    }
    FILE* plain = fopen(dst8.c_str(), "wb");
    if (plain == nullptr)
    {
        gzclose(gz);
        return false;
    }
    gzbuffer(gz, 1 << 17);

    bool ok = true;
    int64_t written = 0;
    int64_t nextStop = FileServices::kStopInterval;
    for (;;)
    {
        if (written >= nextStop)
        {
            nextStop = written + FileServices::kStopInterval;
            if (stop())
            {
                ok = false;
                break;
            }
        }
        const int n = gzread(gz, m_buffer, static_cast<unsigned>(kBufferSize));
        if (n < 0)
        {
            ok = false;
            break;
        }
        const size_t got = static_cast<size_t>(n);
        const bool atEnd = gzeof(gz) != 0;
        if (got > 0 && fwrite(m_buffer, 1, got, plain) != got)
        {
            ok = false;
            break;
        }
        written += n;
        if (atEnd || got == 0)
            break;
    }

    if (gzclose(gz) != Z_OK)
        ok = false;
    if (fclose(plain) != 0)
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
