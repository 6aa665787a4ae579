#include "DirWalk.h"

#include "BackupCopy.h"

#include "ParallelStat.h"
#include "TextCodec.h"

#include <wx/dir.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <vector>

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

bool ListDirectory(const wxString& dirPath, wxArrayString& files, wxArrayString& dirs)
{
    files.clear();
    dirs.clear();
    std::string path8;
    if (!ToEightBit(dirPath, path8))
        return false;
    DIR* dir = opendir(path8.c_str());
    if (dir == nullptr)
        return false;
    std::vector<std::string> names;
    bool ok = true;
    for (;;)
    {
        errno = 0;
        const dirent* item = readdir(dir);
        if (item == nullptr)
        {
            ok = errno == 0;
            break;
        }
        const char* raw = item->d_name;
        if (std::strcmp(raw, ".") != 0 && std::strcmp(raw, "..") != 0)
            names.emplace_back(raw);
    }
    std::vector<EntryStatus> statuses;
    if (ok)
        StatEntries(dirfd(dir), names, statuses);
    closedir(dir);

    for (size_t i = 0; i < statuses.size(); ++i)
    {
        const EntryStatus& status = statuses[i];
        if (status.m_error != 0 || (status.m_link && !status.m_followed))
            continue;
        const bool file = S_ISREG(status.m_stat.st_mode);
        if (!file && (status.m_link || !S_ISDIR(status.m_stat.st_mode)))
            continue;
        const wxString name = FromEightBit(names[i]);
        if (name.empty())
            continue;
        (file ? files : dirs).push_back(name);
    }
    return ok;
}

bool Cancelled(BackupCopy& job)
{
    return wxThread::This() == &job && job.TestDestroy();
}
