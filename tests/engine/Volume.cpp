#include "Volume.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// Empty once the private namespace is entered, else why it is not.
std::string& NamespaceProblem()
{
    static std::string problem = "the test program did not enter a private mount namespace";
    return problem;
}

std::string Errno(const char* what)
{
    return std::string(what) + ": " + strerror(errno);
}

bool WriteProcFile(const char* path, const std::string& text)
{
    const int fd = open(path, O_WRONLY);
    if (fd < 0)
        return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

// Every mount made from here on stays inside this process's namespace.
bool MakeMountsPrivate(std::string& problem)
{
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    {
        problem = Errno("making mounts private");
        return false;
    }
    return true;
}

// Runs a program with the given arguments, its standard input and error on
// /dev/null; returns its exit status (-1 when it could not run) and, in
// *out, what it wrote to its standard output.
int RunProgram(const std::vector<std::string>& args, std::string* out = nullptr)
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid < 0)
    {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return -1;
    }
    if (pid == 0)
    {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(pipeFds[1], 1);
        dup2(null, 2);
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) != 0;)
    {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    if (out)
        *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Why exFAT media cannot be made here, empty when they can.
std::string ExfatProblem()
{
    if (geteuid() != 0)
        return "exFAT media need root (loop devices and a FUSE mount)";
    if (access("/dev/fuse", R_OK | W_OK) != 0)
        return Errno("/dev/fuse");
    if (access("/dev/loop-control", R_OK | W_OK) != 0)
        return Errno("/dev/loop-control");
    for (const char* program : {"mkfs.exfat", "mount.exfat-fuse", "losetup"})
    {
        if (RunProgram({"sh", "-c", std::string("command -v ") + program}) != 0)
            return std::string(program) + " is not installed (packages exfatprogs, exfat-fuse, mount)";
    }
    return std::string();
}

// Makes the empty image file path of size bytes; false, with why set, when
// it cannot.
bool MakeImage(const std::string& path, int64_t size, std::string& why)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const bool ok = fd >= 0 && ftruncate(fd, size) == 0;
    if (!ok)
        why = Errno("making a medium's image");
    if (fd >= 0)
        close(fd);
    return ok;
}

// Why FAT media cannot be made here, empty when they can.
std::string FatProblem()
{
    if (geteuid() != 0)
        return "FAT media need root (a FUSE mount)";
    if (access("/dev/fuse", R_OK | W_OK) != 0)
        return Errno("/dev/fuse");
    for (const char* program : {"mkfs.vfat", "fusefat"})
    {
        if (RunProgram({"sh", "-c", std::string("command -v ") + program}) != 0)
            return std::string(program) + " is not installed (packages dosfstools, fusefat)";
    }
    return std::string();
}

// The file system driver of a medium of the kind, as its command line
// names it.
const char* DriverOf(MediaKind kind)
{
    return kind == MediaKind::Fat ? "fusefat" : "mount.exfat";
}

