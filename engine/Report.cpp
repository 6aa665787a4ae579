// Report lines and statistics: one line per file that a job stored, measured,
// joined, refused or failed on, and the byte and file counters of m_stats.
#include "BackupCopy.h"
#include "LineArray.h"

#include "FileServices.h"

#include <wx/filefn.h>
#include <wx/intl.h>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace
{
// Stored sizes from here on would not fit the kilobyte counters.
constexpr int64_t kLargestSize = (int64_t(1) << 41) - 1;

// Adds bytes to a counter pair kept as kilobytes and a rest below 1024. The
// kilobytes stop at the largest 32-bit value instead of turning negative.
void AddBytes(int32_t& kBytes, int32_t& restBytes, int64_t bytes)
{
    int64_t rest = int64_t(restBytes) + bytes % 1024;
    int64_t kilo = int64_t(kBytes) + bytes / 1024;
    if (rest >= 1024)
        ++kilo;
    restBytes = static_cast<int32_t>(rest % 1024);
    kBytes = static_cast<int32_t>(std::min<int64_t>(kilo, std::numeric_limits<int32_t>::max()));
}

// Compressed size of a file, measured through a temporary file that is
// removed again; -1 when it cannot be measured.
int64_t MeasureCompressed(BackupCopy& job, const wxString& path)
{
    const wxString temp = FileServices::CreateTempFile("qs");
    if (temp.empty())
        return -1;
    int64_t size = -1;
    if (job.ZlibCopy(path, temp, true))
        size = BackupCopy::GetFileLength(temp);
    wxRemoveFile(temp);
    return size;
}
}

bool BackupCopy::AddReportLine(const wxString& path, const wxString& second, wxString status, bool count)
{
    int64_t stored = -1;
    int64_t original = -1;
    const bool compressed = m_useZlib && (m_job == JOB_SIZE_EVALUATION || m_job == JOB_BACKUP);
    // The copy just made knows its sizes.
    const bool copied = !m_copiedSource.empty() && path == m_copiedSource;
    if (compressed)
    {
        if (copied && m_job == JOB_BACKUP)
        {
            stored = m_copiedBytes;
            original = m_copiedOriginal;
        }
        else
        {
            stored = m_job == JOB_SIZE_EVALUATION ? MeasureCompressed(*this, path) : GetFileLength(second);
            original = count ? SourceLength(path) : GetFileLength(path);
        }
    }
    else if (copied)
        stored = m_copiedBytes;
    else
        stored = count ? SourceLength(path) : GetFileLength(path);

    const bool known = stored >= 0 && stored <= kLargestSize;

    // 100 / (s / q) in this order: the truncated figure depends on it.
    bool hasPercent = false;
    double percent = 0.0;
    if (compressed && known && stored > 0 && original > 0)
    {
        hasPercent = true;
        percent = 100.0 / (static_cast<double>(original) / static_cast<double>(stored));
    }

    if (!known)
    {
        if (m_message.empty())
        {
            if (second.empty())
                m_message.Printf(_("Could not determine the size of some files ! Last file was %s."), path);
            else
                m_message.Printf(_("Could not determine the size of some files ! Last files were\n%s and\n%s."),
                                 path, second);
        }
        if (!status.EndsWith("!"))
            status = _("Could not determine size !");
    }

    const long kiloBytes = known ? static_cast<long>((stored + 1023) / 1024) : 0L;
    // The size field, then the line in one piece of exactly its length: the
    // report keeps the line's storage, and it holds a line for every file.
    char size[48];
    int sizeLength = snprintf(size, sizeof size, "%ld kB", kiloBytes);
    if (hasPercent && percent > 0.1 && percent < 200.0)
        sizeLength += snprintf(size + sizeLength, sizeof size - sizeLength, " (%d%%)", static_cast<int>(percent));
    wxString line;
    line.reserve(path.length() + 1 + sizeLength + 1 + status.length());
    line += path;
    line += '\t';
    for (int i = 0; i < sizeLength; ++i)
        line += static_cast<wchar_t>(size[i]);
    line += '\t';
    line += status;

    wxCriticalSectionLocker lock(m_reportLock);
    AppendMoved(m_report, line);
    if (count)
    {
        if (known)
            AddBytes(m_stats.m_kBytes, m_stats.m_restBytes, stored);
        if (hasPercent)
            AddBytes(m_stats.m_kBytesOriginal, m_stats.m_restBytesOriginal, original);
        ++m_stats.m_fileCount;
    }
    return true;
}
