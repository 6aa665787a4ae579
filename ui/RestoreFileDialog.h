// RestoreFileDialog: finds the stored copies of one file in the backup
// folders chosen for a restore, lists each copy with its date, and restores
// the copy the user selects to its place below the source directory. The
// search runs as a JOB_FIND_FILE worker of the dialog's own, polled by a
// 500 ms timer; a restore runs in the window thread on the same worker once
// its search has ended. The dialog owns m_worker (the latest search, kept
// for its restores and deleted by the next search or when the dialog is
// closed); m_backups and m_sourceDir belong to the caller and must outlive
// the dialog's modal run.
#pragma once

#include <wx/dialog.h>
#include <wx/timer.h>

#include "BackupCopy.h"

class wxArrayString;
class wxListCtrl;
class wxListEvent;
class wxTextCtrl;

class RestoreFileDialog : public wxDialog
{
public:
    // backups: full paths of the folders to search, newest first, at least
    // one; sourceDir: the directory the copies are restored below, read at
    // every search and restore.
    RestoreFileDialog(wxWindow* parent, wxWindowID id, const wxString& title, wxArrayString* backups,
                      OverwriteMode overwriteMode, wxString* sourceDir);
    ~RestoreFileDialog() override;

    RestoreFileDialog(const RestoreFileDialog&) = delete;
    RestoreFileDialog& operator=(const RestoreFileDialog&) = delete;

    void OnBrowse(wxCommandEvent& event);
    void OnSearch(wxCommandEvent& event);
    void OnRestore(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);
    void OnTimer(wxTimerEvent& event);
    void OnItemSelected(wxListEvent& event);
    void OnItemDeselected(wxListEvent& event);

    // The latest search, whose report lines name the copies that Restore
    // takes (a row's text is only what the list shows).
    BackupCopy* LatestSearch() const { return m_worker; }

private:
    // Whether the worker's thread was started and has not ended yet.
    bool SearchRunning() const;
    // Shows the worker's new result lines; once its thread has ended, stops
    // the timer and makes the dialog idle.
    void PollSearch();
    // Stops the running search and returns once its thread has been joined;
    // window events go on being dispatched meanwhile.
    void StopSearch();
    // The found copy of a result row: its path as the search gave it.
    wxString FoundCopy(long row) const;
    // Restores copy at target, asking for the earlier media when it may be
    // the end of a file split across media; false with the worker's
    // m_message set on failure.
    bool RestoreCopy(const wxString& copy, const wxString& target);
    // Joins the worker's thread when it was started, then deletes the worker.
    void DeleteWorker();

    BackupCopy* m_worker;
    wxArrayString* m_backups;
    OverwriteMode m_overwriteMode;
    wxString* m_sourceDir;
    wxTextCtrl* m_fileText;
    wxListCtrl* m_resultList;
    wxTimer m_timer;
    // The worker's thread was run (a thread that never ran is never joined).
    bool m_threadStarted;
    // StopSearch is waiting for the thread to end.
    bool m_stopping;

    wxDECLARE_EVENT_TABLE();
};