// The processes whose command line names `word` as one of its arguments.
std::vector<pid_t> ProcessesNaming(const std::string& program, const std::string& word)
{
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (!proc)
        return found;
    while (const dirent* entry = readdir(proc))
    {
        const pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
        if (pid <= 0)
            continue;
        const int fd = open(("/proc/" + std::string(entry->d_name) + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer - 1);
        close(fd);
        if (n <= 0)
            continue;
        // A process may rewrite its command line without a final NUL, and a
        // long one is cut at the buffer's end: split on NULs within what was read.
        std::vector<std::string> args;
        for (ssize_t start = 0; start < n;)
        {
            const void* nul = memchr(buffer + start, '\0', static_cast<size_t>(n - start));
            const ssize_t end = nul ? static_cast<const char*>(nul) - buffer : n;
            args.emplace_back(buffer + start, static_cast<size_t>(end - start));
            start = end + 1;
        }
        const bool isProgram = args[0].find(program) != std::string::npos;
        bool names = false;
        for (const auto& a : args)
            names = names || a == word;
        if (isProgram && names)
            found.push_back(pid);
    }
    closedir(proc);
    return found;
}

// Whether the task whose stat file is `statPath` has ended: gone, or a zombie.
bool TaskHasEnded(const std::string& statPath)
{
    const int fd = open(statPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return true;
    char buffer[512];
    const ssize_t n = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    if (n <= 0)
        return true;
    buffer[n] = '\0';
    // The state follows the command name, which ends at the last ')'.
    const char* end = strrchr(buffer, ')');
    if (!end || end[1] != ' ')
        return true;
    return end[2] == 'Z' || end[2] == 'X';
}

// Whether every thread of `pid` has ended, so its files are closed. A
// killed process drops its command line before it closes its files, so a
// FUSE driver that no longer shows in ProcessesNaming may still hold its
// connection open; requests sent then are aborted (ECONNABORTED) rather
// than refused (ENOTCONN). A zombie leader may still wait for its threads.
bool HasEnded(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir)
        return true;
    bool ended = true;
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.')
            ended = ended && TaskHasEnded(tasks + "/" + entry->d_name + "/stat");
    closedir(dir);
    return ended;
}

// Ends every driver of `store` and waits until each has closed its files;
// the drivers it ended.
std::vector<pid_t> EndDrivers(const std::string& program, const std::string& store)
{
    const std::vector<pid_t> drivers = ProcessesNaming(program, store);
    for (pid_t pid : drivers)
        kill(pid, SIGKILL);
    for (pid_t pid : drivers)
        for (int i = 0; i < 500 && !HasEnded(pid); ++i)
            usleep(10 * 1000);
    return drivers;
}

void MakeParents(const std::string& path)
{
    for (size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1))
    {
        mkdir(path.substr(0, pos).c_str(), 0777);
        if (pos == std::string::npos)
            break;
    }
}
}

