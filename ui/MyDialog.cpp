/*
 * Builds the main dialog, loads and stores its settings, and keeps the file list sorted and
 * cleared. The constructor reads the stored settings, lets non-empty directory arguments replace
 * them, may begin a batch job, and only then loads the layout, attaches the virtual file list and
 * looks up every control it keeps a pointer to. The destructor reads the controls back, stops and
 * deletes any worker still held, and writes the settings. Exclusion lists travel between the
 * members and the stored settings as newline-joined strings through StringToArray and
 * ArrayToString.
 */
#include "MyDialog.h"

#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/dirctrl.h>
#include <wx/filefn.h>
#include <wx/iconbndl.h>
#include <wx/radiobut.h>
#include <wx/settings.h>
#include <wx/textctrl.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

#include <string>
#include <unordered_map>

#include "ButtonLabels.h"
#include "CommandLine.h"
#include "MediaEject.h"
#include "MyFileList.h"
#include "UserSettings.h"
#include "qs.xpm"

namespace
{
// The name the settings are stored under.
const char* const kSettingsName = "Quillstead 1";
// The identifier of the dialog's timer.
constexpr int kTimerId = 1;
}

// The list's activation shares OnOpenFiles with the menu's open command, and a job's end reaches
// the dialog as the menu event "ID_JOB_FINISHED".
wxBEGIN_EVENT_TABLE(MyDialog, wxDialog)
    EVT_CLOSE(MyDialog::OnClose)
    EVT_SIZE(MyDialog::OnSize)
    EVT_MENU(XRCID("ID_DELETE"), MyDialog::OnDeleteFiles)
    EVT_MENU(XRCID("ID_MOVE"), MyDialog::OnMoveFiles)
    EVT_MENU(XRCID("ID_OPEN"), MyDialog::OnOpenFiles)
    EVT_BUTTON(XRCID("ID_HELP"), MyDialog::OnHelpContents)
    EVT_BUTTON(XRCID("ID_BACKUP"), MyDialog::OnBackup)
    EVT_BUTTON(XRCID("ID_BACKUP_SIZE"), MyDialog::OnBackupSize)
    EVT_BUTTON(XRCID("ID_RESTORE"), MyDialog::OnRestore)
    EVT_BUTTON(wxID_CANCEL, MyDialog::OnCancel)
    EVT_BUTTON(XRCID("ID_SAVELIST"), MyDialog::OnSaveList)
    EVT_BUTTON(XRCID("ID_ABOUT"), MyDialog::OnAbout)
    EVT_BUTTON(XRCID("ID_EXCLUDEITEMS"), MyDialog::OnExclusions)
    EVT_IDLE(MyDialog::OnIdle)
    EVT_TIMER(kTimerId, MyDialog::OnTimer)
    EVT_LIST_COL_CLICK(XRCID("ID_FILELIST"), MyDialog::OnColumnClick)
    EVT_LIST_ITEM_RIGHT_CLICK(XRCID("ID_FILELIST"), MyDialog::OnListRightClick)
    EVT_COMMAND(XRCID("ID_FILELIST"), wxEVT_LIST_ITEM_ACTIVATED, MyDialog::OnOpenFiles)
    EVT_MENU(XRCID("ID_JOB_FINISHED"), MyDialog::OnJobFinished)
wxEND_EVENT_TABLE()

