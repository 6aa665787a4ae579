// The main dialog starts its jobs and supervises the running one: the three
// job buttons, the preparation with its questions, the restore's choosers,
// the thread start, and the idle-time work that follows the directory trees,
// offers a backup directory's log and polls the worker.
#include "MyDialog.h"

#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/choicdlg.h>
#include <wx/dirctrl.h>
#include <wx/evtloop.h>
#include <wx/filefn.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "CommandLine.h"
#include "LineArray.h"
#include "MyFileList.h"
#include "RestoreFileDialog.h"

namespace
{
// How long the running look is given to paint before a preparation, which
// may keep the window thread busy for a while.
constexpr int kPaintMs = 150;
constexpr int kPollMs = 500;
// The shortest time between two takes of rows while a job runs. Each take
// repaints the list, and the paint brings the next idle event at once: taken
// at every idle event, the rows would keep the window thread painting
// without pause, on a core that the job copies with.
constexpr std::chrono::milliseconds kRowsInterval{100};
constexpr int kWorkerPriority = 75;

// Notes that the window it watches painted.
class PaintWatch : public wxEvtHandler
{
public:
    void OnPaint(wxPaintEvent& event)
    {
        m_painted = true;
        event.Skip();
    }
    bool m_painted = false;
};

// Handles the window's events until drawn, which the dialog draws in the
// same pass as the rest of its window, has been painted anew, and for
// kPaintMs at the most.
void LetWindowPaint(wxWindow* drawn)
{
    // Before the event loop runs (a batch start from the program's
    // initialisation) nothing paints, however long this waits.
    if (wxEventLoopBase::GetActive() == nullptr)
        return;
    PaintWatch watch;
    drawn->Bind(wxEVT_PAINT, &PaintWatch::OnPaint, &watch);
    drawn->Refresh();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPaintMs);
    while (!watch.m_painted && std::chrono::steady_clock::now() < end)
    {
        if (wxEventLoopBase* loop = wxEventLoopBase::GetActive())
            loop->YieldFor(wxEVT_CATEGORY_UI);
        if (!watch.m_painted)
            wxMilliSleep(5);
    }
    // What the pass drew goes out before the window thread is kept busy.
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive())
        loop->YieldFor(wxEVT_CATEGORY_UI);
    drawn->Unbind(wxEVT_PAINT, &PaintWatch::OnPaint, &watch);
}
}

void MyDialog::OnBackup(wxCommandEvent&)
{
    ReadControls();
    if (m_worker == nullptr)
        StartBackup(true, false);
}

void MyDialog::OnBackupSize(wxCommandEvent&)
{
    ReadControls();
    if (m_worker == nullptr)
        StartBackup(true, true);
}

void MyDialog::OnRestore(wxCommandEvent&)
{
    ReadControls();
    if (m_worker == nullptr)
        StartRestore(true);
}

bool MyDialog::RefuseMissingDirectories()
{
    wxString missing;
    if (m_sourceDir.empty())
        missing = _("No source directory is chosen.");
    else if (m_backupDir.empty())
        missing = _("No backup directory is chosen.");
    else
        return false;
    // An empty directory would make the job work on the root of the file
    // system.
    wxMessageBox(missing, _("Error"), wxOK | wxICON_EXCLAMATION, this);
    UpdateStatus(false, false);
    EnableControls(true);
    if (IsBatchMode())
        DestroyWhenIdle();
    return true;
}

void MyDialog::StartBackup(bool ask, bool sizeOnly)
{
    if (m_worker != nullptr)
        return;
    m_mode = sizeOnly ? JOB_SIZE_EVALUATION : JOB_BACKUP;
    if (RefuseMissingDirectories())
        return;
    auto* worker = new BackupCopy(m_overwriteMode, m_useZlib);
    worker->Setup(m_sourceDir, m_backupDir, m_exclude, m_mode, nullptr, nullptr);
    if (!ConfirmJob(worker, true, ask))
    {
        delete worker;
        return;
    }
    StartWorker(worker);
}

