// Generates the benchmark's source trees and changes them between runs.
//
//   make_tree create TREE DIR [--scale X] [--seed N]
//   make_tree change TREE DIR GEN [--scale X] [--seed N]
//   make_tree reset  TREE DIR GENS [--scale X] [--seed N]
//
// TREE is one of
//   t1  100,000 files in 2,000 directories, sizes log-normal from 0 to 64 KiB;
//   t2  1,000,000 small files (0 to 4 KiB) in 20,000 directories of 50;
//   t3  four files of 512 MiB.
// --scale multiplies the file and directory counts (t1, t2) or the file size
// (t3); 0.01 gives trees for a quick check. Every file holds half random and
// half repetitive bytes, and everything (names, sizes, bytes, times) follows
// from the seed, so two runs with the same arguments give the same tree.
//
// "change" rewrites or touches 1% of the files of t1 or t2 (a different
// choice for every generation GEN >= 1): half of them get new bytes of the
// same size, the other half only a new modification time; every changed file
// is dated one day later per generation, so any tool that compares whole
// seconds sees the change. "reset" undoes generations 1 to GENS.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace
{
// All files are dated from 2024-01-01 00:00:00 UTC.
constexpr int64_t kBaseTime = 1704067200;
constexpr int64_t kDay = 86400;

uint64_t SplitMix(uint64_t& state)
{
    uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

uint64_t Mix(uint64_t a, uint64_t b, uint64_t c)
{
    uint64_t s = a * 0x2545f4914f6cdd1dULL ^ b;
    SplitMix(s);
    s ^= c * 0x9e3779b97f4a7c15ULL;
    return SplitMix(s);
}

// xoshiro256**: fast, good enough for test data, identical everywhere.
class Rng
{
public:
    explicit Rng(uint64_t seed)
    {
        for (auto& word : m_s)
            word = SplitMix(seed);
    }

    uint64_t Next()
    {
        const uint64_t result = Rotl(m_s[1] * 5, 7) * 9;
        const uint64_t t = m_s[1] << 17;
        m_s[2] ^= m_s[0];
        m_s[3] ^= m_s[1];
        m_s[1] ^= m_s[2];
        m_s[0] ^= m_s[3];
        m_s[2] ^= t;
        m_s[3] = Rotl(m_s[3], 45);
        return result;
    }

    double Uniform() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }

    double Normal()
    {
        double u = Uniform();
        while (u <= 0.0)
            u = Uniform();
        return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * Uniform());
    }

    uint64_t Below(uint64_t n) { return Next() % n; }

private:
    static uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    uint64_t m_s[4];
};

struct TreeSpec
{
    std::string m_name;
    size_t m_files = 0;
    size_t m_dirs = 0;      // 0: all files in the root
    double m_median = 0;    // log-normal size parameters
    double m_sigma = 0;
    int64_t m_maxSize = 0;
    int64_t m_fixedSize = 0; // t3: every file has this size
};

bool MakeSpec(const std::string& name, double scale, TreeSpec& spec)
{
    spec.m_name = name;
    auto scaled = [scale](double n) { return std::max<size_t>(1, static_cast<size_t>(std::llround(n * scale))); };
    if (name == "t1")
    {
        spec.m_files = scaled(100000);
        spec.m_dirs = scaled(2000);
        spec.m_median = 3072;
        spec.m_sigma = 1.5;
        spec.m_maxSize = 64 * 1024;
    }
    else if (name == "t2")
    {
        spec.m_files = scaled(1000000);
        spec.m_dirs = scaled(20000);
        spec.m_median = 512;
        spec.m_sigma = 1.0;
        spec.m_maxSize = 4 * 1024;
    }
    else if (name == "t3")
    {
        spec.m_files = 4;
        spec.m_dirs = 0;
        const double size = 512.0 * 1024 * 1024 * scale;
        spec.m_fixedSize = std::max<int64_t>(4096, static_cast<int64_t>(size) / 4096 * 4096);
    }
    else
        return false;
    if (spec.m_dirs > spec.m_files)
        spec.m_dirs = spec.m_files;
    return true;
}

// Directories: the first `top` ones lie in the root, the others are spread
// over them, so the tree has two levels and exactly m_dirs directories.
size_t TopCount(const TreeSpec& spec)
{
    return std::max<size_t>(1, spec.m_dirs / 50);
}

std::string DirPath(const TreeSpec& spec, size_t dir)
{
    char name[64];
    const size_t top = TopCount(spec);
    if (dir < top)
        snprintf(name, sizeof name, "/d%04zu", dir);
    else
        snprintf(name, sizeof name, "/d%04zu/s%04zu", (dir - top) % top, (dir - top) / top);
    return name;
}

size_t FilesPerDir(const TreeSpec& spec)
{
    return spec.m_dirs == 0 ? spec.m_files : (spec.m_files + spec.m_dirs - 1) / spec.m_dirs;
}

