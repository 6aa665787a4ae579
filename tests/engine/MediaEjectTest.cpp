/*
 * Tests EjectMediaWith, which decides whether a path lies on ejectable media and tries to eject
 * it. Most tests use a fake machine: a sysfs tree and a mount table under a temporary directory,
 * plus an EjectEnvironment whose run, unmount and ejectDisk actions record each call in order
 * instead of acting. The Decisions table builds a fresh machine with the same five disks for every
 * row, then compares the returned result and the recorded calls. The EjectMediaSystem tests use
 * EjectEnvironment::System() against real processes and real tmpfs mounts.
 */
#include <gtest/gtest.h>

#include "MediaEject.h"
#include "TestSupport.h"
#include "Volume.h"

#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace
{
std::string RealPathOf(const std::string& path)
{
    // realpath allocates its result with malloc, so it is freed here; a path that cannot be
    // resolved gives an empty string.
    char* real = realpath(path.c_str(), nullptr);
    std::string result = real != nullptr ? real : "";
    free(real);
    return result;
}

void MakeDirs(const std::string& path)
{
    // The error_code overload throws nothing, whether the path already exists or cannot be made; a
    // failure only shows later as a missing file.
    std::error_code error;
    std::filesystem::create_directories(path, error);
}

void WriteText(const std::string& path, const std::string& text)
{
    // The temporary stream writes and closes at the end of the statement, so the file is complete
    // before the next step reads it.
    std::ofstream(path) << text;
}

// "@" stands for the test's directory in the tables below.
std::string Expand(const std::string& text, const std::string& root)
{
    // The inserted root is never scanned again, so an '@' inside the root stays as it is. Example:
    // "umount @/cd" with root /tmp/x becomes "umount /tmp/x/cd".
    std::string out;
    for (const char c : text)
        out += c == '@' ? root : std::string(1, c);
    return out;
}

// A machine of the test's making: a sysfs tree laid out as the kernel's
// (each disk's directory under devices/, its partitions inside it, links to
// all of them in class/block), a mount table, and every action recorded
// instead of done.
class FakeMachine
{
public:
    // m_dir is declared above m_root, so it is constructed first and its path exists when m_root
    // is computed from it; reordering the fields would break this. The root is canonical, so the
    // mount points and sysfs paths built from it contain no links.
    FakeMachine() : m_root(RealPathOf(Utf8(m_dir.Path()))) {}

    const std::string& Root() const { return m_root; }

    void AddDisk(const std::string& disk, const char* removable, const std::vector<std::string>& partitions,
                 const char* scsiType = nullptr)
    {
        const std::string dir = m_root + "/sys/devices/pci0000:00/host0/block/" + disk;
        MakeDirs(dir + "/device");
        MakeDirs(m_root + "/sys/class/block");
        // Written with a trailing newline, as sysfs attribute files read.
        WriteText(dir + "/removable", std::string(removable) + "\n");
        if (scsiType != nullptr)
            WriteText(dir + "/device/type", std::string(scsiType) + "\n");
        // ASSERT in a void helper returns from AddDisk only, but gtest still marks the test as
        // failed.
        ASSERT_EQ(0, symlink(dir.c_str(), (m_root + "/sys/class/block/" + disk).c_str()));
        for (const auto& partition : partitions)
        {
            MakeDirs(dir + "/" + partition);
            // Each partition directory holds a "partition" file; the disk's own directory has
            // none.
            WriteText(dir + "/" + partition + "/partition", "1\n");
            ASSERT_EQ(0, symlink((dir + "/" + partition).c_str(), (m_root + "/sys/class/block/" + partition).c_str()));
        }
    }

    // udisksctl answers with these exit statuses; the kernel steps succeed
    // or fail as given.
    EjectEnvironment Environment(const std::vector<std::string>& mounts, bool isRoot, int unmountExit,
                                 int powerOffExit, bool kernelUnmounts, bool kernelEjects)
    {
        std::string table;
        for (const auto& line : mounts)
            table += Expand(line, m_root) + "\n";
        // Mount lines are written with '@' expanded, so the rows can be written without knowing
        // the temporary directory.
        WriteText(m_root + "/mountinfo", table);

        EjectEnvironment env;
        env.mountTable = m_root + "/mountinfo";
        env.sysRoot = m_root + "/sys";
        env.isRoot = isRoot;
        // Each call is recorded as its arguments joined by single spaces. A call that is not
        // udisksctl, or has fewer than two arguments, answers 127. "unmount" and "power-off"
        // answer the row's statuses, and any other subcommand answers 1.
        env.run = [this, unmountExit, powerOffExit](const std::vector<std::string>& args) {
            std::string call;
            for (const auto& arg : args)
                call += (call.empty() ? "" : " ") + arg;
            m_calls.push_back(call);
            if (args.size() < 2 || args[0] != "udisksctl")
                return 127;
            return args[1] == "unmount" ? unmountExit : args[1] == "power-off" ? powerOffExit : 1;
        };
        // The kernel steps only record the point or disk and report the row's fixed outcome.
        env.unmount = [this, kernelUnmounts](const std::string& point) {
            m_calls.push_back("umount " + point);
            return kernelUnmounts;
        };
        env.ejectDisk = [this, kernelEjects](const std::string& disk) {
            m_calls.push_back("eject " + disk);
            return kernelEjects;
        };
        return env;
    }

    const std::vector<std::string>& Calls() const { return m_calls; }

private:
    TempDir m_dir;
    std::string m_root;
    std::vector<std::string> m_calls;
};

// The disks of every row: a fixed system disk, a USB stick with two
// partitions, an optical drive, a drive that only its SCSI type marks as
// optical, and a removable disk without partitions.
void AddDisks(FakeMachine& machine)
{
    // sda is fixed (removable 0) and holds the root, sdb is the removable stick, and sdc is
    // non-removable but has a SCSI type file.
    machine.AddDisk("sda", "0", {"sda1", "sda2"});
    machine.AddDisk("sdb", "1", {"sdb1", "sdb2"});
    machine.AddDisk("sr0", "0", {});
    machine.AddDisk("sdc", "0", {}, "5");
    machine.AddDisk("sdd", "1", {});
}

// A line of /proc/self/mountinfo.
std::string Info(const std::string& point, const std::string& type, const std::string& source)
{
    // Every line carries the same ids and device number; only the mount point, type and source
    // differ between lines.
    return "40 21 8:17 / " + point + " rw,nosuid,relatime shared:5 - " + type + " " + source + " rw";
}

const std::string kRoot = "21 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro";
const std::string kStick = Info("@/media/usb", "vfat", "/dev/sdb1");
// The expected call prefixes; the rows append the device, e.g. kUnmount + "/dev/sdb1".
const std::string kUnmount = "udisksctl unmount --no-user-interaction -b ";
const std::string kPowerOff = "udisksctl power-off --no-user-interaction -b ";

struct Row
{
    const char* name;
    std::vector<std::string> mounts;
    const char* path; // below the test's directory, created; "" is given as the empty path
    bool isRoot;
    int unmountExit;  // of udisksctl unmount; 127: not installed
    int powerOffExit; // of udisksctl power-off
    bool kernelUnmounts;
    bool kernelEjects;
    // The expected return of EjectMediaWith, and the exact calls in order, written with '@' for
    // the root.
    bool ejected;
    std::vector<std::string> calls;
};
}

