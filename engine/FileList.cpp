// The list file of a backup folder, both ways, and the job operations that
// save and load a job's list.
//
// A list file is 8-bit text with CR LF after every line: a "$NewPath$=" line
// with the directory whenever the directory of the next entry differs from
// the one in force (which starts empty), then for each entry the rest of its
// name, a TAB and its local modification time as YYYY-MM-DD_HH:MM:SS.
#include "BackupCopy.h"
#include "FileInfo.h"
#include "FileServices.h"
#include "FolderNames.h"
#include "MemoryRoom.h"
#include "TextCodec.h"
#include "TextFile.h"

#include <wx/filefn.h>
#include <wx/intl.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

namespace
{
// How an entry's local date and time are written.
const wxChar* const kListTimeFormat = wxS("%Y-%m-%d_%H:%M:%S");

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

// What an entry read from a list takes beside the characters of its name:
// the entry with its heap record, its place in the array and, at the most,
// in the name index.
constexpr size_t kEntryCost = sizeof(FileInfo) + 80;

// What a job keeps free beside its list: the copy threads with their
// stacks and buffers, the report, the toolkit's own needs.
constexpr uint64_t kJobReserve = uint64_t(256) << 20;

// The memory a list read into a job may take: what the process can really
// have now (room), less the job's reserve.
size_t ListBudget(uint64_t room)
{
    const uint64_t budget = room > kJobReserve ? room - kJobReserve : 0;
    return static_cast<size_t>(std::min<uint64_t>(budget, SIZE_MAX));
}

// What the entries of the lines still to read would take, for a list
// refused for memory: each line but a directory line is an entry whose name
// is about the directory in force (prefixBytes long) and the line. A read
// that fails stops the count, which is then what could be counted.
uint64_t CostOfTheRest(TextLineReader& in, std::string& line, const std::string& key, size_t prefixBytes)
{
    uint64_t cost = 0;
    try
    {
        while (in.ReadLine(line))
        {
            if (line.compare(0, key.size(), key) == 0)
                prefixBytes = line.size() - key.size();
            else if (!line.empty())
                cost += kEntryCost + (prefixBytes + line.size()) * sizeof(wchar_t);
        }
    }
    catch (const std::bad_alloc&)
    {
    }
    return cost;
}

// Bytes as whole megabytes, rounded up or down.
unsigned long MegaBytes(uint64_t bytes, bool up)
{
    const uint64_t mb = (bytes + (up ? (uint64_t(1) << 20) - 1 : 0)) >> 20;
    return static_cast<unsigned long>(std::min<uint64_t>(mb, ULONG_MAX));
}

bool HoldsLineEnd(const wxString& text)
{
    return text.find_first_of(wxS("\r\n")) != wxString::npos;
}
}

bool FileInfoManager::SaveList(const wxString& path, bool compress, int* error) const
{
    Compact();
    SafeTextWriter out(path, compress);
    bool ok = out.IsOk();
    wxString dirInForce;
    wxString line;
    for (size_t raw = 0; ok && raw < RawCount(); ++raw)
    {
        const FileInfo& entry = RawAt(raw);
        const wxString& name = entry.m_name;
        // A line end inside a name would read back as other entries.
        if (HoldsLineEnd(name))
        {
            ok = false;
            break;
        }
        const size_t sep = name.find_last_of(wxS("/\\"));
        const size_t dirLength = sep == wxString::npos ? 0 : sep;
        if (dirLength != dirInForce.length() || name.compare(0, dirLength, dirInForce) != 0)
        {
            dirInForce.assign(name, 0, dirLength);
            ok = out.WriteLine(BackupCopy::s_newPathKey + dirInForce);
        }
        line.assign(name, dirLength, wxString::npos);
        line += '\t';
        // An entry without a time gets a date part that is no valid date, so
        // it reads back without a time and the next run finds it changed.
        if (entry.m_time.IsValid())
            line += entry.m_time.Format(kListTimeFormat);
        else
            line += wxS("0000-00-00_00:00:00");
        ok = ok && out.WriteLine(line);
    }
    ok = ok && out.Commit();
    if (error != nullptr)
        *error = out.Error();
    return ok;
}

