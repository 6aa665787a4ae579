// Copying one file: a source file into a backup folder, or a stored copy back
// into the source tree; the overwrite rule; the dummy suffixes of stored
// names; and the safe writing of copy targets.
#include "BackupCopy.h"
#include "PathUtils.h"

#include "FileServices.h"

#include <wx/datetime.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/intl.h>

#include <cerrno>
#include <ctime>
#include <sys/stat.h>

namespace
{
// Whether anything (file, directory, link) stands at path.
bool AnythingAt(const wxString& path)
{
    struct stat st;
    return lstat(path.fn_str(), &st) == 0;
}

// Modification time of a file in local time in the given format; empty when
// the file has no time (it vanished, for instance).
wxString FileDate(const wxString& path, const wxString& format)
{
    const time_t t = wxFileModificationTime(path);
    if (t == static_cast<time_t>(-1))
        return wxString();
    return wxDateTime(t).Format(format);
}

void RemoveSuffix(wxString& name, const wxString& suffix)
{
    name.Truncate(name.length() - suffix.length());
}
}

void BackupCopy::AddDummyExtension(wxString& name)
{
    if (name.EndsWith(s_gzipSuffix) || name.EndsWith(s_dummy1Suffix) || name.EndsWith(s_partialSuffix))
        name += s_dummySuffix;
    else if (name.EndsWith(s_dummySuffix))
        name += s_dummy1Suffix;
}

bool BackupCopy::RemoveDummyExtension(wxString& name)
{
    if (name.EndsWith(s_dummy1Suffix))
        RemoveSuffix(name, s_dummy1Suffix);
    else if (name.EndsWith(s_dummySuffix))
        RemoveSuffix(name, s_dummySuffix);
    else
        return false;
    return true;
}

// A target that exists is never written over directly: a copy that fails
// half-way must leave the user's file as it was. A new target has nothing to
// protect and is written in place.
wxString BackupCopy::BeginTargetWrite(const wxString& target, bool knownAbsent)
{
    if (knownAbsent || !AnythingAt(target))
        return target;
    // A leading dot and the fixed ".qs-" start mark what a crash may leave
    // behind as temporary, never as a user's file.
    const wxString dir = DirectoryOf(target);
    return wxFileName::CreateTempFileName(AppendPath(dir.empty() ? wxString(".") : dir, ".qs-"));
}

// keepTargetMode: give a replacement the permission bits of the file it
// replaces (what writing over that file would have kept). A replacement made
// by the toolkit's copy already carries the source's bits, as the toolkit's
// copy onto the target itself would have given it.
bool BackupCopy::EndTargetWrite(const wxString& written, const wxString& target, bool ok, bool keepTargetMode)
{
    if (written == target)
    {
        if (!ok && AnythingAt(target))
            wxRemoveFile(target);
        return ok;
    }
    if (ok && keepTargetMode)
    {
        struct stat st;
        if (stat(target.fn_str(), &st) == 0)
            chmod(written.fn_str(), st.st_mode & 07777);
    }
    if (ok && wxRenameFile(written, target, true))
        return true;
    if (AnythingAt(written))
        wxRemoveFile(written);
    return false;
}

bool BackupCopy::CheckOverwrite(const wxString& source, const wxString& target)
{
    // The name the copy will finally have.
    wxString name = target;
    if (m_job == JOB_BACKUP)
    {
        AddDummyExtension(name);
        if (m_useZlib)
            name += s_gzipSuffix;
    }
    else
    {
        if (name.EndsWith(s_gzipSuffix))
            RemoveSuffix(name, s_gzipSuffix);
        RemoveDummyExtension(name);
    }

    // Nothing at all there, the common case of a copy into a new backup
    // folder: the target is written in place without another look.
    struct stat st;
    if (lstat(name.fn_str(), &st) != 0)
    {
        if (errno == ENOENT)
            m_absentTarget = name;
        return true;
    }
    if (S_ISLNK(st.st_mode) ? !wxFileExists(name) : !S_ISREG(st.st_mode))
        return true;

    const time_t readTime = wxFileModificationTime(source);
    const time_t existingTime = wxFileModificationTime(name);
    const bool refuse = m_overwriteMode == OVERWRITE_NONE ||
                        (m_overwriteMode == OVERWRITE_NEWER && difftime(existingTime, readTime) >= 0);
    if (!refuse)
        return true;

    m_message.Printf(_("Could not overwrite some files ! Last file was\n%s date:%s."), name,
                     FileDate(name, "%x %X"));
    AddReportLine(source, name, _("Could not override !"), false);
    return false;
}