void MyDialog::StartRestore(bool interactive)
{
    if (m_worker != nullptr)
        return;
    m_mode = JOB_RESTORE;
    if (RefuseMissingDirectories())
        return;
    std::unique_ptr<BackupCopy> worker(new BackupCopy(m_overwriteMode, m_useZlib));
    worker->Setup(m_sourceDir, m_backupDir, m_exclude, JOB_RESTORE, nullptr, nullptr);
    if (!ConfirmJob(worker.get(), true, interactive))
        return;

    if (interactive && !worker->m_backups.IsEmpty())
    {
        wxArrayInt selections;
        for (size_t i = 0; i < worker->m_backups.size(); ++i)
            selections.Add(static_cast<int>(i));
        // A cancelled chooser leaves the preselection in place; it chooses
        // no folder.
        if (wxGetSelectedChoices(selections, _("Mark backups to search"), _("Restore available backups"),
                                 worker->m_backups, this, -1, -1, true, 200, 150) < 0)
            selections.Empty();
        for (size_t i = worker->m_backups.size(); i-- > 0;)
        {
            if (selections.Index(static_cast<int>(i)) == wxNOT_FOUND)
                worker->m_backups.RemoveAt(i);
        }
        if (worker->m_backups.IsEmpty())
        {
            worker.reset();
            EnableControls(true);
            UpdateStatus(false, false);
            return;
        }

        wxArrayString modes;
        modes.Add(_("All files"));
        modes.Add(_("Individual files"));
        const wxString mode =
            wxGetSingleChoice(_("Select restore mode"), _("Restore"), modes, nullptr, -1, -1, true, 200, 150);
        if (mode == _("Individual files"))
        {
            auto* single = new RestoreFileDialog(this, -1, _("Restore single file"), &worker->m_backups,
                                                 static_cast<OverwriteMode>(m_overwriteMode), &m_sourceDir);
            single->ShowModal();
            worker.reset();
            delete single;
            EnableControls(true);
            UpdateStatus(false, false);
            return;
        }
        if (mode != _("All files"))
        {
            worker.reset();
            EnableControls(true);
            UpdateStatus(false, false);
            return;
        }
    }
    StartWorker(worker.release());
}

bool MyDialog::ConfirmJob(BackupCopy* worker, bool loadLastList, bool interactive)
{
    EnableControls(false);
    UpdateStatus(true, false);
    LetWindowPaint(m_listCtrl->GetTargetWindow());
    if (worker->PrepareJob(loadLastList, m_mode == JOB_BACKUP, interactive))
        return true;
    return AnswerPreparation(worker);
}

bool MyDialog::AnswerPreparation(BackupCopy* worker)
{
    const wxString& message = worker->m_message;
    const long style = message.EndsWith("?") ? wxOK | wxCANCEL | wxICON_EXCLAMATION : wxOK | wxICON_EXCLAMATION;
    // A job the engine refused for good is not started, whatever the answer.
    if (wxMessageBox(message, _("Error"), style, this) == wxOK && !worker->m_refused)
    {
        if (worker->ProceedAfterQuestion())
            return true;
        wxMessageBox(worker->m_message, _("Error"), wxOK | wxICON_EXCLAMATION, this);
    }
    EnableControls(true);
    UpdateStatus(false, false);
    return false;
}

MyDialog::StartedWorker MyDialog::RunWorker(BackupCopy* worker)
{
    StartedWorker started;
    started.worker = worker;
    // The priority is given before the thread runs: raised on a running
    // thread it would make the worker a real-time thread for root.
    // The job's end wakes the dialog's idle handling, which takes the last
    // rows and ends the job without waiting for the next tick.
    worker->m_onEnded = [] { wxWakeUpIdle(); };
    if (worker->Create(0) == wxTHREAD_NO_ERROR)
    {
        worker->SetPriority(kWorkerPriority);
        started.ran = worker->Run() == wxTHREAD_NO_ERROR;
    }
    return started;
}

void MyDialog::StartBatchJob(const CommandOptions& options)
{
    m_batchBegun = true;
    if (options.readLog)
        LoadSettingsFromLog(wxTheApp->argc > 2 ? wxString(wxTheApp->argv[2]) : wxString(), false);
    if (options.job != JOB_BACKUP && options.job != JOB_RESTORE)
        return;
    if (m_sourceDir.empty() || m_backupDir.empty())
        return;
    m_mode = options.job;
    std::unique_ptr<BackupCopy> worker(new BackupCopy(m_overwriteMode, m_useZlib));
    worker->Setup(m_sourceDir, m_backupDir, m_exclude, m_mode, nullptr, nullptr);
    if (worker->PrepareJob(true, m_mode == JOB_BACKUP, false))
        m_batchStarted = RunWorker(worker.release());
    else
        m_batchPrepared = std::move(worker);
}

void MyDialog::StartWorker(BackupCopy* worker)
{
    ClearList();
    MakeCurrent(RunWorker(worker));
}