TEST(EjectMedia, Decisions)
{
    // The first eight rows are refused with no call at all, even as root with every step set to
    // succeed. The middle rows eject as a user with udisksctl succeeding: unmount of the
    // partition, then power-off of its disk. The last rows fail udisksctl. A user then gets false.
    // Root falls back to umount, but only when udisksctl unmount failed, and then to the kernel
    // eject.
    const Row rows[] = {
        {"empty path", {kRoot, kStick}, "", true, 0, 0, true, true, false, {}},
        {"fixed disk", {kRoot}, "data/backup", true, 0, 0, true, true, false, {}},
        {"second partition of the fixed disk", {kRoot, Info("@/data", "ext4", "/dev/sda2")}, "data", true, 0, 0,
         true, true, false, {}},
        {"tmpfs", {kRoot, Info("@/ram", "tmpfs", "tmpfs")}, "ram/backup", true, 0, 0, true, true, false, {}},
        {"nfs", {kRoot, Info("@/net", "nfs4", "server:/export")}, "net", true, 0, 0, true, true, false, {}},
        {"cifs", {kRoot, Info("@/net", "cifs", "//server/share")}, "net", true, 0, 0, true, true, false, {}},
        {"sshfs", {kRoot, Info("@/net", "fuse.sshfs", "user@host:/b")}, "net", true, 0, 0, true, true, false, {}},
        {"device sysfs does not know", {kRoot, Info("@/media/usb", "vfat", "/dev/sdz1")}, "media/usb", true, 0, 0,
         true, true, false, {}},

        {"partition of a removable disk",
         {kRoot, kStick},
         "media/usb/backup",
         false, 0, 0, false, false, true,
         {kUnmount + "/dev/sdb1", kPowerOff + "/dev/sdb"}},
        {"the mount point itself", {kRoot, kStick}, "media/usb", false, 0, 0, false, false, true,
         {kUnmount + "/dev/sdb1", kPowerOff + "/dev/sdb"}},
        {"removable disk without partitions", {kRoot, Info("@/media/card", "exfat", "/dev/sdd")}, "media/card",
         false, 0, 0, false, false, true, {kUnmount + "/dev/sdd", kPowerOff + "/dev/sdd"}},
        {"optical drive", {kRoot, Info("@/cd", "iso9660", "/dev/sr0")}, "cd/backup", false, 0, 0, false, false,
         true, {kUnmount + "/dev/sr0", kPowerOff + "/dev/sr0"}},
        {"drive of SCSI type 5", {kRoot, Info("@/dvd", "udf", "/dev/sdc")}, "dvd", false, 0, 0, false, false, true,
         {kUnmount + "/dev/sdc", kPowerOff + "/dev/sdc"}},
        {"mount point with a space", {kRoot, Info("@/media/USB\\040Stick", "vfat", "/dev/sdb1")},
         "media/USB Stick/backup", false, 0, 0, false, false, true,
         {kUnmount + "/dev/sdb1", kPowerOff + "/dev/sdb"}},
        {"longest mount point wins over / listed after it", {kStick, kRoot}, "media/usb/backup", false, 0, 0,
         false, false, true, {kUnmount + "/dev/sdb1", kPowerOff + "/dev/sdb"}},
        {"a name that merely starts like a mount point", {kRoot, kStick}, "media/usb2/backup", true, 0, 0, true,
         true, false, {}},
        {"a later mount on the same point covers the stick", {kRoot, kStick, Info("@/media/usb", "tmpfs", "tmpfs")},
         "media/usb", true, 0, 0, true, true, false, {}},
        {"another volume of the same disk is mounted", {kRoot, kStick, Info("@/media/other", "ext4", "/dev/sdb2")},
         "media/usb", true, 0, 0, true, true, false, {}},
        {"table in the format of /proc/self/mounts",
         {"/dev/sda1 / ext4 rw,relatime 0 0", "/dev/sdb1 @/media/USB\\040Stick vfat rw 0 0"},
         "media/USB Stick",
         false, 0, 0, false, false, true,
         {kUnmount + "/dev/sdb1", kPowerOff + "/dev/sdb"}},

        {"udisksctl missing, user", {kRoot, kStick}, "media/usb", false, 127, 0, true, true, false,
         {kUnmount + "/dev/sdb1"}},
        {"udisksctl refuses to unmount, user", {kRoot, kStick}, "media/usb", false, 1, 0, true, true, false,
         {kUnmount + "/dev/sdb1"}},
        {"udisksctl refuses to power off, user", {kRoot, kStick}, "media/usb", false, 0, 1, true, true, false,
         {kUnmount + "/dev/sdb1", kPowerOff + "/dev/sdb"}},
        {"udisksctl missing, root",
         {kRoot, Info("@/media/USB\\040Stick", "vfat", "/dev/sdb1")},
         "media/USB Stick/backup",
         true, 127, 0, true, true, true,
         {kUnmount + "/dev/sdb1", "umount @/media/USB Stick", "eject /dev/sdb"}},
        {"udisksctl refuses to unmount, root", {kRoot, Info("@/cd", "iso9660", "/dev/sr0")}, "cd", true, 1, 0,
         true, true, true, {kUnmount + "/dev/sr0", "umount @/cd", "eject /dev/sr0"}},
        {"udisksctl refuses to power off, root", {kRoot, kStick}, "media/usb", true, 0, 1, true, true, true,
         {kUnmount + "/dev/sdb1", kPowerOff + "/dev/sdb", "eject /dev/sdb"}},
        {"root, the volume is busy", {kRoot, kStick}, "media/usb", true, 127, 0, false, true, false,
         {kUnmount + "/dev/sdb1", "umount @/media/usb"}},
        {"root, the drive keeps its medium", {kRoot, kStick}, "media/usb", true, 127, 0, true, false, false,
         {kUnmount + "/dev/sdb1", "umount @/media/usb", "eject /dev/sdb"}},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        FakeMachine machine;
        AddDisks(machine);
        // An empty row path stays an empty string, so c_str() passes "" rather than nullptr; the
        // nullptr case is tested separately.
        const std::string path = *row.path == '\0' ? std::string() : machine.Root() + "/" + row.path;
        // The directory is created because a path that does not exist is rejected without any
        // calls.
        if (!path.empty())
            MakeDirs(path);
        const EjectEnvironment env = machine.Environment(row.mounts, row.isRoot, row.unmountExit,
                                                         row.powerOffExit, row.kernelUnmounts, row.kernelEjects);
        EXPECT_EQ(row.ejected, EjectMediaWith(env, path.c_str()));
        std::vector<std::string> expected;
        for (const auto& call : row.calls)
            expected.push_back(Expand(call, machine.Root()));
        EXPECT_EQ(expected, machine.Calls());
    }
}

