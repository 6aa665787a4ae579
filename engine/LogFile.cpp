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

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
const char kLogHeader[] = "Quillstead Logfile";

// Reads the lines of a log one by one and tells, as a text stream does,
// whether the end of the file was met while reading a line: an unterminated
// last line meets it, and so does every read after the last line, which then
// yields an empty line. A CR right before the LF is dropped. A read that
// fails, and a line longer than any log line can be, end the reading too.
class LogLineReader
{
public:
    explicit LogLineReader(const wxString& path) : m_in(path) { m_atEnd = !m_in.IsOpened(); }

    // The next line as bytes; empty once the end has been met.
    std::string ReadRaw()
    {
        std::string line;
        if (m_atEnd)
            return line;
        if (!m_in.ReadLine(line) || !m_in.LineEnded())
            m_atEnd = true;
        return line;
    }

    wxString Read() { return FromEightBit(ReadRaw()); }

    // True once a read has met the end of the file.
    bool AtEnd() const { return m_atEnd; }
    bool Opened() const { return m_in.IsOpened(); }
    // True when the log could not be read to its end.
    bool Failed() const { return m_in.Failed(); }

private:
    TextLineReader m_in;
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

// The medium number that text holds when it is nothing but a whole number
// of at least 1 (as the log is written); 0 for anything else.
int32_t ValidMediumNumber(const std::string& text)
{
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    return value >= 1 && value <= INT32_MAX ? static_cast<int32_t>(value) : 0;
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

enum class LogState
{
    READ,
    MISSING,
    QUESTION,   // the source question is in m_message
    UNOPENED,   // the log is there but cannot be opened
    DAMAGED,    // a read failed, a line is too long, or (when checked) the
                // medium number is no whole number of at least 1
};

// Reads the log into the job as ReadLogFile specifies. Nothing of a log
// that cannot be read to its end, or (with checkMedium) whose medium number
// is damaged, is taken. loggedMedium, when given, receives the log's valid
// medium number, 0 when it has none.
LogState ReadLog(BackupCopy& job, const wxString& logPath, BackupCopy::ExcludeData& exclude, bool takeSource,
                 bool askIfDiffers, bool checkMedium, int32_t* loggedMedium = nullptr)
{
    exclude.m_paths.Empty();
    exclude.m_files.Empty();
    exclude.m_extensions.Empty();
    if (!wxFileExists(logPath))
        return LogState::MISSING;

    LogLineReader reader(logPath);
    if (!reader.Opened())
        return LogState::UNOPENED;
    reader.ReadRaw();
    reader.ReadRaw();
    const wxString storedSource = After(reader.Read(), BackupCopy::s_sourcePathKey.length());
    reader.ReadRaw();
    bool hasMedium = false;
    int32_t medium = 0;
    int32_t validMedium = 0;
    if (!reader.AtEnd())
    {
        const std::string line = reader.ReadRaw();
        const size_t keyLength = BackupCopy::s_mediaNumberKey.length();
        hasMedium = true;
        medium = line.length() > keyLength ? ReadLong(line.c_str() + keyLength) : 0;
        validMedium = line.length() > keyLength ? ValidMediumNumber(line.substr(keyLength)) : 0;
    }

    wxString inHand = reader.Read();
    bool zlib = false;
    if (inHand.Contains(BackupCopy::s_zlibModeKey))
    {
        zlib = inHand.length() > 11 && inHand[11] == '1';
        inHand = reader.Read();
    }

    // The sections are read before anything is taken: a log that turns out
    // not to be readable to its end gives nothing.
    BackupCopy::ExcludeData logged;
    if (inHand == BackupCopy::s_excludePathsKey)
        inHand = ReadSection(reader, logged.m_paths, &BackupCopy::s_excludeFilesKey);
    if (inHand == BackupCopy::s_excludeFilesKey)
        inHand = ReadSection(reader, logged.m_files, &BackupCopy::s_excludeExtsKey);
    if (inHand == BackupCopy::s_excludeExtsKey)
        ReadSection(reader, logged.m_extensions, nullptr);
    if (reader.Failed() || (checkMedium && validMedium == 0))
        return LogState::DAMAGED;

    if (loggedMedium != nullptr)
        *loggedMedium = validMedium;
    if (hasMedium)
        job.m_stats.m_mediaNumber = medium;
    job.m_useZlib = zlib;
    if (takeSource)
        job.m_sourceDir = storedSource;
    else if (askIfDiffers && !FileNamesEqual(storedSource, job.m_sourceDir))
    {
        // Letter case counts: on this platform /data/Photos and /data/photos
        // are two trees.
        job.m_message = wxString::Format(_("Current selection '%s',\nStored backup is from '%s', proceed ?"),
                                         job.m_sourceDir, storedSource);
        return LogState::QUESTION;
    }
    exclude = logged;
    return LogState::READ;
}

// The directory a path names as the file system resolves it: the part that
// exists through realpath, the rest name by name as creating it would ("."
// left out, ".." one name up). A relative path starts at the working
// directory.
std::string ResolvedPath(const std::string& path)
{
    std::string resolved;
    if (path.empty() || path[0] != '/')
    {
        char* cwd = getcwd(nullptr, 0);
        if (cwd != nullptr)
        {
            resolved = cwd;
            free(cwd);
        }
        if (resolved == "/")
            resolved.clear();
    }
    bool exists = true;
    size_t start = 0;
    while (start <= path.size())
    {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string name = path.substr(start, end - start);
        start = end + 1;
        if (name.empty() || name == ".")
            continue;
        if (name == "..")
        {
            const size_t slash = resolved.rfind('/');
            resolved.erase(slash == std::string::npos ? 0 : slash);
            struct stat st;
            exists = resolved.empty() || stat(resolved.c_str(), &st) == 0;
            continue;
        }
        const std::string candidate = resolved + "/" + name;
        if (exists)
        {
            char* real = realpath(candidate.c_str(), nullptr);
            if (real != nullptr)
            {
                resolved = real;
                free(real);
                if (resolved == "/")
                    resolved.clear();
                continue;
            }
            exists = false;
        }
        resolved = candidate;
    }
    return resolved.empty() ? std::string("/") : resolved;
}

// Whether two paths name one directory, however they are spelled: through
// links, with "." and "..", doubled or trailing separators, or two mounts
// of one directory.
bool SameDirectory(const wxString& a, const wxString& b)
{
    std::string a8, b8;
    if (!ToEightBit(a, a8) || !ToEightBit(b, b8))
        return false;
    const std::string ra = ResolvedPath(a8);
    const std::string rb = ResolvedPath(b8);
    if (ra == rb)
        return true;
    struct stat sa, sb;
    return stat(ra.c_str(), &sa) == 0 && stat(rb.c_str(), &sb) == 0 && S_ISDIR(sa.st_mode) && sa.st_dev == sb.st_dev
           && sa.st_ino == sb.st_ino;
}

// Refuses, with the reason in the job's message, a backup or evaluation of a
// source dir that is not there or is no directory (an unmounted disk, a
// typing error: the walk would find nothing and succeed), and any job whose
// two dirs are one (a backup would store its own folders, a restore would
// write into them). A restore creates a source dir that is not there.
bool RefuseJobDirs(BackupCopy& job)
{
    if (job.m_job != JOB_RESTORE)
    {
        std::string source;
        struct stat st;
        if (!ToEightBit(job.m_sourceDir, source) || stat(source.c_str(), &st) != 0)
        {
            if (source.empty() || errno == ENOENT || errno == ENOTDIR)
            {
                job.m_message = wxString::Format(_("Source directory '%s' does not exist !"), job.m_sourceDir);
                return true;
            }
        }
        else if (!S_ISDIR(st.st_mode))
        {
            job.m_message = wxString::Format(_("Source '%s' is not a directory !"), job.m_sourceDir);
            return true;
        }
    }
    if (SameDirectory(job.m_sourceDir, job.m_backupDir))
    {
        job.m_message = wxString::Format(_("Source and backup directory are the same directory '%s' !"),
                                         job.m_backupDir);
        return true;
    }
    return false;
}
}

bool BackupCopy::WriteLogFile(const wxString& logPath, int* error)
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
    const bool written = out.Commit();
    if (error != nullptr)
        *error = out.Error();
    return written;
}

