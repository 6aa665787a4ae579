// The list file of a backup folder, both ways, and the job operations that
// save and load a job's list.
//
// A list file is 8-bit text with CR LF after every line: a "$NewPath$=" line
// with the directory whenever the directory of the next entry differs from
// the one in force (which starts empty), then for each entry the rest of its
// name, a TAB and its local modification time as YYYY-MM-DD_HH:MM:SS.
#include "BackupCopy.h"
#include "FileInfo.h"
#include "TextCodec.h"
#include "TextFile.h"

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/intl.h>

#include <climits>
#include <cstdio>
#include <cwctype>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Length of "YYYY-MM-DD_HH:MM:SS".
constexpr size_t kTimeLength = 19;

// The local time that the date and time part of an entry line gives (the
// text of line from position start to its end), or the invalid time. A part
// shorter than the full form is taken as cut short and gives no time, so the
// file counts as changed.
wxDateTime ParseListTime(const wxString& line, size_t start)
{
    if (line.length() < start + kTimeLength)
        return wxInvalidDateTime;
    const int year = ReadNumberAt(line, start);
    const int month = ReadNumberAt(line, start + 5);
    const int day = ReadNumberAt(line, start + 8);
    const int hour = ReadNumberAt(line, start + 11);
    const int minute = ReadNumberAt(line, start + 14);
    const int second = ReadNumberAt(line, start + 17);
    // Years outside four digits are never written, and the toolkit's date
    // arithmetic is not defined for all of them.
    if (year < 1 || year > 9999 || month < 1 || month > 12)
        return wxInvalidDateTime;
    const wxDateTime::Month mon = static_cast<wxDateTime::Month>(month - 1);
    if (day < 1 || day > wxDateTime::GetNumberOfDays(mon, year))
        return wxInvalidDateTime;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 61)
        return wxInvalidDateTime;
    wxDateTime time;
    time.Set(static_cast<wxDateTime::wxDateTime_t>(day), mon, year, static_cast<wxDateTime::wxDateTime_t>(hour),
             static_cast<wxDateTime::wxDateTime_t>(minute), static_cast<wxDateTime::wxDateTime_t>(second), 0);
    return time;
}

bool HoldsLineEnd(const wxString& text)
{
    return text.find_first_of(wxS("\r\n")) != wxString::npos;
}

// Compresses source into target safely: into a new file beside target,
// flushed to the medium and renamed onto target only when everything
// succeeded; removed otherwise.
bool CompressInto(BackupCopy& job, const wxString& source, const wxString& target)
{
    const int slash = target.Find('/', true);
    const wxString dir = slash == wxNOT_FOUND ? wxString(".") : target.Left(static_cast<size_t>(slash));
    const wxString temp = wxFileName::CreateTempFileName(AppendPath(dir, ".qs"));
    if (temp.empty())
        return false;
    bool ok = job.ZlibCopy(source, temp, true);
    std::string temp8;
    if (ok && ToEightBit(temp, temp8))
    {
        // The temporary file was made for the owner alone; give it the mode
        // a newly created file would have.
        const mode_t mask = umask(0);
        umask(mask);
        const int fd = open(temp8.c_str(), O_RDONLY);
        ok = fd >= 0 && fchmod(fd, 0666 & ~mask) == 0 && fsync(fd) == 0;
        if (fd >= 0 && close(fd) != 0)
            ok = false;
    }
    else
        ok = false;
    if (ok)
    {
        std::string target8;
        ok = ToEightBit(target, target8) && rename(temp8.c_str(), target8.c_str()) == 0;
    }
    if (!ok)
        wxRemoveFile(temp);
    return ok;
}
}

