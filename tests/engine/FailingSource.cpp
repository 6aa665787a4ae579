// Mirrors a real directory read-only at a FUSE mount and fails every read of the named files with
// a chosen error. The constructor first checks for root, /dev/fuse and a private mount namespace.
// It then fills a Served with the backing dir, the failing paths and the error, builds a fuse
// handle over the static callback table and runs fuse_loop on its own thread. The callbacks find
// the Served through the FUSE context. Heal sets a flag that Read checks, and the destructor stops
// the loop, unmounts, joins and destroys, in that order.
#define FUSE_USE_VERSION 31
#include "FailingSource.h"

#include <fuse.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

struct FailingSource::Served
{
    std::string m_backing;
    std::vector<std::string> m_failing;
    int m_error = EIO;
    // Atomic because Heal stores it on the test thread while Read loads it on the loop thread.
    std::atomic<bool> m_healed{false};
    struct fuse* m_fuse = nullptr;
    // Set only once fuse_mount has succeeded; the destructor stops and joins the loop only when it
    // is set.
    bool m_mounted = false;
    std::thread m_loop;

    // FUSE paths start with "/", so "/a.txt" over a backing of "/tmp/x/files" gives
    // "/tmp/x/files/a.txt".
    std::string Real(const char* path) const { return m_backing + path; }
    // An exact match on the whole path: "/sub/a.txt" is not failed by an entry of "/a.txt".
    bool Fails(const char* path) const
    {
        if (m_healed.load())
            return false;
        for (const std::string& failing : m_failing)
            if (failing == path)
                return true;
        return false;
    }
};

namespace
{
FailingSource::Served& Self()
{
    // Valid only inside a callback, where private_data is the Served pointer that was handed to
    // fuse_new.
    return *static_cast<FailingSource::Served*>(fuse_get_context()->private_data);
}

int GetAttr(const char* path, struct stat* st, struct fuse_file_info*)
{
    return lstat(Self().Real(path).c_str(), st) == 0 ? 0 : -errno;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, struct fuse_file_info*,
            enum fuse_readdir_flags)
{
    DIR* dir = opendir(Self().Real(path).c_str());
    if (dir == nullptr)
        return -errno;
    while (const dirent* entry = readdir(dir))
    {
        struct stat st = {};
        st.st_ino = entry->d_ino;
        // Only the file type bits are passed; the kernel asks GetAttr for the rest.
        st.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
        // A nonzero return means the reply buffer is full, so the listing stops there and still
        // succeeds.
        if (fill(buffer, entry->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0)) != 0)
            break;
    }
    closedir(dir);
    return 0;
}

int Open(const char* path, struct fuse_file_info* fi)
{
    // Any open for writing is refused, which keeps the backing tree unchanged.
    if ((fi->flags & O_ACCMODE) != O_RDONLY)
        return -EROFS;
    const int fd = open(Self().Real(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    fi->fh = static_cast<uint64_t>(fd);
    // Every read comes here, none from the page cache.
    fi->direct_io = 1;
    return 0;
}

int Read(const char* path, char* buffer, size_t size, off_t offset, struct fuse_file_info* fi)
{
    // The failure is checked per read and not at open, so stat and open succeed and the copy
    // breaks in the middle.
    if (Self().Fails(path))
        return -Self().m_error;
    const ssize_t got = pread(static_cast<int>(fi->fh), buffer, size, offset);
    return got < 0 ? -errno : static_cast<int>(got);
}

int Release(const char*, struct fuse_file_info* fi)
{
    close(static_cast<int>(fi->fh));
    return 0;
}

int StatFs(const char*, struct statvfs* vfs)
{
    return statvfs(Self().m_backing.c_str(), vfs) == 0 ? 0 : -errno;
}

// Whether the test program has left the mount namespace it was started in
// (EnterPrivateMountNamespace): a mount made here must never be seen, nor
// left behind, outside it.
bool InPrivateNamespace()
{
    struct stat own, parent;
    const std::string parents = "/proc/" + std::to_string(getppid()) + "/ns/mnt";
    // A namespace link whose inode differs from the parent's means a separate namespace; a failed
    // stat counts as not private.
    return stat("/proc/self/ns/mnt", &own) == 0 && stat(parents.c_str(), &parent) == 0 && own.st_ino != parent.st_ino;
}
}

FailingSource::FailingSource(const wxString& backing, const wxString& mountPoint, std::vector<std::string> failing,
                             int error)
    : m_mountPoint(mountPoint)
{
    if (geteuid() != 0)
    {
        m_why = "a FUSE mount needs root";
        return;
    }
    if (access("/dev/fuse", R_OK | W_OK) != 0)
    {
        m_why = std::string("/dev/fuse: ") + strerror(errno);
        return;
    }
    if (!InPrivateNamespace())
    {
        m_why = "the test program has no private mount namespace";
        return;
    }
    const std::string mountPath(mountPoint.utf8_str());
    // The result is ignored: an existing directory is fine, and any other problem shows up at
    // fuse_mount.
    mkdir(mountPath.c_str(), 0777);

    m_served = std::make_unique<Served>();
    m_served->m_backing = std::string(backing.utf8_str());
    m_served->m_failing = std::move(failing);
    m_served->m_error = error;

    // Built once and kept static, since fuse_new is given its address.
    static const struct fuse_operations operations = [] {
        struct fuse_operations ops = {};
        ops.getattr = GetAttr;
        ops.readdir = ReadDir;
        ops.open = Open;
        ops.read = Read;
        ops.release = Release;
        ops.statfs = StatFs;
        return ops;
    }();
    char name[] = "qs-failing-source";
    char* argv[] = {name, nullptr};
    struct fuse_args args = FUSE_ARGS_INIT(1, argv);
    // The Served pointer given here is what Self returns inside each callback.
    m_served->m_fuse = fuse_new(&args, &operations, sizeof operations, m_served.get());
    fuse_opt_free_args(&args);
    if (m_served->m_fuse == nullptr)
    {
        m_why = "fuse_new failed";
        return;
    }
    if (fuse_mount(m_served->m_fuse, mountPath.c_str()) != 0)
    {
        m_why = "fuse_mount failed at " + mountPath;
        return;
    }
    m_served->m_mounted = true;
    struct fuse* served = m_served->m_fuse;
    m_served->m_loop = std::thread([served] { fuse_loop(served); });
}

FailingSource::~FailingSource()
{
    // Covers the early returns: before m_served is created, or when fuse_new gave no handle.
    if (!m_served || m_served->m_fuse == nullptr)
        return;
    if (m_served->m_mounted)
    {
        // The unmount ends the loop's wait for the next request.
        fuse_exit(m_served->m_fuse);
        fuse_unmount(m_served->m_fuse);
        m_served->m_loop.join();
    }
    fuse_destroy(m_served->m_fuse);
}

void FailingSource::Heal()
{
    m_served->m_healed.store(true);
}