TEST(EjectMedia, NoPathOrAMissingDirectoryDoesNothing)
{
    FakeMachine machine;
    AddDisks(machine);
    MakeDirs(machine.Root() + "/media/usb");
    const EjectEnvironment env = machine.Environment({kRoot, kStick}, true, 0, 0, true, true);
    // Both inputs are refused before anything runs, even as root with every action set to succeed.
    EXPECT_FALSE(EjectMediaWith(env, nullptr));
    EXPECT_FALSE(EjectMediaWith(env, (machine.Root() + "/media/usb/not-there").c_str()));
    EXPECT_TRUE(machine.Calls().empty());
}

TEST(EjectMedia, ALinkedPathIsJudgedByWhereItLeads)
{
    FakeMachine machine;
    AddDisks(machine);
    MakeDirs(machine.Root() + "/media/usb/backup");
    // The link itself lies on the fixed disk.
    ASSERT_EQ(0, symlink((machine.Root() + "/media/usb/backup").c_str(), (machine.Root() + "/to-backup").c_str()));
    // As a user with both kernel steps failing, success can only come through the two udisksctl
    // calls.
    const EjectEnvironment env = machine.Environment({kRoot, kStick}, false, 0, 0, false, false);
    EXPECT_TRUE(EjectMediaWith(env, (machine.Root() + "/to-backup").c_str()));
    EXPECT_EQ((std::vector<std::string>{kUnmount + "/dev/sdb1", kPowerOff + "/dev/sdb"}), machine.Calls());
}

