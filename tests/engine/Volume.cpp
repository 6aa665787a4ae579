#include "Volume.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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

Media::Media(const wxString& drivePath, int count, int64_t sizeBytes) : m_drive(drivePath)
{
    if (!NamespaceProblem().empty())
    {
        m_why = NamespaceProblem();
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
    for (const auto& store : m_stores)
    {
        umount2(store.c_str(), MNT_DETACH);
        rmdir(store.c_str());
    }
    if (!m_storeRoot.empty())
        rmdir(m_storeRoot.c_str());
}

void Media::Insert(int k)
{
    ASSERT_TRUE(IsOk()) << m_why;
    ASSERT_TRUE(k >= 1 && k <= Count()) << "no medium " << k;
    Eject();
    const std::string drive(m_drive.utf8_str());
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

int64_t Media::FreeBytes() const
{
    if (m_inserted == 0)
        return -1;
    struct statvfs fs;
    if (statvfs(m_drive.utf8_str(), &fs) != 0)
        return -1;
    return static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
}
