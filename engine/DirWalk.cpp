#include "DirWalk.h"

#include "BackupCopy.h"

#include <wx/dir.h>

#include <sys/stat.h>

bool IsRegularFile(const wxString& path)
{
    struct stat st;
    return stat(path.fn_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsRealDirectory(const wxString& path)
{
    struct stat st;
    return lstat(path.fn_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

wxArrayString RealSubDirectories(wxDir& dir, const wxString& dirPath)
{
    wxArrayString subDirs;
    wxString name;
    for (bool more = dir.GetFirst(&name, wxEmptyString, wxDIR_DIRS | wxDIR_HIDDEN); more; more = dir.GetNext(&name))
    {
        if (IsRealDirectory(AppendPath(dirPath, name)))
            subDirs.Add(name);
    }
    return subDirs;
}

bool Cancelled(BackupCopy& job)
{
    return wxThread::This() == &job && job.TestDestroy();
}
