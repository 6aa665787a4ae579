/*
 * Tests StatEntries, which fills one EntryStatus for each name, looked up relative to an open
 * directory descriptor. Each test builds a directory of files, a subdirectory, links and a FIFO,
 * lists its names plus one name that does not exist, and calls StatEntries. The result is then
 * checked entry by entry against fstatat calls made here: missing names carry ENOENT, links are
 * flagged, and followed links carry their target's status. The second test runs two callers on
 * separate threads at once.
 */
#include <gtest/gtest.h>

#include <wx/filefn.h>

#include "ParallelStat.h"
#include "TestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace
{
// A directory of many entries of every kind, each file with a time of its
// own so that a status handed to the wrong name shows.
void MakeMixedDirectory(const TempDir& dir, int files)
{
    for (int i = 0; i < files; ++i)
    {
        // Zero-padded names: file i holds i bytes and has mtime 1000000000 + i, so f005 has 5
        // bytes and mtime 1000000005; link-to-file targets f001, which both tests create.
        const wxString name = wxString::Format("f%03d", i);
        WriteFile(dir / name, std::string(static_cast<size_t>(i), 'x'));
        SetMTime(dir / name, 1000000000LL + i);
    }
    ASSERT_TRUE(wxMkdir(dir / "sub"));
    ASSERT_EQ(0, symlink("f001", (dir / "link-to-file").fn_str()));
    ASSERT_EQ(0, symlink("sub", (dir / "link-to-dir").fn_str()));
    ASSERT_EQ(0, symlink("nowhere", (dir / "dangling").fn_str()));
    ASSERT_EQ(0, mkfifo((dir / "fifo").fn_str(), 0600));
}

std::vector<std::string> Names(const wxString& path)
{
    std::vector<std::string> names;
    DIR* dir = opendir(path.fn_str());
    while (const dirent* item = readdir(dir))
    {
        const std::string name = item->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    // One name that is gone by the time it is examined.
    names.push_back("removed-meanwhile");
    return names;
}

void ExpectEachEntryItsOwnStatus(int fd, const std::vector<std::string>& names,
                                 const std::vector<EntryStatus>& statuses)
{
    ASSERT_EQ(names.size(), statuses.size());
    for (size_t i = 0; i < names.size(); ++i)
    {
        SCOPED_TRACE(names[i]);
        const EntryStatus& status = statuses[i];
        struct stat own;
        // Without following links, this describes the entry itself; a failure here means the name
        // is absent, as with "removed-meanwhile", so ENOENT is expected.
        if (fstatat(fd, names[i].c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0)
        {
            EXPECT_EQ(ENOENT, status.m_error);
            continue;
        }
        EXPECT_EQ(0, status.m_error);
        EXPECT_EQ(S_ISLNK(own.st_mode), status.m_link);
        if (S_ISLNK(own.st_mode))
        {
            struct stat target;
            // The dangling link fails to follow, so only the flags are checked; link-to-file must
            // carry f001's inode, mode and mtime.
            const bool followed = fstatat(fd, names[i].c_str(), &target, 0) == 0;
            EXPECT_EQ(followed, status.m_followed);
            if (followed)
                own = target;
            else
                continue;
        }
        // Only inode, mode and whole seconds of mtime are compared.
        EXPECT_EQ(own.st_ino, status.m_stat.st_ino);
        EXPECT_EQ(own.st_mode, status.m_stat.st_mode);
        EXPECT_EQ(own.st_mtim.tv_sec, status.m_stat.st_mtim.tv_sec);
    }
}
}

TEST(StatEntries, EveryEntryGetsItsOwnStatusInOrder)
{
    // Below and above the size from which the entries are shared out.
    for (const int files : {3, 200})
    {
        SCOPED_TRACE(files);
        TempDir dir;
        MakeMixedDirectory(dir, files);
        const std::vector<std::string> names = Names(dir.Path());
        // StatEntries and the check both resolve names against this descriptor.
        const int fd = open(dir.Path().fn_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(fd, 0);
        std::vector<EntryStatus> statuses;
        StatEntries(fd, names, statuses);
        ExpectEachEntryItsOwnStatus(fd, names, statuses);
        close(fd);
    }
}

TEST(StatEntries, CallersOnSeveralThreadsTakeTurns)
{
    TempDir first, second;
    MakeMixedDirectory(first, 150);
    MakeMixedDirectory(second, 90);
    const std::vector<std::string> firstNames = Names(first.Path());
    const std::vector<std::string> secondNames = Names(second.Path());
    const int firstFd = open(first.Path().fn_str(), O_RDONLY | O_DIRECTORY);
    const int secondFd = open(second.Path().fn_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(firstFd, 0);
    ASSERT_GE(secondFd, 0);
    std::vector<EntryStatus> firstStatuses, secondStatuses;
    // Each caller reuses its vector for 50 rounds, and the check that follows requires the last
    // call to leave exactly one status per name.
    auto walk = [](int fd, const std::vector<std::string>& names, std::vector<EntryStatus>& statuses) {
        for (int round = 0; round < 50; ++round)
            StatEntries(fd, names, statuses);
    };
    // std::cref and std::ref make the thread use the caller's vectors instead of copies.
    std::thread other(walk, secondFd, std::cref(secondNames), std::ref(secondStatuses));
    walk(firstFd, firstNames, firstStatuses);
    other.join();
    ExpectEachEntryItsOwnStatus(firstFd, firstNames, firstStatuses);
    ExpectEachEntryItsOwnStatus(secondFd, secondNames, secondStatuses);
    close(firstFd);
    close(secondFd);
}
