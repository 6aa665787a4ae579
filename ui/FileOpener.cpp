#include "FileOpener.h"

#include <wx/cmdline.h>
#include <wx/filename.h>
#include <wx/mimetype.h>
#include <wx/utils.h>

#include <memory>
#include <vector>

namespace
{
// Stands for the file in the command that the file type expands, so the
// path itself never passes through the command line's quoting rules.
const char* const kFilePlaceholder = "QsOpenFilePlaceholder7d3f";
}

wxArrayString OpenCommandArguments(const wxString& path)
{
    wxString extension;
    wxFileName::SplitPath(path, nullptr, nullptr, &extension);
    if (extension.empty())
        return wxArrayString();
    const std::unique_ptr<wxFileType> type(wxTheMimeTypesManager->GetFileTypeFromExtension(extension));
    if (!type)
        return wxArrayString();
    wxString command;
    if (!type->GetOpenCommand(&command, wxFileType::MessageParameters(kFilePlaceholder, wxString())) ||
        command.empty())
        return wxArrayString();

    wxArrayString arguments = wxCmdLineParser::ConvertStringToArgs(command, wxCMD_LINE_SPLIT_UNIX);
    if (arguments.empty())
        return arguments;
    bool placed = false;
    for (wxString& argument : arguments)
    {
        if (argument.Replace(kFilePlaceholder, path) > 0)
            placed = true;
    }
    // A command that names no file still gets it, as its last argument.
    if (!placed)
        arguments.Add(path);
    return arguments;
}

bool OpenWithAssociatedProgram(const wxString& path)
{
    const wxArrayString arguments = OpenCommandArguments(path);
    if (arguments.empty())
        return false;
    std::vector<const wchar_t*> argv;
    for (const wxString& argument : arguments)
        argv.push_back(argument.wc_str());
    argv.push_back(nullptr);
    wxExecute(argv.data(), wxEXEC_ASYNC);
    return true;
}