MyDialog::MyDialog(const wxString& title, const wxString& sourceDir, const wxString& backupDir,
                   const CommandOptions* batch)
    : m_ejectMedia(EjectMedia),
      m_mode(JOB_NONE),
      m_overwriteMode(OVERWRITE_NEWER),
      m_useZlib(true),
      m_worker(nullptr),
      m_freeSpaceKB(-1),
      m_polling(false),
      m_logOffered(false),
      m_timerTick(false),
      m_needStatus(true),
      m_listCtrl(nullptr),
      m_srcDirCtrl(nullptr),
      m_dstDirCtrl(nullptr),
      m_processedDirsText(nullptr),
      m_processedFilesText(nullptr),
      m_totalSizeText(nullptr),
      m_freeSpaceText(nullptr),
      m_lastOperationText(nullptr),
      m_overwriteNoneRadio(nullptr),
      m_overwriteAllRadio(nullptr),
      m_overwriteNewerRadio(nullptr),
      m_useZlibCheck(nullptr),
      m_ejectCheck(nullptr),
      m_workerRan(false),
      m_stopping(0),
      m_destroyAfterStop(false),
      m_followTrees(true)
{
    // Media are counted from 1.
    m_stats.m_mediaNumber = 1;
    const wxString programDir = ProgramDirectory();

    // m_locale is set up here, before any _() text below is looked up.
    UseProgramTexts(m_locale, programDir);

    long eject = 0;
    // The eject choice goes into a local because its check box does not exist until the layout is
    // loaded; it is applied further down.
    ReadSettings(eject);
    if (!sourceDir.empty())
        m_sourceDir = sourceDir;
    if (!backupDir.empty())
        m_backupDir = backupDir;
    // This comes after the directory overrides, so a batch job runs on the directories named on
    // the command line.
    if (batch != nullptr)
        StartBatchJob(*batch);

    // Every XRCCTRL and FindWindow lookup below needs the children this creates.
    wxXmlResource::Get()->LoadDialog(this, nullptr, "MainDialog");
    ShowStockLabelsAsText(this);

    // The virtual list takes the place of the layout's "ID_FILELIST" placeholder, so the XRCCTRL
    // lookup further down finds this object under that name.
    auto* list = new MyFileList(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxLC_VIRTUAL,
                                "FileList");
    wxXmlResource::Get()->AttachUnknownControl("ID_FILELIST", list);

    wxIconBundle icons;
    icons.AddIcon(wxIcon(qs32_xpm));
    icons.AddIcon(wxIcon(qs16_xpm));
    SetIcons(icons);
    SetTitle(title);

    m_srcDirCtrl = XRCCTRL(*this, "ID_SRCDIR", wxGenericDirCtrl);
    m_dstDirCtrl = XRCCTRL(*this, "ID_DSTDIR", wxGenericDirCtrl);
    m_srcDirCtrl->ShowHidden(true);
    m_dstDirCtrl->ShowHidden(true);

    m_useZlibCheck = XRCCTRL(*this, "ID_USEZLIB", wxCheckBox);
    m_ejectCheck = XRCCTRL(*this, "ID_EJECT", wxCheckBox);
    m_ejectCheck->SetValue(eject != 0);

    m_listCtrl = XRCCTRL(*this, "ID_FILELIST", MyFileList);
    m_listCtrl->InsertColumn(0, _("File name"), wxLIST_FORMAT_LEFT);
    m_listCtrl->InsertColumn(1, _("Size"), wxLIST_FORMAT_LEFT);
    m_listCtrl->InsertColumn(2, _("Status"), wxLIST_FORMAT_LEFT);
    m_listCtrl->SetColumnWidth(0, 400);
    m_listCtrl->SetColumnWidth(1, 100);
    m_listCtrl->SetColumnWidth(2, 200);

    m_overwriteAllRadio = XRCCTRL(*this, "ID_OVERWRITE_ALL", wxRadioButton);
    m_overwriteNoneRadio = XRCCTRL(*this, "ID_OVERWRITE_NONE", wxRadioButton);
    m_overwriteNewerRadio = XRCCTRL(*this, "ID_OVERWRITE_NEWER", wxRadioButton);
    m_lastOperationText = XRCCTRL(*this, "ID_LAST_OPERATION", wxTextCtrl);
    m_freeSpaceText = XRCCTRL(*this, "ID_FREE_DISK_SPACE", wxTextCtrl);
    m_processedFilesText = XRCCTRL(*this, "ID_PROCESSED_FILES", wxTextCtrl);
    m_processedDirsText = XRCCTRL(*this, "ID_PROCESSED_DIRS", wxTextCtrl);
    m_totalSizeText = XRCCTRL(*this, "ID_TOTSIZE", wxTextCtrl);
    // The five status fields get the button face colour.
    const wxColour face = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE);
    for (wxTextCtrl* field :
         {m_lastOperationText, m_freeSpaceText, m_processedFilesText, m_processedDirsText, m_totalSizeText})
        field->SetBackgroundColour(face);

    // Only binds the timer to this dialog under kTimerId, so EVT_TIMER routes it to OnTimer;
    // nothing starts it here.
    m_timer.SetOwner(this, kTimerId);
    // Starts in the idle look: job buttons enabled and directories following the trees.
    EnableControls(true);
    Centre(wxBOTH);
}

MyDialog::~MyDialog()
{
    // Must come before WriteSettings so the last tree choices, overwrite mode and compression box
    // are what get stored.
    ReadControls();
    ClearList();
    // Every way of destroying the dialog stops a running worker first; one
    // still running here (the window was destroyed from outside) is stopped
    // before its object goes.
    if (m_worker != nullptr && m_workerRan)
        m_worker->Delete();
    delete m_worker;
    m_worker = nullptr;
    // A batch worker that ApplyCommandOptions never took up is still owned here.
    if (m_batchStarted.worker != nullptr && m_batchStarted.ran)
        m_batchStarted.worker->Delete();
    delete m_batchStarted.worker;
    WriteSettings();
}

