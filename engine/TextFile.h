// 8-bit text files with CR LF after every line, as the engine writes its
// log and list files on every platform.
#pragma once

#include <wx/string.h>

#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

// Writes a text file safely: into a temporary file in the target's directory,
// renamed onto the target by Commit only when every write succeeded. A writer
// destroyed without a successful Commit removes its temporary file, so a
// failed write never leaves a cut-short file under the real name. With
// compress the file is a gzip stream of the text, as the gzip library writes
// it by default (no name or time stamp in its header).
class SafeTextWriter
{
public:
    explicit SafeTextWriter(const wxString& path, bool compress = false);
    ~SafeTextWriter();

    SafeTextWriter(const SafeTextWriter&) = delete;
    SafeTextWriter& operator=(const SafeTextWriter&) = delete;

    // False once the file could not be created or any write failed.
    bool IsOk() const { return (m_file != nullptr || m_gz != nullptr) && m_ok; }
    // The system's error code of the first call that failed (ENOSPC for a
    // full medium); 0 while none failed, or when the writer failed for a
    // text that does not convert to 8 bits.
    int Error() const { return m_error; }
    // Writes the text and CR LF; a text that does not convert to 8 bits
    // fails the writer.
    bool WriteLine(const wxString& line);
    // Writes bytes as they are, then CR LF.
    bool WriteRawLine(const std::string& bytes);
    // Flushes, closes and renames into place; false on any failure.
    bool Commit();

private:
    void Discard();
    bool Write(const char* data, size_t size);
    // Notes a failed call of the system with the error code it left.
    void Fail();

    std::string m_target;
    std::string m_temp;
    FILE* m_file = nullptr;
    gzFile m_gz = nullptr;
    // The temporary file's own descriptor beside the gzip stream's, which
    // closing the stream closes: it is flushed to the medium after that.
    int m_syncFd = -1;
    bool m_ok = false;
    int m_error = 0;
};

// Reads 8-bit lines; a CR before the LF is dropped, so LF and CR LF files
// read alike. Reading ends at the end of the file, at the first failed read,
// and at a line longer than any line the engine writes can be (a path of the
// system's longest, its time and separators fit many times): a file holding
// such a line is no file of this program, and the line is never held in
// memory whole. With gzip the file is read as a gzip stream (data without a
// gzip header as it is).
class TextLineReader
{
public:
    static constexpr size_t kMaxLineLength = 64 * 1024;

    explicit TextLineReader(const wxString& path, bool gzip = false);
    ~TextLineReader();

    TextLineReader(const TextLineReader&) = delete;
    TextLineReader& operator=(const TextLineReader&) = delete;

    bool IsOpened() const { return m_fd >= 0 || m_gz != nullptr; }
    // False when no further line could be read; a last line without a line
    // end still counts.
    bool ReadLine(std::string& line);
    // True once reading ended at a failed read (a damaged gzip stream too)
    // or at a line longer than kMaxLineLength bytes (its line end not
    // counted), or the file could not be opened.
    bool Failed() const { return m_failed || !IsOpened(); }
    // Whether the last line read ended with a line end.
    bool LineEnded() const { return m_lineEnded; }

private:
    // Refills the buffer; false at the end of the file or a failed read.
    bool Fill();

    int m_fd = -1;
    gzFile m_gz = nullptr;
    std::vector<char> m_buffer;
    size_t m_pos = 0;
    size_t m_end = 0;
    bool m_failed = false;
    bool m_atEnd = false;
    bool m_lineEnded = false;
};
