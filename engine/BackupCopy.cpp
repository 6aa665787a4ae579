/*
 * Holds the backup engine's fixed key and name strings, the helpers that read, compare, step and
 * format the date in a backup folder name, and the start of the BackupCopy worker thread. Setup
 * stores the job's directories and exclusions, clears all per-run state and, unless it continues
 * from a previous list, the static state shared between runs; it then scans the backup directory.
 * ScanBackups fills m_backups newest first, which NewBackupFolderName relies on when it reads
 * backups[0]. Entry runs on the thread and dispatches to the find, restore or backup routine.
 */
#include "BackupCopy.h"
#include "FolderNames.h"
#include "PathUtils.h"

#include "FileCopier.h"
#include "RestoreMatch.h"

#include <wx/dir.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <cwctype>
#include <utility>
#include <vector>

const wxString BackupCopy::s_sourcePathKey = "Source Path: ";
const wxString BackupCopy::s_destPathKey = "Destination Path: ";
const wxString BackupCopy::s_mediaNumberKey = "Media number: ";
const wxString BackupCopy::s_excludePathsKey = "Exclude Paths: ";
const wxString BackupCopy::s_excludeFilesKey = "Exclude Files: ";
const wxString BackupCopy::s_excludeExtsKey = "Exclude Extensions: ";
const wxString BackupCopy::s_logFileName = "backup.txt";
const wxString BackupCopy::s_listSuffix = ".txt";
const wxString BackupCopy::s_zlibModeKey = "ZLIB Mode: ";
const wxString BackupCopy::s_gzipSuffix = ".GZIP";
// Backup folder names start with this prefix; its ten characters are why BackupDate reads the date
// from position 10 on.
const wxString BackupCopy::s_backupPrefix = "RA_VOVIDU_";
const wxString BackupCopy::s_partialSuffix = ".RA_VOVIDU";
const wxString BackupCopy::s_dummySuffix = ".DMY";
const wxString BackupCopy::s_dummy1Suffix = ".DMY1";
const wxString BackupCopy::s_newPathKey = "$NewPath$=";

// Static, so it outlives one BackupCopy; Setup resets it only when no previous list is passed in.
int64_t BackupCopy::s_splitOffset = 0;
BackupCopy::SplitIdentity BackupCopy::s_splitFile;

namespace
{
// The date and time fields of a backup folder name, at fixed positions.
struct BackupDate
{
    int m_fields[6];

    explicit BackupDate(const wxString& name)
    {
        // For "RA_VOVIDU_2026-01-01_00-00-00" the fields start at 10 (year), 15, 18, 21, 24 and 27
        // (second).
        static const size_t positions[6] = {10, 15, 18, 21, 24, 27};
        for (int i = 0; i < 6; ++i)
            m_fields[i] = ReadNumberAt(name, positions[i]);
    }

    // Compares year first, down to the second; equal dates give false, so neither is newer and a
    // stable sort keeps their order.
    bool IsNewerThan(const BackupDate& other) const
    {
        for (int i = 0; i < 6; ++i)
        {
            if (m_fields[i] != other.m_fields[i])
                return m_fields[i] > other.m_fields[i];
        }
        return false;
    }

    // One second later, carried into the minute, hour, day, month and year
    // as a calendar does; the result is always newer by the comparison
    // above, whatever the fields held.
    void AddOneSecond()
    {
        // Index 0 is never read and index 2 is replaced by the month's length. For example,
        // 2024-02-29_23-59-59 becomes 2024-03-01_00-00-00, because 2024 is a leap year and day 29
        // is February's limit.
        static const int limits[6] = {0, 12, 0, 23, 59, 59};
        int& year = m_fields[0];
        int& month = m_fields[1];
        for (int i = 5; i > 0; --i)
        {
            int limit = limits[i];
            if (i == 2)
            {
                static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
                const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
                // A month outside 1 to 12 is given 31 days, so the step still ends.
                limit = month >= 1 && month <= 12 ? days[month - 1] + (month == 2 && leap ? 1 : 0) : 31;
            }
            if (m_fields[i] < limit)
            {
                ++m_fields[i];
                return;
            }
            // Past the field's end: it starts again and the next one grows.
            m_fields[i] = i == 1 || i == 2 ? 1 : 0;
        }
        // Reached only when the month was 12 or more; it has already restarted at 1.
        ++year;
    }