void MyDialog::ReadSettings(long& eject)
{
    // Each value falls back to its default when the key is missing.
    const std::unique_ptr<wxConfigBase> config = UserSettings::OpenForReading(kSettingsName);
    m_sourceDir = config->Read("/SourceDir", wxString());
    m_backupDir = config->Read("/BackupDir", wxString());
    m_mode = static_cast<int>(config->Read("/LastMode", static_cast<long>(JOB_NONE)));
    m_overwriteMode = static_cast<int>(config->Read("/OverwriteMode", static_cast<long>(OVERWRITE_NEWER)));
    m_useZlib = config->Read("/UseZLIB", 1L) != 0;
    StringToArray(config->Read("/ExPaths", wxString()), m_exclude.m_paths);
    StringToArray(config->Read("/ExFiles", wxString()), m_exclude.m_files);
    StringToArray(config->Read("/ExExts", wxString()), m_exclude.m_extensions);
    eject = config->Read("/Eject", 0L);
}

// With the program path, a source and a backup directory, argc is 3: both directories keep their
// stored values, while the eject choice is still written.
void MyDialog::WriteSettings()
{
    // Directories named on the command line (even empty ones) and the eject
    // choice of a batch run belong to that run only.
    const int argc = wxTheApp != nullptr ? wxTheApp->argc : 0;
    const std::unique_ptr<wxConfigBase> config = UserSettings::OpenForWriting(kSettingsName);
    if (argc < 2)
        config->Write("/SourceDir", m_sourceDir);
    if (argc < 3)
        config->Write("/BackupDir", m_backupDir);
    config->Write("/OverwriteMode", static_cast<long>(m_overwriteMode));
    config->Write("/LastMode", static_cast<long>(m_mode));
    config->Write("/UseZLIB", m_useZlib ? 1L : 0L);
    // Reused for all three lists; ArrayToString empties it each time.
    wxString text;
    ArrayToString(m_exclude.m_paths, text);
    config->Write("/ExPaths", text);
    ArrayToString(m_exclude.m_files, text);
    config->Write("/ExFiles", text);
    ArrayToString(m_exclude.m_extensions, text);
    config->Write("/ExExts", text);
    if (argc < 4)
        config->Write("/Eject", m_ejectCheck->GetValue() ? 1L : 0L);
}

void MyDialog::ApplyCommandOptions(const CommandOptions& options)
{
    m_ejectCheck->SetValue(false);
    if (options.eject)
        m_ejectCheck->SetValue(true);
    // StartBatchJob set this when it began a job before the window existed.
    if (m_batchBegun)
    {
        // The job begun while the window was built shows now.
        m_batchBegun = false;
        if (m_batchStarted.worker != nullptr)
        {
            EnableControls(false);
            UpdateStatus(true, false);
            ClearList();
            // The worker becomes the current one; clearing m_batchStarted keeps the destructor
            // from deleting it a second time.
            MakeCurrent(m_batchStarted);
            m_batchStarted = StartedWorker();
            return;
        }
        if (m_batchPrepared)
        {
            EnableControls(false);
            UpdateStatus(true, false);
            // Ownership leaves m_batchPrepared; the worker is deleted here when the preparation's
            // question is refused, as ConfirmJob's callers do.
            BackupCopy* worker = m_batchPrepared.release();
            if (AnswerPreparation(worker))
                StartWorker(worker);
            else
                delete worker;
            return;
        }
    }
    else if (options.readLog)
        LoadSettingsFromLog(wxTheApp->argc > 2 ? wxString(wxTheApp->argv[2]) : wxString(), false);
    if (options.job == JOB_BACKUP)
        StartBackup(false, false);
    else if (options.job == JOB_RESTORE)
        StartRestore(false);
}

// Trace of "a\nb\n": "a" and "b" are added, then start equals the length and nothing more is
// added; "a\n\nb" gives "a", "" and "b"; an empty text gives an empty array.
void MyDialog::StringToArray(const wxString& text, wxArrayString& array)
{
    array.Empty();
    size_t start = 0;
    for (;;)
    {
        const size_t newline = text.find('\n', start);
        if (newline == wxString::npos)
        {
            if (start < text.length())
                array.Add(text.Mid(start));
            return;
        }
        array.Add(text.Mid(start, newline - start));
        start = newline + 1;
    }
}

