#include "RestoreFileDialog.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/evtloop.h>
#include <wx/filedlg.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>
#include <atomic>

#include "ButtonLabels.h"
#include "PathUtils.h"

namespace
{
// The identifier of the dialog's poll timer.
constexpr int kTimerId = 1;
// How long one round of the wait for a stopping search may block.
constexpr unsigned long kStopPollMs = 20;

// The search worker of the dialog. A stop request only raises a flag that
// the search's cancellation tests see, so the window thread can go on
// dispatching events while the search winds down, and joins the thread
// afterwards (the toolkit's Delete would block it until the thread ends).
class SearchWorker : public BackupCopy
{
public:
    explicit SearchWorker(OverwriteMode overwriteMode) : BackupCopy(overwriteMode, false) {}

    void RequestStop() { m_stopRequested = true; }
    bool TestDestroy() override { return m_stopRequested || BackupCopy::TestDestroy(); }

private:
    std::atomic<bool> m_stopRequested{false};
};

// The width of the date column, and the least width of the path column.
constexpr int kDateWidth = 150;
constexpr int kLeastPathWidth = 100;

// Lets the path column fill the list's width beside the date column.
void FitPathColumn(wxListCtrl* list)
{
    const int rest = list->GetClientSize().x - list->GetColumnWidth(0);
    list->SetColumnWidth(1, std::max(rest, kLeastPathWidth));
}

// Whether path begins with folder, compared without regard to case over the
// folder's length.
bool StartsWithFolder(const wxString& path, const wxString& folder)
{
    return path.length() >= folder.length() && path.Left(folder.length()).IsSameAs(folder, false);
}
}

wxBEGIN_EVENT_TABLE(RestoreFileDialog, wxDialog)
    EVT_BUTTON(wxID_OK, RestoreFileDialog::OnRestore)
    EVT_BUTTON(wxID_FIND, RestoreFileDialog::OnSearch)
    EVT_BUTTON(wxID_CANCEL, RestoreFileDialog::OnCancel)
    EVT_BUTTON(XRCID("ID_BROWSE"), RestoreFileDialog::OnBrowse)
    EVT_TIMER(kTimerId, RestoreFileDialog::OnTimer)
    EVT_LIST_ITEM_SELECTED(XRCID("ID_FILELIST"), RestoreFileDialog::OnItemSelected)
    EVT_LIST_ITEM_DESELECTED(XRCID("ID_FILELIST"), RestoreFileDialog::OnItemDeselected)
wxEND_EVENT_TABLE()

RestoreFileDialog::RestoreFileDialog(wxWindow* parent, wxWindowID id, const wxString& title,
                                     wxArrayString* backups, OverwriteMode overwriteMode, wxString* sourceDir)
    : m_worker(nullptr),
      m_backups(backups),
      m_overwriteMode(overwriteMode),
      m_sourceDir(sourceDir),
      m_fileText(nullptr),
      m_resultList(nullptr),
      m_timer(this, kTimerId),
      m_threadStarted(false),
      m_stopping(false)
{
    wxXmlResource::Get()->LoadDialog(this, parent, "RestoreFileDialog");
    ShowStockLabelsAsText(this);
    SetId(id);
    SetTitle(title);

    m_fileText = XRCCTRL(*this, "ID_FILE", wxTextCtrl);
    m_resultList = XRCCTRL(*this, "ID_FILELIST", wxListCtrl);

    m_resultList->InsertColumn(0, _("File Date"), wxLIST_FORMAT_LEFT);
    m_resultList->InsertColumn(1, _("Backup path"), wxLIST_FORMAT_LEFT);
    m_resultList->SetColumnWidth(0, kDateWidth);
    m_resultList->SetColumnWidth(1, 400);
    // The path column takes the list's width beside the date, also when the
    // dialog is resized, so a found copy shows the name of its backup folder.
    m_resultList->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        FitPathColumn(m_resultList);
    });

    FindWindow(wxID_OK)->Disable();
    m_fileText->SetFocus();
    Centre(wxBOTH);
}

RestoreFileDialog::~RestoreFileDialog() = default;

bool RestoreFileDialog::SearchRunning() const
{
    return m_worker != nullptr && m_worker->IsAlive();
}

void RestoreFileDialog::DeleteWorker()
{
    if (m_worker == nullptr)
        return;
    if (m_threadStarted)
        m_worker->Wait();
    delete m_worker;
    m_worker = nullptr;
    m_threadStarted = false;
}

