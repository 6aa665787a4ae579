// How much more memory this process can take now, for a job that must know
// before it reads something large whether it can hold it: the least of the
// room below its address-space limit, the room below the memory limits of
// its control group and of each group above it (cgroup v2 or the v1 memory
// controller; the group's page cache counts as room, since the kernel gives
// it back), and the machine's available memory with its free swap.
#pragma once

#include <cstdint>
#include <string>

// Where the probe reads the system's state. The system's own is
// MemoryEnvironment::System(); tests point it at files of their own.
struct MemoryEnvironment
{
    // The process's own directory of the proc file system ("/proc/self"):
    // its "statm", "cgroup" and "mountinfo" are read.
    std::string procSelf;
    // The machine's memory record ("/proc/meminfo").
    std::string meminfo;
    // The soft limit of the address space in bytes; UINT64_MAX for none.
    uint64_t addressLimit = UINT64_MAX;

    static MemoryEnvironment System();
};

// The bytes the process described by env can still take; UINT64_MAX when
// nothing limits it that can be read.
uint64_t MemoryRoomWith(const MemoryEnvironment& env);

// MemoryRoomWith the system's own environment.
uint64_t MemoryRoom();
