/*
 * Helpers the walks share for listing directories and checking entries. ReadEntries gathers a
 * directory's names through readdir, checking for a cancel before each one. Only when the listing
 * ends cleanly does it hand them all to StatEntries, using the still-open directory's descriptor.
 * ListDirectory sorts entries into files and directories, trusting the listing's type and
 * examining only links and untyped entries. JobDirsGiven and Cancelled guard a walk's start and
 * its cancel points.
 */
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
    // Unlike the stat above, lstat does not follow a link, so a link to a directory gives false.
    return lstat(path.fn_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

wxArrayString RealSubDirectories(wxDir& dir, const wxString& dirPath)
{
    wxArrayString subDirs;
    wxString name;
    for (bool more = dir.GetFirst(&name, wxEmptyString, wxDIR_DIRS | wxDIR_HIDDEN); more; more = dir.GetNext(&name))
    {
        // Each listed name is checked with lstat, so any entry that is not a real directory is
        // left out.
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
        // readdir returns null both at the end and on an error; only a nonzero errno tells them
        // apart.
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
    // StatEntries needs the directory's descriptor, so closedir comes after it; after a cancel or
    // a read error the statuses stay empty.
    if (result == ReadResult::OK)
        StatEntries(dirfd(dir), names, statuses);
    closedir(dir);
    return result;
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

    // The entry's type from the listing is enough for files and
    // directories; only links and entries of a type the file system does
    // not tell are examined.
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
        unsigned char type = item->d_type;
        if (type == DT_UNKNOWN || type == DT_LNK)
        {
            struct stat st;
            if (fstatat(dirfd(dir), raw, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
            // A link counts as the regular file it names.
            if (type == DT_LNK)
                type = fstatat(dirfd(dir), raw, &st, 0) == 0 && S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type != DT_REG && type != DT_DIR)
            continue;
        const wxString name = FromEightBit(raw);
        // A name that does not convert to text comes back empty.
        if (name.empty())
            continue;
        (type == DT_REG ? files : dirs).push_back(name);
    }
    closedir(dir);
    if (!ok)
    {
        // A read error mid-listing would leave partial lists, so both are emptied.
        files.clear();
        dirs.clear();
    }
    return ok;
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