bool FileInfoManager::SaveList(const wxString& path) const
{
    Compact();
    SafeTextWriter out(path);
    if (!out.IsOk())
        return false;
    wxString dirInForce;
    wxString line;
    for (size_t raw = 0; raw < RawCount(); ++raw)
    {
        const FileInfo& entry = RawAt(raw);
        const wxString& name = entry.m_name;
        // A line end inside a name would read back as other entries.
        if (HoldsLineEnd(name))
            return false;
        const size_t sep = name.find_last_of(wxS("/\\"));
        const size_t dirLength = sep == wxString::npos ? 0 : sep;
        if (dirLength != dirInForce.length() || name.compare(0, dirLength, dirInForce) != 0)
        {
            dirInForce.assign(name, 0, dirLength);
            if (!out.WriteLine(BackupCopy::s_newPathKey + dirInForce))
                return false;
        }
        line.assign(name, dirLength, wxString::npos);
        line += '\t';
        // An entry without a time gets a date part that is no valid date, so
        // it reads back without a time and the next run finds it changed.
        if (entry.m_time.IsValid())
            line += entry.m_time.Format(wxS("%Y-%m-%d_%H:%M:%S"));
        else
            line += wxS("0000-00-00_00:00:00");
        if (!out.WriteLine(line))
            return false;
    }
    return out.Commit();
}

bool FileInfoManager::LoadList(const wxString& path)
{
    TextLineReader in(path);
    if (!in.IsOpened())
        return false;
    const std::string key(BackupCopy::s_newPathKey.utf8_str());
    bool dated = false;
    wxString prefix;
    // False after a directory line that does not convert: its entries would
    // otherwise be read under the directory before it.
    bool prefixOk = true;
    std::string line;
    while (in.ReadLine(line))
    {
        if (line.compare(0, key.size(), key) == 0)
        {
            prefix = FromEightBit(line.data() + key.size(), line.size() - key.size());
            prefixOk = line.size() == key.size() || !prefix.empty();
            continue;
        }
        if (line.empty() || !prefixOk)
            continue;
        const wxString rest = FromEightBit(line);
        // A line that does not convert names no file of this system.
        if (rest.empty())
            continue;
        // The name is the directory in force and the line up to its last
        // TAB (which the directory may hold too, when the line has none);
        // what follows that TAB is the time.
        FileInfo* info = new FileInfo;
        const size_t tab = rest.rfind('\t');
        if (tab != wxString::npos)
        {
            info->m_time = ParseListTime(rest, tab + 1);
            wxString name;
            name.reserve(prefix.length() + tab);
            name += prefix;
            name.append(rest, 0, tab);
            info->m_name.swap(name);
            dated = true;
        }
        else
        {
            info->m_name = prefix + rest;
            const size_t prefixTab = prefix.rfind('\t');
            if (prefixTab != wxString::npos)
            {
                info->m_time = ParseListTime(info->m_name, prefixTab + 1);
                info->m_name.Truncate(prefixTab);
                info->m_name.Shrink();
                dated = true;
            }
        }
        Append(info);
    }
    return dated;
}

bool BackupCopy::SaveFileList(const wxString& backupFolder)
{
    const wxString listName = backupFolder + s_listSuffix;
    if (!m_useZlib)
        return m_fileList.SaveList(listName);

    const wxString temp = wxFileName::CreateTempFileName("qs");
    if (temp.empty())
        return false;
    bool ok = m_fileList.SaveList(temp);
    if (ok)
        ok = CompressInto(*this, temp, listName + s_gzipSuffix);
    wxRemoveFile(temp);
    return ok;
}

bool BackupCopy::LoadLastFileList()
{
    m_fileListLoaded = false;
    const bool wantsMessage = m_job == JOB_RESTORE || m_job == JOB_FIND_FILE;
    if (m_backups.IsEmpty())
    {
        if (wantsMessage)
            m_message = _("No backups available !");
        return false;
    }

    wxString candidate = m_backups[0] + s_listSuffix;
    wxString temp;
    if (!wxFileExists(candidate))
    {
        candidate += s_gzipSuffix;
        if (!wxFileExists(candidate))
        {
            if (wantsMessage)
                m_message = candidate + _(" not found ! This is not a complete backup.\nPlease choose another one.");
            return false;
        }
        temp = wxFileName::CreateTempFileName("qs");
        if (temp.empty() || !ZlibCopy(candidate, temp, false))
        {
            if (!temp.empty())
                wxRemoveFile(temp);
            if (wantsMessage)
                m_message = candidate + _(" could not be read ! This is not a complete backup.\nPlease choose another one.");
            return false;
        }
    }

    m_fileListLoaded = m_fileList.LoadList(temp.empty() ? candidate : temp);
    if (!temp.empty())
        wxRemoveFile(temp);
    return true;
}
