#include "UserSettings.h"

#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>

namespace
{
std::unique_ptr<wxConfigBase> Open(const wxString& appName)
{
    wxStandardPaths::Get().SetFileLayout(wxStandardPaths::FileLayout_XDG);
    auto config = std::make_unique<wxFileConfig>(appName, wxString(), wxString(), wxString(),
                                                 wxCONFIG_USE_LOCAL_FILE);
    // Stored paths come back exactly as written: a "$" in a directory name
    // is part of the name, not a variable to expand.
    config->SetExpandEnvVars(false);
    return config;
}
}

std::unique_ptr<wxConfigBase> UserSettings::OpenForReading(const wxString& appName)
{
    return Open(appName);
}

std::unique_ptr<wxConfigBase> UserSettings::OpenForWriting(const wxString& appName)
{
    const wxFileName file(FilePath(appName));
    if (!file.DirExists())
        wxFileName::Mkdir(file.GetPath(), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    return Open(appName);
}

wxString UserSettings::FilePath(const wxString& appName)
{
    wxStandardPaths::Get().SetFileLayout(wxStandardPaths::FileLayout_XDG);
    return wxFileConfig::GetLocalFileName(appName, wxCONFIG_USE_LOCAL_FILE);
}