// The system's own environment, on a real tmpfs in the test program's
// private mount namespace: nothing is run and nothing unmounted.
TEST(EjectMediaSystem, TmpfsVolumeIsLeftAlone)
{
    TempDir dir;
    Media media(dir / "stick", 1, 64 * 1024);
    QS_SKIP_UNLESS_MEDIA(media);
    media.Insert(1);
    std::vector<std::string> calls;
    // Only the three actions are replaced by recorders; System()'s mountTable, sysRoot and isRoot
    // stay real, so the decision is made from the live mount table.
    EjectEnvironment env = EjectEnvironment::System();
    env.run = [&calls](const std::vector<std::string>& args) {
        calls.push_back(args.empty() ? std::string() : args[0]);
        return 0;
    };
    env.unmount = [&calls](const std::string& point) {
        calls.push_back("umount " + point);
        return true;
    };
    env.ejectDisk = [&calls](const std::string& disk) {
        calls.push_back("eject " + disk);
        return true;
    };
    EXPECT_FALSE(EjectMediaWith(env, media.Path().fn_str()));
    EXPECT_TRUE(calls.empty());
    // statfs still reporting TMPFS_MAGIC shows the volume stayed mounted.
    struct statfs fs{};
    ASSERT_EQ(0, statfs(media.Path().fn_str(), &fs));
    EXPECT_EQ(static_cast<long>(TMPFS_MAGIC), static_cast<long>(fs.f_type));
}

