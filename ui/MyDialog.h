// MyDialog: the program's main window, a modeless dialog built from the
// layout "MainDialog". It holds the settings (read once when it is built,
// written once when it is destroyed), the current job's worker, the status
// display and the file list. The dialog owns m_worker; the control pointers
// point at children that the toolkit destroys with the dialog.
#pragma once

#include <wx/dialog.h>
#include <wx/html/helpctrl.h>
#include <wx/intl.h>
#include <wx/timer.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "BackupCopy.h"

class MyFileList;
class wxCheckBox;
class wxGenericDirCtrl;
class wxListEvent;
class wxRadioButton;
class wxTextCtrl;
struct CommandOptions;

class MyDialog : public wxDialog
{
public:
    // Builds the dialog hidden and centred; non-empty directory arguments
    // replace the stored directories for this run. With batch, the options'
    // settings are taken and their job is prepared and started before the
    // window is built, so the job runs while the toolkit builds it;
    // ApplyCommandOptions then shows it.
    MyDialog(const wxString& title, const wxString& sourceDir, const wxString& backupDir,
             const CommandOptions* batch = nullptr);
    ~MyDialog() override;

    MyDialog(const MyDialog&) = delete;
    MyDialog& operator=(const MyDialog&) = delete;

    // Batch start: the eject box starts unticked whatever the stored choice,
    // then the options act.
    void ApplyCommandOptions(const CommandOptions& options);

    // Copies the directory trees, the radio buttons and the compression box
    // into the members (not the eject box).
    void ReadControls();
    // Enables or disables the job buttons and relabels the cancel button
    // "&Exit" (idle) or "&Cancel" (a job runs). The directories follow the
    // two trees only while the buttons are enabled: a job, from its
    // preparation to the end of its last medium, keeps its own.
    void EnableControls(bool enable);
    // Sorts the file list by the current sort column and direction; the
    // selected rows stay selected.
    void SortList();
    // Empties the file list and measures the backup directory's free space
    // again when that directory exists.
    void ClearList();
    // Fills the five status fields and mirrors the job settings into the
    // option controls; with setDirectories also the two directory trees.
    void UpdateStatus(bool running, bool setDirectories);

    // The text of "ID_TOTSIZE": the stored kilobytes, and their share of the
    // uncompressed size when that share makes sense as a percentage.
    static wxString TotalSizeText(const BackupStatistics& stats);

    // The stored form of an exclusion list: entries joined by "\n".
    static void StringToArray(const wxString& text, wxArrayString& array);
    static void ArrayToString(const wxArrayString& array, wxString& text);

    // Jobs (MyDialogJobs.cpp, MyDialogJobEnd.cpp). The starts: a backup or
    // size evaluation of m_sourceDir into m_backupDir; a restore of all
    // files, or the single-file restore dialog. ask / interactive: the
    // preparation may ask, and a restore shows its choosers.
    void StartBackup(bool ask, bool sizeOnly);
    void StartRestore(bool interactive);
    // Switches to the running look and lets the worker prepare its job;
    // true when the job may start. On false the caller deletes the worker.
    bool ConfirmJob(BackupCopy* worker, bool loadLastList, bool interactive);
    // The rest of ConfirmJob once the preparation said no: shows its
    // message, asks its question and lets the worker go on when the user
    // agrees; false (the dialog idle again) when the job may not start.
    bool AnswerPreparation(BackupCopy* worker);
    // Takes the source directory, the exclusions and the compression mode
    // from the log file of dir; with ask only after the user agreed.
    void LoadSettingsFromLog(const wxString& dir, bool ask);

    // Ejects the medium holding a path (true when ejected); called by the
    // job end after the last medium of a backup or restore. Tests replace it.
    std::function<bool(const char* path)> m_ejectMedia;

private:
    // A worker and whether its thread was run: only a thread that ran is
    // ever waited for.
    struct StartedWorker
    {
        BackupCopy* worker = nullptr;
        bool ran = false;
    };