std::string FilePath(const TreeSpec& spec, size_t file)
{
    static const char* const extensions[] = {"txt", "dat", "bin", "log", "c", "html"};
    char name[64];
    if (spec.m_dirs == 0)
    {
        snprintf(name, sizeof name, "/big%zu.bin", file);
        return name;
    }
    snprintf(name, sizeof name, "/f%07zu.%s", file, extensions[file % 6]);
    return DirPath(spec, file / FilesPerDir(spec)) + name;
}

int64_t FileSize(const TreeSpec& spec, uint64_t seed, size_t file)
{
    if (spec.m_fixedSize > 0)
        return spec.m_fixedSize;
    Rng rng(Mix(seed, file, 0x5153));
    if (rng.Below(200) == 0)
        return 0;
    const double size = std::exp(std::log(spec.m_median) + spec.m_sigma * rng.Normal());
    return std::min<int64_t>(spec.m_maxSize, static_cast<int64_t>(size));
}

int64_t FileTime(size_t file, int generation)
{
    return kBaseTime + generation * kDay + static_cast<int64_t>(file % 3600);
}

// Fills buf with the bytes at offset `pos` of the file's content: random
// bytes and runs of a short repeated pattern in equal shares (the first half
// of a small file is random; a large file alternates 1 MiB blocks).
class Content
{
public:
    Content(const TreeSpec& spec, uint64_t seed, size_t file, int generation, int64_t size)
        : m_random(Mix(seed, file, 0x1000 + generation))
    {
        Rng patternRng(Mix(seed, file, 0x2000 + generation));
        m_pattern.resize(37 + patternRng.Below(64));
        for (auto& c : m_pattern)
            c = static_cast<char>(' ' + patternRng.Below(95));
        m_block = spec.m_fixedSize > 0 ? (1 << 20) : std::max<int64_t>(1, (size + 1) / 2);
    }

    void Fill(char* buf, size_t n, int64_t pos)
    {
        size_t done = 0;
        while (done < n)
        {
            const int64_t at = pos + static_cast<int64_t>(done);
            const int64_t blockEnd = (at / m_block + 1) * m_block;
            const size_t run = static_cast<size_t>(std::min<int64_t>(blockEnd - at, static_cast<int64_t>(n - done)));
            if ((at / m_block) % 2 == 0)
                FillRandom(buf + done, run);
            else
            {
                for (size_t i = 0; i < run; ++i)
                    buf[done + i] = m_pattern[static_cast<size_t>((at + static_cast<int64_t>(i)) % static_cast<int64_t>(m_pattern.size()))];
            }
            done += run;
        }
    }

private:
    void FillRandom(char* buf, size_t n)
    {
        size_t i = 0;
        for (; i + 8 <= n; i += 8)
        {
            const uint64_t v = m_random.Next();
            memcpy(buf + i, &v, 8);
        }
        if (i < n)
        {
            const uint64_t v = m_random.Next();
            memcpy(buf + i, &v, n - i);
        }
    }

    Rng m_random;
    int64_t m_block;
    std::string m_pattern;
};

bool WriteFile(const std::string& path, const TreeSpec& spec, uint64_t seed, size_t file, int generation,
               int timeGeneration, std::vector<char>& buffer)
{
    const int64_t size = FileSize(spec, seed, file);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        fprintf(stderr, "make_tree: cannot create %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    Content content(spec, seed, file, generation, size);
    bool ok = true;
    for (int64_t pos = 0; ok && pos < size;)
    {
        const size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buffer.size()), size - pos));
        content.Fill(buffer.data(), n, pos);
        size_t written = 0;
        while (ok && written < n)
        {
            const ssize_t w = write(fd, buffer.data() + written, n - written);
            if (w < 0 && errno == EINTR)
                continue;
            ok = w > 0;
            if (ok)
                written += static_cast<size_t>(w);
        }
        pos += static_cast<int64_t>(n);
    }
    const timespec times[2] = {{FileTime(file, timeGeneration), 0}, {FileTime(file, timeGeneration), 0}};
    ok = ok && futimens(fd, times) == 0;
    if (close(fd) != 0)
        ok = false;
    if (!ok)
        fprintf(stderr, "make_tree: cannot write %s: %s\n", path.c_str(), strerror(errno));
    return ok;
}

bool SetTime(const std::string& path, size_t file, int generation)
{
    const timespec times[2] = {{FileTime(file, generation), 0}, {FileTime(file, generation), 0}};
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) == 0)
        return true;
    fprintf(stderr, "make_tree: cannot touch %s: %s\n", path.c_str(), strerror(errno));
    return false;
}

bool MakeDir(const std::string& path)
{
    if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST)
        return true;
    fprintf(stderr, "make_tree: cannot create %s: %s\n", path.c_str(), strerror(errno));
    return false;
}