    wxString Format() const
    {
        return wxString::Format("%04d-%02d-%02d_%02d-%02d-%02d", m_fields[0], m_fields[1], m_fields[2], m_fields[3],
                                m_fields[4], m_fields[5]);
    }
};
}

// Spans from the local time in the folder's name to end. When end is negative, the default span
// comes back. When the date is invalid or later than end, the span starts at end.
SecondSpan BackupRunSpan(const wxString& folder, int64_t end)
{
    SecondSpan span;
    if (end < 0)
        return span;
    const BackupDate date(NameOf(folder));
    const int* f = date.m_fields;
    time_t start = -1;
    if (f[0] >= 1970 && f[1] >= 1 && f[1] <= 12 && f[2] >= 1 && f[2] <= 31 && f[3] >= 0 && f[3] <= 23 &&
        f[4] >= 0 && f[4] <= 59 && f[5] >= 0 && f[5] <= 59)
    {
        std::tm local{};
        local.tm_year = f[0] - 1900;
        local.tm_mon = f[1] - 1;
        local.tm_mday = f[2];
        local.tm_hour = f[3];
        local.tm_min = f[4];
        local.tm_sec = f[5];
        // Lets mktime decide whether daylight saving applies to that local time.
        local.tm_isdst = -1;
        start = std::mktime(&local);
    }
    span.m_from = start >= 0 && start <= end ? static_cast<int64_t>(start) : end;
    span.m_to = end;
    return span;
}

bool BackupFolderOlder(const wxString& name, const wxString& than)
{
    return BackupDate(than).IsNewerThan(BackupDate(name));
}

// Builds the name from now, but if that is not newer than the newest existing or given folder, it
// uses that folder's date plus one second. With the newest at 12:00:05 and now at 12:00:00, the
// result ends in 12-00-06.
wxString NewBackupFolderName(const wxDateTime& now, const wxArrayString& backups, const wxString& after)
{
    wxString name = BackupCopy::s_backupPrefix + now.Format("%Y-%m-%d") + "_" + now.Format("%H:%M:%S");
    name.Replace(":", "-");
    if (backups.empty() && after.empty())
        return name;
    // backups[0] is the newest because ScanBackups sorts newest first.
    BackupDate newest(NameOf(backups.empty() ? after : backups[0]));
    if (!after.empty() && BackupDate(NameOf(after)).IsNewerThan(newest))
        newest = BackupDate(NameOf(after));
    if (BackupDate(name).IsNewerThan(newest))
        return name;
    newest.AddOneSecond();
    return BackupCopy::s_backupPrefix + newest.Format();
}