bool BackupCopy::CopyOneFile(const wxString& source, const wxString& target, bool* stored)
{
    if (stored != nullptr)
        *stored = true;
    wxString targetName = target;

    // The files of one directory follow each other: their directory is made
    // (or found) once.
    const wxString targetDir = DirectoryOf(targetName);
    if (targetDir != m_lastTargetDir)
    {
        if (!CreateDirTree(targetDir))
        {
            if (stored != nullptr)
                *stored = false;
            return false;
        }
        m_lastTargetDir = targetDir;
    }
    m_absentTarget.clear();
    m_copiedSource.clear();
    m_copiedMtime = -1;
    if (!CheckOverwrite(source, targetName))
        return true;

    const bool backup = m_job == JOB_BACKUP;
    const bool restore = m_job == JOB_RESTORE || m_job == JOB_FIND_FILE;

    bool continuing = false;
    bool mediumFull = false;
    bool timesKnown = false; // the copy gave the target the source's times
    bool ok = false;
    if (backup)
    {
        continuing = ContinuesSplit(source);
        AddDummyExtension(targetName);
        ok = SplitCopy(source, targetName, mediumFull);
    }

    // The name the file ends up with: in a restore without its dummy
    // suffix. It is written under that name directly, so a file that only
    // carries the suffixed name is never touched.
    wxString finalName = targetName;
    if (!mediumFull && !continuing)
    {
        enum { PLAIN, COMPRESS, DECOMPRESS } how = PLAIN;
        if (backup && m_useZlib)
        {
            targetName += s_gzipSuffix;
            how = COMPRESS;
        }
        else if (restore && targetName.EndsWith(s_gzipSuffix))
        {
            RemoveSuffix(targetName, s_gzipSuffix);
            how = DECOMPRESS;
        }
        finalName = targetName;
        if (restore)
            RemoveDummyExtension(finalName);

        const bool absent = finalName == m_absentTarget;
        const wxString written = BeginTargetWrite(finalName, absent);
        ok = false;
        if (!written.empty())
        {
            if (how == PLAIN)
            {
                FileServices::CopyResult copied;
                ok = FileServices::CopyData(source, written, absent && written == finalName, m_buffer, kBufferSize,
                                            copied);
                timesKnown = ok;
                if (ok)
                {
                    m_copiedSource = source;
                    m_copiedBytes = copied.m_bytes;
                    m_copiedMtime = copied.m_mtime;
                }
            }
            else
                ok = ZlibCopy(source, written, how == COMPRESS);
            ok = EndTargetWrite(written, finalName, ok, how != PLAIN);
        }
    }

    if (!ok || mediumFull)
    {
        m_message.Printf(_("Could not copy some files ! Last file was\n%s date:%s."), source, FileDate(source, "%x"));
        AddReportLine(source, targetName, _("Could not copy file !"), false);
        m_copiedSource.clear();
        m_copiedMtime = -1;
        // The volume may hold less than it was thought to.
        m_space.m_dir.clear();
        if (stored != nullptr)
            *stored = false;
        return !mediumFull;
    }

    FileServices::ClearArchiveAttribute(source);
    // A plain copy already carries the source's times.
    if (!timesKnown)
        CopyFileTimes(source, finalName);
    AddReportLine(source, finalName, backup ? _("Saved") : _("Restored"), true);
    m_copiedSource.clear();
    return true;
}
