// The memory left to the process, read from a system of files made in a
// temporary directory: the address-space limit less what the process takes,
// each control group's limit less what it holds beyond its inactive cache
// (cgroup v2 and the v1 memory controller, whole or as a container's mount
// shows part of it), and the machine's available memory with free swap; and
// from inside a real control group whose page cache is full.
#include <gtest/gtest.h>

#include "BackupCopy.h"
#include "MemoryRoom.h"
#include "TestSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
constexpr uint64_t kMiB = uint64_t(1) << 20;
const std::string kMeminfo = "MemTotal:        4000000 kB\nMemFree:          100000 kB\n"
                             "MemAvailable:    2000000 kB\nSwapTotal:       1000000 kB\nSwapFree:         500000 kB\n";
const uint64_t kMachine = uint64_t(2500000) * 1024;

uint64_t Page()
{
    return static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

std::string Bytes(uint64_t n)
{
    return std::to_string(n) + "\n";
}

struct Case
{
    const char* name;
    std::string cgroup;    // the process's /proc/self/cgroup
    std::string mount;     // its mountinfo line: "<type> <root> <superoptions>", the mount point is "cg"
    std::map<std::string, std::string> files; // below the mount point
    uint64_t addressLimit;
    std::string meminfo;
    uint64_t expected;
};
}

TEST(MemoryRoom, TheLeastRoomOfEveryLimitCounts)
{
    const Case cases[] = {
        {"only the machine's memory and swap", "0::/user/job\n", "cgroup2 / rw", {}, UINT64_MAX, kMeminfo, kMachine},
        {"an address-space limit less the pages in use", "0::/\n", "cgroup2 / rw", {}, 1536 * kMiB, kMeminfo,
         1536 * kMiB - 25600 * Page()},
        {"a v2 group's limit less what it holds beyond its inactive cache",
         "0::/box/job\n",
         "cgroup2 / rw",
         {{"box/job/memory.max", Bytes(1024 * kMiB)},
          {"box/job/memory.current", Bytes(300 * kMiB)},
          {"box/job/memory.stat", "anon 1000\nfile 9000\ninactive_file " + std::to_string(100 * kMiB) + "\n"},
          {"box/memory.max", "max\n"},
          {"box/memory.current", Bytes(2000 * kMiB)}},
         UINT64_MAX, kMeminfo, 824 * kMiB},
        {"a v2 group's active page cache is room as well",
         "0::/box/job\n",
         "cgroup2 / rw",
         {{"box/job/memory.max", Bytes(1024 * kMiB)},
          {"box/job/memory.current", Bytes(900 * kMiB)},
          {"box/job/memory.stat", "anon " + std::to_string(20 * kMiB) + "\nfile " + std::to_string(880 * kMiB) +
                                      "\nshmem " + std::to_string(80 * kMiB) + "\ninactive_file " +
                                      std::to_string(100 * kMiB) + "\nactive_file " + std::to_string(700 * kMiB) +
                                      "\n"}},
         UINT64_MAX, kMeminfo, 924 * kMiB},
        {"a lower limit of the group above",
         "0::/box/job\n",
         "cgroup2 / rw",
         {{"box/job/memory.max", "max\n"},
          {"box/job/memory.current", Bytes(10 * kMiB)},
          {"box/memory.max", Bytes(512 * kMiB)},
          {"box/memory.current", Bytes(400 * kMiB)}},
         UINT64_MAX, kMeminfo, 112 * kMiB},
        {"a group that holds more than its limit has no room",
         "0::/job\n",
         "cgroup2 / rw",
         {{"job/memory.max", Bytes(100 * kMiB)}, {"job/memory.current", Bytes(120 * kMiB)}},
         UINT64_MAX, kMeminfo, 0},
        {"a container's mount shows its own group as the root",
         "0::/machine/box\n",
         "cgroup2 /machine/box rw",
         {{"memory.max", Bytes(700 * kMiB)}, {"memory.current", Bytes(200 * kMiB)}},
         UINT64_MAX, kMeminfo, 500 * kMiB},
        {"the v1 memory controller beside a v2 hierarchy",
         "5:devices:/\n4:memory:/job\n0::/\n",
         "cgroup / rw,memory",
         {{"job/memory.limit_in_bytes", Bytes(1024 * kMiB)},
          {"job/memory.usage_in_bytes", Bytes(600 * kMiB)},
          {"job/memory.stat", "inactive_file 1\ntotal_inactive_file " + std::to_string(200 * kMiB) + "\n"},
          {"memory.limit_in_bytes", "9223372036854771712\n"},
          {"memory.usage_in_bytes", Bytes(3000 * kMiB)}},
         UINT64_MAX, kMeminfo, 624 * kMiB},
        {"the v1 group counts the active cache of the groups below it",
         "4:memory:/job\n",
         "cgroup / rw,memory",
         {{"job/memory.limit_in_bytes", Bytes(1024 * kMiB)},
          {"job/memory.usage_in_bytes", Bytes(950 * kMiB)},
          {"job/memory.stat", "inactive_file 0\nactive_file 0\ntotal_inactive_file " + std::to_string(50 * kMiB) +
                                  "\ntotal_active_file " + std::to_string(850 * kMiB) + "\n"}},
         UINT64_MAX, kMeminfo, 974 * kMiB},
        {"the machine's memory is the least", "0::/job\n", "cgroup2 / rw",
         {{"job/memory.max", Bytes(8000 * kMiB)}, {"job/memory.current", Bytes(1 * kMiB)}}, 8000 * kMiB,
         kMeminfo, kMachine},
        {"nothing can be read", "", "cgroup2 / rw", {}, UINT64_MAX, "", UINT64_MAX},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string root = Utf8(dir.Path());
        const std::string type = c.mount.substr(0, c.mount.find(' '));
        const std::string rest = c.mount.substr(type.size() + 1);
        const std::string mountRoot = rest.substr(0, rest.find(' '));
        const std::string options = rest.substr(mountRoot.size() + 1);
        WriteFile(dir / "self/cgroup", c.cgroup);
        WriteFile(dir / "self/mountinfo", "22 1 0:20 / /proc rw - proc proc rw\n30 22 0:26 " + mountRoot + " " + root +
                                              "/cg rw,relatime shared:9 - " + type + " cgroup " + options + "\n");
        WriteFile(dir / "self/statm", "25600 1000 500 10 0 2000 0\n");
        WriteFile(dir / "meminfo", c.meminfo);
        WriteFile(dir / "cg/cgroup.procs", "");
        for (const auto& file : c.files)
            WriteFile(dir / ("cg/" + file.first), file.second);

        MemoryEnvironment env;
        env.procSelf = root + "/self";
        env.meminfo = root + "/meminfo";
        env.addressLimit = c.addressLimit;
        EXPECT_EQ(c.expected, MemoryRoomWith(env));
    }
}

