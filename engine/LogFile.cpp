// The log file of a backup dir ("backup.txt") and the preparation of a job:
// the log records the source and backup dirs, the medium number, the
// compression mode and the exclusion lists under which the backups of the
// dir were made; every backup, size evaluation and restore checks it before
// its thread starts.
#include "BackupCopy.h"
#include "DirWalk.h"

#include "TextCodec.h"
#include "TextFile.h"

#include <wx/filefn.h>
#include <wx/intl.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
const char kLogHeader[] = "Quillstead Logfile";

// Reads the lines of a log one by one and tells, as a text stream does,
// whether the end of the file was met while reading a line: an unterminated
// last line meets it, and so does every read after the last line, which then
// yields an empty line. A CR right before the LF is dropped.
class LogLineReader
{
public:
    explicit LogLineReader(const wxString& path)
    {
        std::string name;
        if (ToEightBit(path, name) && !name.empty())
            m_file = std::fopen(name.c_str(), "rb");
        m_atEnd = m_file == nullptr;
    }
    ~LogLineReader()
    {
        if (m_file != nullptr)
            std::fclose(m_file);
    }
    LogLineReader(const LogLineReader&) = delete;
    LogLineReader& operator=(const LogLineReader&) = delete;

    // The next line as bytes; empty once the end has been met. A read error
    // counts as the end, so reading never waits for an end that cannot come.
    std::string ReadRaw()
    {
        std::string line;
        if (m_atEnd)
            return line;
        int c;
        while ((c = std::getc(m_file)) != EOF)
        {
            if (c == '\n')
            {
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                return line;
            }
            line += static_cast<char>(c);
        }
        m_atEnd = true;
        return line;
    }

    wxString Read() { return FromEightBit(ReadRaw()); }

    // True once a read has met the end of the file.
    bool AtEnd() const { return m_atEnd; }

private:
    FILE* m_file = nullptr;
    bool m_atEnd = false;
};

// The line without its first `count` characters; empty when it is shorter.
wxString After(const wxString& line, size_t count)
{
    return line.length() > count ? line.Mid(count) : wxString();
}