void EnterPrivateMountNamespace()
{
    std::string& problem = NamespaceProblem();
    if (geteuid() == 0 && unshare(CLONE_NEWNS) == 0)
    {
        if (MakeMountsPrivate(problem))
            problem.clear();
        return;
    }
    const std::string asRoot = geteuid() == 0 ? Errno("new mount namespace") + "; " : std::string();
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
    {
        problem = asRoot + Errno("new user and mount namespace");
        return;
    }
    if (!WriteProcFile("/proc/self/setgroups", "deny") ||
        !WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
    {
        problem = asRoot + Errno("mapping the user into the new namespace");
        return;
    }
    if (MakeMountsPrivate(problem))
        problem.clear();
}

Media::Media(const wxString& drivePath, int count, int64_t sizeBytes, MediaKind kind, int64_t clusterBytes)
    : m_drive(drivePath), m_kind(kind)
{
    if (!NamespaceProblem().empty())
    {
        m_why = NamespaceProblem();
        return;
    }
    if (kind != MediaKind::Tmpfs)
    {
        m_why = kind == MediaKind::Exfat ? ExfatProblem() : FatProblem();
        if (!m_why.empty())
            return;
    }
    const std::string drive(m_drive.utf8_str());
    MakeParents(drive);

    const char* base = getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/qs-media-XXXXXX";
    if (mkdtemp(&templ[0]) == nullptr)
    {
        m_why = Errno("making the media directory");
        return;
    }
    m_storeRoot = templ;
    if (kind == MediaKind::Fat)
    {
        // The driver reads the image itself, without a loop device.
        for (int k = 1; k <= count; ++k)
        {
            const std::string image = m_storeRoot + "/" + std::to_string(k) + ".img";
            if (!MakeImage(image, sizeBytes, m_why))
                return;
            m_images.push_back(image);
            if (RunProgram({"mkfs.vfat", image}) != 0)
            {
                m_why = "mkfs.vfat failed on " + image;
                return;
            }
            m_stores.push_back(image);
        }
        return;
    }
    if (kind == MediaKind::Exfat)
    {
        for (int k = 1; k <= count; ++k)
        {
            const std::string image = m_storeRoot + "/" + std::to_string(k) + ".img";
            if (!MakeImage(image, sizeBytes, m_why))
                return;
            m_images.push_back(image);
            std::vector<std::string> mkfs = {"mkfs.exfat"};
            if (clusterBytes > 0)
                mkfs.insert(mkfs.end(), {"-c", std::to_string(clusterBytes / 1024) + "K"});
            mkfs.push_back(image);
            if (RunProgram(mkfs) != 0)
            {
                m_why = "mkfs.exfat failed on " + image;
                return;
            }
            std::string loop;
            if (RunProgram({"losetup", "-f", "--show", image}, &loop) != 0 || loop.empty())
            {
                m_why = "losetup could not attach " + image;
                return;
            }
            while (!loop.empty() && (loop.back() == '\n' || loop.back() == ' '))
                loop.pop_back();
            m_stores.push_back(loop);
        }
        return;
    }
    const std::string options = "size=" + std::to_string(sizeBytes) + ",mode=0755";
    for (int k = 1; k <= count; ++k)
    {
        const std::string store = m_storeRoot + "/" + std::to_string(k);
        if (mkdir(store.c_str(), 0755) != 0)
        {
            m_why = Errno("making a medium's directory");
            return;
        }
        if (mount("qs-medium", store.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        {
            m_why = Errno("mounting tmpfs");
            rmdir(store.c_str());
            return;
        }
        m_stores.push_back(store);
    }
}

Media::~Media()
{
    Eject();
    if (m_kind != MediaKind::Tmpfs)
    {
        for (const auto& store : m_stores)
        {
            // A lazily unmounted medium's driver may still run: end it.
            EndDrivers(DriverOf(m_kind), store);
            if (m_kind == MediaKind::Exfat)
                RunProgram({"losetup", "-d", store});
        }
        for (const auto& image : m_images)
            unlink(image.c_str());
        if (!m_storeRoot.empty())
            rmdir(m_storeRoot.c_str());
        return;
    }
    for (const auto& store : m_stores)
    {
        umount2(store.c_str(), MNT_DETACH);
        rmdir(store.c_str());
    }
    if (!m_storeRoot.empty())
        rmdir(m_storeRoot.c_str());
}

void Media::Insert(int k, Mount how)
{
    ASSERT_TRUE(IsOk()) << m_why;
    ASSERT_TRUE(k >= 1 && k <= Count()) << "no medium " << k;
    Eject();
    const std::string drive(m_drive.utf8_str());
    if (m_kind != MediaKind::Tmpfs)
    {
        // A driver left from an earlier insertion of this medium must end
        // before the image is mounted again.
        EndDrivers(DriverOf(m_kind), m_stores[k - 1]);
        std::vector<std::string> args;
        if (m_kind == MediaKind::Fat)
            args = {"fusefat", "-o", how == Mount::ReadOnly ? "ro" : "rw+"};
        else
        {
            args = {"mount.exfat-fuse"};
            if (how == Mount::ReadOnly)
                args.insert(args.end(), {"-o", "ro"});
        }
        args.insert(args.end(), {m_stores[k - 1], drive});
        ASSERT_EQ(0, RunProgram(args)) << args[0] << " could not mount medium " << k;
        m_inserted = k;
        return;
    }
    ASSERT_EQ(0, mount(m_stores[k - 1].c_str(), drive.c_str(), nullptr, MS_BIND, nullptr))
        << Errno("inserting a medium");
    m_inserted = k;
}

void Media::Eject()
{
    if (m_inserted == 0)
        return;
    const std::string drive(m_drive.utf8_str());
    EXPECT_EQ(0, umount2(drive.c_str(), MNT_DETACH)) << Errno("ejecting a medium");
    m_inserted = 0;
}

void Media::BreakDriver()
{
    ASSERT_EQ(MediaKind::Exfat, m_kind) << "only an exFAT medium's driver can be ended";
    ASSERT_NE(0, m_inserted) << "no medium in the drive";
    // The medium has failed once every driver has closed its connection.
    const std::vector<pid_t> drivers = EndDrivers("mount.exfat", m_stores[m_inserted - 1]);
    ASSERT_FALSE(drivers.empty()) << "no driver runs for medium " << m_inserted;
}

int64_t Media::FreeBytes() const
{
    if (m_inserted == 0)
        return -1;
    struct statvfs fs;
    if (statvfs(m_drive.utf8_str(), &fs) != 0)
        return -1;
    return static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
}
