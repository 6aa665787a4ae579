// The memory left to the process, read from a system of files made in a
// temporary directory: the address-space limit less what the process takes,
// each control group's limit less what it holds beyond its inactive cache
// (cgroup v2 and the v1 memory controller, whole or as a container's mount
// shows part of it), and the machine's available memory with free swap.
#include <gtest/gtest.h>

#include "MemoryRoom.h"
#include "TestSupport.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <unistd.h>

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