// The system's own answer is no more than its machine can give. Available
// memory moves while other programs run, so the machine is read before and
// after, and some movement between the readings is allowed.
TEST(MemoryRoom, TheSystemsRoomIsWithinItsAvailableMemory)
{
    MemoryEnvironment machine;
    machine.procSelf = "/nonexistent";
    machine.meminfo = "/proc/meminfo";
    const uint64_t before = MemoryRoomWith(machine);
    const uint64_t room = MemoryRoom();
    const uint64_t after = MemoryRoomWith(machine);
    const uint64_t drift = 64ull << 20;
    EXPECT_GT(room, 0u);
    EXPECT_LE(room, std::max(before, after) + drift);
}

namespace
{
// The directory of this process's memory control group and whether it is
// of cgroup v2; false when the machine has no memory controller mounted.
bool OwnMemoryGroup(std::string& dir, bool& v2)
{
    std::string v1Path, v2Path;
    std::istringstream groups(ReadFile("/proc/self/cgroup"));
    std::string line;
    while (std::getline(groups, line))
    {
        const size_t first = line.find(':');
        const size_t second = line.find(':', first + 1);
        const std::string controllers = line.substr(first + 1, second - first - 1);
        if (controllers.empty())
            v2Path = line.substr(second + 1);
        else if (("," + controllers + ",").find(",memory,") != std::string::npos)
            v1Path = line.substr(second + 1);
    }
    std::istringstream mounts(ReadFile("/proc/self/mountinfo"));
    while (std::getline(mounts, line))
    {
        // "id parent dev root mountpoint options ... - type source superoptions"
        std::istringstream fields(line);
        std::vector<std::string> field;
        for (std::string f; fields >> f;)
            field.push_back(f);
        const auto dash = std::find(field.begin(), field.end(), "-");
        if (field.size() < 5 || dash == field.end() || dash + 1 == field.end() || field[3] != "/")
            continue;
        const std::string type = *(dash + 1);
        const std::string options = dash + 3 < field.end() ? *(dash + 3) : "";
        if (!v1Path.empty() && type == "cgroup" && ("," + options + ",").find(",memory,") != std::string::npos)
        {
            dir = field[4] + v1Path;
            v2 = false;
            return true;
        }
        if (v1Path.empty() && type == "cgroup2" &&
            ReadFile(field[4] + v2Path + "/cgroup.controllers").find("memory") != std::string::npos)
        {
            dir = field[4] + v2Path;
            v2 = true;
            return true;
        }
    }
    return false;
}

bool WriteText(const std::string& path, const std::string& text)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return close(fd) == 0 && ok;
}

