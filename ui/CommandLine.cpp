#include "CommandLine.h"

#include <wx/app.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>

namespace
{
int s_batchExitStatus = 1;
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
    for (size_t i = 0; succeeded && i < rows.size(); ++i)
        succeeded = rows[i].empty() || rows[i].Last() != '!';
    s_batchExitStatus = succeeded ? 0 : 1;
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