// The kernel's unmount step refuses a volume with an open file and leaves it
// mounted; once the file is closed it unmounts.
TEST(EjectMediaSystem, KernelUnmountWaitsForABusyVolume)
{
    TempDir dir;
    Media media(dir / "drive", 1, 4096); // only to learn that mounting is possible here
    QS_SKIP_UNLESS_MEDIA(media);
    const std::string point = Utf8(dir / "volume");
    MakeDirs(point);
    // The mount point is a fresh empty directory, so once the tmpfs is gone nothing from it shows
    // there.
    ASSERT_EQ(0, mount("qs-eject", point.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=65536"));
    // The open descriptor keeps the tmpfs busy until close(fd) below.
    const int fd = open((point + "/open").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    const EjectEnvironment env = EjectEnvironment::System();
    EXPECT_FALSE(env.unmount(point));
    struct statfs fs{};
    ASSERT_EQ(0, statfs(point.c_str(), &fs));
    EXPECT_EQ(static_cast<long>(TMPFS_MAGIC), static_cast<long>(fs.f_type));
    close(fd);
    // After the close, the unmount succeeds and the file vanishes, because the empty directory
    // beneath shows again.
    EXPECT_TRUE(env.unmount(point));
    EXPECT_FALSE(FileExistsAt(dir / "volume/open"));
    // Cleanup in case the earlier expectation failed and the tmpfs is still mounted; after a
    // successful unmount this call just fails.
    umount2(point.c_str(), MNT_DETACH);
}

TEST(EjectMediaSystem, RunnerTakesArgumentsAsTheyAreWithoutAShell)
{
    const EjectEnvironment env = EjectEnvironment::System();
    // run answers with the program's exit status: 127 for a program that cannot be found and for
    // an empty argument list.
    EXPECT_EQ(0, env.run({"true"}));
    EXPECT_EQ(1, env.run({"false"}));
    EXPECT_EQ(127, env.run({"qs-no-such-program"}));
    EXPECT_EQ(127, env.run({}));
    // The argument reaches the program as one word, its quotes, spaces and
    // substitutions untouched.
    const std::string tricky = "a b;$(exit 3)'\"*";
    // "sh" fills $0, so $1 and $2 are the two copies. Exit 0 means each arrived as one word, equal
    // to the other, and exactly two were passed.
    EXPECT_EQ(0, env.run({"sh", "-c", "test \"$1\" = \"$2\" && test $# = 2", "sh", tricky, tricky}));
    EXPECT_EQ(5, env.run({"sh", "-c", "exit 5"}));
}

TEST(EjectMediaSystem, KernelEjectOfNoDriveFails)
{
    TempDir dir;
    WriteFile(dir / "plain", "not a drive");
    const EjectEnvironment env = EjectEnvironment::System();
    // Neither a regular file nor a missing path counts as a drive.
    EXPECT_FALSE(env.ejectDisk(Utf8(dir / "plain")));
    EXPECT_FALSE(env.ejectDisk(Utf8(dir / "missing")));
    // The failed eject leaves the file's contents unchanged.
    EXPECT_EQ("not a drive", ReadFile(dir / "plain"));
}
