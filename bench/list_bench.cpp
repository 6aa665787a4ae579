// Times the file list at the size of a large source tree: builds a list of
// many entries (1,000,000 by default, or the number given as argument 1),
// saves it, loads it into a new list, marks every entry by a name lookup as
// the backup walk does, removes every entry by name lookup and removal in a
// shuffled order as the restore does, and saves the emptied list. Prints the
// time of each phase and the peak resident set size.
#include "FileInfo.h"
#include "TextCodec.h"

#include <wx/filefn.h>
#include <wx/init.h>
#include <wx/log.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
class Phase
{
public:
    explicit Phase(const char* name) : m_name(name), m_start(std::chrono::steady_clock::now()) {}
    ~Phase()
    {
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - m_start;
        std::printf("%-28s %8.3f s\n", m_name, spent.count());
    }

private:
    const char* m_name;
    std::chrono::steady_clock::time_point m_start;
};

long long FileBytes(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}
}

int main(int argc, char** argv)
{
    wxInitializer init;
    if (!init.IsOk())
        return 1;
    InitEngineLocale();

    const size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/qs-bench-XXXXXX";
    if (mkdtemp(&dir[0]) == nullptr)
    {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string listPath = dir + "/RA_VOVIDU_2026-01-01_00-00-00.txt";
    const wxString list = wxString::FromUTF8(listPath.c_str());

    // A tree of 1000 files per directory, two levels deep, with times spread
    // over thirty years.
    std::vector<FileInfo> walked;
    walked.reserve(count);
    std::mt19937_64 random(42);
    for (size_t i = 0; i < count; ++i)
    {
        const wxString name = wxString::Format("/projects/area%03zu/module%04zu/source_file_%07zu.cpp", i / 100000,
                                               i / 1000, i);
        const time_t seconds = static_cast<time_t>(946684800 + random() % (30LL * 365 * 86400));
        walked.emplace_back(name, wxDateTime(seconds), true);
    }

    bool ok = true;
    FileInfoManager built;
    {
        Phase phase("build (AddOrUpdate)");
        for (const FileInfo& info : walked)
            built.AddOrUpdate(info);
    }
    {
        Phase phase("save");
        ok = built.SaveList(list) && ok;
    }
    std::printf("%-28s %8lld bytes\n", "list file", FileBytes(listPath));
    built.Empty();

    FileInfoManager loaded;
    {
        Phase phase("load");
        ok = loaded.LoadList(list) && ok;
    }
    ok = loaded.GetCount() == count && ok;

    size_t unchanged = 0;
    {
        Phase phase("mark all (MarkIfUnchanged)");
        for (const FileInfo& info : walked)
            unchanged += loaded.MarkIfUnchanged(info) ? 1 : 0;
    }
    ok = unchanged == count && ok;
    {
        Phase phase("RemoveUnmarked (none)");
        loaded.RemoveUnmarked();
    }
    ok = loaded.GetCount() == count && ok;

    std::shuffle(walked.begin(), walked.end(), random);
    size_t removed = 0;
    {
        Phase phase("remove all (FindByName+RemoveAt)");
        for (const FileInfo& info : walked)
        {
            const int index = loaded.FindByName(info.m_name);
            if (index >= 0)
            {
                loaded.RemoveAt(static_cast<size_t>(index));
                ++removed;
            }
        }
    }
    ok = removed == count && loaded.IsEmpty() && ok;
    {
        Phase phase("save emptied list");
        ok = loaded.SaveList(list) && ok;
    }
    ok = FileBytes(listPath) == 0 && ok;

    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%-28s %8.1f MiB\n", "peak RSS", usage.ru_maxrss / 1024.0);
    std::printf("%-28s %8zu\n", "entries", count);

    wxRemoveFile(list);
    rmdir(dir.c_str());
    if (!ok)
        std::printf("FAILED: a phase did not give the expected result\n");
    return ok ? 0 : 1;
}