bool BackupCopy::WriteOwnLog(const wxString& logPath)
{
    // A medium of the set without a log of its own number would be taken by
    // a restore for another medium, or for none.
    int error = 0;
    if (WriteLogFile(logPath, &error))
        return true;
    // Any medium that takes no log cannot take the backup: another one may.
    if (error != 0)
        return RefuseUnwritableMedium(error);
    m_message = wxString::Format(_("Could not write the log file '%s' !"), logPath);
    m_refused = true;
    return false;
}

bool BackupCopy::ProceedAfterQuestion()
{
    if (!m_ownLogPending)
        return true;
    m_ownLogPending = false;
    return WriteOwnLog(AppendPath(m_backupDir, s_logFileName));
}

bool BackupCopy::ReadLogFile(const wxString& logPath, ExcludeData& exclude, bool takeSource, bool askIfDiffers)
{
    return ReadLog(*this, logPath, exclude, takeSource, askIfDiffers, false) == LogState::READ;
}

bool BackupCopy::LogFileExists(const wxString& dir)
{
    return wxFileExists(AppendPath(dir, s_logFileName));
}

int BackupCopy::LoggedMediumNumber(const wxString& dir)
{
    // A job of its own reads the log, so nothing of the caller changes.
    BackupCopy reader(OVERWRITE_NONE, false);
    ExcludeData exclude;
    int32_t medium = 0;
    if (ReadLog(reader, AppendPath(dir, s_logFileName), exclude, false, false, false, &medium) != LogState::READ)
        return 0;
    return medium;
}

