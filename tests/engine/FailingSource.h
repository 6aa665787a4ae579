// A source tree with files that cannot be read, as a bad block on an ageing
// disk or a network share that went away leaves them: a small FUSE file
// system, served by a thread of the test program, that shows a real
// directory read-only at a mount point of its own and fails every read of
// the files named with the error number given. Listing them, their status
// and opening them still work, so the failure comes in the middle of the
// copy. The mount lives in the test program's private mount namespace (see
// Volume.h), which the programs it starts share.
//
//     TempDir dir;
//     WriteFile(dir / "files/a.txt", "readable");
//     WriteFile(dir / "files/b_bad.bin", "never read");
//     FailingSource source(dir / "files", dir / "src", {"/b_bad.bin"}, EIO);
//     QS_SKIP_UNLESS_SOURCE(source);
//     ... back up dir / "src" ...
//     source.Heal();   // every read succeeds from now on
//
// Declare it after the TempDir that holds its paths, so it is unmounted
// before the directory is removed.
#pragma once

#include <gtest/gtest.h>

#include <wx/string.h>

#include <memory>
#include <string>
#include <vector>

class FailingSource
{
public:
    // Shows backing at mountPoint (created when missing); reads of the files
    // failing (paths below the mount point, each starting with "/") fail
    // with error. Check IsOk() before use.
    FailingSource(const wxString& backing, const wxString& mountPoint, std::vector<std::string> failing, int error);
    // Unmounts the file system and ends its thread.
    ~FailingSource();
    FailingSource(const FailingSource&) = delete;
    FailingSource& operator=(const FailingSource&) = delete;

    // False when the file system could not be mounted; Why() then says why.
    bool IsOk() const { return m_why.empty(); }
    const std::string& Why() const { return m_why; }

    // Reads of the failing files succeed from now on.
    void Heal();

    const wxString& Path() const { return m_mountPoint; }

    struct Served;

private:
    wxString m_mountPoint;
    std::unique_ptr<Served> m_served;
    std::string m_why;
};

// Skips the running test, with the reason, when the source cannot be made.
#define QS_SKIP_UNLESS_SOURCE(source)                                    \
    do                                                                   \
    {                                                                    \
        if (!(source).IsOk())                                            \
            GTEST_SKIP() << "no failing source: " << (source).Why();     \
    } while (false)
