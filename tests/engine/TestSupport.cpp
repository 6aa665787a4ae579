/*
 * Implements the test helpers with POSIX calls on real files, passing each wxString path to the
 * system as UTF-8 bytes through Utf8. TempDir makes a unique directory with mkdtemp, and its
 * destructor removes the whole tree depth-first. TreeFiles and EntryTree snapshot a tree as maps
 * keyed by relative path, which tests can compare whole. ScopedEnv saves and restores one
 * environment variable, and ScopedTimeZone sets TZ through it, calling tzset after each change so
 * the C library's local time follows.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <vector>

#include <ftw.h>
#include <unistd.h>
#include <fcntl.h>
#include <random>
#include <zlib.h>

namespace
{
// nftw callback: with FTW_DEPTH children come before their directory, so remove deletes files
// first and then the directories they emptied; a nonzero return stops the walk.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return remove(path);
}

void MakeParents(const std::string& path)
{
    // Makes each ancestor of path but not path itself: "/t/a/b.txt" gives mkdir on "/t" and
    // "/t/a". Searching from index 1 skips the leading slash, and errors such as an existing
    // directory are ignored.
    for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1))
        mkdir(path.substr(0, pos).c_str(), 0777);
}
}

std::string Utf8(const wxString& s)
{
    return std::string(s.utf8_str());
}

TempDir::TempDir()
{
    const char* base = getenv("TMPDIR");
    // An empty TMPDIR falls back to /tmp like an unset one; mkdtemp rewrites the six X characters
    // in place, so templ must stay writable.
    std::string templ = std::string(base && *base ? base : "/tmp") + "/qs-test-XXXXXX";
    if (mkdtemp(&templ[0]) == nullptr)
        ADD_FAILURE() << "mkdtemp failed";
    m_path = wxString::FromUTF8(templ.c_str());
}

TempDir::~TempDir()
{
    // FTW_PHYS removes symbolic links themselves instead of following them out of the directory;
    // 64 caps the descriptors nftw keeps open.
    nftw(Utf8(m_path).c_str(), RemoveEntry, 64, FTW_DEPTH | FTW_PHYS);
}

wxString TempDir::operator/(const wxString& relative) const
{
    return m_path + "/" + relative;
}

void WriteFile(const wxString& path, const std::string& bytes)
{
    const std::string name = Utf8(path);
    MakeParents(name);
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed ASSERT here returns only from this helper, so the calling test goes on running.
    ASSERT_TRUE(out.good()) << name;
}

std::string ReadFile(const wxString& path)
{
    std::ifstream in(Utf8(path), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool FileExistsAt(const wxString& path)
{
    struct stat st;
    // lstat makes a dangling symbolic link count as existing.
    return lstat(Utf8(path).c_str(), &st) == 0;
}

void SetMTime(const wxString& path, long long seconds)
{
    struct timespec times[2];
    // times[0] is the access time and times[1] the modification time; flags 0 follows a final
    // link.
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(0, utimensat(AT_FDCWD, Utf8(path).c_str(), times, 0)) << Utf8(path);
}

long long GetMTime(const wxString& path)
{
    struct stat st;
    if (stat(Utf8(path).c_str(), &st) != 0)
        return -1;
    // Nanoseconds are dropped, and -1 means stat failed.
    return st.st_mtim.tv_sec;
}

std::string ListDir(const wxString& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(Utf8(dir).c_str()))
    {
        while (dirent* e = readdir(d))
        {
            const std::string n = e->d_name;
            if (n != "." && n != "..")
                names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto& n : names)
        out += (out.empty() ? "" : " ") + n;
    return out;
}

std::map<std::string, std::string> TreeFiles(const wxString& root, bool withTimes)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> files;
    const fs::path base(Utf8(root));
    if (!fs::exists(base))
        return files;
    for (const auto& entry : fs::recursive_directory_iterator(base))
    {
        if (!entry.is_regular_file())
            continue;
        const wxString path = wxString::FromUTF8(entry.path().c_str());
        files[fs::relative(entry.path(), base).string()] =
            (withTimes ? std::to_string(GetMTime(path)) + ":" : std::string()) + ReadFile(path);
    }
    return files;
}

std::map<std::string, std::string> EntryTree(const wxString& root, bool withTimes)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> tree;
    const fs::path top(Utf8(root));
    std::error_code error;
    // The error_code overloads end the loop on a missing or unreadable root instead of throwing,
    // giving an empty map.
    for (fs::recursive_directory_iterator it(top, error), end; it != end; it.increment(error))
    {
        const std::string rel = fs::relative(it->path(), top).string();
        const wxString path = wxString::FromUTF8(it->path().string());
        // The link test comes first, so a link to a directory is listed as a link; the iterator
        // does not descend into it.
        if (it->is_symlink())
            tree[rel] = "link to " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            tree[rel] = "directory";
        else
            tree[rel] = (withTimes ? std::to_string(GetMTime(path)) + ":" : std::string()) + ReadFile(path);
    }
    return tree;
}

std::string RandomBytes(size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string bytes(size, '\0');
    for (auto& b : bytes)
        b = static_cast<char>(rng());
    return bytes;
}

std::string Gzip(const std::string& data)
{
    z_stream zs{};
    // windowBits 15 + 16 makes zlib write a gzip header and trailer instead of a zlib one.
    EXPECT_EQ(Z_OK, deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY));
    // deflateBound plus a margin leaves room for the whole stream, so a single deflate call with
    // Z_FINISH ends it; total_out then trims the unused tail.
    std::string out(deflateBound(&zs, data.size()) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(Z_STREAM_END, deflate(&zs, Z_FINISH));
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

void PutUnder(const wxString& root, const std::string& rel, const std::string& bytes, long long mtime)
{
    // rel is appended without a separator, so it must begin with "/".
    const wxString path = root + wxString::FromUTF8(rel.c_str());
    WriteFile(path, bytes);
    SetMTime(path, mtime);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : m_name(name)
{
    const char* old = getenv(name);
    // Records whether the variable was set at all, so the destructor can tell an unset variable
    // from an empty one.
    m_had = old != nullptr;
    if (m_had)
        m_old = old;
    if (value != nullptr)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

ScopedEnv::~ScopedEnv()
{
    if (m_had)
        setenv(m_name.c_str(), m_old.c_str(), 1);
    else
        unsetenv(m_name.c_str());
}

ScopedTimeZone::ScopedTimeZone(const char* zone) : m_env(new ScopedEnv("TZ", zone))
{
    tzset();
}

ScopedTimeZone::~ScopedTimeZone()
{
    // Resetting restores TZ first, so the tzset that follows rereads the old zone.
    m_env.reset();
    tzset();
}
