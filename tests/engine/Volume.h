// A real small volume for tests: tmpfs file systems of a fixed size that the
// test program mounts itself, inside a private mount namespace, so that no
// mount outlives the test program and none is seen outside it.
//
// Setting up: EnterPrivateMountNamespace() runs first thing in main(), before
// any thread exists (a namespace can only be entered by a process with one
// thread). As root it enters a new mount namespace whose mounts no longer
// propagate; otherwise it enters a new user namespace as well, mapping the
// caller to root inside it (the caller's own files then look owned by root
// to the tests). When neither is permitted, every Media reports why and the
// volume tests skip.
//
// Media: the media of one drive. Each medium is a tmpfs of its own; Insert(k)
// brings medium k to the drive's path with a bind mount, as a user swaps
// media in one drive, and what a medium holds stays while the others are in
// the drive. Numbering starts at 1 like the program's media numbers.
//
//     TempDir dir;
//     Media media(dir / "drive", 3, 64 * 1024);
//     QS_SKIP_UNLESS_MEDIA(media);
//     media.Insert(1);
//     wxMkdir(media / "RA_VOVIDU_2003-10-12_14-05-09");
//     const int64_t room = media.FreeBytes();   // measured now, not predicted
//     ...
//     media.Insert(2);                           // medium 1 leaves the drive
//
// Free space: tmpfs hands out whole 4 KiB pages, and the size given is
// rounded up to whole pages. Measure FreeBytes() at the moment it matters
// (after the folders that take room exist); never compute it from the size.
//
// Declare the Media after the TempDir that holds the drive's path, so the
// media are unmounted before the directory is removed.
//
// exFAT media: MediaKind::Exfat makes each medium an exFAT image on a loop
// device of its own (mkfs.exfat, with the cluster size given), mounted in the
// drive by mount.exfat-fuse, as users' USB sticks and SD cards are formatted.
// Every file there shows mode 0777 and names are compared without case. It
// needs root, /dev/fuse, loop devices and the exfat-fuse and exfatprogs
// packages; without them IsOk() is false and Why() says what is missing.
//
//     Media sticks(dir / "drive", 2, 40 << 20, MediaKind::Exfat, 128 * 1024);
//     QS_SKIP_UNLESS_MEDIA(sticks);
//     sticks.Insert(1);                      // or Insert(1, Mount::ReadOnly)
//     ...
//     sticks.Eject();        // also mid-job: a lazy unmount, the medium is gone
//     sticks.Insert(1);
//     sticks.BreakDriver();  // mid-job: the medium fails (ENOTCONN from then on)
//
// FAT media: MediaKind::Fat makes each medium a FAT image (mkfs.vfat),
// mounted in the drive by fusefat, which reads the image itself. It keeps
// modification times to 2 seconds, holds no links and has no unnamed files.
// It needs root, /dev/fuse and the dosfstools and fusefat packages.
#pragma once

#include <gtest/gtest.h>

#include <wx/string.h>

#include <cstdint>
#include <string>
#include <vector>

// Call at the top of main(), before anything starts a thread.
void EnterPrivateMountNamespace();

enum class MediaKind
{
    Tmpfs,
    Exfat,
    Fat,
};

class Media
{
public:
    enum class Mount
    {
        ReadWrite,
        ReadOnly,
    };

    // Makes `count` media of sizeBytes each, none of them in the drive.
    // drivePath is created when it is missing. Check IsOk() before use.
    // clusterBytes is the exFAT cluster size (0: mkfs.exfat's default); tmpfs
    // media ignore it.
    Media(const wxString& drivePath, int count, int64_t sizeBytes, MediaKind kind = MediaKind::Tmpfs,
          int64_t clusterBytes = 0);
    // Ejects the medium in the drive and unmounts and removes every medium.
    ~Media();
    Media(const Media&) = delete;
    Media& operator=(const Media&) = delete;

    // False when the media could not be made; Why() then says why.
    bool IsOk() const { return m_why.empty(); }
    const std::string& Why() const { return m_why; }

    int Count() const { return static_cast<int>(m_stores.size()); }
    // Brings medium k (1 to Count()) into the drive; the one inside leaves
    // first. A failure is reported as a test failure. Tmpfs media are always
    // inserted writable.
    void Insert(int k, Mount how = Mount::ReadWrite);
    // Takes the medium out (a lazy unmount, so also while files on it are
    // open); the drive's path is then an empty directory.
    void Eject();
    // exFAT only: ends the file system's driver while the medium stays
    // mounted, so that every access to it fails from then on, as a stick
    // pulled out mid-job does ("Transport endpoint is not connected"). The
    // medium's data are kept; Insert() brings it back.
    void BreakDriver();
    // Number of the medium in the drive, 0 when it is empty.
    int Inserted() const { return m_inserted; }

    // Free bytes of the medium in the drive at this moment; -1 when the
    // drive is empty or cannot be measured.
    int64_t FreeBytes() const;

    const wxString& Path() const { return m_drive; }
    // Path of a name on the medium in the drive.
    wxString operator/(const wxString& relative) const { return m_drive + "/" + relative; }

private:
    wxString m_drive;
    std::string m_storeRoot;
    std::vector<std::string> m_stores;  // tmpfs: mount points; exFAT: loop devices; FAT: the images
    std::vector<std::string> m_images;  // exFAT and FAT: the image files
    MediaKind m_kind;
    int m_inserted = 0;
    std::string m_why;
};

// Skips the running test, with the reason, when the media cannot be made.
#define QS_SKIP_UNLESS_MEDIA(media)                               \
    do                                                            \
    {                                                             \
        if (!(media).IsOk())                                      \
            GTEST_SKIP() << "no real volume: " << (media).Why();  \
    } while (false)
