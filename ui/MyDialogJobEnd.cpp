// The three ways a job of the main dialog ends: its thread ended by itself
// (the job-finished command that the poll posts), the cancel button, and the
// window's close box; and the continuation of a job on another medium.
//
// What follows a job (the next or previous medium, the backup after an
// evaluation, the eject) takes the ended job's own directories and
// exclusions, whatever the dialog's members hold meanwhile.
//
// Every handler that shows a box about the current job takes the worker out
// of m_worker first, so polls and handlers that run inside the box see no
// job: one ended worker leads to exactly one job end.
#include "MyDialog.h"

#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include <atomic>
#include <thread>

#include "CommandLine.h"
#include "MyFileList.h"

void MyDialog::OnJobFinished(wxCommandEvent&)
{
    if (m_worker == nullptr)
        return;
    BackupCopy* ended = m_worker;
    const bool ran = m_workerRan;
    m_worker = nullptr;
    m_workerRan = false;
    if (ran)
        ended->Wait();
    const wxString message = ended->m_message;

    StartedWorker next;
    NoteJobEnd(*ended, m_listCtrl->m_lines);
    ContinueOnNextMedia(message, ended, &next);

    if (next.worker == nullptr)
    {
        if (m_ejectCheck->GetValue() && m_mode != JOB_SIZE_EVALUATION && m_ejectMedia)
            m_ejectMedia(ended->m_backupDir.fn_str());
        if (IsBatchMode())
            DestroyWhenIdle();
        else if (m_mode == JOB_SIZE_EVALUATION && !m_listCtrl->m_lines.IsEmpty() &&
                 wxMessageBox(_("Start Backup") + " ?", _("Backup size evaluation completed"),
                              wxYES_NO | wxICON_INFORMATION, nullptr) == wxYES)
        {
            m_mode = JOB_BACKUP;
            auto* backup = new BackupCopy(m_overwriteMode, m_useZlib);
            backup->Setup(ended->m_sourceDir, ended->m_backupDir, ended->m_exclude, JOB_BACKUP, nullptr, nullptr);
            ClearList();
            if (ConfirmJob(backup, true, true))
                next = RunWorker(backup);
            else
                delete backup;
        }
    }

    delete ended;
    MakeCurrent(next);
    UpdateStatus(m_worker != nullptr, true);
    EnableControls(m_worker == nullptr);
}

void MyDialog::ContinueOnNextMedia(const wxString& message, BackupCopy* ended, StartedWorker* next)
{
    if (!message.empty())
        wxMessageBox(message, _("Error"), wxOK | wxICON_HAND, this);
    if (ended == nullptr || next == nullptr || ended->m_success)
        return;
    m_stats = ended->m_stats;

    // A file list that could not be written, and a medium that failed or
    // went away, are said by their own message; neither is a full medium to
    // continue on.
    if (m_mode == JOB_BACKUP && !ended->m_listNotWritten && !ended->m_mediumLost)
    {
        ++m_stats.m_mediaNumber;
        const wxString question = wxString::Format(
            _("Could not finish backup (Out of disk space ?).\nTo continue this backup on media number %i, insert new media and press Yes."),
            m_stats.m_mediaNumber);
        for (;;)
        {
            // A backup that ends here leaves no beginning of a split that
            // nothing continues.
            if (wxMessageBox(question, _("Info"), wxYES_NO | wxICON_INFORMATION, this) != wxYES)
            {
                ended->AbandonSplit();
                return;
            }
            m_mode = JOB_BACKUP;
            auto* worker = new BackupCopy(m_overwriteMode, m_useZlib);
            worker->Setup(ended->m_sourceDir, ended->m_backupDir, ended->m_exclude, JOB_BACKUP, &m_stats,
                          &ended->m_fileList);
            worker->m_filledFolder = ended->m_folder;
            ClearList();
            if (ConfirmJob(worker, false, true))
            {
                *next = RunWorker(worker);
                return;
            }
            // The medium just filled, still in the drive, or one that
            // cannot be written: the next one is asked for again.
            const bool again = worker->m_filledMediumAgain || worker->m_mediumUnwritable;
            delete worker;
            if (!again)
            {
                ended->AbandonSplit();
                return;
            }
        }
    }

    if (m_mode == JOB_RESTORE && m_stats.m_mediaNumber > 1)
    {
        --m_stats.m_mediaNumber;
        const int wanted = m_stats.m_mediaNumber;
        const wxString question =
            wxString::Format(_("To continue this restore insert\nmedia number %i and press Yes."), wanted);
        for (;;)
        {
            if (wxMessageBox(question, _("Info"), wxYES_NO | wxICON_INFORMATION, this) != wxYES)
            {
                // The restore ends on this medium: what it could not finish
                // is said as at the end of medium 1.
                ended->EndRestoreHere();
                TakeLastRows(*ended);
                // The batch run's result counts the rows of the files taken
                // back as well.
                NoteJobEnd(*ended, m_listCtrl->m_lines);
                if (!ended->m_message.empty())
                    wxMessageBox(ended->m_message, _("Error"), wxOK | wxICON_HAND, this);
                return;
            }
            m_mode = JOB_RESTORE;
            auto* worker = new BackupCopy(m_overwriteMode, m_useZlib);
            worker->Setup(ended->m_sourceDir, ended->m_backupDir, ended->m_exclude, JOB_RESTORE, &m_stats,
                          &ended->m_fileList);
            ClearList();
            if (ConfirmJob(worker, false, true) && worker->m_stats.m_mediaNumber == wanted)
            {
                *next = RunWorker(worker);
                return;
            }
            // A medium with another number, or a cancelled preparation:
            // the same medium is asked for again.
            delete worker;
        }
    }
}

