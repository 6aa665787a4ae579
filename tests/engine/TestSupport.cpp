#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <vector>

#include <ftw.h>
#include <unistd.h>
#include <fcntl.h>

namespace
{
std::string Narrow(const wxString& s)
{
    return std::string(s.utf8_str());
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return remove(path);
}

void MakeParents(const std::string& path)
{
    for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1))
        mkdir(path.substr(0, pos).c_str(), 0777);
}
}

TempDir::TempDir()
{
    const char* base = getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/qs-test-XXXXXX";
    if (mkdtemp(&templ[0]) == nullptr)
        ADD_FAILURE() << "mkdtemp failed";
    m_path = wxString::FromUTF8(templ.c_str());
}

TempDir::~TempDir()
{
    nftw(Narrow(m_path).c_str(), RemoveEntry, 64, FTW_DEPTH | FTW_PHYS);
}

wxString TempDir::operator/(const wxString& relative) const
{
    return m_path + "/" + relative;
}

void WriteFile(const wxString& path, const std::string& bytes)
{
    const std::string name = Narrow(path);
    MakeParents(name);
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << name;
}

std::string ReadFile(const wxString& path)
{
    std::ifstream in(Narrow(path), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool FileExistsAt(const wxString& path)
{
    struct stat st;
    return lstat(Narrow(path).c_str(), &st) == 0;
}

void SetMTime(const wxString& path, long long seconds)
{
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(0, utimensat(AT_FDCWD, Narrow(path).c_str(), times, 0)) << Narrow(path);
}

long long GetMTime(const wxString& path)
{
    struct stat st;
    if (stat(Narrow(path).c_str(), &st) != 0)
        return -1;
    return st.st_mtim.tv_sec;
}

std::string ListDir(const wxString& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(Narrow(dir).c_str()))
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
