#include "DirWalk.h"

#include "BackupCopy.h"

#include "TextCodec.h"

#include <wx/dir.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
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
    const int fd = dirfd(dir);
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
        if (std::strcmp(raw, ".") == 0 || std::strcmp(raw, "..") == 0)
            continue;
        struct stat st;
        if (fstatat(fd, raw, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const bool link = S_ISLNK(st.st_mode);
        if (link && fstatat(fd, raw, &st, 0) != 0)
            continue;
        const bool file = S_ISREG(st.st_mode);
        if (!file && (link || !S_ISDIR(st.st_mode)))
            continue;
        const wxString name = FromEightBit(raw, std::strlen(raw));
        if (name.empty())
            continue;
        (file ? files : dirs).push_back(name);
    }
    closedir(dir);
    if (!ok)
    {
        files.clear();
        dirs.clear();
    }
    return ok;
}

bool Cancelled(BackupCopy& job)
{
    return wxThread::This() == &job && job.TestDestroy();
}
