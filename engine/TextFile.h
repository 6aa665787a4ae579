// 8-bit text files with CR LF after every line, as the engine writes its
// log and list files on every platform.
#pragma once

#include <wx/string.h>

#include <cstdio>
#include <string>

// Writes a text file safely: into a temporary file in the target's directory,
// renamed onto the target by Commit only when every write succeeded. A writer
// destroyed without a successful Commit removes its temporary file, so a
// failed write never leaves a cut-short file under the real name.
class SafeTextWriter
{
public:
    explicit SafeTextWriter(const wxString& path);
    ~SafeTextWriter();

    SafeTextWriter(const SafeTextWriter&) = delete;
    SafeTextWriter& operator=(const SafeTextWriter&) = delete;

    // False once the file could not be created or any write failed.
    bool IsOk() const { return m_file != nullptr && m_ok; }
    // Writes the text and CR LF; a text that does not convert to 8 bits
    // fails the writer.
    bool WriteLine(const wxString& line);
    // Writes bytes as they are, then CR LF.
    bool WriteRawLine(const std::string& bytes);
    // Flushes, closes and renames into place; false on any failure.
    bool Commit();

private:
    void Discard();

    std::string m_target;
    std::string m_temp;
    FILE* m_file = nullptr;
    bool m_ok = false;
};

// Reads 8-bit lines; a CR before the LF is dropped, so LF and CR LF files
// read alike. Reading ends at the end of the file or at the first failed read.
class TextLineReader
{
public:
    explicit TextLineReader(const wxString& path);
    ~TextLineReader();

    TextLineReader(const TextLineReader&) = delete;
    TextLineReader& operator=(const TextLineReader&) = delete;

    bool IsOpened() const { return m_file != nullptr; }
    // False when no further line could be read; a last line without a line
    // end still counts.
    bool ReadLine(std::string& line);

private:
    FILE* m_file = nullptr;
};
