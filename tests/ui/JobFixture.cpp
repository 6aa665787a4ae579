/*
 * Implements the job fixtures. Free helpers build source trees on disk and read them back, and
 * they find, log and age the backup folders by their "RA_VOVIDU_" name prefix. The JobTest methods
 * write the settings first and then open the main dialog on them. They press its buttons and poll
 * until it is idle again. Open queues a No for a log offer before the dialog exists and then hands
 * over to OpenAsIs, so any box that comes while the dialog opens already has its answer.
 */
#include "JobFixture.h"

#include <wx/button.h>
#include <wx/dirctrl.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <filesystem>

#include "ModalKit.h"
#include "MyDialog.h"
#include "MyFileList.h"

namespace fs = std::filesystem;

TreeState Snapshot(const wxString& root)
{
    TreeState state;
    // A missing root gives an empty state, since the directory iterator would fail on it. Only
    // regular files are kept, so empty directories leave no trace.
    const fs::path base(Utf8(root));
    if (!fs::exists(base))
        return state;
    for (const auto& entry : fs::recursive_directory_iterator(base))
    {
        if (!entry.is_regular_file())
            continue;
        struct stat st;
        stat(entry.path().c_str(), &st);
        FileState file;
        file.content = ReadFile(wxString::FromUTF8(entry.path().string()));
        file.mtime = st.st_mtime;
        // Keys are paths relative to the root, and the map keeps them sorted, so two snapshots
        // compare entry by entry and a test can list the files in a fixed order, e.g. "a.txt"
        // before "sub/c.txt".
        state[fs::relative(entry.path(), base).string()] = file;
    }
    return state;
}

void PutFile(const wxString& path, const std::string& bytes, long long mtime)
{
    WriteFile(path, bytes);
    struct utimbuf times;
    times.actime = static_cast<time_t>(mtime);
    times.modtime = static_cast<time_t>(mtime);
    utime(path.fn_str(), &times);
}

std::string RandomBytes(size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    // The seed is mixed into a fixed start value, so each seed gives its own sequence and the same
    // seed the same bytes. Each byte is bits 24 to 31 of the state after three shift-xor steps.
    uint64_t x = 0x9E3779B97F4A7C15ull ^ seed;
    for (size_t i = 0; i < size; ++i)
    {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        bytes[i] = static_cast<char>(x >> 24);
    }
    return bytes;
}

std::vector<wxString> BackupFolders(const wxString& backupDir)
{
    std::vector<wxString> folders;
    const fs::path base(Utf8(backupDir));
    if (!fs::exists(base))
        return folders;
    for (const auto& entry : fs::directory_iterator(base))
    {
        // rfind at position 0 tests for the prefix. Only directories count here, so the file list
        // that lies beside each folder is left out. The stamp after the prefix is fixed-width, so
        // name order is age order.
        if (entry.is_directory() && entry.path().filename().string().rfind("RA_VOVIDU_", 0) == 0)
            folders.push_back(wxString::FromUTF8(entry.path().string()));
    }
    std::sort(folders.begin(), folders.end());
    return folders;
}

void WriteLog(const wxString& backupDir, const wxString& sourceDir)
{
    WriteFile(backupDir + "/backup.txt", "Quillstead Logfile\r\n\r\nSource Path: " + Utf8(sourceDir) +
                                             "\r\nDestination Path: " + Utf8(backupDir) +
                                             "\r\nMedia number: 1\r\nZLIB Mode: 0\r\nExclude Paths: \r\n"
                                             "Exclude Files: \r\nExclude Extensions: \r\n");
}

void AgeBackups(const wxString& backupDir)
{
    // "RA_VOVIDU_" and the stamp "YYYY-MM-DD_HH-MM-SS"; the year is counted
    // down.
    const size_t stampLength = 29;
    const fs::path base(Utf8(backupDir));
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(base))
    {
        // There is no directory check here, so the file lists, whose names start like their
        // folders, are renamed along with them.
        if (entry.path().filename().string().rfind("RA_VOVIDU_", 0) == 0)
            names.push_back(entry.path());
    }
    std::sort(names.begin(), names.end());
    for (const fs::path& path : names)
    {
        const std::string name = path.filename().string();
        ASSERT_GE(name.size(), stampLength) << name;
        // The 10 prefix characters and the 19 of the stamp give the 29 checked above. Characters
        // 10 to 13 hold the year, which is parsed, lowered by one and put back, so year N becomes
        // N-1 and the rest of the name stays.
        const std::string older = name.substr(0, 10) + std::to_string(std::stoi(name.substr(10, 4)) - 1) + name.substr(14);
        fs::rename(path, base / older);
    }
}

MyDialog* JobTest::Open(const wxString& sourceDir, const wxString& backupDir, bool useZlib,
                        const std::string& moreSettings)
{
    // The offer is queued before the dialog exists because it comes up while the dialog opens.
    // With no backup directory, or no log in it, nothing is queued.
    if (!backupDir.empty() && wxFileExists(backupDir + "/backup.txt"))
        ModalKit::Expect("the log offer", [](wxDialog* box) { AnswerMessage(box, wxID_NO); });
    // moreSettings follows the UseZLIB line and should end with its own newline, as "ExExts=tmp\n"
    // does.
    return OpenAsIs(sourceDir, backupDir, std::string("UseZLIB=") + (useZlib ? "1" : "0") + "\n" + moreSettings);
}

MyDialog* JobTest::OpenAsIs(const wxString& sourceDir, const wxString& backupDir, const std::string& settings)
{
    // These are written before the dialog is built, so the new dialog finds these directories.
    WriteSettings("SourceDir=" + Utf8(sourceDir) + "\nBackupDir=" + Utf8(backupDir) + "\n" + settings);
    auto* dialog = new MyDialog("Quillstead", wxString(), wxString());
    dialog->Show();
    RunIdle();
    return dialog;
}

bool JobTest::RunJob(MyDialog* dialog, const char* button)
{
    if (!PressButton(dialog, button))
        return false;
    return RunUntil([dialog]() { return IsIdle(dialog); });
}

bool JobTest::IsIdle(MyDialog* dialog)
{
    // The cancel button is compared with its English label, so this turns true only with the
    // program's English texts. An expected box still pending also counts as busy.
    return dialog->FindWindow(XRCID("ID_BACKUP"))->IsEnabled() &&
           dialog->FindWindow(wxID_CANCEL)->GetLabel() == "&Exit" && ModalKit::Pending() == 0;
}

wxString JobTest::Status(MyDialog* dialog)
{
    return dynamic_cast<wxTextCtrl*>(dialog->FindWindow(XRCID("ID_LAST_OPERATION")))->GetValue();
}

size_t JobTest::Rows(MyDialog* dialog)
{
    auto* list = dynamic_cast<MyFileList*>(dialog->FindWindow(XRCID("ID_FILELIST")));
    return static_cast<size_t>(list->GetItemCount());
}

ProgramResult JobTest::RunBatch(const wxString& dir, const wxString& backup, const char* job,
                                const std::vector<std::string>& steps)
{
    // Only UseZLIB is stored. The directories come as arguments.
    WriteSettings("UseZLIB=0\n");
    ProgramRun run;
    run.args = {Utf8(dir), Utf8(backup), job};
    run.steps = steps;
    return RunProgram(run, m_temp.Path());
}

void JobTest::Choose(MyDialog* dialog, const char* tree, const wxString& path)
{
    dynamic_cast<wxGenericDirCtrl*>(dialog->FindWindow(XRCID(tree)))->SetPath(path);
    // Idle events run so the dialog handles the new selection before the caller goes on.
    RunIdle();
}