// What the process inside the group found, sent back through a pipe.
struct GroupReading
{
    uint64_t usage = 0;  // the group's memory in use after the reads
    uint64_t room = 0;   // MemoryRoom() there
    int64_t entries = -1; // entries of the three-file list loaded there
};

// Reads the file at path to its end.
bool ReadThrough(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::vector<char> buffer(1 << 20);
    ssize_t got;
    while ((got = read(fd, buffer.data(), buffer.size())) > 0)
    {
    }
    close(fd);
    return got == 0;
}
}

// A real child control group limited to 1 GiB, as a service or a container
// with a memory limit: a process in it reads 900 MiB of files twice, so its
// page cache fills the group and is on the active list. That cache is room
// the kernel gives back: the room found from inside stays above half the
// limit, and the list of a three-file backup loads there.
TEST(MemoryRoom, AGroupFullOfPageCacheStillHasRoom)
{
    constexpr uint64_t kLimit = 1024 * kMiB;
    constexpr uint64_t kCache = 900 * kMiB;
    std::string own;
    bool v2 = false;
    if (!OwnMemoryGroup(own, v2))
        GTEST_SKIP() << "no memory control group is mounted";
    if (MemoryRoom() < kLimit + 256 * kMiB)
        GTEST_SKIP() << "too little memory here to fill a 1 GiB group";
    const std::string group = own + "/qs-room-" + std::to_string(getpid());
    if (mkdir(group.c_str(), 0755) != 0)
        GTEST_SKIP() << "cannot make a control group under " << own << ": " << strerror(errno);
    struct GroupRemover
    {
        std::string path;
        ~GroupRemover() { rmdir(path.c_str()); }
    } remover{group};
    if (!WriteText(group + (v2 ? "/memory.max" : "/memory.limit_in_bytes"), std::to_string(kLimit)))
        GTEST_SKIP() << "cannot limit the control group " << group << ": " << strerror(errno);

    // Holes read as zeros through the page cache, so a sparse file fills it
    // without writing to the disk.
    TempDir dir;
    const std::string cached = Utf8(dir / "cached.bin");
    WriteFile(dir / "cached.bin", "");
    ASSERT_EQ(0, truncate(cached.c_str(), static_cast<off_t>(kCache)));
    const wxString folder = dir / "backup/RA_VOVIDU_2004-01-01_00-00-00";
    WriteFile(folder + ".txt", "$NewPath$=/docs\r\n/a.txt\t2003-10-12_10:11:12\r\n/b.txt\t2003-10-12_10:11:12\r\n"
                               "/c.txt\t2003-10-12_10:11:12\r\n");

    int channel[2];
    ASSERT_EQ(0, pipe(channel));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        close(channel[0]);
        GroupReading reading;
        if (WriteText(group + "/cgroup.procs", std::to_string(getpid())) && ReadThrough(cached) &&
            ReadThrough(cached))
        {
            std::istringstream(ReadFile(group + (v2 ? "/memory.current" : "/memory.usage_in_bytes"))) >>
                reading.usage;
            reading.room = MemoryRoom();
            BackupCopy job(OVERWRITE_NEWER, false);
            job.m_job = JOB_RESTORE;
            job.m_backups.Add(folder);
            if (job.LoadLastFileList())
                reading.entries = static_cast<int64_t>(job.m_fileList.GetCount());
        }
        const bool sent = write(channel[1], &reading, sizeof reading) == static_cast<ssize_t>(sizeof reading);
        _exit(sent ? 0 : 1);
    }
    close(channel[1]);
    GroupReading reading;
    const bool got = read(channel[0], &reading, sizeof reading) == static_cast<ssize_t>(sizeof reading);
    close(channel[0]);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(got && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the process in the group failed";
    if (reading.usage < kCache - 100 * kMiB)
        GTEST_SKIP() << "the group's page cache did not fill: " << reading.usage / kMiB << " MiB in use";
    EXPECT_GE(reading.room, kLimit / 2) << "in use " << reading.usage / kMiB << " MiB";
    EXPECT_LE(reading.room, kLimit);
    EXPECT_EQ(3, reading.entries);
}
