// File utilities of the job object: file sizes, gzip compression and
// decompression through the copy buffer, creation of directory trees and the
// carrying over of file times.
#include "BackupCopy.h"

#include "DirWalk.h"
#include "FileCopier.h"
#include "FileServices.h"
#include "PathUtils.h"
#include "TextCodec.h"

#include <wx/filefn.h>
#include <wx/intl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

int64_t BackupCopy::GetFileLength(const wxString& path)
{
    return FileServices::FileSize(path);
}

int64_t BackupCopy::SourceLength(const wxString& source) const
{
    if (m_walkedSize >= 0 && source == m_walkedSource)
        return m_walkedSize;
    return GetFileLength(source);
}

bool BackupCopy::MayFollowLink(const wxString& source) const
{
    // The walks of a restore and a search take a link to a stored copy as
    // the copy; the backup walk says for each file how it found it.
    if (m_job == JOB_RESTORE || m_job == JOB_FIND_FILE)
        return true;
    return m_walkedLink && source == m_walkedSource;
}

bool BackupCopy::CopyStopped()
{
    return Cancelled(*this);
}

bool BackupCopy::ZlibCopy(const wxString& source, const wxString& dest, bool compress)
{
    std::string src8, dst8;
    if (!ToEightBit(source, src8) || !ToEightBit(dest, dst8) || src8.empty() || dst8.empty())
        return false;
    const FileServices::StopTest stop = [this] { return CopyStopped(); };

    const int fd = FileServices::OpenToRead(src8.c_str(), MayFollowLink(source));
    if (fd < 0)
        return false;
    // The destination is a file of the engine's own (a temporary file, for
    // instance), which keeps its bits when it exists: no source's bits make
    // it readable to others.
    FILE* out = fopen(dst8.c_str(), "wbe");
    if (out == nullptr)
    {
        close(fd);
        return false;
    }
    FileCopier::Result result;
    bool ok;
    if (compress)
    {
        ok = m_copier->Compress(fd, out, stop, result);
        close(fd);
    }
    else
    {
        // Input without a gzip header is read unchanged.
        ok = m_copier->Decompress(fd, out, stop, result);
    }
    if (fclose(out) != 0)
        ok = false;
    return ok;
}

namespace
{
// Whether a directory stands at path; when not, errno says why.
bool DirectoryAt(const wxString& path)
{
    struct stat st;
    if (stat(path.fn_str(), &st) != 0)
        return false;
    if (S_ISDIR(st.st_mode))
        return true;
    errno = ENOTDIR;
    return false;
}
}

std::deque<BackupCopy::MadeDir> BackupCopy::s_madeDirLooks;
std::unordered_map<wxString, wxString> BackupCopy::s_targetSpellings;
size_t BackupCopy::s_caseClashes = 0;
bool BackupCopy::s_targetDirFailed = false;

bool BackupCopy::CreateDirTree(const wxString& dir, mode_t mode)
{
    if (DirectoryAt(dir))
        return true;

    std::vector<wxString> candidates;
    wxString candidate = dir;
    for (;;)
    {
        if (candidate.empty() || candidate.Last() != ':')
            candidates.push_back(candidate);
        const int slash = candidate.Find('/', true);
        if (slash <= 0)
            break;
        candidate.Truncate(static_cast<size_t>(slash));
    }

    // On failure errno keeps the system's reason: a level that cannot be
    // examined is not made either.
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it)
    {
        if (DirectoryAt(*it))
            continue;
        if (errno != ENOENT || mkdir(it->fn_str(), mode) != 0)
        {
            const int error = errno;
            m_message = wxString::Format(_("Could not create dir '%s' !"), *it);
            errno = error;
            return false;
        }
        wxCriticalSectionLocker lock(m_reportLock);
        ++m_stats.m_dirCount;
    }
    return true;
}

void BackupCopy::CopyFileTimes(const wxString& from, const wxString& to)
{
    FileServices::CopyTimes(from, to);
}

void BackupCopy::NoteMadeDir(const wxString& path, const struct stat& made, const wxString& standsFor, bool bits,
                             bool owner)
{
    MadeDir dir;
    if (!ToEightBit(path, dir.m_path))
        return;
    FileServices::DirectoryLook& look = dir.m_look;
    look.m_dev = made.st_dev;
    look.m_ino = made.st_ino;
    struct stat of;
    look.m_known = !standsFor.empty() && lstat(standsFor.fn_str(), &of) == 0 && S_ISDIR(of.st_mode);
    if (look.m_known)
    {
        look.m_atime = of.st_atim;
        look.m_mtime = of.st_mtim;
        look.m_mode = of.st_mode;
        look.m_uid = of.st_uid;
        look.m_gid = of.st_gid;
    }
    look.m_bits = bits;
    look.m_owner = owner;
    s_madeDirLooks.push_back(std::move(dir));
}

void BackupCopy::FinishMadeDirs()
{
    // A directory's path sorts after its parent's: backwards, every
    // directory comes before the one that holds it, whose time its own
    // change of bits or owner would not move, but whose time a later
    // change inside it would. A path noted again (made anew) takes its
    // last look.
    std::stable_sort(s_madeDirLooks.begin(), s_madeDirLooks.end(),
                     [](const MadeDir& a, const MadeDir& b) { return a.m_path < b.m_path; });
    for (size_t i = s_madeDirLooks.size(); i-- > 0;)
    {
        if (i + 1 < s_madeDirLooks.size() && s_madeDirLooks[i + 1].m_path == s_madeDirLooks[i].m_path)
            continue;
        FileServices::FinishDirectory(s_madeDirLooks[i].m_path.c_str(), s_madeDirLooks[i].m_look);
    }
    std::deque<MadeDir>().swap(s_madeDirLooks);
}

