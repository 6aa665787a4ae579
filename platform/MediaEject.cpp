#include "MediaEject.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <scsi/sg.h>
#include <spawn.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
// The whole content of a small file (a mount table, a sysfs attribute);
// empty when it cannot be read. The descriptor is close-on-exec, like every
// other of the program's, so a program started meanwhile cannot inherit it.
std::string ReadSmallFile(const std::string& path)
{
    std::string content;
    FILE* in = fopen(path.c_str(), "re");
    if (in == nullptr)
        return content;
    char chunk[4096];
    for (size_t got; (got = fread(chunk, 1, sizeof chunk, in)) > 0;)
        content.append(chunk, got);
    fclose(in);
    return content;
}

struct MountEntry
{
    std::string point;
    std::string source;
};

// The kernel writes a space, tab, newline or backslash in the mount table
// as a backslash and three octal digits.
std::string Unescape(const std::string& field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i)
    {
        const bool escape = field[i] == '\\' && i + 3 < field.size() &&
                            field.find_first_not_of("01234567", i + 1) >= i + 4;
        if (escape)
        {
            out += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
            i += 3;
        }
        else
            out += field[i];
    }
    return out;
}

// Entries in the order of the table, so that a later mount on the same
// point (which covers the earlier one) comes later.
std::vector<MountEntry> ReadMountTable(const std::string& file)
{
    std::vector<MountEntry> entries;
    std::istringstream in(ReadSmallFile(file));
    std::string line;
    while (std::getline(in, line))
    {
        std::vector<std::string> fields;
        std::istringstream words(line);
        for (std::string word; words >> word;)
            fields.push_back(word);
        // mountinfo: id parent dev root point options [optional...] - type source options
        size_t separator = 6;
        while (separator < fields.size() && fields[separator] != "-")
            ++separator;
        if (separator + 2 < fields.size())
            entries.push_back({Unescape(fields[4]), Unescape(fields[separator + 2])});
        else if (fields.size() >= 3 && separator >= fields.size())
            entries.push_back({Unescape(fields[1]), Unescape(fields[0])}); // mounts: source point type ...
    }
    return entries;
}

bool Covers(const std::string& point, const std::string& path)
{
    return point == "/" || (path.compare(0, point.size(), point) == 0 &&
                            (path.size() == point.size() || path[point.size()] == '/'));
}

// The volume that holds path: the longest mount point above it.
const MountEntry* VolumeOf(const std::vector<MountEntry>& mounts, const std::string& path)
{
    const MountEntry* best = nullptr;
    for (const auto& entry : mounts)
        if (Covers(entry.point, path) && (best == nullptr || entry.point.size() >= best->point.size()))
            best = &entry;
    return best;
}

std::string RealPath(const std::string& path)
{
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr)
        return std::string();
    std::string result(real);
    free(real);
    return result;
}