// No separator after the last entry: {"a", "b"} gives "a\nb", and an empty array gives an empty
// text.
void MyDialog::ArrayToString(const wxArrayString& array, wxString& text)
{
    text.clear();
    for (size_t i = 0; i < array.size(); ++i)
    {
        if (i > 0)
            text += '\n';
        text += array[i];
    }
}

void MyDialog::OnSize(wxSizeEvent& event)
{
    // Skipping lets the default size handling run as well.
    event.Skip();
    // Size events can arrive while the layout is being loaded, before the constructor has found
    // these controls.
    if (m_overwriteAllRadio == nullptr)
        return;
    // The options group does not repaint its controls by itself when the
    // dialog is resized.
    m_overwriteAllRadio->Refresh(true);
    m_overwriteNoneRadio->Refresh(true);
    m_overwriteNewerRadio->Refresh(true);
    FindWindow(XRCID("ID_STBOX"))->Refresh(true);
    FindWindow(XRCID("ID_EXCLUDEITEMS"))->Refresh(true);
    m_useZlibCheck->Refresh(true);
}

void MyDialog::OnHelpContents(wxCommandEvent&)
{
    // The help project is read when it is first wanted, not at every start
    // of the program (a batch run never shows it).
    if (!m_helpLoaded)
        m_helpLoaded = m_help.Initialize(ProgramDirectory() + "/hlp/qs.hhp");
    m_help.DisplayContents();
}

void MyDialog::ReadControls()
{
    // A path changes only when the user chose another entry in its tree.
    TakeFromTree(m_srcDirCtrl, m_srcShown, m_sourceDir);
    TakeFromTree(m_dstDirCtrl, m_dstShown, m_backupDir);
    if (m_overwriteAllRadio->GetValue())
        m_overwriteMode = OVERWRITE_ALL;
    if (m_overwriteNoneRadio->GetValue())
        m_overwriteMode = OVERWRITE_NONE;
    if (m_overwriteNewerRadio->GetValue())
        m_overwriteMode = OVERWRITE_NEWER;
    m_useZlib = m_useZlibCheck->GetValue();
}

void MyDialog::EnableControls(bool enable)
{
    for (const char* name : {"ID_EXCLUDEITEMS", "ID_BACKUP", "ID_BACKUP_SIZE", "ID_RESTORE", "ID_SAVELIST"})
        FindWindow(XRCID(name))->Enable(enable);
    // While a job runs, the idle handler leaves the directories alone.
    m_followTrees = enable;
    SetButtonLabel(FindWindow(wxID_CANCEL), enable ? _("&Exit") : _("&Cancel"));
}

void MyDialog::SortList()
{
    // The virtual list keeps its selection marks on positions: they are put
    // back on the rows they were on, so a command after the sort acts on the
    // files the user chose. Rows of the same text are the same file, so which
    // of them is marked does not matter.
    std::unordered_map<std::wstring, int> selected;
    // Counts per text, so that when two identical rows were selected, two rows of that text are
    // marked again after the sort.
    for (long row = m_listCtrl->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
         row = m_listCtrl->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
        ++selected[m_listCtrl->m_lines[static_cast<size_t>(row)].ToStdWstring()];
    m_listCtrl->SortLines();
    if (selected.empty())
        return;
    // -1 clears the mark on every row before the counted marks are given back.
    m_listCtrl->SetItemState(-1, 0, wxLIST_STATE_SELECTED);
    const long count = m_listCtrl->GetItemCount();
    for (long row = 0; row < count; ++row)
    {
        auto it = selected.find(m_listCtrl->m_lines[static_cast<size_t>(row)].ToStdWstring());
        if (it == selected.end() || it->second == 0)
            continue;
        // Each match uses up one count, so no more rows are marked than were before.
        --it->second;
        m_listCtrl->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    }
}

void MyDialog::ClearList()
{
    // The count goes to 0 first, so the control never asks for a row that
    // is no longer there.
    m_listCtrl->SetItemCount(0);
    m_listCtrl->m_lines.Empty();
    m_listCtrl->Update();
    // When the directory does not exist, the previous free-space value stays.
    if (wxDirExists(m_backupDir))
        m_freeSpaceKB = FreeSpaceKB(m_backupDir);
}

int64_t MyDialog::FreeSpaceKB(const wxString& dir)
{
    wxDiskspaceSize_t freeBytes = 0;
    if (!wxGetDiskSpace(dir, nullptr, &freeBytes))
        return -1;
    // Truncates: 1535 free bytes give 1 KB.
    return freeBytes.GetValue() / 1024;
}