bool BackupCopy::TakenUnderOtherSpelling(const wxString& path)
{
    if (!m_targetFolds)
        return false;
    const auto noted = s_targetSpellings.emplace(path.Lower(), path);
    return !noted.second && noted.first->second != path;
}

bool BackupCopy::SpeltOtherwise(const wxString& path)
{
    const auto noted = s_targetSpellings.find(path.Lower());
    return noted != s_targetSpellings.end() && noted->second != path;
}

BackupCopy::TargetDirResult BackupCopy::PrepareRestoreDir(const wxString& dir, const wxString& storedDir)
{
    if (dir == m_lastTargetDir)
        return m_targetDir ? TargetDirResult::OK : TargetDirResult::OBSTACLE;

    // The restore root may be reached through links (the user chose it);
    // below it every level is entered, or made, without following one.
    const wxString root = AppendPath(m_job == JOB_FIND_FILE ? m_backupDir : m_sourceDir, wxEmptyString);
    wxString below;
    wxString reached = root;
    if (dir != root && !(dir.StartsWith(root + "/", &below)))
        reached = dir;
    const wxString top = reached.empty() ? wxString("/") : reached;
    std::string top8, below8;
    if (!ToEightBit(top, top8) || !ToEightBit(below, below8))
    {
        m_message = wxString::Format(_("Could not create dir '%s' !"), dir);
        return TargetDirResult::FAILED;
    }
    bool created = !wxDirExists(top);
    if (created && !CreateDirTree(top))
        return TargetDirResult::FAILED;
    // Every level is opened as a place only: that serves the opens, makes,
    // links and renames relative to it, and asks for no right to list it,
    // so a folder that can be entered or written without being read is
    // restored into.
    int fd = open(top8.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
    {
        m_message = wxString::Format(_("Could not create dir '%s' !"), top);
        return TargetDirResult::FAILED;
    }
    // The stored directory that each level below the root stands for, the
    // deepest last; a level made for none is made as a new directory.
    std::vector<wxString> standsFor;
    if (!storedDir.empty())
    {
        for (wxString level = below, stored = storedDir; !level.empty() && level != "/";
             level = DirectoryOf(level), stored = DirectoryOf(stored))
            standsFor.insert(standsFor.begin(), NameOf(level) == NameOf(stored) ? stored : wxString());
    }
    size_t depth = 0;

    size_t from = 0;
    while (from < below8.size())
    {
        size_t slash = below8.find('/', from);
        if (slash == std::string::npos)
            slash = below8.size();
        const std::string name = below8.substr(from, slash - from);
        from = slash + 1;
        if (name.empty())
            continue;
        reached = AppendPath(reached, FromEightBit(name));
        const wxString stands = depth < standsFor.size() ? standsFor[depth] : wxString();
        ++depth;
        // "." and ".." would lead elsewhere than the path says.
        bool link = name == "." || name == "..";
        int next = -1;
        // The level above cannot be entered: nothing below it can be
        // looked up, made or written.
        bool closed = false;
        // On a target that folds case, another directory of this restore
        // already has the name.
        const bool folded = !link && !storedDir.empty() && TakenUnderOtherSpelling(reached);
        if (!link && !folded)
        {
            constexpr int kPlace = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
            next = openat(fd, name.c_str(), kPlace);
            closed = next < 0 && errno == EACCES;
            if (next < 0 && errno == ENOENT)
            {
                // A directory made for a stored one is its owner's alone
                // until its contents are in place and it takes its look.
                created = mkdirat(fd, name.c_str(), storedDir.empty() ? 0777 : 0700) == 0;
                if (created)
                {
                    wxCriticalSectionLocker lock(m_reportLock);
                    ++m_stats.m_dirCount;
                }
                next = openat(fd, name.c_str(), kPlace);
                struct stat made;
                if (created && next >= 0 && !storedDir.empty() && fstat(next, &made) == 0)
                    NoteMadeDir(reached, made, stands, m_storedBitsKept,
                                m_storedBitsKept && FileServices::GivesOwners());
            }
            else
                created = false;
            struct stat st;
            link = next < 0 && !closed && fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                   S_ISLNK(st.st_mode);
        }
        close(fd);
        if (link || closed || folded)
        {
            // An obstacle for the files below it only, which is remembered
            // for the rest of this directory's files.
            m_targetDir.reset();
            m_obstacle = reached;
            m_obstacleFolded = folded;
            m_lastTargetDir = dir;
            m_lastTargetDirNew = false;
            return TargetDirResult::OBSTACLE;
        }
        if (next < 0)
        {
            m_message = wxString::Format(_("Could not create dir '%s' !"), reached);
            return TargetDirResult::FAILED;
        }
        fd = next;
    }
    m_targetDir = std::make_shared<const OpenDirectory>(fd);
    m_obstacle.clear();
    m_obstacleFolded = false;
    m_lastTargetDir = dir;
    m_lastTargetDirNew = created;
    return TargetDirResult::OK;
}