std::string BaseName(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

bool Exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

// First line of a sysfs attribute, empty when it cannot be read.
std::string Attribute(const std::string& path)
{
    const std::string content = ReadSmallFile(path);
    return content.substr(0, content.find('\n'));
}

struct BlockDevice
{
    std::string path; // the mounted device ("/dev/sdb1")
    std::string disk; // kernel name of its whole disk ("sdb"); empty when there is none
};

// The block device that a mount table names as a volume's source. Links
// such as /dev/disk/by-uuid/... are followed; sources outside /dev (memory
// and network file systems) and devices sysfs does not list have no disk.
BlockDevice DeviceOf(const std::string& sysRoot, const std::string& source)
{
    BlockDevice device;
    if (source.compare(0, 5, "/dev/") != 0)
        return device;
    const std::string resolved = RealPath(source);
    device.path = resolved.empty() ? source : resolved;
    const std::string name = BaseName(device.path);
    const std::string dir = sysRoot + "/class/block/" + name;
    if (device.path.compare(0, 5, "/dev/") != 0 || name.empty() || name == "." || name == ".." || !Exists(dir))
        return device;
    // A partition's sysfs directory lies inside its disk's.
    device.disk = Exists(dir + "/partition") ? BaseName(RealPath(dir + "/..")) : name;
    return device;
}

// Device node of a disk: sysfs writes a "/" of the node's name as "!".
std::string DiskNode(std::string disk)
{
    for (auto& c : disk)
        if (c == '!')
            c = '/';
    return "/dev/" + disk;
}

bool IsOptical(const std::string& sysRoot, const std::string& disk)
{
    return disk.compare(0, 2, "sr") == 0 || Attribute(sysRoot + "/class/block/" + disk + "/device/type") == "5";
}

bool IsRemovable(const std::string& sysRoot, const std::string& disk)
{
    return Attribute(sysRoot + "/class/block/" + disk + "/removable") == "1" || IsOptical(sysRoot, disk);
}

int RunProgram(const std::vector<std::string>& args)
{
    if (args.empty())
        return 127;
    std::vector<char*> argv;
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return 127;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool UnmountVolume(const std::string& mountPoint)
{
    // No lazy detach: a volume with open files must stay where it is.
    return umount2(mountPoint.c_str(), 0) == 0;
}

// A six-byte SCSI command without data, sent through the generic SCSI
// interface; true when the device completed it.
bool ScsiCommand(int fd, unsigned char (&command)[6])
{
    unsigned char sense[32] = {};
    sg_io_hdr_t io{};
    io.interface_id = 'S';
    io.cmd_len = sizeof command;
    io.cmdp = command;
    io.dxfer_direction = SG_DXFER_NONE;
    io.mx_sb_len = sizeof sense;
    io.sbp = sense;
    io.timeout = 10000;
    return ioctl(fd, SG_IO, &io) == 0 && (io.info & SG_INFO_OK_MASK) == SG_INFO_OK;
}

bool EjectDiskNode(const std::string& disk)
{
    const int fd = open(disk.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The eject request of the kernel's CD-ROM interface, which SCSI disks
    // answer as well; where the drive keeps its medium locked, unlock it
    // (PREVENT ALLOW MEDIUM REMOVAL) and ask again (START STOP UNIT, LoEj).
    unsigned char allowRemoval[6] = {0x1e, 0, 0, 0, 0, 0};
    unsigned char ejectMedium[6] = {0x1b, 0, 0, 0, 0x02, 0};
    const bool ok = ioctl(fd, CDROMEJECT, 0) == 0 ||
                    (ScsiCommand(fd, allowRemoval) && ScsiCommand(fd, ejectMedium));
    close(fd);
    return ok;
}
}

EjectEnvironment EjectEnvironment::System()
{
    EjectEnvironment env;
    env.mountTable = "/proc/self/mountinfo";
    env.sysRoot = "/sys";
    env.isRoot = geteuid() == 0;
    env.run = RunProgram;
    env.unmount = UnmountVolume;
    env.ejectDisk = EjectDiskNode;
    return env;
}

bool EjectMediaWith(const EjectEnvironment& env, const char* path)
{
    if (path == nullptr || *path == '\0')
        return false;
    const std::string dir = RealPath(path);
    if (dir.empty())
        return false;
    const std::vector<MountEntry> mounts = ReadMountTable(env.mountTable);
    const MountEntry* volume = VolumeOf(mounts, dir);
    if (volume == nullptr)
        return false;
    const BlockDevice device = DeviceOf(env.sysRoot, volume->source);
    if (device.disk.empty() || !IsRemovable(env.sysRoot, device.disk))
        return false;
    // Powering a disk off under another of its mounted volumes would lose
    // that volume's unwritten data.
    for (const auto& other : mounts)
        if (&other != volume && DeviceOf(env.sysRoot, other.source).disk == device.disk)
            return false;

    const std::string disk = DiskNode(device.disk);
    const bool unmounted = env.run({"udisksctl", "unmount", "--no-user-interaction", "-b", device.path}) == 0;
    if (unmounted && env.run({"udisksctl", "power-off", "--no-user-interaction", "-b", disk}) == 0)
        return true;
    if (!env.isRoot || (!unmounted && !env.unmount(volume->point)))
        return false;
    return env.ejectDisk(disk);
}

bool EjectMedia(const char* path)
{
    return EjectMediaWith(EjectEnvironment::System(), path);
}
