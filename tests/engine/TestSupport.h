// Fixtures shared by the engine tests: a scoped temporary directory, small
// helpers to write and read real files, and test data.
#pragma once

#include <wx/string.h>

#include <map>
#include <memory>
#include <string>

// A fresh directory below the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const wxString& Path() const { return m_path; }
    // Path of a name below the directory ("a/b.txt" gives <dir>/a/b.txt).
    wxString operator/(const wxString& relative) const;

private:
    wxString m_path;
};

// Writes bytes to a file, creating its missing parent directories.
void WriteFile(const wxString& path, const std::string& bytes);
// Writes bytes to root + rel (rel starts with "/", in UTF-8) with the
// modification time mtime.
void PutUnder(const wxString& root, const std::string& rel, const std::string& bytes, long long mtime);
// The whole content of a file; an empty string when it cannot be read.
std::string ReadFile(const wxString& path);
bool FileExistsAt(const wxString& path);
// Sets the modification (and access) time in whole seconds since the epoch.
void SetMTime(const wxString& path, long long seconds);
long long GetMTime(const wxString& path);
// Names of the entries of a directory, sorted, without "." and "..".
std::string ListDir(const wxString& dir);
// Every regular file below root by its path relative to root: its bytes,
// after its modification time and a colon when withTimes. Empty when root
// does not exist.
std::map<std::string, std::string> TreeFiles(const wxString& root, bool withTimes = false);
// Every entry below root, without following links: a file with its content
// (after its modification time and a colon, withTimes), a link with what it
// names, a directory as such.
std::map<std::string, std::string> EntryTree(const wxString& root, bool withTimes = false);

// The UTF-8 bytes of a string.
std::string Utf8(const wxString& s);
// Bytes from a fixed pseudo-random sequence: the same seed gives the same bytes.
std::string RandomBytes(size_t size, unsigned seed);
// A gzip stream of the data made by zlib itself as the backup writes it:
// default level, a header without name or time stamp.
std::string Gzip(const std::string& data);

// Sets an environment variable (or removes it, for a null value) while it
// lives.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    bool m_had = false;
    std::string m_old;
};

// The local time of the process is that of zone (a POSIX TZ text or a zone
// name such as "Europe/Berlin") while it lives.
class ScopedTimeZone
{
public:
    explicit ScopedTimeZone(const char* zone);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::unique_ptr<ScopedEnv> m_env;
};

// Points the system's temporary directory at another place while it lives.
class ScopedTempDirEnv : public ScopedEnv
{
public:
    explicit ScopedTempDirEnv(const wxString& dir) : ScopedEnv("TMPDIR", dir.utf8_str()) {}
};
