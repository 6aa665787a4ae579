// Splitting a file across media: the out-of-space test, the split step that
// fills a medium to its last free byte or writes the rest of a file begun on
// an earlier medium, and what identifies the file being split.
#include "BackupCopy.h"
#include "PathUtils.h"
#include "RestoreMatch.h"

#include "DirWalk.h"
#include "FileServices.h"
#include "TextCodec.h"

#include <wx/filefn.h>
#include <wx/utils.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace
{
// Bytes already stored are skipped with seeks of at most this many bytes.
constexpr int64_t kLargestSeek = 268435455;

// The path of a source file below the source directory, as the walk joins
// them; the whole path when it does not lie below it.
wxString SourceRelativeName(const wxString& sourceDir, const wxString& source)
{
    wxString base = sourceDir;
    if (!base.empty() && IsPathSeparator(base.Last()))
        base.RemoveLast();
    if (!base.empty() && source.StartsWith(base) && source.length() > base.length() &&
        IsPathSeparator(source[base.length()]))
        return source.Mid(base.length());
    return source;
}

void EndSplit()
{
    BackupCopy::s_splitOffset = 0;
    BackupCopy::s_splitFile = BackupCopy::SplitIdentity();
}

// The permission bits of the file being split, which each of its parts
// carries as a whole copy does; the owner's alone when it cannot be examined.
mode_t SourceBits(const wxString& source)
{
    struct stat st;
    return stat(source.fn_str(), &st) == 0 ? st.st_mode & 07777 : 0600;
}

// Copies count bytes of `from`, starting s_splitOffset bytes in, to `to`
// (created or truncated), which gets the permission bits `bits`; every byte
// that reaches `to` adds to s_splitOffset. False on any short read or failed
// write, and when stop says so (it is asked every few megabytes).
bool CopySlice(unsigned char* buffer, const wxString& from, bool followLink, const wxString& to, mode_t bits,
               int64_t count, const FileServices::StopTest& stop)
{
    std::string from8, to8;
    if (!ToEightBit(from, from8) || !ToEightBit(to, to8))
        return false;
    const int fd = FileServices::OpenToRead(from8.c_str(), followLink);
    if (fd < 0)
        return false;
    FILE* in = fdopen(fd, "rb");
    if (in == nullptr)
    {
        close(fd);
        return false;
    }
    // Created with no more bits than the source's, so the part is never
    // readable to others while it is written.
    const int outFd = open(to8.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, bits & 0777);
    FILE* out = outFd >= 0 ? fdopen(outFd, "wb") : nullptr;
    if (out == nullptr)
    {
        if (outFd >= 0)
            close(outFd);
        fclose(in);
        return false;
    }
    // The creation mask may have taken bits away, and a part that stood
    // there keeps its own bits when it is cut.
    fchmod(outFd, bits);
    // Unbuffered, so the count of bytes written is what the part holds even
    // when the medium turns out to be fuller than measured.
    setvbuf(out, nullptr, _IONBF, 0);

    bool ok = true;
    for (int64_t skip = BackupCopy::s_splitOffset; ok && skip > 0;)
    {
        const int64_t step = std::min(skip, kLargestSeek);
        ok = fseeko(in, static_cast<off_t>(step), SEEK_CUR) == 0;
        skip -= step;
    }
    int64_t sinceStop = 0;
    while (ok && count > 0)
    {
        if (sinceStop >= FileServices::kStopInterval)
        {
            sinceStop = 0;
            if (stop())
            {
                ok = false;
                break;
            }
        }
        const size_t chunk = static_cast<size_t>(std::min<int64_t>(count, BackupCopy::kBufferSize));
        const size_t got = fread(buffer, 1, chunk, in);
        const size_t put = got > 0 ? fwrite(buffer, 1, got, out) : 0;
        BackupCopy::s_splitOffset += static_cast<int64_t>(put);
        ok = got == chunk && put == got;
        count -= static_cast<int64_t>(chunk);
        sinceStop += static_cast<int64_t>(chunk);
    }
    if (fclose(in) != 0)
        ok = false;
    if (fclose(out) != 0)
        ok = false;
    return ok;
}
}

bool BackupCopy::ContinuesSplit(const wxString& source)
{
    if (s_splitOffset == 0)
        return false;
    const int64_t size = GetFileLength(source);
    if (size >= 0 && s_splitFile.m_relName == SourceRelativeName(m_sourceDir, source) &&
        s_splitFile.m_size == size && s_splitFile.m_mtime == FileServices::ModificationTime(source))
        return true;
    EndSplit();
    return false;
}

