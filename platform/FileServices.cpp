#include "FileServices.h"

#include <fcntl.h>
#include <sys/stat.h>

int64_t FileServices::FileSize(const wxString& path)
{
    struct stat st;
    if (stat(path.fn_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return static_cast<int64_t>(st.st_size);
}

bool FileServices::CopyTimes(const wxString& from, const wxString& to)
{
    struct stat st;
    if (stat(from.fn_str(), &st) != 0)
        return false;
    struct timespec times[2];
    times[0] = st.st_atim;
    times[1] = st.st_mtim;
    return utimensat(AT_FDCWD, to.fn_str(), times, 0) == 0;
}

int64_t FileServices::ModificationTime(const wxString& path)
{
    struct stat st;
    if (stat(path.fn_str(), &st) != 0)
        return -1;
    return static_cast<int64_t>(st.st_mtim.tv_sec);
}

void FileServices::ClearArchiveAttribute(const wxString&)
{
}
