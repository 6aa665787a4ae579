#include "MemoryRoom.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace
{
std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The first decimal number of a file such as "memory.max"; false for "max",
// an empty file or one that cannot be read.
bool ReadNumber(const std::string& path, uint64_t& value)
{
    const std::string text = ReadText(path);
    char* end = nullptr;
    value = std::strtoull(text.c_str(), &end, 10);
    return end != text.c_str();
}

// The number after `key` at the start of a line of a "key value" record
// such as memory.stat or meminfo; false when no line has the key.
bool ReadKey(const std::string& text, const std::string& key, uint64_t& value)
{
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
    {
        if (line.compare(0, key.size(), key) == 0 && line.size() > key.size() &&
            (line[key.size()] == ' ' || line[key.size()] == '\t'))
        {
            value = std::strtoull(line.c_str() + key.size() + 1, nullptr, 10);
            return true;
        }
    }
    return false;
}

std::vector<std::string> Fields(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> fields;
    std::string field;
    while (in >> field)
        fields.push_back(field);
    return fields;
}

// The directory of the process's memory control group in the mounted
// hierarchy, with the mount point that holds it; false without one. The
// group's path ("/proc/self/cgroup") is relative to the hierarchy's root,
// of which a mount may show only a part (a container's).
bool GroupDirectory(const MemoryEnvironment& env, bool& v2, std::string& dir, std::string& mountPoint)
{
    std::string v1Path, v2Path;
    bool haveV1 = false, haveV2 = false;
    std::istringstream groups(ReadText(env.procSelf + "/cgroup"));
    std::string line;
    while (std::getline(groups, line))
    {
        // "id:controllers:path"; v2 has id 0 and no controllers.
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (line.compare(0, first, "0") == 0 && controllers.empty())
        {
            v2Path = path;
            haveV2 = true;
        }
        else if (("," + controllers + ",").find(",memory,") != std::string::npos)
        {
            v1Path = path;
            haveV1 = true;
        }
    }

    std::istringstream mounts(ReadText(env.procSelf + "/mountinfo"));
    while (std::getline(mounts, line))
    {
        // "id parent dev root mountpoint options ... - type source superoptions"
        const size_t dash = line.find(" - ");
        if (dash == std::string::npos)
            continue;
        const std::vector<std::string> before = Fields(line.substr(0, dash));
        const std::vector<std::string> after = Fields(line.substr(dash + 3));
        if (before.size() < 5 || after.empty())
            continue;
        const bool isV2 = after[0] == "cgroup2" && haveV2 && !haveV1;
        const bool isV1 = after[0] == "cgroup" && haveV1 && after.size() >= 3 &&
                          ("," + after[2] + ",").find(",memory,") != std::string::npos;
        if (!isV2 && !isV1)
            continue;
        const std::string& root = before[3];
        std::string path = isV2 ? v2Path : v1Path;
        if (root != "/")
        {
            if (path.compare(0, root.size(), root) != 0 || (path.size() > root.size() && path[root.size()] != '/'))
                continue;
            path.erase(0, root.size());
        }
        v2 = isV2;
        mountPoint = before[4];
        dir = path == "/" ? mountPoint : mountPoint + path;
        return true;
    }
    return false;
}

// The room below the limits of the group at dir and of each group above it
// up to the mount point: each limit less the group's use beyond the page
// cache that the kernel can give back. UINT64_MAX when no group has a limit.
uint64_t GroupRoom(const MemoryEnvironment& env)
{
    bool v2 = false;
    std::string dir, mountPoint;
    if (!GroupDirectory(env, v2, dir, mountPoint))
        return UINT64_MAX;
    const std::string limitName = v2 ? "/memory.max" : "/memory.limit_in_bytes";
    const std::string usageName = v2 ? "/memory.current" : "/memory.usage_in_bytes";
    // The page cache on the file lists, active or not, is what the kernel
    // takes back from the group before it runs out (v1 counts the group
    // with the groups below it under "total_"). Shared memory lies on the
    // other lists: it cannot be given back.
    const std::string inactiveKey = v2 ? "inactive_file" : "total_inactive_file";
    const std::string activeKey = v2 ? "active_file" : "total_active_file";
    uint64_t room = UINT64_MAX;
    for (;;)
    {
        uint64_t limit = 0, usage = 0;
        if (ReadNumber(dir + limitName, limit) && ReadNumber(dir + usageName, usage))
        {
            const std::string stat = ReadText(dir + "/memory.stat");
            uint64_t inactive = 0, active = 0;
            ReadKey(stat, inactiveKey, inactive);
            ReadKey(stat, activeKey, active);
            const uint64_t cache = inactive + active;
            const uint64_t held = usage > cache ? usage - cache : 0;
            room = std::min(room, limit > held ? limit - held : 0);
        }
        if (dir.size() <= mountPoint.size())
            break;
        dir.erase(dir.rfind('/'));
        if (dir.size() < mountPoint.size())
            break;
    }
    return room;
}
}

MemoryEnvironment MemoryEnvironment::System()
{
    MemoryEnvironment env;
    env.procSelf = "/proc/self";
    env.meminfo = "/proc/meminfo";
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        env.addressLimit = static_cast<uint64_t>(limit.rlim_cur);
    return env;
}

uint64_t MemoryRoomWith(const MemoryEnvironment& env)
{
    uint64_t room = UINT64_MAX;
    if (env.addressLimit != UINT64_MAX)
    {
        // The first number of statm is the address space taken, in pages.
        const long page = sysconf(_SC_PAGESIZE);
        uint64_t pages = 0;
        const uint64_t used = ReadNumber(env.procSelf + "/statm", pages) ? pages * (page > 0 ? page : 4096) : 0;
        room = env.addressLimit > used ? env.addressLimit - used : 0;
    }
    room = std::min(room, GroupRoom(env));
    const std::string meminfo = ReadText(env.meminfo);
    uint64_t available = 0, swapFree = 0;
    if (ReadKey(meminfo, "MemAvailable:", available))
    {
        ReadKey(meminfo, "SwapFree:", swapFree);
        room = std::min(room, (available + swapFree) * 1024);
    }
    return room;
}

uint64_t MemoryRoom()
{
    return MemoryRoomWith(MemoryEnvironment::System());
}
