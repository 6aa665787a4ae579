// What an error in writing onto the backup medium means for the backup: a
// medium that is full goes on to the next medium; a medium that failed,
// turned read-only or went away ends the job, which writes nothing anywhere
// else from then on; every other error fails only the file or directory it
// concerns. Also the measuring of the medium's free space in its own
// allocation units.
#include "BackupCopy.h"

#include "PathUtils.h"
#include "TextCodec.h"

#include <wx/intl.h>
#include <wx/log.h>

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace
{
// The file system that holds path: that of path itself, or, while path does
// not exist yet, that of its nearest existing parent. False, with the
// system's error number in error, when the way there cannot be examined.
// isDir, when given, tells whether path itself is a directory.
bool DeviceOf(const wxString& path, dev_t& device, int& error, bool* isDir = nullptr)
{
    std::string at;
    if (!ToEightBit(path.empty() ? wxString(".") : path, at))
    {
        error = EINVAL;
        return false;
    }
    for (;;)
    {
        struct stat st;
        if (stat(at.c_str(), &st) == 0)
        {
            device = st.st_dev;
            if (isDir != nullptr)
                *isDir = S_ISDIR(st.st_mode);
            return true;
        }
        isDir = nullptr;
        if (errno != ENOENT && errno != ENOTDIR)
        {
            error = errno;
            return false;
        }
        const size_t slash = at.find_last_of('/');
        if (slash == std::string::npos)
            at = ".";
        else if (slash == 0)
            at = "/";
        else
            at.resize(slash);
    }
}

// Errors that say the medium itself can no longer be written.
bool IsMediumError(int error)
{
    switch (error)
    {
    case EROFS:
    case EIO:
    case ENODEV:
    case ENXIO:
    case ENOTCONN:
    case ECONNABORTED:
    case ENOMEDIUM:
    case ESHUTDOWN:
    case ESTALE:
        return true;
    default:
        return false;
    }
}
}

void BackupCopy::NoteMedium()
{
    m_mediumLost = false;
    m_walkEnds = false;
    m_lostError = 0;
    m_unstored = 0;
    m_caseFolding = CaseFolding::UNKNOWN;
    m_madeDirs.clear();
    int error = 0;
    m_mediumKnown = DeviceOf(m_backupDir, m_medium, error);
}

bool BackupCopy::OnTheMedium(const wxString& dir, bool& existed)
{
    existed = false;
    if (m_mediumLost)
        return false;
    dev_t device = 0;
    int error = 0;
    if (!DeviceOf(dir, device, error, &existed))
        return ClassifyWriteError(error) != WriteError::MEDIUM;
    if (m_mediumKnown && device != m_medium)
        LoseMedium(0);
    return !m_mediumLost;
}

bool BackupCopy::MediumHolds()
{
    if (m_mediumLost)
        return false;
    if (!m_mediumKnown)
        return true;
    dev_t device = 0;
    int error = 0;
    if (!DeviceOf(m_backupDir, device, error))
        LoseMedium(error);
    else if (device != m_medium)
        LoseMedium(0);
    return !m_mediumLost;
}

void BackupCopy::LoseMedium(int error)
{
    if (m_mediumLost)
        return;
    m_mediumLost = true;
    m_lostError = error;
}

BackupCopy::WriteError BackupCopy::ClassifyWriteError(int error)
{
    if (!MediumHolds())
        return WriteError::MEDIUM;
    // The file system itself is asked (no answer of it is kept by the
    // system): one whose driver has gone cannot answer, and one mounted
    // read-only says so, whatever error the write met.
    std::string dir;
    struct statvfs vfs;
    if (ToEightBit(m_backupDir, dir))
    {
        if (statvfs(dir.c_str(), &vfs) != 0)
        {
            if (IsMediumError(errno))
                LoseMedium(errno);
        }
        else if ((vfs.f_flag & ST_RDONLY) != 0)
            LoseMedium(EROFS);
        if (m_mediumLost)
            return WriteError::MEDIUM;
    }
    if (IsMediumError(error))
    {
        LoseMedium(error);
        return WriteError::MEDIUM;
    }
    switch (error)
    {
    case ENOSPC:
    case EDQUOT:
        return WriteError::FULL;
    case EFBIG:
        return WriteError::TOO_LARGE;
    default:
        return WriteError::FILE;
    }
}

void BackupCopy::ReportUnstored(const wxString& source, const wxString& targetName)
{
    ++m_unstored;
    AddReportLine(source, targetName, _("Could not copy file !"), false);
}

bool BackupCopy::ReportWriteError(const wxString& source, const wxString& targetName, WriteError kind)
{
    switch (kind)
    {
    case WriteError::MEDIUM:
        ReportUnstored(source, targetName);
        return true;
    case WriteError::TOO_LARGE:
        ReportFailedCopy(source, targetName, _("File too large for the medium !"));
        return true;
    case WriteError::FULL:
        ReportFailedCopy(source, targetName);
        return false;
    case WriteError::FILE:
        break;
    }
    ReportFailedCopy(source, targetName);
    return true;
}

wxString BackupCopy::MediumLostMessage() const
{
    if (m_lostError == 0)
        return wxString::Format(_("The backup medium is gone !\nThe backup was stopped, %d files were not stored."),
                                m_unstored);
    return wxString::Format(_("The backup medium failed: %s !\nThe backup was stopped, %d files were not stored."),
                            wxSysErrorMsgStr(static_cast<unsigned long>(m_lostError)), m_unstored);
}

bool BackupCopy::RefuseUnwritableMedium(int error)
{
    m_message = wxString::Format(_("The inserted media cannot take this backup: %s !\nPlease insert new media."),
                                 wxSysErrorMsgStr(static_cast<unsigned long>(error)));
    m_refused = true;
    m_mediumUnwritable = true;
    return false;
}

bool BackupCopy::MountedReadOnly(const wxString& dir)
{
    std::string at;
    struct statvfs vfs;
    return ToEightBit(dir.empty() ? wxString(".") : dir, at) && statvfs(at.c_str(), &vfs) == 0 &&
           (vfs.f_flag & ST_RDONLY) != 0;
}

bool BackupCopy::MeasureSpace(const wxString& dir, int64_t& freeBytes)
{
    std::string at;
    struct statvfs vfs;
    if (!ToEightBit(dir.empty() ? wxString(".") : dir, at) || statvfs(at.c_str(), &vfs) != 0)
        return false;
    // The fragment size is the unit the free count is given in; a file
    // system that does not tell it counts in its block size.
    const int64_t unit = static_cast<int64_t>(vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize);
    m_space.m_unit = unit > 0 ? unit : kBlock;
    freeBytes = static_cast<int64_t>(vfs.f_bavail) * m_space.m_unit;
    return true;
}

int64_t BackupCopy::RoomFor(int64_t bytes) const
{
    const int64_t unit = m_space.m_unit;
    return (bytes + unit - 1) / unit * unit + unit;
}
