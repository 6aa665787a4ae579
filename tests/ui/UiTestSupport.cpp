/*
 * Implements the helpers behind the interface tests. UiTest::SetUp makes a config and a program
 * directory inside the fixture's TempDir, points XDG_CONFIG_HOME at the first and sets the command
 * line to a program in the second, so that each test starts from empty settings. TearDown runs
 * ModalKit's check first and then closes every window. CloseAllWindows relies on RunIdle, because
 * destroyed windows are deleted only during idle processing.
 */
#include "UiTestSupport.h"

#include "ModalKit.h"
#include "MyFileList.h"

#include <wx/app.h>
#include <wx/filename.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

TempDir::TempDir()
{
    const wxString file = wxFileName::CreateTempFileName("qs");
    // The toolkit makes a file with a unique name; removing it lets a directory take that name.
    wxRemoveFile(file);
    wxFileName::Mkdir(file, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    m_path = file;
}

TempDir::~TempDir()
{
    // Recursive, so anything the test wrote inside goes with the directory.
    wxFileName::Rmdir(m_path, wxPATH_RMDIR_RECURSIVE);
}

wxString TempDir::MakeDir(const wxString& relative) const
{
    // Relative may hold several levels, such as "a/b"; wxPATH_MKDIR_FULL creates every missing
    // parent.
    const wxString path = m_path + "/" + relative;
    wxFileName::Mkdir(path, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    return path;
}

void WriteFile(const wxString& path, const std::string& bytes)
{
    // Missing parent directories are created first, so a test can write below a directory that
    // does not exist yet.
    wxFileName::Mkdir(wxFileName(path).GetPath(), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    std::ofstream out(path.fn_str(), std::ios::binary);
    out << bytes;
}

std::string ReadFile(const wxString& path)
{
    std::ifstream in(path.fn_str(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void SetCommandLine(const std::vector<wxString>& args)
{
    std::vector<const wchar_t*> pointers;
    for (const wxString& arg : args)
        pointers.push_back(arg.wc_str());
    wxTheApp->argc = static_cast<int>(pointers.size());
    wxTheApp->argv.Init(wxTheApp->argc, const_cast<wchar_t**>(pointers.data()));
}

void RunIdle()
{
    // Several rounds, because work handled in one round can post events or schedule deletions that
    // only a later round handles.
    for (int i = 0; i < 5; ++i)
    {
        wxTheApp->ProcessPendingEvents();
        wxTheApp->ProcessIdle();
    }
}

void CloseAllWindows()
{
    // Destroy only schedules the deletion; the idle rounds below carry it out.
    for (wxWindow* window : wxTopLevelWindows)
        window->Destroy();
    RunIdle();
}

void SetListRows(MyFileList* list, const std::vector<wxString>& rows)
{
    // The count drops to 0 before m_lines changes, so the list asks for no row while the lines are
    // being replaced.
    list->SetItemCount(0);
    list->m_lines.Empty();
    for (const wxString& row : rows)
        list->m_lines.Add(row);
    list->SetItemCount(static_cast<long>(rows.size()));
}

SavedSortState::SavedSortState() : m_column(MyFileList::s_sortColumn), m_ascending(MyFileList::s_sortAscending) {}

SavedSortState::~SavedSortState()
{
    MyFileList::s_sortColumn = m_column;
    MyFileList::s_sortAscending = m_ascending;
}

void UiTest::SetUp()
{
    // The program directory has no "de" folder, so a dialog made with this command line keeps the
    // English texts.
    m_configDir = m_temp.MakeDir("config");
    m_programDir = m_temp.MakeDir("program");
    wxSetEnv("XDG_CONFIG_HOME", m_configDir);
    SetCommandLine({Program()});
}

void UiTest::TearDown()
{
    // ModalKit's check runs while the dialogs still exist.
    ModalKit::VerifyAllRan();
    CloseAllWindows();
}

wxString UiTest::SettingsFile() const
{
    return m_configDir + "/Quillstead 1.conf";
}

void UiTest::WriteSettings(const std::string& text) const
{
    WriteFile(SettingsFile(), text);
}

std::string UiTest::ReadSettings() const
{
    return ReadFile(SettingsFile());
}

void UiTest::ForEachLanguage(const std::function<void(const wxString& suffix)>& body)
{
    // The German catalogues lie beside the built program; the test's own
    // program directory has none.
    const struct
    {
        wxString programDir;
        const char* suffix;
    } languages[] = {{m_programDir, "-en"}, {QS_PROGRAM_DIR, "-de"}};
    // English runs against the test's program directory, German against the built program's
    // directory, where the catalogues lie.
    for (const auto& language : languages)
    {
        SCOPED_TRACE(language.suffix);
        SetCommandLine({language.programDir + "/quillstead"});
        body(language.suffix);
        CloseAllWindows();
        RunIdle();
    }
    // Gives back the command line that SetUp set, so later code in the test sees the test's own
    // program again.
    SetCommandLine({Program()});
}

std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str());
}