void BackupCopy::ReadLogSettings(const wxString& dir, ExcludeData& exclude, bool& useZlib)
{
    ReadLogFile(AppendPath(dir, s_logFileName), exclude, true, true);
    useZlib = m_useZlib;
}

bool BackupCopy::PrepareJob(bool loadLastList, bool rewriteLog, bool ask)
{
    m_refused = false;
    m_filledMediumAgain = false;
    m_mediumUnwritable = false;
    m_ownLogPending = false;
    // Nothing is read or written for a job without both its directories.
    if ((m_job == JOB_BACKUP || m_job == JOB_SIZE_EVALUATION || m_job == JOB_RESTORE)
        && (!JobDirsGiven(*this) || RefuseJobDirs(*this)))
    {
        m_refused = true;
        return false;
    }

    if (loadLastList && !LoadLastFileList() && (m_job == JOB_RESTORE || m_job == JOB_FIND_FILE))
        return false;

    // A backup continuation brings its own medium number, the previous
    // medium's plus one; a medium used before keeps its old number in its
    // log, which would make a restore take this medium for that one.
    const bool continuation = m_job == JOB_BACKUP && m_stats.m_mediaNumber > 1;
    const int32_t ownMedium = m_stats.m_mediaNumber;

    const wxString logPath = AppendPath(m_backupDir, s_logFileName);
    if (wxFileExists(logPath))
    {
        const bool jobZlib = m_useZlib;
        ExcludeData logged;
        int32_t loggedMedium = 0;
        // A backup always asks about a log of another source dir.
        switch (ReadLog(*this, logPath, logged, false, ask || m_job == JOB_BACKUP, !continuation, &loggedMedium))
        {
        case LogState::READ:
        case LogState::MISSING:
            break;
        case LogState::QUESTION:
            m_useZlib = jobZlib;
            if (continuation)
            {
                m_stats.m_mediaNumber = ownMedium;
                m_ownLogPending = true;
            }
            return false;
        case LogState::UNOPENED:
            m_message = wxString::Format(_("Log file '%s' could not be read !"), logPath);
            m_refused = true;
            return false;
        case LogState::DAMAGED:
            // Its medium number decides which media a restore asks for and
            // whether it is complete; nothing of it can be trusted.
            m_message = wxString::Format(_("Log file '%s' is damaged !"), logPath);
            m_refused = true;
            return false;
        }
        const bool loggedZlib = m_useZlib;
        m_useZlib = jobZlib;
        const bool differs = !(logged.m_paths == m_exclude.m_paths) || !(logged.m_files == m_exclude.m_files)
                             || !(logged.m_extensions == m_exclude.m_extensions) || loggedZlib != m_useZlib;
        if (!continuation)
        {
            if (rewriteLog && differs)
                WriteLogFile(logPath);
            return true;
        }
        m_stats.m_mediaNumber = ownMedium;
        // The medium that this backup has just filled, still in the drive:
        // nothing is written on it, and a new medium is asked for again.
        if (loggedMedium == ownMedium - 1 && !m_filledFolder.empty() && wxDirExists(m_filledFolder))
        {
            m_message = wxString::Format(
                _("The inserted media is media number %i, which this backup has just filled !\nPlease insert new media."),
                static_cast<int>(loggedMedium));
            m_refused = true;
            m_filledMediumAgain = true;
            return false;
        }
        if (loggedMedium != ownMedium || (rewriteLog && differs))
            return WriteOwnLog(logPath);
        // Nothing needs writing yet, but the walk will write.
        if (MountedReadOnly(m_backupDir))
            return RefuseUnwritableMedium(EROFS);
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
        // written stops a first medium; the walk meets the same trouble and
        // says so. A continuation needs its log.
        const wxString message = m_message;
        const bool made = CreateDirTree(m_backupDir);
        const int madeError = errno;
        m_message = message;
        if (continuation)
            return made ? WriteOwnLog(logPath) : RefuseUnwritableMedium(madeError);
        WriteLogFile(logPath);
        return true;
    }
    default:
        return true;
    }
}
