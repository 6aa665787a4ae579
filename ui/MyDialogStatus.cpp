// The main dialog's status display and its idle-time work.
#include "MyDialog.h"

#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/dirctrl.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>

#include "CommandLine.h"

namespace
{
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

    if (m_freeSpaceKB == -1)
        m_freeSpaceText->SetValue(_("(unknown)"));
    else
        m_freeSpaceText->SetValue(wxString::Format("%lld", static_cast<long long>(m_freeSpaceKB)) + " kB");
    m_processedFilesText->SetValue(wxString::Format("%d", m_stats.m_fileCount));
    m_processedDirsText->SetValue(wxString::Format("%d", m_stats.m_dirCount));
    m_totalSizeText->SetValue(TotalSizeText(m_stats));

    if (setDirectories)
    {
        m_srcDirCtrl->SetPath(m_sourceDir);
        m_dstDirCtrl->SetPath(m_backupDir);
    }
    if (m_overwriteMode == OVERWRITE_NONE)
        m_overwriteNoneRadio->SetValue(true);
    else if (m_overwriteMode == OVERWRITE_ALL)
        m_overwriteAllRadio->SetValue(true);
    else if (m_overwriteMode == OVERWRITE_NEWER)
        m_overwriteNewerRadio->SetValue(true);
    m_useZlibCheck->SetValue(m_useZlib);
}

void MyDialog::OnTimer(wxTimerEvent&)
{
    wxWakeUpIdle();
    m_timerTick = true;
}

void MyDialog::OnIdle(wxIdleEvent& event)
{
    if (m_needStatus)
    {
        UpdateStatus(m_worker != nullptr, true);
        m_needStatus = false;
    }
    // The directories follow the two trees, but not on the idle events that
    // the timer causes while a job runs. A batch run keeps the backup
    // directory that the command line and the settings gave it.
    if (!m_timerTick)
    {
        if (m_dstDirCtrl != nullptr && !IsBatchMode())
        {
            const wxString path = m_dstDirCtrl->GetPath();
            if (path != m_backupDir)
                m_backupDir = path;
        }
        if (m_srcDirCtrl != nullptr)
        {
            const wxString path = m_srcDirCtrl->GetPath();
            if (path != m_sourceDir)
                m_sourceDir = path;
        }
    }
    m_timerTick = false;
    event.Skip();
}
