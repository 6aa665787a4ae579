// Which stored copy a restore takes for a list entry, and which beginning of
// a split file it joins, across the jobs of one restore on its media.
//
// A restore walks the media from the last to the first, and a medium may
// hold folders that are not of the set being restored: older backups of the
// same source, or backups of another source on a stick used again as a
// later medium. So a copy answers a list entry only when it carries the
// entry's time (the backup gave every copy its source's time), as the list
// writes and reads a time, within what its medium keeps; except in the
// folders of the run that wrote the list, whose copies are what it listed. A
// copy whose medium could not keep the listed time at all (FAT before 1980)
// answers its entry, and the restored file takes the listed time. A medium may
// also keep the first part of a split that was never continued; the
// beginning of a split joins only the data that its own run continued on
// the next medium, which is the data restored from the first folder of that
// medium newer than the part's own folder.
#pragma once

#include <wx/arrstr.h>
#include <wx/datetime.h>
#include <wx/string.h>

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

struct FileInfo;

class RestoreMatch
{
public:
    // Forgets everything: a new restore begins.
    void Clear();
    // A job of the restore begins on the medium numbered medium, whose
    // backup folders are folders (full paths, newest first); listFolder is
    // the folder whose list the job loaded (empty in a continuation, which
    // finds the folder of the same run on its medium).
    void BeginMedium(const wxArrayString& folders, const wxString& listFolder, int medium);
    // Whether every copy in folder is taken as listed without a look at it:
    // the folder is the list's own, and the shift of the times is settled.
    bool TakesEveryCopyOf(const wxString& folder) const;

    enum class Answer
    {
        NOT_LISTED,
        LISTED,
        // The copy is taken for the listed version, but its medium could not
        // keep the listed time (FAT holds 1980 to 2107 only), so the copy
        // carries another: the restored file is to take the listed time.
        TIME_NOT_KEPT,
    };
    // Whether the copy stored in folder is the version that entry lists.
    // Looks at the copy's time (one stat) unless the folder is the list's
    // own, the shift is settled and the listed time is one every medium
    // keeps, or the entry has no time. The times are compared as the list
    // writes them, so that an hour repeated at the end of summer time, read
    // back from the list as one of its two readings, matches either.
    Answer IsListedVersion(const wxString& folder, const wxString& stored, const FileInfo& entry);
    // The data of target are restored from a copy stored in folder.
    void NoteRestoredFrom(const wxString& target, const wxString& folder);
    // The part at part is joined in front of target.
    void NoteJoined(const wxString& target, const wxString& part);
    // Whether part, the beginning of a split file found on the medium in the
    // drive, belongs in front of the data that this restore wrote at target:
    // false when those came from this medium, or from a folder of the next
    // medium that another run than the part's continued (a run continues
    // onto the first folder of the next medium made after its own, once the
    // user changed the media, so a folder of the next medium made between
    // the part's and the data's marks another run). restoredHere: this
    // restore wrote target. Without any record of target the join's own
    // checks decide (true).
    bool Continues(const wxString& target, const wxString& part, bool restoredHere) const;
    // Whether the data of target, last joined onto a part of the next
    // medium, begin there: that part's folder is no continuation of a run
    // begun on the medium in the drive (the run's first folder on the next
    // medium is another, or no folder here is older), so the part is the
    // beginning of its split, not a middle part.
    bool BeganOnNextMedium(const wxString& target) const;

    // Whether a stored copy with the modification time stored (whole
    // seconds) carries the listed time listed once shift (seconds) is added
    // to it. A medium that keeps times to 2 s (FAT) holds even seconds,
    // which may lie one second either side of the source's.
    static bool TimesMatch(int64_t listed, int64_t stored, int64_t shift);
    // The change of time zone that a copy of the listed version shows: the
    // difference of stored and listed in whole quarter hours, when the two
    // match with it and it lies within the span of the world's time zones.
    static bool QuarterHourShift(int64_t listed, int64_t stored, int64_t& shift);
    // Whether a stored copy dated stored carries the time of the entry
    // whose time is listedTime (whole seconds listed) once shift is added:
    // as TimesMatch, or in the text that the list writes for either time.
    static bool CarriesListedTime(const wxDateTime& listedTime, int64_t listed, int64_t stored, int64_t shift);
    // Whether a medium could not have kept the time listed and gave its
    // copy stored instead: listed lies outside the local years 1980 to 2107
    // that FAT holds, and stored is what FAT makes of it (the year cut to
    // that span, or kept modulo 128 with the rest of the local date and
    // time, to 2 s); or listed lies beyond the 32-bit seconds at whose end
    // stored was cut.
    static bool TimeNotKept(int64_t listed, int64_t stored);
    // Whether two stored copies of one source file, each on a medium of its
    // own (a part and the rest of a split file), carry the same source time:
    // equal, within FAT's 2 s, one of them dated by a medium that could not
    // keep the other's time.
    static bool SameSourceTime(int64_t a, int64_t b);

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
    // The folder names of the medium restored just before, the next one of
    // the set (empty when the one before was not the next medium).
    wxArrayString m_laterFolders;
    // The folder of the medium in the drive that the run which wrote the
    // list stored into (the list's own folder on the last medium), whose
    // copies are the listed versions; empty when unknown. Its name is kept
    // for the medium before.
    wxString m_listFolder;
    wxString m_runName;
    int m_medium = 0;
    // Counts one look at a copy of the list's own folder: the shift it
    // shows, if any, is a vote.
    void VoteForShift(const wxDateTime& listedTime, int64_t listed, int64_t stored);

    // The shift of the listed times against the copies' times: the one
    // that more than half of the copies of the list's own folder looked at
    // show (0 until one does); looked at on the first few only. A copy whose
    // time is its listed one votes for 0.
    int64_t m_shift = 0;
    std::vector<std::pair<int64_t, int>> m_shiftVotes;
    int m_shiftTries = 0;
};