void RestoreFileDialog::OnBrowse(wxCommandEvent&)
{
    // "*" rather than "*.*": the latter would hide names without a dot.
    wxString name = wxFileSelector(_("Search file"), (*m_backups)[0], wxEmptyString, wxEmptyString, "*", 0,
                                   nullptr);
    if (name.empty())
        return;

    // "\" is an ordinary character of a name here, so paths are taken as
    // the chooser gives them.
    for (const wxString& folder : *m_backups)
    {
        if (StartsWithFolder(name, folder))
        {
            name.erase(0, folder.length());
            break;
        }
    }
    m_fileText->SetValue(name);
}

void RestoreFileDialog::OnSearch(wxCommandEvent&)
{
    // Search is disabled while a search runs, so an existing worker's thread
    // has ended.
    DeleteWorker();
    m_resultList->DeleteAllItems();
    // Emptying the list sends no deselection event.
    FindWindow(wxID_OK)->Disable();

    auto* worker = new SearchWorker(m_overwriteMode);
    m_worker = worker;
    m_worker->Setup(m_fileText->GetValue(), *m_sourceDir, BackupCopy::ExcludeData(), JOB_FIND_FILE, nullptr,
                    nullptr);
    // A copy of its own (the toolkit's strings share no buffers), which
    // Browse cannot change while the search runs.
    m_worker->m_backups = *m_backups;

    FindWindow(wxID_FIND)->Disable();
    SetButtonLabel(FindWindow(wxID_CANCEL), _("&Cancel"));

    if (m_worker->Create() == wxTHREAD_NO_ERROR)
    {
        m_worker->SetPriority(75);
        m_threadStarted = m_worker->Run() == wxTHREAD_NO_ERROR;
    }
    m_timer.Start(500, wxTIMER_CONTINUOUS);
}

void RestoreFileDialog::OnTimer(wxTimerEvent&)
{
    if (m_worker == nullptr || !m_timer.IsRunning())
        return;
    PollSearch();
}

void RestoreFileDialog::PollSearch()
{
    const bool alive = m_worker->IsAlive();
    {
        wxCriticalSectionLocker lock(m_worker->m_reportLock);
        const size_t rows = static_cast<size_t>(m_resultList->GetItemCount());
        for (size_t i = rows; i < m_worker->m_report.size(); ++i)
        {
            const wxString& line = m_worker->m_report[i];
            const long row = m_resultList->InsertItem(static_cast<long>(i), line.BeforeFirst('\t'));
            const wxString copy = line.AfterFirst('\t');
            // A part is never restored alone: its row says what it is.
            m_resultList->SetItem(row, 1,
                                  BackupCopy::IsFirstPart(copy)
                                      ? copy + "  " + _("(first part of a file split across media)")
                                      : copy);
        }
        if (m_worker->m_report.size() > rows)
            m_resultList->Update();
    }
    if (!alive)
    {
        m_timer.Stop();
        FindWindow(wxID_FIND)->Enable();
        SetButtonLabel(FindWindow(wxID_CANCEL), _("&Close"));
    }
}

void RestoreFileDialog::OnItemSelected(wxListEvent&)
{
    FindWindow(wxID_OK)->Enable();
}

void RestoreFileDialog::OnItemDeselected(wxListEvent&)
{
    FindWindow(wxID_OK)->Disable();
}

void RestoreFileDialog::OnRestore(wxCommandEvent&)
{
    // Nothing while a search runs, also while a stopped one winds down.
    if (m_worker == nullptr || m_stopping || m_worker->IsAlive())
        return;
    // The search has ended but its last poll is still to come: take it now,
    // before the restore appends its own report line to the worker's lines.
    if (m_timer.IsRunning())
        PollSearch();
    for (long row = m_resultList->GetItemCount() - 1; row >= 0; --row)
    {
        if (m_resultList->GetItemState(row, wxLIST_STATE_SELECTED) == 0)
            continue;
        const wxString copy = FoundCopy(row);
        wxString rest;
        for (const wxString& folder : *m_backups)
        {
            if (StartsWithFolder(copy, folder))
            {
                rest = copy.Mid(folder.length());
                break;
            }
        }
        const wxString target = AppendPath(*m_sourceDir, rest);
        m_worker->m_message.clear();
        // A path outside the chosen folders, or one that climbs out with
        // ".." pieces, has no place inside the source directory.
        if (rest.empty() || HasDotPiece(rest))
            m_worker->m_message = wxString::Format(_("Will not restore '%s' outside the source directory !"), copy);
        // The boxes carry no icon; the toolkit would add one unless told.
        const long style = wxOK | wxCENTRE | wxICON_NONE;
        if (m_worker->m_message.empty() && RestoreCopy(copy, target) && m_worker->m_message.empty())
            wxMessageBox(_("File successfully restored !"), _("Info"), style, nullptr);
        else
            wxMessageBox(m_worker->m_message, _("Error"), style, nullptr);
    }
}