bool FileInfoManager::LoadList(const wxString& path, bool gzip, bool* unreadable, MemoryRefusal* memory)
{
    if (unreadable != nullptr)
        *unreadable = false;
    if (memory != nullptr)
        *memory = MemoryRefusal();
    TextLineReader in(path, gzip);
    if (!in.IsOpened())
    {
        if (unreadable != nullptr)
            *unreadable = true;
        return false;
    }
    Compact();
    const size_t before = GetCount();
    const std::string key(BackupCopy::s_newPathKey.utf8_str());
    bool dated = false;
    wxString prefix;
    // False after a directory line that does not convert: its entries would
    // otherwise be read under the directory before it.
    bool prefixOk = true;
    std::string line;
    // A list that the job could not hold besides its work is no list it can
    // use, however few bytes its file has; an allocation that fails all the
    // same ends the reading in the same way.
    const uint64_t room = MemoryRoom();
    const size_t budget = ListBudget(room);
    size_t taken = 0;
    size_t prefixBytes = 0;
    bool tooLarge = false;
    // An entry made but not yet owned by the array.
    FileInfo* pending = nullptr;
    try
    {
        while (in.ReadLine(line))
        {
            if (line.compare(0, key.size(), key) == 0)
            {
                prefix = FromEightBit(line.data() + key.size(), line.size() - key.size());
                prefixBytes = line.size() - key.size();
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
            std::unique_ptr<FileInfo> info(new FileInfo);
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
            taken += kEntryCost + info->m_name.length() * sizeof(wchar_t);
            if (taken > budget)
            {
                tooLarge = true;
                break;
            }
            pending = info.release();
            Append(pending);
            pending = nullptr;
        }
    }
    catch (const std::bad_alloc&)
    {
        // The array may have taken the entry before its index failed.
        if (pending != nullptr && (RawCount() == 0 || &RawAt(RawCount() - 1) != pending))
            delete pending;
        tooLarge = true;
    }
    if (tooLarge)
    {
        // The rest is only measured, so the refusal can say what the whole
        // list takes. When memory ran out before the budget did, the room
        // there was is what the list had taken by then.
        const uint64_t needed = taken + CostOfTheRest(in, line, key, prefixBytes) + kJobReserve;
        if (memory != nullptr && !in.Failed())
        {
            memory->m_refused = true;
            memory->m_needed = needed;
            memory->m_room = taken > budget ? room : taken;
        }
    }
    if (tooLarge || in.Failed())
    {
        // What was read of a file that cannot be read to its end is no list.
        Truncate(before);
        if (unreadable != nullptr)
            *unreadable = true;
        return false;
    }
    return dated;
}

bool BackupCopy::SaveFileList(const wxString& backupFolder)
{
    // Written straight into its place on the medium (compressed on the way),
    // never through the system's temporary directory: only the medium's
    // own room decides whether the list can be written.
    wxString listName = backupFolder + s_listSuffix;
    if (m_useZlib)
        listName += s_gzipSuffix;
    int error = 0;
    if (m_fileList.SaveList(listName, m_useZlib, &error))
        return true;
    m_message = wxString::Format(_("Could not write the file list '%s' !"), listName);
    // A medium without room for the list is full like one without room for
    // a file: the list goes whole onto the next medium. Any other cause is
    // no reason to ask for one.
    m_listNotWritten = error != ENOSPC && error != EDQUOT;
    return false;
}

bool BackupCopy::LoadLastFileList()
{
    m_fileListLoaded = false;
    m_listNotLoaded = true;
    m_listFolder.clear();
    const bool wantsMessage = m_job == JOB_RESTORE || m_job == JOB_FIND_FILE;
    if (m_backups.IsEmpty())
    {
        if (wantsMessage)
            m_message = _("No backups available !");
        return false;
    }

    const wxString plain = m_backups[0] + s_listSuffix;
    wxString candidate = plain;
    bool gzip = false;
    if (!wxFileExists(candidate))
    {
        candidate += s_gzipSuffix;
        if (!wxFileExists(candidate))
        {
            // Named as the backups of this dir write it: compressed only
            // when they compress.
            if (wantsMessage)
                m_message = (m_useZlib ? candidate : plain)
                            + _(" not found ! This is not a complete backup.\nPlease choose another one.");
            return false;
        }
        gzip = true;
    }

    // A compressed list is read as it is decompressed, so neither its size
    // nor a line of it that no entry can be ever takes room anywhere.
    bool unreadable = false;
    FileInfoManager::MemoryRefusal memory;
    const bool dated = m_fileList.LoadList(candidate, gzip, &unreadable, &memory);
    if (unreadable)
    {
        // A list too large for the memory there is now is no fault of the
        // backup.
        if (wantsMessage && memory.m_refused)
            m_message = wxString::Format(_("Not enough memory for the file list %s !\nIt needs %lu MB, %lu MB are free."),
                                         candidate, MegaBytes(memory.m_needed, true),
                                         MegaBytes(memory.m_room, false));
        else if (wantsMessage)
            m_message = candidate + _(" could not be read ! This is not a complete backup.\nPlease choose another one.");
        return false;
    }
    m_fileListLoaded = dated;
    m_listNotLoaded = false;
    m_listFolder = m_backups[0];
    m_fileList.m_listedSpan = BackupRunSpan(m_backups[0], FileServices::ModificationTime(candidate));
    return true;
}

wxString ListedTextOf(const wxDateTime& time)
{
    return time.IsValid() ? time.Format(kListTimeFormat) : wxString();
}

wxString ListedTextOf(int64_t seconds)
{
    return ListedTextOf(wxDateTime(wxLongLong(seconds) * 1000));
}
