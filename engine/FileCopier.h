// Copying the data of one file into a new copy, as it is or compressed into
// one gzip stream, with the buffers and the compressor that this takes. One
// copier serves one thread at a time; the backup's job thread has one, and
// so has every thread of its copy pool.
#pragma once

#include "BlockQueue.h"
#include "FileServices.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

struct z_stream_s;

// A fresh temporary name for a file (a dot and ".qs-" start it); nothing is
// made.
std::string FreshTempName();

// Creates a new file, open for reading and writing, with the permission bits
// mode under a fresh temporary name in the directory dir (a dot and ".qs-"
// start it), never through a link; its name goes to name. -1 when none can
// be made.
int CreateTempAt(int dir, mode_t mode, std::string& name);

// Gives the file temp of dir the name name, which must not exist: never
// onto a file that turned up meanwhile, where the file system can refuse
// that. False when something has that name or the name cannot be given.
bool NameWithoutReplacing(int dir, const std::string& temp, const std::string& name);

// An open directory, closed with the last of its holders (the walk and the
// copies into it still under way).
struct OpenDirectory
{
    explicit OpenDirectory(int fd) : m_fd(fd) {}
    ~OpenDirectory();
    OpenDirectory(const OpenDirectory&) = delete;
    OpenDirectory& operator=(const OpenDirectory&) = delete;
    const int m_fd;
};

class FileCopier
{
public:
    // buffer: kBufferSize bytes that the copier may use and does not own;
    // without one it makes its own.
    explicit FileCopier(unsigned char* buffer = nullptr);
    ~FileCopier();
    FileCopier(const FileCopier&) = delete;
    FileCopier& operator=(const FileCopier&) = delete;

    struct Result
    {
        bool m_ok = false;
        bool m_stopped = false; // the stop test ended the copy
        int64_t m_written = 0;  // bytes of the copy
        int64_t m_read = 0;     // bytes of the source
        int64_t m_mtime = -1;   // modification time given to the copy, whole seconds; -1 when none
        bool m_created = false; // the copy made its target (so only then may a failure remove it)
        int m_error = 0;        // the system's error number of a failure in writing the target
        int m_readError = 0;    // the system's error number of a failure in reading the source
    };

    // Copies the regular file source (opened as FileServices::OpenToRead
    // opens it) into target, created new (exclusively when targetIsNew) or
    // cut to nothing. The copy, plain or compressed, gets the permission
    // bits of the source, its owner and group where this process may give
    // them (FileServices::GivesOwners), and the access and modification
    // times that the source had before it was read. On failure the target is left as far
    // as it got; the caller removes it when m_created says the copy made it.
    // A failure says its side: m_readError when the source could not be
    // opened or read, m_error when the target could not be made or written.
    Result Copy(const std::string& source, bool followLink, const std::string& target, bool targetIsNew,
                bool compress, const FileServices::StopTest& stop);

    // Compresses in, from its current offset, into out as one gzip stream
    // (default level, a header without name or time stamp), so the same
    // input always gives the same bytes. Input of at most one block
    // (PackBlock::kSize) gives exactly the bytes of zlib's own gzip writer
    // ("wb"); longer input is compressed in blocks, each with the 32 KiB
    // before it as its dictionary and ended by a sync flush, on the threads
    // of the shared block queue where there is one, and joined into one gzip
    // member: the same bytes however many threads compressed them. The
    // counts, m_stopped and, when reading in failed, m_readError of result
    // are set.
    bool Compress(int in, FILE* out, const FileServices::StopTest& stop, Result& result);

    // The queue whose threads compress the blocks of large files; null: this
    // copier compresses them itself. The queue must outlive its use here.
    void ShareBlocks(BlockQueue* blocks) { m_blocks = blocks; }
    // Compresses block (BlockQueue's work) with this copier's raw deflate
    // compressor; false when zlib fails.
    bool PackOneBlock(PackBlock& block);

    // Unpacks the gzip stream of in (taken over and closed here) into out;
    // input without a gzip header is copied as it is. m_written and
    // m_stopped of result are set.
    bool Decompress(int in, FILE* out, const FileServices::StopTest& stop, Result& result);

    // Unpacks the one gzip stream that the files first and then second hold
    // one after the other (both read from their current offsets and left
    // open) into out. Unlike a joined copy that is read back, nothing of the
    // stream is written first. False when the data do not end in a whole
    // stream, when reading or writing fails or stop says so; m_written and
    // m_stopped of result are set.
    bool DecompressJoined(int first, int second, FILE* out, const FileServices::StopTest& stop, Result& result);

    // Whether the file in, from its current offset, begins with the gzip
    // header that Compress writes (and zlib's gzip writer): the magic,
    // deflate, no flags, no time stamp. Eight fixed bytes, which a slice
    // from within a stream holds only by chance; the offset stays where it
    // was.
    static bool StartsWithOwnGzipHeader(int in);

    // Writes the regular file source, as it is or unpacked from gzip, into
    // the open directory dir under name, never through a link, and never
    // under name before it is complete with its permission bits and the
    // source's access and modification times: a new file (not replace) is
    // written without a name and then given name, which fails when a file
    // of that name turned up meanwhile; a file that replaces one, or where
    // the file system has no unnamed files, is written under a temporary
    // name beside it (a dot and ".qs-" start it) and renamed onto name. On
    // failure nothing is left and name stays as it was. The file gets the
    // permission bits mode: kSourceMode, kNewFileMode or the bits
    // themselves; with kSourceMode also the owner and group of source,
    // where this process may give them. m_read is the size of source.
    Result Place(const std::string& source, bool followLink, int dir, const std::string& name, bool decompress,
                 int mode, bool replace, const FileServices::StopTest& stop);

    // The bits of the source, and those of a new file (0666 less the
    // creation mask).
    static constexpr int kSourceMode = -1;
    static constexpr int kNewFileMode = -2;

    static constexpr size_t kBufferSize = 0xffff;

private:
    // Compresses the size bytes of data in one piece into out (zlib's gzip
    // writer's bytes).
    bool PackWhole(const unsigned char* data, size_t size, FILE* out, Result& result);
    // Compresses the input that follows the full first block m_first in
    // blocks into out.
    bool PackInBlocks(int in, FILE* out, const FileServices::StopTest& stop, Result& result);
    // Place in one way: unnamed, or under a temporary name. nameFailed is
    // set when the unnamed file was written but could not be named for
    // another reason than a file of that name.
    Result PlaceOnce(const std::string& source, bool followLink, int dir, const std::string& name, bool decompress,
                     int mode, bool replace, bool unnamed, const FileServices::StopTest& stop, bool& nameFailed);
    // Unnamed files can be named where this copier writes; false once that
    // has failed.
    bool m_unnamedWorks = true;
    unsigned char* m_in;
    bool m_ownsIn;
    unsigned char* m_out = nullptr;
    // The stream buffer of a compressed target: one write for most files.
    char* m_packed = nullptr;
    // The creation mask, read when the copier is made.
    int m_mask;
    z_stream_s* m_stream = nullptr;
    // The first block of the file being compressed, read to tell a small
    // file from a large one; made when first needed.
    std::unique_ptr<PackBlock> m_first;
    z_stream_s* m_raw = nullptr; // the raw deflate compressor of blocks
    BlockQueue* m_blocks = nullptr;
    std::unique_ptr<BlockQueue> m_ownBlocks; // the queue when none is shared
};