int Create(const TreeSpec& spec, const std::string& root, uint64_t seed)
{
    for (size_t slash = root.find('/', 1); slash != std::string::npos; slash = root.find('/', slash + 1))
    {
        if (!MakeDir(root.substr(0, slash)))
            return 1;
    }
    if (!MakeDir(root))
        return 1;
    for (size_t d = 0; d < spec.m_dirs; ++d)
    {
        // Top-level directories come first, so every parent exists in time.
        if (!MakeDir(root + DirPath(spec, d)))
            return 1;
    }

    // Files in parallel: every file's bytes depend on its own index only.
    const unsigned threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::atomic<int64_t> bytes{0};
    const size_t chunk = spec.m_dirs == 0 ? 1 : FilesPerDir(spec);
    auto worker = [&]() {
        std::vector<char> buffer(1 << 20);
        for (;;)
        {
            const size_t first = next.fetch_add(chunk);
            if (first >= spec.m_files || failed)
                return;
            const size_t last = std::min(spec.m_files, first + chunk);
            for (size_t f = first; f < last; ++f)
            {
                if (!WriteFile(root + FilePath(spec, f), spec, seed, f, 0, 0, buffer))
                {
                    failed = true;
                    return;
                }
                bytes += FileSize(spec, seed, f);
            }
        }
    };
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < threads; ++i)
        pool.emplace_back(worker);
    for (auto& t : pool)
        t.join();
    if (failed)
        return 1;
    printf("tree=%s files=%zu dirs=%zu bytes=%lld\n", spec.m_name.c_str(), spec.m_files, spec.m_dirs,
           static_cast<long long>(bytes.load()));
    return 0;
}

// The files that generation `generation` changes: 1% of all (at least one),
// chosen without repetition (Floyd's sampling), in ascending order.
std::vector<size_t> ChangedFiles(const TreeSpec& spec, uint64_t seed, int generation)
{
    const size_t count = std::max<size_t>(1, spec.m_files / 100);
    Rng rng(Mix(seed, 0xC4A9, static_cast<uint64_t>(generation)));
    std::unordered_set<size_t> chosen;
    for (size_t j = spec.m_files - count; j < spec.m_files; ++j)
    {
        const size_t t = static_cast<size_t>(rng.Below(j + 1));
        if (!chosen.insert(t).second)
            chosen.insert(j);
    }
    std::vector<size_t> files(chosen.begin(), chosen.end());
    std::sort(files.begin(), files.end());
    return files;
}

// Applies generation `generation` to its files; with `undo`, puts back the
// bytes and times the files had when the tree was created.
int Change(const TreeSpec& spec, const std::string& root, uint64_t seed, int generation, bool undo)
{
    std::vector<char> buffer(1 << 20);
    const std::vector<size_t> files = ChangedFiles(spec, seed, generation);
    size_t rewritten = 0;
    for (size_t i = 0; i < files.size(); ++i)
    {
        const std::string path = root + FilePath(spec, files[i]);
        const bool rewrite = i % 2 == 0;
        bool ok;
        if (undo)
            ok = rewrite ? WriteFile(path, spec, seed, files[i], 0, 0, buffer) : SetTime(path, files[i], 0);
        else
            ok = rewrite ? WriteFile(path, spec, seed, files[i], generation, generation, buffer)
                         : SetTime(path, files[i], generation);
        if (!ok)
            return 1;
        if (rewrite)
            ++rewritten;
    }
    if (!undo)
        printf("tree=%s generation=%d changed=%zu rewritten=%zu touched=%zu\n", spec.m_name.c_str(), generation,
               files.size(), rewritten, files.size() - rewritten);
    return 0;
}

int Usage()
{
    fprintf(stderr,
            "usage: make_tree create TREE DIR [--scale X] [--seed N]\n"
            "       make_tree change TREE DIR GEN [--scale X] [--seed N]\n"
            "       make_tree reset  TREE DIR GENS [--scale X] [--seed N]\n"
            "TREE: t1 (100,000 files), t2 (1,000,000 small files), t3 (four 512 MiB files)\n");
    return 2;
}
}

int main(int argc, char** argv)
{
    std::vector<std::string> args;
    double scale = 1.0;
    uint64_t seed = 20240101;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--scale" && i + 1 < argc)
            scale = atof(argv[++i]);
        else if (arg == "--seed" && i + 1 < argc)
            seed = strtoull(argv[++i], nullptr, 10);
        else
            args.push_back(arg);
    }
    if (args.size() < 3 || !(scale > 0))
        return Usage();
    TreeSpec spec;
    if (!MakeSpec(args[1], scale, spec))
        return Usage();
    const std::string& root = args[2];

    if (args[0] == "create" && args.size() == 3)
        return Create(spec, root, seed);
    if ((args[0] == "change" || args[0] == "reset") && args.size() == 4)
    {
        if (spec.m_dirs == 0)
        {
            fprintf(stderr, "make_tree: %s has too few files to change 1%% of them\n", spec.m_name.c_str());
            return 2;
        }
        const int generation = atoi(args[3].c_str());
        if (generation < 1)
            return Usage();
        if (args[0] == "change")
            return Change(spec, root, seed, generation, false);
        for (int g = generation; g >= 1; --g)
        {
            if (Change(spec, root, seed, g, true) != 0)
                return 1;
        }
        return 0;
    }
    return Usage();
}
