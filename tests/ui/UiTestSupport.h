// Fixtures shared by the interface tests: a scoped temporary directory, the
// program's command line as the dialogs read it, the settings file, and
// running the toolkit's idle processing so that posted work and destroyed
// windows are dealt with.
#pragma once

#include <wx/string.h>
#include <wx/utils.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

class MyDialog;
class MyFileList;

// A fresh directory below the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const wxString& Path() const { return m_path; }
    // Path of a name below the directory, created as a directory.
    wxString MakeDir(const wxString& relative) const;

private:
    wxString m_path;
};

void WriteFile(const wxString& path, const std::string& bytes);
// The whole content of a file; an empty string when it cannot be read.
std::string ReadFile(const wxString& path);
// The UTF-8 bytes of a string.
std::string Utf8(const wxString& text);

// Replaces the running program's argument vector.
void SetCommandLine(const std::vector<wxString>& args);

// Lets the toolkit run its idle processing (idle events, posted events,
// deletion of destroyed windows) a few times.
void RunIdle();

// Destroys every top-level window that is still open.
void CloseAllWindows();

// Puts the rows into the file list as the job supervision does: the lines,
// then the item count.
void SetListRows(MyFileList* list, const std::vector<wxString>& rows);

// Keeps the file list's sort column and direction, which last for the whole
// program, and gives them back when it goes.
class SavedSortState
{
public:
    SavedSortState();
    ~SavedSortState();
    SavedSortState(const SavedSortState&) = delete;
    SavedSortState& operator=(const SavedSortState&) = delete;

private:
    int m_column;
    bool m_ascending;
};

// Skips a screenshot test unless QS_SCREENSHOT_DIR names the pictures'
// folder, so that the normal test run takes none.
#define SKIP_UNLESS_SCREENSHOTS()                      \
    if (!wxGetEnv("QS_SCREENSHOT_DIR", nullptr))       \
    GTEST_SKIP() << "QS_SCREENSHOT_DIR names no folder"

// Per test: the settings live in a directory of their own, the program
// appears to lie in a directory without "de" and "hlp", and the command line
// holds only the program.
class UiTest : public testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // The settings file as the program writes it.
    wxString SettingsFile() const;
    void WriteSettings(const std::string& text) const;
    std::string ReadSettings() const;

    // The program path in a program directory of the test's own.
    wxString Program() const { return m_programDir + "/quillstead"; }

    // For the screenshots of the documentation: runs the body once in English
    // and once in German, with the command line set so that a main dialog
    // made in it (and every dialog built while that one lives) shows the
    // language, and with the pictures' name ending ("-en", "-de"). Closes
    // every window after each run.
    void ForEachLanguage(const std::function<void(const wxString& suffix)>& body);

    TempDir m_temp;
    wxString m_configDir;
    wxString m_programDir;
};