void BackupCopy::AbandonSplit()
{
    const wxString part = s_splitFile.m_part;
    const wxString folder = m_folder;
    // Only on the medium the job wrote it on (the user may have put in
    // another one meanwhile), and only the part itself, with the split
    // file's time.
    const int64_t partTime = FileServices::ModificationTime(part);
    const bool ours = s_splitOffset != 0 && !folder.empty() && part.length() > folder.length() &&
                      part.StartsWith(folder) && IsPathSeparator(part[folder.length()]) && MediumHolds() &&
                      partTime >= 0 && RestoreMatch::TimesMatch(s_splitFile.m_mtime, partTime, 0);
    EndSplit();
    if (!ours || !wxRemoveFile(part))
        return;
    for (wxString dir = DirectoryOf(part); dir.length() >= folder.length(); dir = DirectoryOf(dir))
    {
        if (rmdir(dir.fn_str()) != 0)
            break;
    }
}

bool BackupCopy::IsOutOfSpace(const wxString& source, const wxString& target, int64_t& remaining,
                              int64_t& freeBytes)
{
    remaining = SourceLength(source);
    if (remaining == -1)
        return false;
    remaining -= s_splitOffset;

    // Measuring the volume for every file costs a system call each; while
    // it has plenty of room, the files of one directory go by an estimate,
    // the last measurement less what was copied since. Near the end of the
    // room, and every few files, the volume is measured again.
    const wxString dir = DirectoryOf(target);
    if (dir == m_space.m_dir && m_space.m_uses < kEstimatedUses && m_space.m_free - RoomFor(remaining) >= kSpareRoom)
    {
        ++m_space.m_uses;
        freeBytes = m_space.m_free;
        m_space.m_free -= RoomFor(remaining);
        return false;
    }
    m_space.m_dir.clear();

    // A volume that cannot be measured counts as having room: the copy then
    // succeeds or fails on its own, rather than filling nothing and asking
    // for another medium.
    if (!MeasureSpace(dir, freeBytes))
        return false;
    // The free bytes are whole allocation units, so a file fits when its
    // bytes do.
    if (freeBytes < remaining)
        return true;
    m_space.m_dir = dir;
    m_space.m_free = freeBytes - RoomFor(remaining);
    m_space.m_uses = 0;
    return false;
}

bool BackupCopy::SplitCopy(const wxString& source, const wxString& target, bool& mediumFull)
{
    const bool continuing = ContinuesSplit(source);
    int64_t remaining = 0;
    int64_t freeBytes = 0;
    mediumFull = IsOutOfSpace(source, target, remaining, freeBytes);

    // With compression the slices are cut from the file's gzip stream, made
    // anew on every medium.
    wxString input = source;
    wxString temp;
    if ((mediumFull || continuing || m_measurePacked) && m_useZlib)
    {
        temp = FileServices::CreateTempFile("qs");
        if (temp.empty() || !ZlibCopy(source, temp, true))
        {
            if (!temp.empty())
                wxRemoveFile(temp);
            if (!mediumFull)
                EndSplit();
            return false;
        }
        input = temp;
        mediumFull = IsOutOfSpace(temp, target, remaining, freeBytes);
    }

    bool result = true;
    if (mediumFull || continuing)
    {
        wxString part = target;
        int64_t count = remaining;
        if (mediumFull)
        {
            if (m_useZlib)
                part += s_gzipSuffix;
            part += s_partialSuffix;
            count = freeBytes;
        }

        if (count < 0)
            result = false;
        else if (mediumFull)
        {
            // A partial file is the part itself: it holds exactly what
            // s_splitOffset counts, even after a failed write.
            if (!continuing)
            {
                s_splitFile.m_relName = SourceRelativeName(m_sourceDir, source);
                s_splitFile.m_size = GetFileLength(source);
                s_splitFile.m_mtime = FileServices::ModificationTime(source);
            }
            s_splitFile.m_part = part;
            result = CopySlice(m_buffer, input, MayFollowLink(input), part, SourceBits(source), count,
                               [this] { return CopyStopped(); });
            if (!result && CopyStopped())
            {
                // A cancelled part is removed like a failed copy; the next
                // backup starts the file afresh.
                wxRemoveFile(part);
                EndSplit();
            }
            else
            {
                FileServices::GiveOwnerOf(part, source);
                CopyFileTimes(source, part);
            }
        }
        else
        {
            const wxString written = BeginTargetWrite(part);
            result = !written.empty() && CopySlice(m_buffer, input, MayFollowLink(input), written,
                                                   SourceBits(source), count, [this] { return CopyStopped(); });
            if (!written.empty())
                result = EndTargetWrite(written, part, result);
            if (result)
            {
                FileServices::GiveOwnerOf(part, source);
                CopyFileTimes(source, part);
            }
        }
    }

    if (!temp.empty())
        wxRemoveFile(temp);
    if (!mediumFull)
        EndSplit();
    return result;
}