// The decimal number at the start of text, read as atol reads it: leading
// white space and a sign allowed, 0 without digits; kept within 32 bits.
int32_t ReadLong(const char* text)
{
    const long value = std::strtol(text, nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

// Reads the entries of one section into `entries`: every non-empty line up
// to an empty line, the stop line or the end of the file. Returns the line
// that ended the section (empty at the end of the file).
wxString ReadSection(LogLineReader& reader, wxArrayString& entries, const wxString* stopLine)
{
    while (!reader.AtEnd())
    {
        const wxString line = reader.Read();
        if (line.empty() || (stopLine != nullptr && line == *stopLine))
            return line;
        entries.Add(line);
    }
    return wxString();
}
}

void BackupCopy::WriteLogFile(const wxString& logPath)
{
    // Written beside the log and renamed into place: a write that fails on
    // the way, or a value that does not convert to 8 bits, leaves the log as
    // it was instead of cut short.
    SafeTextWriter out(logPath);
    out.WriteRawLine(kLogHeader);
    out.WriteRawLine(std::string());
    out.WriteLine(s_sourcePathKey + m_sourceDir);
    out.WriteLine(s_destPathKey + m_backupDir);
    out.WriteLine(s_mediaNumberKey + wxString::Format("%d", static_cast<int>(m_stats.m_mediaNumber)));
    out.WriteLine(s_zlibModeKey + (m_useZlib ? "1" : "0"));
    out.WriteLine(s_excludePathsKey);
    for (const wxString& entry : m_exclude.m_paths)
        out.WriteLine(entry);
    out.WriteLine(s_excludeFilesKey);
    for (const wxString& entry : m_exclude.m_files)
        out.WriteLine(entry);
    out.WriteLine(s_excludeExtsKey);
    for (const wxString& entry : m_exclude.m_extensions)
        out.WriteLine(entry);
    out.Commit();
}

bool BackupCopy::ReadLogFile(const wxString& logPath, ExcludeData& exclude, bool takeSource, bool askIfDiffers)
{
    exclude.m_paths.Empty();
    exclude.m_files.Empty();
    exclude.m_extensions.Empty();
    if (!wxFileExists(logPath))
        return false;

    LogLineReader reader(logPath);
    reader.ReadRaw();
    reader.ReadRaw();
    const wxString storedSource = After(reader.Read(), s_sourcePathKey.length());
    reader.ReadRaw();
    if (!reader.AtEnd())
    {
        const std::string line = reader.ReadRaw();
        const size_t keyLength = s_mediaNumberKey.length();
        m_stats.m_mediaNumber = line.length() > keyLength ? ReadLong(line.c_str() + keyLength) : 0;
    }

    wxString inHand = reader.Read();
    if (inHand.Contains(s_zlibModeKey))
    {
        m_useZlib = inHand.length() > 11 && inHand[11] == '1';
        inHand = reader.Read();
    }
    else
        m_useZlib = false;

    if (takeSource)
        m_sourceDir = storedSource;
    else if (askIfDiffers && !FileNamesEqual(storedSource, m_sourceDir))
    {
        // Letter case counts: on this platform /data/Photos and /data/photos
        // are two trees.
        m_message = wxString::Format(_("Current selection '%s',\nStored backup is from '%s', proceed ?"),
                                     m_sourceDir, storedSource);
        return false;
    }

    if (inHand == s_excludePathsKey)
        inHand = ReadSection(reader, exclude.m_paths, &s_excludeFilesKey);
    if (inHand == s_excludeFilesKey)
        inHand = ReadSection(reader, exclude.m_files, &s_excludeExtsKey);
    if (inHand == s_excludeExtsKey)
        ReadSection(reader, exclude.m_extensions, nullptr);
    return true;
}

bool BackupCopy::LogFileExists(const wxString& dir)
{
    return wxFileExists(AppendPath(dir, s_logFileName));
}

void BackupCopy::ReadLogSettings(const wxString& dir, ExcludeData& exclude, bool& useZlib)
{
    ReadLogFile(AppendPath(dir, s_logFileName), exclude, true, true);
    useZlib = m_useZlib;
}

bool BackupCopy::PrepareJob(bool loadLastList, bool rewriteLog, bool ask)
{
    // Nothing is read or written for a job without both its directories.
    if ((m_job == JOB_BACKUP || m_job == JOB_SIZE_EVALUATION || m_job == JOB_RESTORE) && !JobDirsGiven(*this))
        return false;

    if (loadLastList && !LoadLastFileList() && (m_job == JOB_RESTORE || m_job == JOB_FIND_FILE))
        return false;

    const wxString logPath = AppendPath(m_backupDir, s_logFileName);
    if (wxFileExists(logPath))
    {
        const bool jobZlib = m_useZlib;
        ExcludeData logged;
        // A backup always asks about a log of another source dir.
        if (!ReadLogFile(logPath, logged, false, ask || m_job == JOB_BACKUP))
        {
            m_useZlib = jobZlib;
            return false;
        }
        const bool loggedZlib = m_useZlib;
        m_useZlib = jobZlib;
        const bool differs = !(logged.m_paths == m_exclude.m_paths) || !(logged.m_files == m_exclude.m_files)
                             || !(logged.m_extensions == m_exclude.m_extensions) || loggedZlib != m_useZlib;
        if (rewriteLog && differs)
            WriteLogFile(logPath);
        return true;
    }

    switch (m_job)
    {
    case JOB_RESTORE:
    case JOB_FIND_FILE:
        m_message = wxString::Format(_("Log file '%s' not found, proceed ?"), s_logFileName);
        return false;
    case JOB_BACKUP:
    {
        // Neither a backup dir that cannot be made nor a log that cannot be
        // written stops the job; the walk meets the same trouble and says so.
        const wxString message = m_message;
        CreateDirTree(m_backupDir);
        m_message = message;
        WriteLogFile(logPath);
        return true;
    }
    default:
        return true;
    }
}