void MyDialog::OnCancel(wxCommandEvent&)
{
    if (m_worker == nullptr)
    {
        DestroyWhenIdle();
        return;
    }
    const StartedWorker stopping{m_worker, m_workerRan};
    m_worker = nullptr;
    m_workerRan = false;
    StopWorker(stopping);
    // A restore that stops takes back the files it held, with their rows,
    // after the last poll.
    TakeLastRows(*stopping.worker);
    const wxString message = stopping.worker->m_message;
    delete stopping.worker;
    m_timer.Stop();
    ContinueOnNextMedia(message, nullptr, nullptr);
    UpdateStatus(false, false);
    EnableControls(true);
    if (m_destroyAfterStop && m_stopping == 0)
        Destroy();
}

void MyDialog::OnClose(wxCloseEvent&)
{
    if (m_worker != nullptr)
    {
        const StartedWorker running{m_worker, m_workerRan};
        m_worker = nullptr;
        m_workerRan = false;
        if (wxMessageBox(_("Terminate current operation ?"), _("Close"), wxYES_NO, nullptr) != wxYES)
        {
            m_worker = running.worker;
            m_workerRan = running.ran;
            return;
        }
        StopWorker(running);
        delete running.worker;
        m_timer.Stop();
    }
    DestroyWhenIdle();
}

void MyDialog::TakeLastRows(BackupCopy& job)
{
    bool added;
    {
        wxCriticalSectionLocker lock(job.m_reportLock);
        added = TakeNewRows(job);
        m_stats = job.m_stats;
    }
    if (added)
    {
        SortList();
        m_listCtrl->Update();
    }
}

void MyDialog::StopWorker(const StartedWorker& worker)
{
    // A thread that never ran has nothing to stop.
    if (!worker.ran)
        return;
    // Delete asks the job to stop at its next cancellation test and joins
    // the thread, but dispatches no window events while it waits: it waits
    // on a thread of its own while the window thread goes on dispatching.
    ++m_stopping;
    std::atomic<bool> stopped(false);
    BackupCopy* job = worker.worker;
    std::thread stopper([job, &stopped]() {
        job->Delete();
        stopped = true;
    });
    do
    {
        wxTheApp->Yield(true);
        wxMilliSleep(5);
    } while (!stopped);
    stopper.join();
    --m_stopping;
}

void MyDialog::DestroyWhenIdle()
{
    // A cancel or close inside another one's wait ends the program only
    // after that one has finished with its worker.
    if (m_stopping > 0)
    {
        m_destroyAfterStop = true;
        return;
    }
    Destroy();
}