wxString RestoreFileDialog::FoundCopy(long row) const
{
    // The row's line in the worker's report, which the search has ended.
    wxCriticalSectionLocker lock(m_worker->m_reportLock);
    const size_t index = static_cast<size_t>(row);
    return index < m_worker->m_report.size() ? m_worker->m_report[index].AfterFirst('\t') : wxString();
}

bool RestoreFileDialog::RestoreCopy(const wxString& copy, const wxString& target)
{
    if (m_worker->SplitEndMedium(copy) == 0)
        return m_worker->CopyOneFile(copy, target);
    // The copy may be the end of a file split across media: it is held,
    // and nothing at the target changes, while the earlier media come.
    if (!m_worker->HoldFoundCopy(copy, target))
        return false;
    // Why the question comes again; empty at the first question.
    wxString note;
    bool noBeginning = false;
    while (m_worker->HeldMedium() > 1)
    {
        const int wanted = m_worker->HeldMedium() - 1;
        // Once a medium held no beginning, No is said to give what may be
        // only the end of a file.
        const wxString question =
            noBeginning ? wxString::Format(_("To join its beginning, insert media number %i of the same backup and "
                                             "press Yes.\nNo restores the copy as it is, which may be only the "
                                             "end of a file."),
                                           wanted)
                        : wxString::Format(_("This copy from media number %i may be the end of a file split across "
                                             "media.\nTo join its beginning, insert media number %i and press Yes.\n"
                                             "No restores the copy as it is."),
                                           m_worker->HeldMedium(), wanted);
        if (wxMessageBox(note + question, _("Question"), wxYES_NO | wxCENTRE | wxICON_QUESTION, nullptr) != wxYES)
            break;
        int inDrive = 0;
        note.clear();
        switch (m_worker->JoinBeginning(wanted, inDrive))
        {
        case BackupCopy::BeginningJoin::JOINED:
            noBeginning = false;
            break;
        case BackupCopy::BeginningJoin::NONE_THERE:
            // Yes asked for the whole file: what the drive holds is said, and
            // the user chooses again.
            noBeginning = true;
            note = inDrive > 0 ? wxString::Format(_("Media number %i in the drive holds no beginning of this copy: "
                                                    "the copy is a whole file, or this medium is not of the same "
                                                    "backup.\n\n"),
                                                  inDrive)
                               : wxString(_("The drive holds no medium of this backup, so no beginning of this copy "
                                            "was found.\n\n"));
            break;
        case BackupCopy::BeginningJoin::OTHER_MEDIUM:
            note = wxString::Format(_("The medium in the drive is media number %i.\n\n"), inDrive);
            break;
        case BackupCopy::BeginningJoin::FAILED:
            m_worker->DropHeldCopy();
            return false;
        }
    }
    return m_worker->PlaceHeldCopy();
}

void RestoreFileDialog::StopSearch()
{
    m_stopping = true;
    m_timer.Stop();
    static_cast<SearchWorker*>(m_worker)->RequestStop();
    // Window events go on while the search winds down; a handler reached
    // meanwhile finds the thread alive, or m_stopping set, and does nothing.
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    do
    {
        if (loop != nullptr)
            loop->DispatchTimeout(kStopPollMs);
        else
            wxMilliSleep(kStopPollMs);
        if (wxTheApp != nullptr)
            wxTheApp->ProcessPendingEvents();
    } while (m_worker->IsAlive());
    m_worker->Wait();
    m_threadStarted = false;
    m_stopping = false;
}

void RestoreFileDialog::OnCancel(wxCommandEvent&)
{
    // A press while the stopping search winds down issues no second stop
    // request and keeps the dialog open.
    if (m_stopping)
        return;
    if (SearchRunning())
    {
        StopSearch();
        FindWindow(wxID_FIND)->Enable();
        SetButtonLabel(FindWindow(wxID_CANCEL), _("&Close"));
        return;
    }
    DeleteWorker();
    EndModal(wxID_CANCEL);
}
