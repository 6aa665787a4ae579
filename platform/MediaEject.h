// Ejecting the removable medium that holds a directory, as a desktop user
// does it: the volume is found in the process's mount table, its block
// device in sysfs, and only a device that the kernel marks removable, or an
// optical drive, is touched. The disk is unmounted and powered off through
// UDisks2's command-line client (with the user's own rights, never asking
// for a password); where that client is missing or refuses and the program
// runs as root, the kernel is asked directly: unmount, then the eject
// request to the disk.
//
// Every way of failing gives false and leaves the volume mounted, with one
// exception the client itself decides: when it unmounted the volume but
// will not power the disk off (and the kernel cannot be asked instead), the
// volume stays unmounted, which makes the medium safe to take out.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Where the ejection reads the system's state and how it acts on it. The
// system's own is EjectEnvironment::System(); tests point the tables at
// files of their own and replace the actions. Every member must be set.
struct EjectEnvironment
{
    // Mount table in the format of /proc/self/mountinfo or /proc/self/mounts.
    std::string mountTable;
    // Directory where sysfs is mounted ("/sys").
    std::string sysRoot;
    // Whether the kernel may be asked directly when the client fails.
    bool isRoot = false;
    // Runs a program found on the search path with this argument vector
    // (program name first), without a shell, and waits for it. Returns its
    // exit status; 127 when it cannot be started, -1 when it did not exit.
    std::function<int(const std::vector<std::string>& args)> run;
    // Unmounts the file system at a mount point, refusing while it is busy.
    std::function<bool(const std::string& mountPoint)> unmount;
    // Asks the drive of a whole disk ("/dev/sdb") to eject its medium.
    std::function<bool(const std::string& disk)> ejectDisk;

    static EjectEnvironment System();
};

// Ejects the medium that holds path (a directory, as 8-bit text in the
// file-name encoding). True only when the medium was ejected; false for a
// missing or empty path, a path on a fixed disk, on a memory or network file
// system, and on every failure.
bool EjectMediaWith(const EjectEnvironment& env, const char* path);

// EjectMediaWith the system's own environment.
bool EjectMedia(const char* path);
