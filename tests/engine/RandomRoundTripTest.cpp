// Round trips drawn from a seed: a history of backups of a tree whose times,
// names and sizes come from the edges the engine meets (the first seconds of
// the epoch, before 1970, past 2038, far ahead, the repeated and the skipped
// hour of summer time, odd seconds, names that differ only in case, files
// sized at the room left on a medium), with edits, deletions, additions and
// touches between the backups, over a set of real small media of one kind,
// sometimes with a stick that holds an older set. After each backup the set
// is restored, from its last medium down to its first as the main dialog
// drives it, onto a target of a drawn kind: into an empty directory and into
// an older tree, now and then answering No at the question for a medium.
// Every restore is compared with the source as it was when its list was
// written: each listed file with its content, its time as both media can
// hold it and its bits and owner where they are kept; a file that did not
// come back needs a failure row, and a failure row a job that did not
// succeed.
//
// Every decision of a case comes from one generator seeded with the case's
// seed. A failing case prints its seed and the steps it drew; the
// environment replays it or runs more seeds (the test
// SeedsFromTheEnvironment):
//     QS_ROUNDTRIP_SEED=12345    that seed alone
//     QS_ROUNDTRIP_SEEDS=200     seeds 1 to 200
#include <gtest/gtest.h>

#include <wx/filefn.h>
#include <wx/thread.h>
#include <wx/utils.h>

#include "BackupCopy.h"
#include "JobFixtures.h"
#include "TestSupport.h"
#include "Volume.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// The user and group "nobody".
constexpr uid_t kNobody = 65534;
// Media of the set, more than a history of three backups fills.
constexpr int kMediaCount = 8;

// Times at the edges, in seconds since the epoch (the local times are those
// of Europe/Berlin, in which the cases run).
const long long kEdgeTimes[] = {
    0,           // the epoch
    1,           // what reproducible builds give their files
    -14182940,   // 1969-07-20 20:17:40
    -1,          // the last second before the epoch
    170848801,   // 1975-06-01 10:00:01, before FAT's first year
    315529200,   // 1980-01-01 00:00:00 local, FAT's first second
    2147483647,  // 2038-01-19 03:14:07, the last second of 32 bits
    2147483648,  // 2038-01-19 03:14:08
    3155760001,  // 2070-01-01 00:00:01
    4107585600,  // 2100-03-01 12:00:00
    4294967296,  // 2106-02-07 06:28:16, past 32 unsigned bits
    1698539400,  // 2023-10-29 02:30:00 summer time, the first 02:30
    1698543001,  // 2023-10-29 02:30:01 winter time, the second 02:30
    1698541199,  // 2023-10-29 02:59:59 summer time
    1679792399,  // 2023-03-26 01:59:59, the second before the skipped hour
    1679792401,  // 2023-03-26 03:00:01, right after it
};
// More than the file list of any case takes, far less than a medium.
constexpr int64_t kListRoom = 8192;
// Ordinary times: 2003 to 2025, any second.
constexpr long long kOrdinaryFrom = 1041379200;
constexpr long long kOrdinaryTo = 1764547200;
// The older set on a reused stick: 2002, a range no case draws for its tree.
constexpr long long kOldSetTime = 1010000000;

const char* KindName(MediaKind kind)
{
    switch (kind)
    {
    case MediaKind::Tmpfs:
        return "tmpfs";
    case MediaKind::Exfat:
        return "exFAT";
    case MediaKind::Fat:
        return "FAT";
    }
    return "?";
}

int64_t MediumSize(MediaKind kind)
{
    return kind == MediaKind::Tmpfs ? int64_t(1) << 20 : int64_t(3) << 20;
}

bool FoldsCase(MediaKind kind)
{
    return kind != MediaKind::Tmpfs;
}

bool KeepsBits(MediaKind kind)
{
    return kind == MediaKind::Tmpfs;
}

// exFAT and FAT hold the times of the years 1980 to 2107, as their drivers
// (which run in UTC) write them.
bool HoldsTime(MediaKind kind, long long t)
{
    return kind == MediaKind::Tmpfs || (t >= 315532800 && t <= 4354819198);
}

// Whether got is the listed time as the backup medium and the target can
// hold it: exactly on tmpfs and exFAT, to 2 s from a FAT medium. A time that
// one of them cannot hold is not compared: the copy's time is then not the
// listed one, and only its content is. Nor are the times on a FAT target:
// its test driver gives a file the time of the moment when it is renamed
// after a write, which is how every restored file gets its name.
bool TimeAsHeld(MediaKind media, MediaKind target, long long listed, long long got)
{
    if (!HoldsTime(media, listed) || !HoldsTime(target, listed) || target == MediaKind::Fat)
        return true;
    const long long slack = media == MediaKind::Fat || target == MediaKind::Fat ? 1 : 0;
    return std::llabs(got - listed) <= slack;
}

