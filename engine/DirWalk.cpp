#include "DirWalk.h"

#include "BackupCopy.h"

#include "TextCodec.h"

#include <wx/dir.h>
#include <wx/intl.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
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

ReadResult ReadEntries(const wxString& dirPath, BackupCopy* job, std::vector<std::string>& names,
                       std::vector<EntryStatus>& statuses)
{
    names.clear();
    statuses.clear();
    std::string path8;
    if (!ToEightBit(dirPath, path8))
        return ReadResult::UNREADABLE;
    DIR* dir = opendir(path8.c_str());
    if (dir == nullptr)
        return errno == ENOENT || errno == ENOTDIR ? ReadResult::MISSING : ReadResult::UNREADABLE;

    // The names first, then all of them examined at once.
    ReadResult result = ReadResult::OK;
    for (;;)
    {
        if (job != nullptr && Cancelled(*job))
        {
            result = ReadResult::CANCELLED;
            break;
        }
        errno = 0;
        const dirent* item = readdir(dir);
        if (item == nullptr)
        {
            if (errno != 0)
                result = ReadResult::UNREADABLE;
            break;
        }
        const char* raw = item->d_name;
        if (std::strcmp(raw, ".") != 0 && std::strcmp(raw, "..") != 0)
            names.emplace_back(raw);
    }
    if (result == ReadResult::OK)
        StatEntries(dirfd(dir), names, statuses);
    closedir(dir);
    return result;
}

bool ListDirectory(const wxString& dirPath, wxArrayString& files, wxArrayString& dirs)
{
    files.clear();
    dirs.clear();
    std::vector<std::string> names;
    std::vector<EntryStatus> statuses;
    if (ReadEntries(dirPath, nullptr, names, statuses) != ReadResult::OK)
        return false;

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
    return true;
}

bool JobDirsGiven(BackupCopy& job)
{
    if (job.m_sourceDir.empty())
    {
        job.m_message = _("No source directory given !");
        return false;
    }
    if (job.m_backupDir.empty())
    {
        job.m_message = _("No backup directory given !");
        return false;
    }
    return true;
}

bool Cancelled(BackupCopy& job)
{
    return wxThread::This() == &job && job.TestDestroy();
}
