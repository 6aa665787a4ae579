// Examines the entries of one open directory on a few threads at once. The
// system's work for each entry is independent of the others, and in a walk
// that finds little to do (a backup of a tree that barely changed) it is
// most of the time the walk takes.
#pragma once

#include <string>
#include <sys/stat.h>
#include <vector>

struct EntryStatus
{
    // 0, or the error of examining the entry itself (not following links).
    int m_error = 0;
    // The entry is a symbolic link; m_followed tells whether what it names
    // could be examined, and m_stat is then that file's status.
    bool m_link = false;
    bool m_followed = false;
    struct stat m_stat;
};

// Examines names (entries of the directory open as dirFd) into statuses,
// one per name in the same order.
void StatEntries(int dirFd, const std::vector<std::string>& names, std::vector<EntryStatus>& statuses);