struct FileState
{
    std::string bytes;
    long long mtime = 0;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

struct DirState
{
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

// Regular files and directories below a root, by path relative to it ("/a/b").
struct TreeState
{
    std::map<std::string, FileState> files;
    std::map<std::string, DirState> dirs;
};

// The file at path as it is now; false when there is no regular file there.
bool ReadState(const std::string& path, FileState& state)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    state.bytes = ReadFile(wxString::FromUTF8(path.c_str()));
    state.mtime = st.st_mtim.tv_sec;
    state.mode = st.st_mode & 07777;
    state.uid = st.st_uid;
    state.gid = st.st_gid;
    return true;
}

TreeState Snapshot(const std::string& root)
{
    TreeState state;
    if (!fs::exists(root))
        return state;
    for (const auto& entry : fs::recursive_directory_iterator(root))
    {
        const std::string rel = "/" + fs::relative(entry.path(), root).string();
        struct stat st;
        if (lstat(entry.path().c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            state.dirs[rel] = DirState{static_cast<mode_t>(st.st_mode & 07777), st.st_uid, st.st_gid};
        else if (S_ISREG(st.st_mode))
            ReadState(entry.path().string(), state.files[rel]);
    }
    return state;
}

// The directories that hold listed files, which are all a restore makes.
std::set<std::string> DirsOfFiles(const TreeState& state)
{
    std::set<std::string> dirs;
    for (const auto& file : state.files)
    {
        for (size_t slash = file.first.find('/', 1); slash != std::string::npos;
             slash = file.first.find('/', slash + 1))
            dirs.insert(file.first.substr(0, slash));
    }
    return dirs;
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string Octal(mode_t mode)
{
    std::ostringstream out;
    out << "0" << std::oct << mode;
    return out.str();
}

std::string TimeText(long long t)
{
    return "@" + std::to_string(t);
}

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A report row: its paths and its status (the last field).
struct Row
{
    std::vector<std::string> paths;
    std::string status;
};

std::vector<Row> Rows(const std::vector<std::string>& lines)
{
    std::vector<Row> rows;
    for (const std::string& line : lines)
    {
        Row row;
        std::stringstream fields(line);
        std::string field;
        std::vector<std::string> all;
        while (std::getline(fields, field, '\t'))
            all.push_back(field);
        if (all.empty())
            continue;
        row.status = all.back();
        all.pop_back();
        // A stored name carries the engine's suffixes; the row is about the
        // file whatever part of it the row shows.
        for (std::string path : all)
        {
            for (bool stripped = true; stripped;)
            {
                stripped = false;
                for (const char* suffix : {".RA_VOVIDU", ".GZIP"})
                {
                    if (EndsWith(path, suffix))
                    {
                        path.resize(path.size() - std::string(suffix).size());
                        stripped = true;
                    }
                }
            }
            row.paths.push_back(path);
        }
        rows.push_back(row);
    }
    return rows;
}

// The statuses of the rows about rel. Every file name of a case is unique,
// so a path that ends with rel is about rel.
std::vector<std::string> StatusesOf(const std::vector<Row>& rows, const std::string& rel)
{
    std::vector<std::string> statuses;
    for (const Row& row : rows)
    {
        if (std::any_of(row.paths.begin(), row.paths.end(), [&](const std::string& p) { return EndsWith(p, rel); }))
            statuses.push_back(row.status);
    }
    return statuses;
}

bool IsFailure(const std::string& status)
{
    return !status.empty() && status.back() == '!';
}

bool AnyFailure(const std::vector<std::string>& lines)
{
    const std::vector<Row> rows = Rows(lines);
    return std::any_of(rows.begin(), rows.end(), [](const Row& row) { return IsFailure(row.status); });
}

// Brings medium k into the drive with its driver started in UTC: the FAT
// test driver writes times in UTC and reads them back in the standard time
// of the local zone, a shift that the media of a real system do not make.
void InsertInUtc(Media& media, int k)
{
    {
        const ScopedEnv utc("TZ", "UTC0");
        tzset();
        media.Insert(k);
    }
    tzset();
}

// A new backup run names its folder after the second it starts in.
void WaitForTheNextSecond()
{
    const time_t start = time(nullptr);
    while (time(nullptr) == start)
        wxMilliSleep(20);
}

// How a restore ended.
struct RestoreRun
{
    bool success = false;
    bool answeredNo = false;
    std::string message;
    std::vector<std::string> lines;
};

// One case: its draws, its media, its history and what its restores gave.
class RoundTripCase
{
public:
    explicit RoundTripCase(uint64_t seed) : m_rng(seed) {}

    // Runs the case. False, with why set, when the machine cannot make its
    // media.
    bool Run(std::string& why);

    const std::string& Steps() const { return m_steps; }
    const std::vector<std::string>& Problems() const { return m_problems; }

private:
    // Draws.
    long long DrawInt(long long low, long long high)
    {
        return std::uniform_int_distribution<long long>(low, high)(m_rng);
    }
    bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(m_rng) < p; }
    template <class T>
    T Pick(const std::vector<T>& from)
    {
        return from[static_cast<size_t>(DrawInt(0, static_cast<long long>(from.size()) - 1))];
    }
    long long DrawTime();
    std::string DrawBytes(size_t size);
    mode_t DrawFileMode() { return Pick<mode_t>({0644, 0600, 0640, 0755, 0444}); }
    mode_t DrawDirMode() { return Pick<mode_t>({0755, 0700, 0750}); }
    uid_t DrawOwner() { return geteuid() == 0 && Chance(0.3) ? kNobody : geteuid(); }

    // A replayed seed also shows each step as it is taken, so a case that
    // hangs shows where.
    void Step(const std::string& text)
    {
        m_steps += text + "\n";
        if (getenv("QS_ROUNDTRIP_SEED") != nullptr)
            fprintf(stderr, "%s\n", text.c_str());
    }
    void Problem(const std::string& text) { m_problems.push_back(text); }

    // The source tree.
    std::string Source() const { return m_sourceRoot; }
    void MakeDir(const std::string& rel);
    void PutFile(const std::string& rel, const std::string& bytes, long long mtime, bool logged = true);
    std::vector<std::string> SmallFiles() const;
    std::string NewName(const std::string& dir);
    void MakeFirstTree();
    void ChangeTree();
    void AddNearRoom(int startMedium, size_t pending);
    size_t PendingBytes() const;

    // Jobs.
    bool Prepare(BackupCopy& job, bool loadLastList, const std::string& what);
    int Backup(int first, const wxString& source, bool ofTheSet);
    void ReuseStick();
    RestoreRun Restore(const wxString& target, int last, int mode, int noAt);

    // Checks.
    void WriteOlderTree(const std::string& root, const TreeState& older);
    void CheckRestore(const std::string& what, const std::string& root, const TreeState& listed,
                      const TreeState* older, const RestoreRun& run);
    void CheckFile(const std::string& what, const std::string& root, const std::string& rel,
                   const FileState& want, const TreeState* older, const RestoreRun& run,
                   const std::vector<Row>& rows);
    void CheckUnlisted(const std::string& what, const std::string& root, const TreeState& listed,
                       const TreeState* older);

    std::mt19937_64 m_rng;
    std::string m_steps;
    std::vector<std::string> m_problems;

    MediaKind m_kind = MediaKind::Tmpfs;
    MediaKind m_targetKind = MediaKind::Tmpfs;
    bool m_compress = false;
    std::unique_ptr<Media> m_media;
    std::unique_ptr<Media> m_targets;
    std::string m_sourceRoot;
    int m_names = 0;
    // Files changed since the last backup, which the next one stores.
    std::set<std::string> m_changed;
    bool m_firstBackup = true;
    // Whether the last backup stored any file: one that stored none writes
    // no list, and its set is restored from the list before.
    bool m_runStored = false;
    // The free bytes of an empty medium of the set.
    int64_t m_emptyRoom = 0;
    // Files whose latest backup row is a failure (a second name of a case
    // pair on a medium that folds case): no backup holds them.
    std::map<std::string, bool> m_unstored;
    // Each file as the latest backup of the set that stored it found it. A
    // file that a backup could not store keeps its earlier entry in the list
    // (the next run then tries again), so a restore of that set gives back
    // this version of it, if any.
    std::map<std::string, FileState> m_lastStored;
    // One file of a case becomes a directory.
    bool m_fileBecameDir = false;
};

long long RoundTripCase::DrawTime()
{
    if (!Chance(0.4))
        return DrawInt(kOrdinaryFrom, kOrdinaryTo);
    // The FAT test driver can spin without end on a time it cannot hold: a
    // FAT medium gets none before 1970 (1975, @0 and @1 stand for them), a
    // FAT target only times it holds.
    const bool fat = m_kind == MediaKind::Fat || m_targetKind == MediaKind::Fat;
    for (;;)
    {
        const long long t = kEdgeTimes[DrawInt(0, static_cast<long long>(sizeof kEdgeTimes / sizeof kEdgeTimes[0]) - 1)];
        if ((t >= 0 || !fat) && (m_targetKind != MediaKind::Fat || HoldsTime(MediaKind::Fat, t)))
            return t;
    }
}

std::string RoundTripCase::DrawBytes(size_t size)
{
    std::string bytes(size, '\0');
    for (char& b : bytes)
        b = static_cast<char>(m_rng());
    return bytes;
}

void RoundTripCase::MakeDir(const std::string& rel)
{
    const std::string path = Source() + rel;
    if (fs::exists(path))
        return;
    const mode_t mode = DrawDirMode();
    const uid_t owner = DrawOwner();
    fs::create_directories(path);
    chmod(path.c_str(), mode);
    if (lchown(path.c_str(), owner, owner) != 0)
        Problem("could not give " + rel + " its owner");
    Step("  dir " + rel + " " + Octal(mode) + (owner == kNobody ? " nobody" : ""));
}

void RoundTripCase::PutFile(const std::string& rel, const std::string& bytes, long long mtime, bool logged)
{
    const std::string path = Source() + rel;
    struct stat st;
    const bool existed = lstat(path.c_str(), &st) == 0;
    // An edit keeps the file's bits and owner; a read-only file is made
    // writable for it.
    const mode_t mode = existed ? static_cast<mode_t>(st.st_mode & 07777) : DrawFileMode();
    const uid_t owner = existed ? st.st_uid : DrawOwner();
    if (existed)
        chmod(path.c_str(), 0600);
    WriteFile(wxString::FromUTF8(path.c_str()), bytes);
    chmod(path.c_str(), mode);
    if (!existed && lchown(path.c_str(), owner, owner) != 0)
        Problem("could not give " + rel + " its owner");
    SetMTime(wxString::FromUTF8(path.c_str()), mtime);
    m_changed.insert(rel);
    if (logged)
        Step("  " + std::string(existed ? "edit " : "add ") + rel + " " + std::to_string(bytes.size()) + " B " +
             TimeText(mtime) + (existed ? "" : " " + Octal(mode) + (owner == kNobody ? " nobody" : "")));
}

std::vector<std::string> RoundTripCase::SmallFiles() const
{
    std::vector<std::string> files;
    for (const auto& file : Snapshot(Source()).files)
    {
        if (file.second.bytes.size() < 64 * 1024)
            files.push_back(file.first);
    }
    return files;
}

std::string RoundTripCase::NewName(const std::string& dir)
{
    return dir + "/f" + std::to_string(++m_names) + (Chance(0.5) ? ".txt" : ".dat");
}

// Directories of drawn bits and owners, small files of drawn times, and
// pairs of names that differ only in case.
void RoundTripCase::MakeFirstTree()
{
    Step("tree:");
    const std::vector<std::string> dirs = {"", "/d0", "/d1", "/d1/e", "/d2"};
    for (const std::string& dir : dirs)
    {
        if (!dir.empty())
            MakeDir(dir);
    }
    const long long files = DrawInt(5, 11);
    for (long long i = 0; i < files; ++i)
    {
        const size_t size = Chance(0.15) ? 0 : static_cast<size_t>(DrawInt(1, 6000));
        PutFile(NewName(Pick(dirs)), DrawBytes(size), DrawTime());
    }
    const long long pairs = DrawInt(0, 2);
    for (long long i = 0; i < pairs; ++i)
    {
        const std::string dir = Pick(dirs);
        const std::string number = std::to_string(++m_names);
        PutFile(dir + "/Mix" + number + ".txt", DrawBytes(static_cast<size_t>(DrawInt(1, 3000))), DrawTime());
        PutFile(dir + "/mix" + number + ".TXT", DrawBytes(static_cast<size_t>(DrawInt(1, 3000))), DrawTime());
    }
}

// What the next backup stores, roughly: the changed files in whole 4 KiB
// blocks.
size_t RoundTripCase::PendingBytes() const
{
    size_t bytes = 0;
    for (const auto& file : Snapshot(Source()).files)
    {
        if (m_firstBackup || m_changed.count(file.first))
            bytes += (file.second.bytes.size() + 4095) / 4096 * 4096;
    }
    return bytes;
}

// A file (new, or an earlier one of that kind edited) sized at the room that
// the medium the next backup starts on has left for it, a little more or a
// little less: it splits onto the next medium, or just fits.
void RoundTripCase::AddNearRoom(int startMedium, size_t pending)
{
    InsertInUtc(*m_media, startMedium);
    const int64_t room = m_media->FreeBytes();
    const int64_t size = room - static_cast<int64_t>(pending) - 8192 + DrawInt(-40000, 40000);
    if (size < 1000)
        return;
    std::vector<std::string> bigs;
    for (const auto& file : Snapshot(Source()).files)
    {
        if (file.second.bytes.size() >= 64 * 1024)
            bigs.push_back(file.first);
    }
    const std::string rel =
        !bigs.empty() && Chance(0.5) ? Pick(bigs) : Pick<std::string>({"", "/d1"}) + "/big" + std::to_string(++m_names) + ".bin";
    Step("  near the room of medium " + std::to_string(startMedium) + " (" + std::to_string(room) + " B free):");
    PutFile(rel, DrawBytes(static_cast<size_t>(size)), DrawTime());
}

// Between two backups: edits, deletions, additions, touches, a file that
// becomes a directory, a name that gets a partner differing in case.
void RoundTripCase::ChangeTree()
{
    const long long changes = DrawInt(1, 5);
    for (long long i = 0; i < changes; ++i)
    {
        const std::vector<std::string> files = SmallFiles();
        const std::vector<std::string> dirs = {"", "/d0", "/d1", "/d1/e", "/d2"};
        const int what = static_cast<int>(DrawInt(0, 6));
        if (files.size() < 3 || what == 0)
        {
            PutFile(NewName(Pick(dirs)), DrawBytes(static_cast<size_t>(DrawInt(0, 6000))), DrawTime());
            continue;
        }
        const std::string rel = Pick(files);
        const std::string path = Source() + rel;
        const long long was = GetMTime(wxString::FromUTF8(path.c_str()));
        long long time = DrawTime();
        while (time == was)
            time = DrawTime();
        switch (what)
        {
        case 1:
        case 2:
            PutFile(rel, DrawBytes(static_cast<size_t>(DrawInt(0, 6000))), time);
            break;
        case 3:
            fs::remove(path);
            m_changed.erase(rel);
            Step("  delete " + rel);
            break;
        case 4:
            SetMTime(wxString::FromUTF8(path.c_str()), time);
            m_changed.insert(rel);
            Step("  touch " + rel + " " + TimeText(time));
            break;
        case 5:
            if (m_fileBecameDir)
                break;
            m_fileBecameDir = true;
            fs::remove(path);
            m_changed.erase(rel);
            Step("  " + rel + " becomes a directory");
            MakeDir(rel);
            PutFile(NewName(rel), DrawBytes(static_cast<size_t>(DrawInt(1, 3000))), time);
            break;
        case 6:
        {
            const size_t slash = rel.rfind('/');
            std::string partner = rel;
            for (size_t k = slash + 1; k < partner.size(); ++k)
                partner[k] = static_cast<char>(std::isupper(static_cast<unsigned char>(partner[k]))
                                                   ? std::tolower(static_cast<unsigned char>(partner[k]))
                                                   : std::toupper(static_cast<unsigned char>(partner[k])));
            bool taken = false;
            for (const std::string& other : files)
                taken = taken || (other != rel && Lower(other) == Lower(rel));
            if (!taken)
                PutFile(partner, DrawBytes(static_cast<size_t>(DrawInt(1, 3000))), time);
            break;
        }
        }
    }
}

// Prepares a job whose preparation may ask a question (a source other than
// the log's, a restore target other than the logged source): the user lets
// it go on. False, with a problem noted, when it is refused.
bool RoundTripCase::Prepare(BackupCopy& job, bool loadLastList, const std::string& what)
{
    if (job.PrepareJob(loadLastList, job.m_job == JOB_BACKUP, true))
        return true;
    if (!job.m_refused && job.m_message.EndsWith("?") && job.ProceedAfterQuestion())
        return true;
    Problem(what + " was refused: " + Utf8(job.m_message));
    return false;
}

// A backup of source started on medium first and continued on the next
// media after Yes at the question, as the main dialog does. Returns the
// medium it ended on, 0 after a problem. The rows of the set's own backups
// tell which files no backup holds.
int RoundTripCase::Backup(int first, const wxString& source, bool ofTheSet)
{
    const wxString backupDir = *m_media / "backup";
    InsertInUtc(*m_media, first);
    std::unique_ptr<BackupCopy> job = MakeJob(JOB_BACKUP, OVERWRITE_NEWER, m_compress, source, backupDir);
    if (!Prepare(*job, true, "the backup on medium " + std::to_string(first)))
        return 0;
    m_runStored = false;
    for (;;)
    {
        RunJob(*job);
        if (ofTheSet)
        {
            for (const Row& row : Rows(Report(*job)))
            {
                for (const std::string& path : row.paths)
                {
                    const std::string root = Utf8(source);
                    if (path.rfind(root + "/", 0) == 0)
                    {
                        m_unstored[path.substr(root.size())] = IsFailure(row.status);
                        m_runStored = m_runStored || !IsFailure(row.status);
                    }
                }
            }
        }
        if (job->m_success)
            break;
        const int next = job->m_stats.m_mediaNumber + 1;
        // The FAT test driver tells a medium without room for the list as
        // "Operation not permitted", which names no full medium (the
        // system's own FAT driver says "No space left"): the program
        // rightly stops there, and the case can go no further.
        if (job->m_listNotWritten && m_kind == MediaKind::Fat && m_media->FreeBytes() < kListRoom)
        {
            Step("the list found no room on medium " + std::to_string(job->m_stats.m_mediaNumber) + " (" +
                 std::to_string(m_media->FreeBytes()) + " B free), which the FAT driver does not tell");
            return 0;
        }
        if (job->m_listNotWritten || job->m_mediumLost)
        {
            Problem("the backup ended on medium " + std::to_string(next - 1) + ": " + Utf8(job->m_message));
            return 0;
        }
        if (next > m_media->Count())
        {
            Problem("the backup needs more than " + std::to_string(m_media->Count()) + " media");
            return 0;
        }
        // The user changes the media: the continuation's folder is made in
        // a later second than the run's first.
        WaitForTheNextSecond();
        InsertInUtc(*m_media, next);
        std::unique_ptr<BackupCopy> continuation = ContinuationJob(*job);
        if (!Prepare(*continuation, false, "the continuation on medium " + std::to_string(next)))
            return 0;
        job = std::move(continuation);
    }
    return job->m_stats.m_mediaNumber;
}

// A stick of the set already holds a backup made a year before: of another
// source, or of this source with older versions of its files. Its copies
// never stand in for the set's.
void RoundTripCase::ReuseStick()
{
    const int stick = static_cast<int>(DrawInt(1, 3));
    const bool otherSource = Chance(0.5);
    Step(std::string("medium ") + std::to_string(stick) + " holds an older set of " +
         (otherSource ? "another source" : "this source"));
    const std::string root = otherSource ? Utf8(m_media->Path()) + "-elsewhere" : Source();
    const std::string saved = m_sourceRoot;
    m_sourceRoot = root;
    for (int i = 0; i < 4; ++i)
        PutFile("/d1/f" + std::to_string(i + 1) + ".txt", DrawBytes(static_cast<size_t>(DrawInt(1, 3000))),
                kOldSetTime + i, false);
    m_sourceRoot = saved;
    const wxString backupDir = *m_media / "backup";
    InsertInUtc(*m_media, stick);
    std::unique_ptr<BackupCopy> old = MakeJob(JOB_BACKUP, OVERWRITE_NEWER, m_compress,
                                              wxString::FromUTF8(root.c_str()), backupDir);
    if (!Prepare(*old, true, "the older set's backup"))
        return;
    RunJob(*old);
    if (!old->m_success)
    {
        Problem("the older set's backup failed: " + Utf8(old->m_message));
        return;
    }
    const wxString lastYear = backupDir + "/RA_VOVIDU_2002-10-12_14-05-09";
    wxRenameFile(old->m_folder, lastYear);
    for (const char* list : {".txt", ".txt.GZIP"})
    {
        if (wxFileExists(old->m_folder + list))
            wxRenameFile(old->m_folder + list, lastYear + list);
    }
    fs::remove_all(root);
    fs::create_directories(Source());
    m_changed.clear();
}

// A restore into target, started on medium last and continued on the
// previous media down to medium 1; No at the question for medium noAt (0:
// never) ends it there as the main dialog does. The run succeeded as the
// program's batch mode decides it over the media: each medium's job is
// judged alone, so the last one succeeds although a file of an earlier
// medium failed (a directory of its that could not be made on the target);
// that failure row still makes the whole restore fail.
RestoreRun RoundTripCase::Restore(const wxString& target, int last, int mode, int noAt)
{
    RestoreRun run;
    const wxString backupDir = *m_media / "backup";
    InsertInUtc(*m_media, last);
    std::unique_ptr<BackupCopy> job = MakeJob(JOB_RESTORE, mode, false, target, backupDir);
    if (!Prepare(*job, true, "the restore from medium " + std::to_string(last)))
    {
        run.message = Utf8(job->m_message);
        return run;
    }
    bool earlierFailure = false;
    for (;;)
    {
        RunJob(*job);
        if (job->m_success || job->m_stats.m_mediaNumber <= 1)
            break;
        const int asked = job->m_stats.m_mediaNumber - 1;
        if (asked == noAt)
        {
            job->EndRestoreHere();
            run.answeredNo = true;
            break;
        }
        const std::vector<std::string> lines = Report(*job);
        run.lines.insert(run.lines.end(), lines.begin(), lines.end());
        earlierFailure = earlierFailure || AnyFailure(lines);
        InsertInUtc(*m_media, asked);
        BackupStatistics stats = job->m_stats;
        stats.m_mediaNumber = asked;
        std::unique_ptr<BackupCopy> continuation =
            MakeJob(JOB_RESTORE, mode, false, job->m_sourceDir, job->m_backupDir, &stats, &job->m_fileList);
        if (!Prepare(*continuation, false, "the restore from medium " + std::to_string(asked)))
            return run;
        if (continuation->m_stats.m_mediaNumber != asked)
        {
            Problem("medium " + std::to_string(asked) + " is known as medium " +
                    std::to_string(continuation->m_stats.m_mediaNumber));
            return run;
        }
        job = std::move(continuation);
    }
    const std::vector<std::string> lines = Report(*job);
    run.lines.insert(run.lines.end(), lines.begin(), lines.end());
    run.success = job->m_success && !earlierFailure;
    run.message = Utf8(job->m_message);
    return run;
}

// The user's older copy on the target: the files of an earlier state with
// their times, bits and owners (as far as the target keeps them). A target
// that folds case holds one file of two names that differ only in case, the
// first, as the user's copy there can only have been: writing the second
// through its own spelling leaves the exFAT driver's cached views of the two
// spellings disagreeing about the one file, so that the snapshot of the
// older tree read other bytes than the restore later found there.
void RoundTripCase::WriteOlderTree(const std::string& root, const TreeState& older)
{
    // On a target that folds case, a name taken by a file or a directory
    // in another spelling is left out, with what lies below it.
    std::set<std::string> files;
    std::set<std::string> dirs;
    for (const auto& file : older.files)
    {
        if (FoldsCase(m_targetKind))
        {
            const std::string folded = Lower(file.first);
            bool clashes = files.count(folded) != 0 || dirs.count(folded) != 0;
            for (size_t slash = folded.find('/', 1); slash != std::string::npos && !clashes;
                 slash = folded.find('/', slash + 1))
                clashes = files.count(folded.substr(0, slash)) != 0;
            if (clashes)
                continue;
            files.insert(folded);
            for (size_t slash = folded.find('/', 1); slash != std::string::npos; slash = folded.find('/', slash + 1))
                dirs.insert(folded.substr(0, slash));
        }
        const std::string path = root + file.first;
        WriteFile(wxString::FromUTF8(path.c_str()), file.second.bytes);
        if (KeepsBits(m_targetKind))
        {
            chmod(path.c_str(), file.second.mode);
            if (lchown(path.c_str(), file.second.uid, file.second.gid) != 0)
                Problem("could not give the older " + file.first + " its owner");
        }
        SetMTime(wxString::FromUTF8(path.c_str()), file.second.mtime);
    }
}

void RoundTripCase::CheckFile(const std::string& what, const std::string& root, const std::string& rel,
                              const FileState& want, const TreeState* older, const RestoreRun& run,
                              const std::vector<Row>& rows)
{
    FileState got;
    const bool exists = ReadState(root + rel, got);
    const std::vector<std::string> statuses = StatusesOf(rows, rel);
    const bool failed = std::any_of(statuses.begin(), statuses.end(), IsFailure);
    const bool refused = std::find(statuses.begin(), statuses.end(), "Could not override !") != statuses.end();
    std::string seen;
    for (const std::string& status : statuses)
        seen += " [" + status + "]";
    if (statuses.empty())
        seen = " (no row)";
    const std::string at = what + ": " + rel;
    // The user's file that the restore met at rel: on a target that folds
    // case, one of the older tree spelt otherwise.
    const FileState* olderFile = nullptr;
    if (older != nullptr)
    {
        const auto exact = older->files.find(rel);
        if (exact != older->files.end())
            olderFile = &exact->second;
        else if (FoldsCase(m_targetKind))
        {
            for (const auto& file : older->files)
            {
                if (Lower(file.first) == Lower(rel))
                    olderFile = &file.second;
            }
        }
    }

    // Overwrite older keeps a user's file dated later than the listed
    // version, also when only its time differs (a touch to an earlier time
    // between the backups): the refusal is right while the file stays as
    // the user had it.
    const bool keptNewer = refused && exists && olderFile != nullptr && got.bytes == olderFile->bytes &&
                           got.mtime == olderFile->mtime && got.mtime > want.mtime;
    // A file that a failure row names (a held copy taken back when the
    // restore ended before medium 1) may stay as the user had it, though
    // only its time differs from the listed version.
    const bool leftAsItWas = failed && exists && olderFile != nullptr && got.bytes == olderFile->bytes &&
                             got.mtime == olderFile->mtime;
    // A file whose new version the medium refused (the second name of a
    // case pair) comes back as the set stored it before, with that time,
    // though only its time changed since.
    const auto refusedHere = m_unstored.find(rel);
    const auto storedBefore = m_lastStored.find(rel);
    const bool asStoredBefore = exists && refusedHere != m_unstored.end() && refusedHere->second &&
                                storedBefore != m_lastStored.end() && got.bytes == storedBefore->second.bytes &&
                                TimeAsHeld(m_kind, m_targetKind, storedBefore->second.mtime, got.mtime);
    if (asStoredBefore)
        return;
    if (exists && got.bytes == want.bytes && !keptNewer && !leftAsItWas)
    {
        if (!TimeAsHeld(m_kind, m_targetKind, want.mtime, got.mtime))
            Problem(at + " has the time " + TimeText(got.mtime) + " instead of " + TimeText(want.mtime) + seen);
        if (KeepsBits(m_kind) && KeepsBits(m_targetKind))
        {
            if (got.mode != want.mode)
                Problem(at + " has the bits " + Octal(got.mode) + " instead of " + Octal(want.mode));
            if (geteuid() == 0 && (got.uid != want.uid || got.gid != want.gid))
                Problem(at + " is owned by " + std::to_string(got.uid) + " instead of " + std::to_string(want.uid));
        }
        return;
    }
    // A second name of a case pair that the backup medium refused is not in
    // that backup; it may be missing, or the version an earlier backup of
    // the set stored, never anything else.
    const auto unstored = m_unstored.find(rel);
    const bool stored = unstored == m_unstored.end() || !unstored->second;
    if (!stored && !exists)
        return;
    const auto kept = m_lastStored.find(rel);
    if (!stored && kept != m_lastStored.end() && got.bytes == kept->second.bytes &&
        TimeAsHeld(m_kind, m_targetKind, kept->second.mtime, got.mtime))
        return;
    if (refused)
    {
        // The user's newer file stays as it was.
        if (olderFile == nullptr)
            Problem(at + " was refused, though the target held no file there" + seen);
        else if (!exists || got.bytes != olderFile->bytes)
            Problem(at + " was refused, yet the user's file changed (" + std::to_string(got.bytes.size()) +
                    " B instead of " + std::to_string(olderFile->bytes.size()) + ")" + seen);
        else if (got.mtime != olderFile->mtime)
            Problem(at + " was refused, yet the user's file has the time " + TimeText(got.mtime) + " instead of " +
                    TimeText(olderFile->mtime) + seen);
        return;
    }
    const std::string state = exists ? "holds " + std::to_string(got.bytes.size()) + " B, not the listed " +
                                           std::to_string(want.bytes.size()) + " B"
                                     : "is missing";
    // The set's backups stored the file: a restore that walked every
    // medium finds it.
    const bool notFound =
        std::find(statuses.begin(), statuses.end(), "Not found in the backups !") != statuses.end();
    if (notFound && stored && !run.answeredNo)
        Problem(at + " " + state + ", \"Not found\" though the set stored it" + seen);
    else if (!failed)
        Problem(at + " " + state + " without a failure row" + seen);
    else if (run.success)
        Problem(at + " " + state + " with a failure row, yet the restore succeeded" + seen);
}

// Nothing else is left in an empty target (no held part, no temporary
// file), and a file of the older tree that is not listed stays as it was.
void RoundTripCase::CheckUnlisted(const std::string& what, const std::string& root, const TreeState& listed,
                                  const TreeState* older)
{
    std::set<std::string> folded;
    for (const auto& file : listed.files)
        folded.insert(Lower(file.first));
    const auto listedName = [&](const std::string& rel) {
        return listed.files.count(rel) != 0 || (FoldsCase(m_targetKind) && folded.count(Lower(rel)) != 0);
    };
    const TreeState now = Snapshot(root);
    for (const auto& file : now.files)
    {
        if (listedName(file.first))
            continue;
        if (older == nullptr || older->files.count(file.first) == 0)
            Problem(what + ": " + file.first + " was left in the target");
    }
    if (older == nullptr)
        return;
    for (const auto& file : older->files)
    {
        if (listedName(file.first))
            continue;
        FileState got;
        if (!ReadState(root + file.first, got) || got.bytes != file.second.bytes)
            Problem(what + ": the user's unlisted " + file.first + " changed or went");
    }
}

void RoundTripCase::CheckRestore(const std::string& what, const std::string& root, const TreeState& listed,
                                 const TreeState* older, const RestoreRun& run)
{
    const std::vector<Row> rows = Rows(run.lines);
    const size_t before = m_problems.size();
    for (const auto& file : listed.files)
        CheckFile(what, root, file.first, file.second, older, run, rows);
    CheckUnlisted(what, root, listed, older);
    if (older == nullptr && KeepsBits(m_kind) && KeepsBits(m_targetKind))
    {
        for (const std::string& dir : DirsOfFiles(listed))
        {
            struct stat st;
            const DirState& want = listed.dirs.at(dir);
            if (lstat((root + dir).c_str(), &st) != 0)
                continue;
            if ((st.st_mode & 07777) != want.mode)
                Problem(what + ": the directory " + dir + " has the bits " + Octal(st.st_mode & 07777) +
                        " instead of " + Octal(want.mode));
            if (geteuid() == 0 && (st.st_uid != want.uid || st.st_gid != want.gid))
                Problem(what + ": the directory " + dir + " is owned by " + std::to_string(st.st_uid) +
                        " instead of " + std::to_string(want.uid));
        }
    }
    if (!run.success && !run.answeredNo && !AnyFailure(run.lines))
        Problem(what + ": the restore did not succeed, and no row says why: " + run.message);
    if (m_problems.size() != before)
    {
        std::string report;
        for (const std::string& line : run.lines)
            report += "    " + line + "\n";
        Problem(what + ": " + (run.success ? "succeeded" : "did not succeed") + ", message \"" + run.message +
                "\", rows:\n" + report);
    }
}

bool RoundTripCase::Run(std::string& why)
{
    const ScopedTimeZone berlin("Europe/Berlin");
    TempDir dir;
    m_kind = Pick<MediaKind>({MediaKind::Tmpfs, MediaKind::Exfat, MediaKind::Fat});
    m_targetKind = Pick<MediaKind>({MediaKind::Tmpfs, MediaKind::Exfat, MediaKind::Fat});
    m_compress = Chance(0.5);
    const int backups = static_cast<int>(DrawInt(1, 3));
    Step(std::string("media ") + KindName(m_kind) + " of " + std::to_string(MediumSize(m_kind)) + " B, target " +
         KindName(m_targetKind) + (m_compress ? ", compressed" : ", plain") + ", " + std::to_string(backups) +
         " backups");

    Media sourceVolume(dir / "source", 1, 48 << 20);
    m_media = std::make_unique<Media>(dir / "drive", kMediaCount, MediumSize(m_kind), m_kind);
    m_targets = std::make_unique<Media>(dir / "target", 1, 16 << 20, m_targetKind);
    for (const Media* media : {&sourceVolume, m_media.get(), m_targets.get()})
    {
        if (!media->IsOk())
        {
            why = media->Why();
            return false;
        }
    }
    sourceVolume.Insert(1);
    InsertInUtc(*m_targets, 1);
    InsertInUtc(*m_media, m_media->Count());
    m_emptyRoom = m_media->FreeBytes();
    m_sourceRoot = Utf8(sourceVolume.Path()) + "/tree";
    fs::create_directories(Source());

    if (Chance(0.3))
        ReuseStick();
    MakeFirstTree();

    TreeState previous;
    // The tree as the list that a restore of the set reads holds it.
    TreeState setList;
    int last = 1;
    for (int b = 1; b <= backups; ++b)
    {
        if (b > 1)
        {
            Step("changes before backup " + std::to_string(b) + ":");
            ChangeTree();
        }
        if (Chance(b == 1 ? 0.6 : 0.35))
            AddNearRoom(last, PendingBytes());
        if (b == 1 && Chance(0.25))
        {
            // Sized by what an empty medium really holds: a small exFAT
            // image keeps a third of its size for itself.
            Step("  a file larger than a medium (" + std::to_string(m_emptyRoom) + " B free on an empty one):");
            PutFile("/d2/large" + std::to_string(++m_names) + ".bin",
                    DrawBytes(static_cast<size_t>(m_emptyRoom * DrawInt(6, 12) / 10)), DrawTime());
        }
        const TreeState listed = Snapshot(Source());
        WaitForTheNextSecond();
        const int first = last;
        last = Backup(first, wxString::FromUTF8(Source().c_str()), true);
        if (last == 0)
            break;
        for (const auto& file : listed.files)
        {
            const auto unstored = m_unstored.find(file.first);
            if (unstored == m_unstored.end() || !unstored->second)
                m_lastStored[file.first] = file.second;
        }
        m_changed.clear();
        m_firstBackup = false;
        Step("backup " + std::to_string(b) + ": media " + std::to_string(first) + " to " + std::to_string(last) +
             (m_runStored ? "" : ", nothing stored: no list"));
        if (m_runStored)
            setList = listed;

        for (const bool intoOlder : {false, true})
        {
            const TreeState* older = intoOlder ? &previous : nullptr;
            // The FAT test driver spins without end when a restore into an
            // older tree meets a name it holds in another case, or a file
            // where a directory is to be made: its older trees are left out.
            if (intoOlder && (previous.files.empty() || m_targetKind == MediaKind::Fat))
                continue;
            const std::string root = Utf8(m_targets->Path()) + (intoOlder ? "/older" : "/empty");
            fs::create_directories(root);
            if (older != nullptr)
                WriteOlderTree(root, *older);
            const TreeState olderAsWritten = Snapshot(root);
            const int mode = Pick<int>({OVERWRITE_NEWER, OVERWRITE_ALL});
            const int noAt = last > 1 && Chance(0.25) ? static_cast<int>(DrawInt(1, last - 1)) : 0;
            const std::string what = "set " + std::to_string(b) + " into " + (intoOlder ? "the older tree" : "an empty directory");
            Step(what + ": " + (mode == OVERWRITE_ALL ? "overwrite all" : "overwrite older") +
                 (noAt > 0 ? ", No at the question for medium " + std::to_string(noAt) : ""));
            const RestoreRun run = Restore(wxString::FromUTF8(root.c_str()), last, mode, noAt);
            CheckRestore(what, root, setList, older != nullptr ? &olderAsWritten : nullptr, run);
            fs::remove_all(root);
        }
        previous = listed;
    }
    m_targets.reset();
    m_media.reset();
    return true;
}

// Runs the case of seed; a failure names the seed, the steps and what came
// back. False when the case could not run (no real media).
bool RunSeed(uint64_t seed, std::string& why)
{
    const testing::TestResult* result = testing::UnitTest::GetInstance()->current_test_info()->result();
    const int failuresBefore = result->total_part_count();
    RoundTripCase round(seed);
    if (!round.Run(why))
        return false;
    // A failed toolkit assertion inside the engine counts as a failure too.
    if (!round.Problems().empty() || result->total_part_count() != failuresBefore)
    {
        std::string problems = round.Problems().empty() ? "  only the failures reported above\n" : "";
        for (const std::string& problem : round.Problems())
            problems += "  " + problem + "\n";
        ADD_FAILURE() << "seed " << seed << " (replay: QS_ROUNDTRIP_SEED=" << seed << ")\nsteps:\n"
                      << round.Steps() << "problems:\n"
                      << problems;
    }
    return true;
}

class RandomRoundTrip : public ::testing::TestWithParam<uint64_t>
{
};
}

// The fixed seeds that CI runs.
TEST_P(RandomRoundTrip, EverySetComesBackAsItsList)
{
    std::string why;
    if (!RunSeed(GetParam(), why))
        GTEST_SKIP() << "no real volume: " << why;
}

INSTANTIATE_TEST_SUITE_P(FixedSeeds, RandomRoundTrip, ::testing::Range<uint64_t>(1, 9));

// The seeds the environment asks for: QS_ROUNDTRIP_SEED=N replays seed N,
// QS_ROUNDTRIP_SEEDS=N runs seeds 1 to N.
TEST(RandomRoundTripSeeds, SeedsFromTheEnvironment)
{
    std::vector<uint64_t> seeds;
    if (const char* one = getenv("QS_ROUNDTRIP_SEED"))
        seeds.push_back(std::strtoull(one, nullptr, 10));
    else if (const char* count = getenv("QS_ROUNDTRIP_SEEDS"))
    {
        for (uint64_t seed = 1; seed <= std::strtoull(count, nullptr, 10); ++seed)
            seeds.push_back(seed);
    }
    if (seeds.empty())
        GTEST_SKIP() << "set QS_ROUNDTRIP_SEED or QS_ROUNDTRIP_SEEDS to run more seeds";
    for (const uint64_t seed : seeds)
    {
        std::string why;
        if (!RunSeed(seed, why))
            GTEST_SKIP() << "no real volume: " << why;
    }
}
