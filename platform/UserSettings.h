// Per-user settings of the program: a configuration file in the user's
// configuration directory ($XDG_CONFIG_HOME, or ~/.config when that is not
// set), named after the application with ".conf" appended. The objects
// returned read values at once and write every change when destroyed.
#pragma once

#include <wx/confbase.h>
#include <wx/string.h>

#include <memory>

class UserSettings
{
public:
    // Opens the settings for reading; a missing file reads as empty.
    static std::unique_ptr<wxConfigBase> OpenForReading(const wxString& appName);
    // Opens the settings for writing, creating the configuration directory
    // when it does not exist yet so that the file can be saved.
    static std::unique_ptr<wxConfigBase> OpenForWriting(const wxString& appName);
    // Full path of the settings file.
    static wxString FilePath(const wxString& appName);
};