// Reads a decimal number starting at pos as the C library's wide atoi does:
// leading white space and a sign allowed, digits up to the first non-digit,
// 0 without digits. Values beyond the range of int are clamped.
int ReadNumberAt(const wxString& text, size_t pos)
{
    const size_t len = text.length();
    while (pos < len && std::iswspace(static_cast<wint_t>(text[pos].GetValue())))
        ++pos;
    bool negative = false;
    if (pos < len && (text[pos] == '+' || text[pos] == '-'))
    {
        negative = text[pos] == '-';
        ++pos;
    }
    long long value = 0;
    for (; pos < len && text[pos] >= '0' && text[pos] <= '9'; ++pos)
    {
        // Once value passes INT_MAX it stops growing, so the long long cannot overflow before the
        // clamp below.
        if (value <= INT_MAX)
            value = value * 10 + (text[pos].GetValue() - '0');
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

// Drops one trailing separator of base and adds '/' only if part does not start with one. For
// example, "/b/" with "x" gives "/b/x", and "/b/" with "" gives "/b".
void AppendPathInto(wxString& result, const wxString& base, const wxString& part)
{
    result = base;
    if (!result.empty() && IsPathSeparator(result.Last()))
        result.RemoveLast();
    if (!part.empty() && !IsPathSeparator(part[0]))
        result += '/';
    result += part;
}

wxString AppendPath(const wxString& base, const wxString& part)
{
    wxString result;
    AppendPathInto(result, base, part);
    return result;
}

// The thread is joinable so the caller can Wait for it. The copier is handed the same buffer,
// which the destructor frees.
BackupCopy::BackupCopy(int overwriteMode, bool useZlib)
    : wxThread(wxTHREAD_JOINABLE),
      m_buffer(new unsigned char[kBufferSize]),
      m_overwriteMode(overwriteMode),
      m_useZlib(useZlib),
      m_job(JOB_NONE),
      m_success(false),
      m_fileListLoaded(false),
      m_copier(new FileCopier(m_buffer))
{
    m_stats.m_mediaNumber = 1;
}

BackupCopy::~BackupCopy()
{
    delete[] m_buffer;
}

// Clears the report under m_reportLock because the report is also read under that lock from
// outside the thread. Copied byte, time and size values start at -1. A given previous list
// continues a run and keeps the static state; otherwise that state starts fresh. It always returns
// true.
bool BackupCopy::Setup(const wxString& sourceDir, const wxString& backupDir, const ExcludeData& exclude,
                       int job, const BackupStatistics* stats, const FileInfoManager* previousList)
{
    m_exclude.m_paths = exclude.m_paths;
    m_exclude.m_files = exclude.m_files;
    m_exclude.m_extensions = exclude.m_extensions;
    m_success = true;
    m_sourceDir = sourceDir;
    m_backupDir = backupDir;
    m_job = job;
    {
        wxCriticalSectionLocker lock(m_reportLock);
        m_report.Empty();
    }
    m_backups.Empty();
    m_fileList.Empty();
    m_lastTargetDir.clear();
    m_absentTarget.clear();
    m_copiedSource.clear();
    m_copiedBytes = -1;
    m_copiedMtime = -1;
    m_copiedOriginal = -1;
    m_walkedSource.clear();
    m_walkedSize = -1;
    m_walkedLink = false;
    m_lastTargetDirNew = false;
    m_space = SpaceEstimate();
    if (stats != nullptr)
        m_stats = *stats;
    if (previousList != nullptr)
    {
        m_fileList = *previousList;
        m_fileListLoaded = true;
    }
    else
    {
        s_splitOffset = 0;
        s_restoredTargets.Clear();
        s_held.clear();
        s_heldNotPlaced = 0;
        s_restoreMatch.Clear();
        s_madeDirLooks.clear();
        s_targetSpellings.clear();
        s_caseClashes = 0;
        s_targetDirFailed = false;
    }
    // A find-file job needs no list of backup folders.
    if (job != JOB_FIND_FILE)
        ScanBackups();
    return true;
}

void BackupCopy::ScanBackups()
{
    m_backups.Empty();
    if (!wxDirExists(m_backupDir))
        return;
    wxDir dir(m_backupDir);
    if (!dir.IsOpened())
        return;

    std::vector<std::pair<wxString, BackupDate>> found;
    wxString name;
    // Hidden directories are included; only names starting with the prefix count as backups.
    for (bool more = dir.GetFirst(&name, wxEmptyString, wxDIR_DIRS | wxDIR_HIDDEN); more; more = dir.GetNext(&name))
    {
        if (name.StartsWith(s_backupPrefix))
            found.emplace_back(AppendPath(m_backupDir, name), BackupDate(name));
    }
    if (found.empty())
        return;

    // Newest first; a stable sort keeps folders of equal date in their
    // listing order.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.second.IsNewerThan(b.second); });
    m_backups.Alloc(found.size());
    for (const auto& entry : found)
        m_backups.Add(entry.first);
}

// Any job other than find-file or restore, including a size evaluation, runs DoBackup. m_ended is
// set before the end callback runs.
wxThread::ExitCode BackupCopy::Entry()
{
    m_message.clear();
    if (m_job == JOB_FIND_FILE)
        DoFindFile();
    else if (m_job == JOB_RESTORE)
        DoRestore();
    else
        DoBackup();
    m_ended = true;
    if (m_onEnded)
        m_onEnded();
    return 0;
}