void MyDialog::MakeCurrent(const StartedWorker& started)
{
    m_worker = started.worker;
    m_workerRan = started.ran;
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
    // The directories follow the two trees, but not while a job runs: a
    // click there then must change neither the job's end nor the exclusions
    // of its next medium, and no log is offered. A batch run keeps the
    // backup directory that the command line and the settings gave it, and
    // offers no log.
    if (!m_timerTick && m_followTrees)
    {
        if (m_dstDirCtrl != nullptr && !IsBatchMode())
        {
            const bool moved = TakeFromTree(m_dstDirCtrl, m_dstShown, m_backupDir);
            if (moved || !m_logOffered)
            {
                // Idle events go on inside the offer's box: the directory
                // counts as offered before the box opens.
                m_logOffered = true;
                LoadSettingsFromLog(m_backupDir, true);
            }
        }
        if (m_srcDirCtrl != nullptr)
            TakeFromTree(m_srcDirCtrl, m_srcShown, m_sourceDir);
    }
    m_timerTick = false;
    PollJob();
    event.Skip();
}

bool MyDialog::TakeNewRows(BackupCopy& job)
{
    wxArrayString& report = job.m_report;
    const size_t count = report.size();
    if (count == 0)
        return false;
    // The lines move into the list. The worker keeps none of them, not
    // even the emptied strings: at a million rows those took as much memory
    // as the list's own array.
    wxArrayString& lines = m_listCtrl->m_lines;
    ReserveByMoving(lines, lines.size() + count);
    for (size_t i = 0; i < count; ++i)
        AppendMoved(lines, report[i]);
    report.Clear();
    m_listCtrl->SetItemCount(static_cast<long>(lines.size()));
    return true;
}

void MyDialog::PollJob()
{
    if (m_polling)
        return;
    m_polling = true;
    if (m_worker != nullptr)
    {
        // Whether the thread lives is asked before the lines are taken, so
        // the poll that finds it ended takes everything it reported.
        const bool alive = !m_worker->m_ended && m_worker->IsAlive();
        const auto now = std::chrono::steady_clock::now();
        if (alive && m_timer.IsRunning() && now - m_rowsTakenAt < kRowsInterval)
        {
            m_polling = false;
            return;
        }
        m_rowsTakenAt = now;
        bool added = false;
        {
            wxCriticalSectionLocker lock(m_worker->m_reportLock);
            added = TakeNewRows(*m_worker);
            m_stats = m_worker->m_stats;
        }
        if (added)
            m_listCtrl->Update();
        UpdateStatus(true, false);

        if (alive && !m_timer.IsRunning())
        {
            m_timer.Start(kPollMs, false);
            UpdateStatus(true, true);
            EnableControls(false);
        }
        else if (!alive)
        {
            if (m_timer.IsRunning())
                m_timer.Stop();
            m_freeSpaceKB = wxDirExists(m_backupDir) ? FreeSpaceKB(m_backupDir) : -1;
            if (m_listCtrl->GetItemCount() > 0)
                SortList();
            UpdateStatus(true, false);
            wxCommandEvent finished(wxEVT_MENU, XRCID("ID_JOB_FINISHED"));
            AddPendingEvent(finished);
        }
    }
    m_polling = false;
}

void MyDialog::LoadSettingsFromLog(const wxString& dir, bool ask)
{
    // No directory holds no log (joined with the log's name, an empty
    // directory would name the root's).
    if (dir.empty())
        return;
    BackupCopy reader(m_overwriteMode, m_useZlib);
    if (!BackupCopy::LogFileExists(dir))
        return;
    if (ask && wxMessageBox(_("Backup log file found in current backup directory !\n Load settings from this file ?"),
                            _("Information"), wxYES_NO | wxICON_EXCLAMATION, this) != wxYES)
        return;
    reader.ReadLogSettings(dir, m_exclude, m_useZlib);
    m_sourceDir = reader.m_sourceDir;
    // Read before the window is built (a batch start), the settings show
    // with the window's first status.
    if (m_srcDirCtrl == nullptr)
        return;
    ShowInTree(m_srcDirCtrl, m_sourceDir, m_srcShown);
    UpdateStatus(m_worker != nullptr, false);
}

void MyDialog::ShowInTree(wxGenericDirCtrl* tree, const wxString& path, wxString& shown)
{
    tree->SetPath(path);
    shown = tree->GetPath();
}

bool MyDialog::TakeFromTree(wxGenericDirCtrl* tree, wxString& shown, wxString& path)
{
    const wxString selected = tree->GetPath();
    if (selected == shown)
        return false;
    shown = selected;
    path = selected;
    return true;
}
