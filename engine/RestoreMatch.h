// Which stored copy a restore takes for a list entry, and which beginning of
// a split file it joins, across the jobs of one restore on its media.
//
// A restore walks the media from the last to the first, and a medium may
// hold folders that are not of the set being restored: older backups of the
// same source, or backups of another source on a stick used again as a
// later medium. So a copy answers a list entry only when it carries the
// entry's time (the backup gave every copy its source's time), except in the
// folder that wrote the list, whose copies are what it listed. A medium may
// also keep the first part of a split that was never continued; the
// beginning of a split joins only the data that its own run continued on
// the next medium, which is the data restored from the first folder of that
// medium newer than the part's own folder.
#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

#include <cstdint>
#include <unordered_map>

struct FileInfo;

class RestoreMatch
{
public:
    // Forgets everything: a new restore begins.
    void Clear();
    // A job of the restore begins on the medium numbered medium, whose
    // backup folders are folders (full paths, newest first); listFolder is
    // the folder whose list the job loaded (empty in a continuation).
    void BeginMedium(const wxArrayString& folders, const wxString& listFolder, int medium);
    // Whether every copy in folder is taken as listed without a look at it:
    // the folder is the list's own, and the shift of the times is settled.
    bool TakesEveryCopyOf(const wxString& folder) const;
    // Whether the copy stored in folder is the version that entry lists.
    // Looks at the copy's time (one stat) unless the folder is the list's
    // own or the entry has no time.
    bool IsListedVersion(const wxString& folder, const wxString& stored, const FileInfo& entry);
    // The data of target are restored from a copy stored in folder.
    void NoteRestoredFrom(const wxString& target, const wxString& folder);
    // The part at part is joined in front of target.
    void NoteJoined(const wxString& target, const wxString& part);
    // Whether part, the beginning of a split file found on the medium in the
    // drive, belongs in front of the data that this restore wrote at target:
    // false when those came from this medium, or from a folder of the next
    // medium that another run than the part's continued. restoredHere: this
    // restore wrote target. Without any record of target the join's own
    // checks decide (true).
    bool Continues(const wxString& target, const wxString& part, bool restoredHere) const;

    // Whether a stored copy with the modification time stored (whole
    // seconds) carries the listed time listed once shift (seconds) is added
    // to it. A medium that keeps times to 2 s (FAT) holds even seconds,
    // which may lie one second either side of the source's.
    static bool TimesMatch(int64_t listed, int64_t stored, int64_t shift);
    // The change of time zone that a copy of the listed version shows: the
    // difference of stored and listed in whole quarter hours, when the two
    // match with it and it lies within the span of the world's time zones.
    static bool QuarterHourShift(int64_t listed, int64_t stored, int64_t& shift);

private:
    // The folder of the medium in the drive that holds path; -1 for none.
    int FolderOf(const wxString& path) const;
    // The index of name in m_sourceFolders, added when new.
    int32_t SourceFolder(const wxString& name);

    struct Origin
    {
        int32_t m_folder; // index into m_sourceFolders
        int32_t m_medium;
    };
    // By hash of the target path, for the targets restored on media above 1:
    // the folder and medium their data begin in.
    std::unordered_map<size_t, Origin> m_origins;
    wxArrayString m_sourceFolders; // folder names, without their path

    wxArrayString m_folders;
    wxString m_listFolder;
    int m_medium = 0;
    // The shift of the listed times against the copies' times, once a copy
    // in the list's own folder has shown it; tried on the first few only.
    int64_t m_shift = 0;
    bool m_shiftKnown = false;
    int m_shiftTries = 0;
};