    void OnBackup(wxCommandEvent& event);
    void OnBackupSize(wxCommandEvent& event);
    void OnRestore(wxCommandEvent& event);
    void OnJobFinished(wxCommandEvent& event);
    // Refuses a job whose source or backup directory is empty; true when it
    // was refused (the user was told, the dialog is idle again).
    bool RefuseMissingDirectories();
    // The batch job's start while the window is not built yet: the log's
    // settings when the options ask for them, and the job prepared without
    // questions and run; a preparation that said no is kept for its
    // question, and a job without its directories is left to
    // ApplyCommandOptions, which refuses it.
    void StartBatchJob(const CommandOptions& options);
    // Creates the worker's thread, gives it its priority and runs it.
    static StartedWorker RunWorker(BackupCopy* worker);
    // The last step of every start from a button or the command line.
    void StartWorker(BackupCopy* worker);
    // Makes a started worker the current one; its report is taken from its
    // first line on.
    void MakeCurrent(const StartedWorker& started);
    // Copies new report lines and statistics; notices the thread's end.
    void PollJob();
    // Moves the job's report lines that the list does not hold yet into it,
    // under the job's report lock; false when there were none.
    bool TakeNewRows(BackupCopy& job);
    // The rows and counts that an ended job gave after the last poll (the
    // files a restore took back at its end), taken into the list.
    void TakeLastRows(BackupCopy& job);
    // Shows the ended job's message and starts a job on the next (backup)
    // or previous (restore) medium when the user asks for it.
    void ContinueOnNextMedia(const wxString& message, BackupCopy* ended, StartedWorker* next);
    // Asks the worker to stop and keeps the window responsive until its
    // thread has ended and is joined.
    void StopWorker(const StartedWorker& worker);
    // Destroys the dialog, or, while a worker is being stopped, once that
    // has finished.
    void DestroyWhenIdle();
    // The dialog's directory follows a tree only when the user chose another
    // entry there: a tree that could not show a missing directory shows one
    // of its parents, which must not become the directory.
    static void ShowInTree(wxGenericDirCtrl* tree, const wxString& path, wxString& shown);
    static bool TakeFromTree(wxGenericDirCtrl* tree, wxString& shown, wxString& path);


    // Free space of the volume holding dir in kilobytes; -1 when it cannot
    // be measured.
    static int64_t FreeSpaceKB(const wxString& dir);

    void ReadSettings(long& eject);
    void WriteSettings();

    void OnClose(wxCloseEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnHelpContents(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);
    void OnAbout(wxCommandEvent& event);
    void OnIdle(wxIdleEvent& event);
    void OnTimer(wxTimerEvent& event);

    // The file list's commands (MyDialogList.cpp) and the exclusion dialog
    // (ExcludeDialog.cpp).
    void OnSaveList(wxCommandEvent& event);
    void OnColumnClick(wxListEvent& event);
    void OnListRightClick(wxListEvent& event);
    void OnDeleteFiles(wxCommandEvent& event);
    void OnMoveFiles(wxCommandEvent& event);
    // Also the handler of a row's activation (double click or Enter).
    void OnOpenFiles(wxCommandEvent& event);
    void OnExclusions(wxCommandEvent& event);

    wxLocale m_locale;
    wxHtmlHelpController m_help;
    bool m_helpLoaded = false;
    int m_mode;
    int m_overwriteMode;
    bool m_useZlib;
    BackupCopy* m_worker;
    wxTimer m_timer;
    int64_t m_freeSpaceKB;
    bool m_polling;
    bool m_logOffered;
    bool m_timerTick;
    bool m_needStatus;
    MyFileList* m_listCtrl;
    wxGenericDirCtrl* m_srcDirCtrl;
    wxGenericDirCtrl* m_dstDirCtrl;
    wxTextCtrl* m_processedDirsText;
    wxTextCtrl* m_processedFilesText;
    wxTextCtrl* m_totalSizeText;
    wxTextCtrl* m_freeSpaceText;
    wxTextCtrl* m_lastOperationText;
    wxRadioButton* m_overwriteNoneRadio;
    wxRadioButton* m_overwriteAllRadio;
    wxRadioButton* m_overwriteNewerRadio;
    wxCheckBox* m_useZlibCheck;
    wxCheckBox* m_ejectCheck;
    wxString m_sourceDir;
    wxString m_backupDir;
    BackupCopy::ExcludeData m_exclude;
    BackupStatistics m_stats;

    // Job state beside m_worker: whether its thread ran, the room made in
    // the list's rows, what the two trees were last given or taken from,
    // and the stops in progress.
    bool m_workerRan;
    // The batch job begun before the window was built: its worker once
    // started, or once prepared when its preparation asks a question, until
    // ApplyCommandOptions takes it up.
    bool m_batchBegun = false;
    StartedWorker m_batchStarted;
    std::unique_ptr<BackupCopy> m_batchPrepared;
    // When the poll last took rows while the job ran.
    std::chrono::steady_clock::time_point m_rowsTakenAt;
    wxString m_srcShown;
    wxString m_dstShown;
    int m_stopping;
    bool m_destroyAfterStop;
    // Whether the idle handler makes the directories follow the trees and
    // offers a chosen backup directory's log (false while a job runs).
    bool m_followTrees;

    wxDECLARE_EVENT_TABLE();
};
