// The single-file search: lists every stored copy of one file, given by a
// name pattern or by a source-relative path pattern, in the chosen backup
// folders, each as a line with the copy's date and full path.
#include "BackupCopy.h"
#include "DirWalk.h"
#include "LineArray.h"
#include "PathUtils.h"

#include <wx/datetime.h>
#include <wx/dir.h>
#include <wx/arrstr.h>
#include <wx/filefn.h>

namespace
{
// Whether each directory of a source-relative directory path below folder
// is a real directory, not a link to one.
bool IsRealPathBelow(const wxString& folder, const wxString& relDir)
{
    wxString path = folder;
    for (const wxString& name : wxSplit(relDir, '/', '\0'))
    {
        if (name.empty())
            continue;
        path = AppendPath(path, name);
        if (!IsRealDirectory(path))
            return false;
    }
    return wxDirExists(path);
}

// An empty pattern matches nothing, not even the empty name left when a
// suffix is cut from a name that is nothing else.
bool MatchesName(const wxString& pattern, const wxString& name)
{
    return !pattern.empty() && wxMatchWild(pattern, name, false);
}

// A name that leaves nothing, "." or ".." once its suffixes are cut (such as
// "..GZIP") stores no source file, and its restore would write the source
// directory itself or the directory above it.
bool IsRestorable(const wxString& name)
{
    const wxString plain = BackupCopy::SourceName(name);
    return !plain.empty() && plain != "." && plain != "..";
}

// The next regular file of a directory listing whose name matches filter.
bool NextFile(wxDir& dir, const wxString& dirPath, const wxString& filter, bool first, wxString& name)
{
    bool more = first ? dir.GetFirst(&name, filter, wxDIR_FILES | wxDIR_HIDDEN) : dir.GetNext(&name);
    while (more && !(IsRestorable(name) && IsRegularFile(AppendPath(dirPath, name))))
        more = dir.GetNext(&name);
    return more;
}

// Appends the search result line of a found copy: its modification time in
// local time, a TAB, its full path.
void ReportFoundCopy(BackupCopy& job, const wxString& path)
{
    const wxString line = FileServices::FormatModificationTime(path, "%Y-%m-%d %H:%M:%S") + "\t" + path;
    wxCriticalSectionLocker lock(job.m_reportLock);
    AppendLine(job.m_report, line);
}
}

bool BackupCopy::DoFindFile()
{
    // A "/" makes a path pattern, in which a backslash is an ordinary
    // character of a name: only "/" separates on this platform. A pattern
    // without any "/" but with a backslash is a path written in the other
    // platform's separators, and its backslashes stand for "/".
    const bool slashed = m_sourceDir.find('/') != wxString::npos;
    const bool pathPattern = slashed || m_sourceDir.find('\\') != wxString::npos;
    wxString pattern = m_sourceDir;
    if (pathPattern && !slashed)
        pattern.Replace("\\", "/");
    // A "." or ".." piece would lead the search out of the backup folder
    // (and the restore of what it found out of the source directory), or
    // list a copy under a path that is not its own; no stored path holds
    // one. As a name pattern it could only match such a piece.
    const bool leavesFolder = HasDotPiece(pattern);

    for (size_t i = 0; !leavesFolder && i < m_backups.size() && !Cancelled(*this) && m_success; ++i)
    {
        const wxString& folder = m_backups[i];
        if (!pathPattern)
        {
            m_success = m_success && FindFileInDir(folder, wxEmptyString);
            continue;
        }

        const wxString full = AppendPath(folder, pattern);
        const wxString dirPath = DirectoryOf(full);
        wxString filter = NameOf(full);
        const wxString patternDir = DirectoryOf(pattern);
        const wxString reportDir = AppendPath(folder, patternDir);
        if (!IsRealPathBelow(folder, patternDir))
            continue;
        wxDir dir(dirPath);
        if (!dir.IsOpened())
            continue;

        // An exact name finds its uncompressed copy or, when there is none,
        // its compressed one; once a compressed copy turns up, the listing
        // starts again for compressed copies only. That happens once.
        bool retried = filter.EndsWith(s_gzipSuffix);
        wxString name;
        bool more = NextFile(dir, dirPath, filter, true, name);
        if (!more && !retried)
        {
            retried = true;
            filter += s_gzipSuffix;
            more = NextFile(dir, dirPath, filter, true, name);
        }
        while (more)
        {
            if (!retried && name.EndsWith(s_gzipSuffix))
            {
                retried = true;
                filter += s_gzipSuffix;
                more = NextFile(dir, dirPath, filter, true, name);
                continue;
            }
            ReportFoundCopy(*this, AppendPath(reportDir, name));
            more = NextFile(dir, dirPath, filter, false, name);
        }
    }
    m_success = m_success || Cancelled(*this);
    return m_success;
}

bool BackupCopy::FindFileInDir(const wxString& backupFolder, const wxString& relDir)
{
    bool ok = true;
    const wxString dirPath = AppendPath(backupFolder, relDir);
    if (!wxDirExists(dirPath))
        return ok;
    wxDir dir(dirPath);
    if (!dir.IsOpened())
        return ok;

    const wxString& pattern = m_sourceDir;
    wxString name;
    for (bool more = dir.GetFirst(&name, wxEmptyString, wxDIR_FILES | wxDIR_HIDDEN); more; more = dir.GetNext(&name))
    {
        const wxString full = AppendPath(backupFolder, AppendPath(relDir, name));
        if (!IsRestorable(name) || !IsRegularFile(full))
            continue;
        if (MatchesName(pattern, name) || MatchesName(pattern, SourceName(name)))
            ReportFoundCopy(*this, full);
    }

    const wxArrayString subDirs = RealSubDirectories(dir, dirPath);
    for (size_t i = 0; i < subDirs.size() && ok; ++i)
    {
        if (Cancelled(*this))
            ok = false;
        else
            ok = FindFileInDir(backupFolder, AppendPath(relDir, subDirs[i]));
    }
    return ok;
}

wxString BackupCopy::SourceName(const wxString& name)
{
    wxString plain = name;
    if (plain.EndsWith(s_gzipSuffix))
        plain.Truncate(plain.length() - s_gzipSuffix.length());
    RemoveDummyExtension(plain);
    return plain;
}
