// ExcludeDialog: edits the main dialog's exclusion lists. Files and
// directories are picked in a tree that opens at the source directory and
// become source-relative paths; extensions are typed in. The three list
// boxes are written back into the record only on OK, so Cancel (and the
// close box or Escape) leave it as it was. The record is not owned.
#pragma once

#include <wx/dialog.h>

#include "BackupCopy.h"

class wxGenericDirCtrl;
class wxListBox;

class ExcludeDialog : public wxDialog
{
public:
    ExcludeDialog(wxWindow* parent, BackupCopy::ExcludeData* exclude, const wxString& sourceDir);
    ~ExcludeDialog() override;

    ExcludeDialog(const ExcludeDialog&) = delete;
    ExcludeDialog& operator=(const ExcludeDialog&) = delete;

private:
    void OnAddFile(wxCommandEvent& event);
    void OnAddDir(wxCommandEvent& event);
    void OnAddExt(wxCommandEvent& event);
    void OnDelFile(wxCommandEvent& event);
    void OnDelDir(wxCommandEvent& event);
    void OnDelExt(wxCommandEvent& event);
    void OnDelAllFiles(wxCommandEvent& event);
    void OnDelAllDirs(wxCommandEvent& event);
    void OnDelAllExts(wxCommandEvent& event);
    void OnOK(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);
    void OnUpdateAddFile(wxUpdateUIEvent& event);
    void OnUpdateAddDir(wxUpdateUIEvent& event);
    void OnUpdateDelFile(wxUpdateUIEvent& event);
    void OnUpdateDelDir(wxUpdateUIEvent& event);
    void OnUpdateDelExt(wxUpdateUIEvent& event);
    void OnSize(wxSizeEvent& event);

    // Appends the tree's pick to the list box when it lies in the source
    // directory, else tells the user; an empty relative part is added only
    // when allowEmpty.
    void AddPick(const wxString& path, wxListBox* list, bool allowEmpty);

    BackupCopy::ExcludeData* m_exclude;
    wxListBox* m_filesList;
    wxListBox* m_dirsList;
    wxListBox* m_extsList;
    wxGenericDirCtrl* m_dirCtrl;
    wxString m_sourceDir;

    wxDECLARE_EVENT_TABLE();
};
