#include "CommandLine.h"

#include <wx/app.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/stdpaths.h>
#include <wx/translation.h>

#include "TextCodec.h"

namespace
{
int s_batchExitStatus = 1;
// A failure row met on any medium of the run so far.
bool s_failedBefore = false;

bool IsFailureRow(const wxString& row)
{
    return !row.empty() && row.Last() == '!';
}
}

CommandOptions ParseCommandOptions(const wxArrayString& args)
{
    CommandOptions options;
    for (size_t i = 3; i < args.size(); ++i)
    {
        // The first character is never looked at, so "/BACKUP", "-BACKUP"
        // and "xBACKUP" all ask for a backup.
        const wxString keyword = args[i].Mid(1);
        if (keyword == "READLOG")
            options.readLog = true;
        else if (keyword == "BACKUP")
            options.job = JOB_BACKUP;
        else if (keyword == "RESTORE")
            options.job = JOB_RESTORE;
        else if (keyword == "EJECT")
            options.eject = true;
    }
    return options;
}

bool IsBatchMode()
{
    return wxTheApp != nullptr && wxTheApp->argc > 3;
}

void NoteJobEnd(const BackupCopy& ended, const wxArrayString& rows)
{
    bool succeeded = ended.m_success && ended.m_message.empty() &&
                     (ended.m_job != JOB_RESTORE || ended.m_fileListLoaded);
    // A backup that stopped early names the file that did not fit last; that
    // file goes on the next medium. Every other failure row of every medium
    // stays a failure of the whole run, whatever the later media give.
    size_t expected = rows.size();
    if (ended.m_job == JOB_BACKUP && !ended.m_success)
    {
        while (expected > 0 && !IsFailureRow(rows[expected - 1]))
            --expected;
        if (expected > 0)
            --expected;
    }
    for (size_t i = 0; i < rows.size(); ++i)
    {
        if (IsFailureRow(rows[i]))
        {
            succeeded = false;
            if (i != expected)
                s_failedBefore = true;
        }
    }
    s_batchExitStatus = succeeded && !s_failedBefore ? 0 : 1;
}

void ResetBatchExitStatus()
{
    s_batchExitStatus = 1;
    s_failedBefore = false;
}

int BatchExitStatus()
{
    return s_batchExitStatus;
}

wxString ProgramDirectory()
{
    wxString program;
    if (wxTheApp != nullptr && wxTheApp->argc > 0)
        program = wxTheApp->argv[0];
    wxString dir;
    wxFileName::SplitPath(program, &dir, nullptr, nullptr);
    if (dir.empty())
        wxFileName::SplitPath(wxStandardPaths::Get().GetExecutablePath(), &dir, nullptr, nullptr);
    if (dir.EndsWith("/"))
        dir.RemoveLast();
    return dir;
}

void UseProgramTexts(wxLocale& locale, const wxString& programDir)
{
    // The toolkit finds "de/qs_de.mo" below a lookup prefix, so the program
    // directory becomes one (absolute, since the working directory may
    // change later).
    if (!wxDirExists(programDir + "/de"))
        return;
    wxFileTranslationsLoader::AddCatalogLookupPathPrefix(wxFileName::DirName(programDir).GetAbsolutePath());
    locale.Init("german", "de", "C", true);
    // With the run-time locale "C" the toolkit would pick the catalogue
    // language from the environment; the texts are German either way.
    wxTranslations::Get()->SetLanguage("de");
    locale.AddCatalog("qs_de");
    locale.AddCatalog("wx_de");
    // Init set the whole C locale to "C"; the engine converts its text
    // files and file names with the environment's character set.
    InitEngineLocale();
}
