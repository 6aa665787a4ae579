// The main dialog's status display and its idle-time work.
#include "MyDialog.h"

#include <wx/checkbox.h>
#include <wx/dirctrl.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>

namespace
{
// Fills the dialog's status controls. UpdateStatus names the job kind from m_mode, in red with
// "running..." while a job runs, or in black with "(done)" once any job has run. It then writes
// free space, file and directory counts and total size from m_stats, and sets the overwrite radios
// and compression check.
wxString OperationName(int mode)
{
    switch (mode)
    {
    case JOB_NONE:
        return _("None");
    case JOB_BACKUP:
        return _("Backup");
    case JOB_RESTORE:
    case JOB_FIND_FILE:
        return _("Restore");
    case JOB_SIZE_EVALUATION:
        return _("Backup Size Evaluation");
    default:
        return wxString();
    }
}
}

wxString MyDialog::TotalSizeText(const BackupStatistics& stats)
{
    wxString text = wxString::Format("%d", stats.m_kBytes) + " kB";
    const int64_t stored = stats.m_kBytes;
    const int64_t original = stats.m_kBytesOriginal;
    // The percentage shows only when the ratio lies strictly between 1% and 10000%: stored 500 of
    // original 2000 kB shows "500 kB (25%)".
    if (original != 0 && original < 100 * stored && 100 * original > stored)
    {
        const int percent = static_cast<int>(static_cast<double>(stored) / static_cast<double>(original) * 100.0);
        text += " (" + wxString::Format("%d", percent) + "%)";
    }
    return text;
}

void MyDialog::UpdateStatus(bool running, bool setDirectories)
{
    wxString operation = OperationName(m_mode);
    if (running)
    {
        m_lastOperationText->SetForegroundColour(*wxRED);
        operation += _(" running...");
    }
    else
    {
        m_lastOperationText->SetForegroundColour(*wxBLACK);
        if (m_mode != JOB_NONE)
            operation += _(" (done)");
    }
    m_lastOperationText->SetValue(operation);

    // -1 is set by PollJob when the backup directory did not exist.
    if (m_freeSpaceKB == -1)
        m_freeSpaceText->SetValue(_("(unknown)"));
    else
        m_freeSpaceText->SetValue(wxString::Format("%lld", static_cast<long long>(m_freeSpaceKB)) + " kB");
    m_processedFilesText->SetValue(wxString::Format("%d", m_stats.m_fileCount));
    m_processedDirsText->SetValue(wxString::Format("%d", m_stats.m_dirCount));
    m_totalSizeText->SetValue(TotalSizeText(m_stats));

    // ShowInTree also resets m_srcShown and m_dstShown, so OnIdle's TakeFromTree sees no move
    // here.
    if (setDirectories)
    {
        ShowInTree(m_srcDirCtrl, m_sourceDir, m_srcShown);
        ShowInTree(m_dstDirCtrl, m_backupDir, m_dstShown);
    }
    // Any other mode leaves the radios as they were.
    if (m_overwriteMode == OVERWRITE_NONE)
        m_overwriteNoneRadio->SetValue(true);
    else if (m_overwriteMode == OVERWRITE_ALL)
        m_overwriteAllRadio->SetValue(true);
    else if (m_overwriteMode == OVERWRITE_NEWER)
        m_overwriteNewerRadio->SetValue(true);
    m_useZlibCheck->SetValue(m_useZlib);
}
