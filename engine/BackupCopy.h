// BackupCopy: the worker of one job (backup, size evaluation, restore or
// single-file search). The dialogs create one per job in the window thread,
// hand it the job with Setup, let it prepare with PrepareJob, run its thread,
// poll m_report and m_stats under m_reportLock, and delete it once the thread
// has ended. The worker never touches a window.
#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>
#include <wx/thread.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "FileInfo.h"
#include "FileServices.h"

enum JobType
{
    JOB_NONE = 0,
    JOB_BACKUP = 1,
    JOB_RESTORE = 2,
    JOB_SIZE_EVALUATION = 3,
    JOB_FIND_FILE = 4
};

enum OverwriteMode
{
    OVERWRITE_NONE = 0,
    OVERWRITE_ALL = 1,
    OVERWRITE_NEWER = 2
};

// The job's counters, copied as one block between the worker and the dialog.
struct BackupStatistics
{
    int32_t m_kBytes = 0;
    int32_t m_restBytes = 0;
    int32_t m_kBytesOriginal = 0;
    int32_t m_restBytesOriginal = 0;
    int32_t m_fileCount = 0;
    int32_t m_dirCount = 0;
    int32_t m_mediaNumber = 0;
};

// Joins two path pieces: one trailing "/" of base is dropped, a "/" is added
// unless part is empty or starts with "/". Nothing else changes; a backslash
// is an ordinary character of a name on this platform.
wxString AppendPath(const wxString& base, const wxString& part);
// The same into result, whose storage is used again.
void AppendPathInto(wxString& result, const wxString& base, const wxString& part);

// Reads a decimal number starting at pos as the C library's wide atoi does:
// leading white space and a sign allowed, digits up to the first non-digit;
// 0 without digits or when pos lies beyond the end; clamped to int.
int ReadNumberAt(const wxString& text, size_t pos);

class CopyPool;
class FileCopier;
class RestoreMatch;
struct OpenDirectory;
struct CopyTask;

class BackupCopy : public wxThread
{
public:
    // Excluded directories, files (source-relative paths) and extensions
    // (without the dot); compared whole and without regard to case.
    struct ExcludeData
    {
        wxArrayString m_paths;
        wxArrayString m_files;
        wxArrayString m_extensions;
    };

    BackupCopy(int overwriteMode, bool useZlib);
    ~BackupCopy() override;

    BackupCopy(const BackupCopy&) = delete;
    BackupCopy& operator=(const BackupCopy&) = delete;

    // Hands the object its job; called once, in the window thread, before the
    // thread exists. A previous list marks a continuation on another medium.
    bool Setup(const wxString& sourceDir, const wxString& backupDir, const ExcludeData& exclude,
               int job, const BackupStatistics* stats, const FileInfoManager* previousList);
    // Fills m_backups with the backup folders of m_backupDir, newest first.
    void ScanBackups();

    // Report lines and statistics.
    bool AddReportLine(const wxString& path, const wxString& second, wxString status, bool count);

    // Copying one file. `stored`, when given, is set false when the copy
    // failed (a refusal by the overwrite rule counts as stored).
    bool CopyOneFile(const wxString& source, const wxString& target, bool* stored = nullptr);
    bool CheckOverwrite(const wxString& source, const wxString& target);
    static void AddDummyExtension(wxString& name);
    static bool RemoveDummyExtension(wxString& name);
    // The name a stored copy is restored under: without ".GZIP" and a dummy
    // suffix.
    static wxString SourceName(const wxString& name);

    // Splitting a file across media.
    bool IsOutOfSpace(const wxString& source, const wxString& target, int64_t& remaining, int64_t& freeBytes);
    bool SplitCopy(const wxString& source, const wxString& target, bool& mediumFull);
    // Ends a backup at the question for the next medium: nothing will
    // continue the split that filled the medium, so the part that this job
    // wrote is removed while its medium is still in the drive, with the
    // directories of its folder that it leaves empty, and the split is over.
    void AbandonSplit();

    // File list of the job.
    bool SaveFileList(const wxString& backupFolder);
    bool LoadLastFileList();

    // Backup run and size evaluation.
    bool DoBackup();
    bool BackupSubtree(const wxString& relDir, const wxString& backupFolder);
    bool IsUnchangedInBackups(const wxString& sourcePath, const wxString& relPath);

    // Log file and job preparation.
    bool PrepareJob(bool loadLastList, bool rewriteLog, bool ask);
    // Called when the caller lets the job run although its preparation
    // asked a question: a backup continuation then writes its own log with
    // its own medium number. False, with m_message set and the job refused,
    // when that log cannot be written (on a medium that takes no writes,
    // with m_mediumUnwritable set).
    bool ProceedAfterQuestion();
    // False when the log could not be written whole; error, when given,
    // then receives the system's reason (0 for a value that does not
    // convert to 8 bits).
    bool WriteLogFile(const wxString& logPath, int* error = nullptr);
    bool ReadLogFile(const wxString& logPath, ExcludeData& exclude, bool takeSource, bool askIfDiffers);
    static bool LogFileExists(const wxString& dir);
    // The media number that the log of dir gives; 0 when it has no log or
    // the log gives no valid number.
    static int LoggedMediumNumber(const wxString& dir);
    void ReadLogSettings(const wxString& dir, ExcludeData& exclude, bool& useZlib);

    // Restore.
    bool DoRestore();
    bool RestoreDir(const wxString& backupFolder, const wxString& relDir);
    bool AppendPartialFile(const wxString& part, const wxString& target);
    // Ends the restore on the medium of this ended job, when no earlier
    // medium follows: the files it holds are removed, the targets left as
    // they were, and they and the listed files left get their lines and the
    // count in m_message, which holds nothing else then.
    void EndRestoreHere();

    // Single-file search.
    bool DoFindFile();
    bool FindFileInDir(const wxString& backupFolder, const wxString& relDir);
    // Whether a found copy is the first part of a file split across media
    // (every stored name ending in the partial suffix is one), which is
    // never restored alone.
    static bool IsFirstPart(const wxString& copy);

    // The single-file restore of a copy found on a medium above 1, which
    // may be the end of a file split across media. The copy is held in a
    // temporary file beside the target (HoldFoundCopy) while the user brings
    // the earlier media, whose parts are joined in front of it
    // (JoinBeginning); then the whole is put in place (PlaceHeldCopy). The
    // held data is readable by its owner alone until it takes the target's
    // name, and no file of the target's directory changes before
    // PlaceHeldCopy (a killed program leaves only the hidden held file).
    //
    // The number of the medium that holds the found copy, by the log of its
    // backup dir; 0 when the log gives none.
    int FoundCopyMedium(const wxString& copy) const;
    // The medium number of a found copy that may be the end of a file split
    // across media: a copy with the plain stored name on a medium above 1.
    // 0 for every other copy, which is restored at once.
    int SplitEndMedium(const wxString& copy) const;
    // Holds the copy, to be restored at target (the stored name's place
    // below the restore root; its missing directories are made). False,
    // with m_message set, when the overwrite rule refuses it, it cannot be
    // read or the target's directory cannot hold it.
    bool HoldFoundCopy(const wxString& copy, const wxString& target);
    enum class BeginningJoin
    {
        JOINED,       // the part was joined in front; HeldMedium() is medium
        NONE_THERE,   // the medium holds no part of this file's run
        OTHER_MEDIUM, // the medium in the drive has another number
        FAILED,       // the part could not be read or joined; m_message says why
    };
    // Joins in front of the held data the part of the same name that the run
    // continued by the held data wrote on medium, which must be the one in
    // the drive; inDrive receives the number its log gives (0: none).
    BeginningJoin JoinBeginning(int medium, int& inDrive);
    // The medium that the held data begins on; 0 when nothing is held.
    int HeldMedium() const;
    // Puts the held data in place, decompressed when its beginning was
    // compressed, and forgets it. False, with m_message set, on failure;
    // the target then holds what it held before.
    bool PlaceHeldCopy();
    // Forgets the held data without restoring it.
    void DropHeldCopy();

    // File utilities.
    static int64_t GetFileLength(const wxString& path);
    bool ZlibCopy(const wxString& source, const wxString& dest, bool compress);
    // Makes dir with its missing parents, each with the permission bits
    // mode (less the creation mask); on false m_message names the level
    // that could not be made and errno says why.
    bool CreateDirTree(const wxString& dir, mode_t mode = 0777);
    static void CopyFileTimes(const wxString& from, const wxString& to);

    // The engine's text constants.
    static const wxString s_sourcePathKey;     // "Source Path: "
    static const wxString s_destPathKey;       // "Destination Path: "
    static const wxString s_mediaNumberKey;    // "Media number: "
    static const wxString s_excludePathsKey;   // "Exclude Paths: "
    static const wxString s_excludeFilesKey;   // "Exclude Files: "
    static const wxString s_excludeExtsKey;    // "Exclude Extensions: "
    static const wxString s_logFileName;       // "backup.txt"
    static const wxString s_listSuffix;        // ".txt"
    static const wxString s_zlibModeKey;       // "ZLIB Mode: "
    static const wxString s_gzipSuffix;        // ".GZIP"
    static const wxString s_backupPrefix;      // "RA_VOVIDU_"
    static const wxString s_partialSuffix;     // ".RA_VOVIDU"
    static const wxString s_dummySuffix;       // ".DMY"
    static const wxString s_dummy1Suffix;      // ".DMY1"
    static const wxString s_newPathKey;        // "$NewPath$="

    // Bytes of the file being split that earlier media already hold; kept
    // across the jobs of one backup, reset by Setup without a previous list.
    static int64_t s_splitOffset;

    // What identifies the file being split while s_splitOffset is not 0:
    // its source-relative name, size and modification time, so the rest of
    // one file never lands under another file's name.
    struct SplitIdentity
    {
        wxString m_relName;
        int64_t m_size = -1;
        int64_t m_mtime = -1;
        // The part that the split wrote last, which filled its medium.
        wxString m_part;
    };
    static SplitIdentity s_splitFile;

    // The targets that the restore in progress wrote, kept across its jobs
    // on earlier media like s_splitOffset: a hash of each target path with
    // the modification time (whole seconds) the restore gave it. A part of a
    // split file is joined only onto such a target. Setup empties it when it
    // is given no previous list.
    class RestoredTargets
    {
    public:
        void Clear();
        void Remember(const wxString& path, int64_t mtime);
        // The time remembered for path; kNotWritten when this restore did
        // not write it.
        static constexpr int64_t kNotWritten = INT64_MIN;
        int64_t TimeOf(const wxString& path) const;

    private:
        void Insert(uint64_t key, int64_t mtime);
        std::vector<uint64_t> m_keys; // open addressing, 0 marks a free slot
        std::vector<int64_t> m_times;
        size_t m_count = 0;
    };
    static RestoredTargets s_restoredTargets;

    // A stored copy or part that the restore in progress wrote from, with
    // its size: its line, should the restore take the file back, shows it
    // without the medium that holds it.
    struct StoredCopy
    {
        wxString m_path;
        int64_t m_size = -1;
    };
    // A file that the restore of a medium above 1 wrote under a temporary
    // name beside its target (a copy, or a join in front of one), held there
    // until it is known whole: it may be the end of a split file whose
    // beginning lies on an earlier medium. Nothing at the target is touched
    // before then, and a file that never becomes whole is removed.
    struct HeldCopy
    {
        std::string m_temp;  // its name in the target's directory
        StoredCopy m_stored; // what it was written from last
        // The medium whose walk decides it: a plain copy of medium k is the
        // end of a split file only if medium k-1 holds the part before it.
        int m_decidedBy = 0;
        // A middle part was joined in front: it is whole only once a
        // beginning is joined too.
        bool m_joined = false;
        // Something stood at the target when the copy was written, which the
        // overwrite rule let it replace.
        bool m_replaces = false;
        // The bytes that its "Restored" line counted, taken off the counts
        // again when it is removed.
        int64_t m_counted = 0;
    };
    // The held files of the restore in progress, by target path, and how
    // many files known whole could not take their names. Kept and emptied
    // with s_restoredTargets.
    static std::map<wxString, HeldCopy> s_held;
    static size_t s_heldNotPlaced;
    // Which stored copies and parts of the media answer the list of the
    // restore in progress. Kept and emptied with s_restoredTargets.
    static RestoreMatch s_restoreMatch;
    // The directories that the job in progress made, by path, with what
    // each is to look like once its contents are in place (the bits, owner
    // and times of the directory it stands for). A backup finishes them at
    // its end; a restore, which its continuations on earlier media go on
    // writing into, once it ends. Kept and emptied with s_restoredTargets.
    // (A deque: a job may make tens of thousands, and it grows without
    // moving them.)
    struct MadeDir
    {
        std::string m_path; // 8-bit
        FileServices::DirectoryLook m_look;
    };
    static std::deque<MadeDir> s_madeDirLooks;
    // On a restore target that folds case: the names this restore wrote or
    // entered, by their spelling in small letters, as it spelt them; and
    // how many files failed because another of them took their name. Kept
    // and emptied with s_restoredTargets.
    static std::unordered_map<wxString, wxString> s_targetSpellings;
    static size_t s_caseClashes;
    // Whether a directory of the target could not be made, which failed the
    // files below it, on any medium of this restore. Kept and emptied with
    // s_restoredTargets.
    static bool s_targetDirFailed;

    // Tests only: called by a join once it has looked at the target and
    // before it writes anything, with the path of the file it joins onto.
    static void (*s_beforeJoinWrite)(const wxString& plain);

    // Fields, in this order; the dialogs read and write some of them directly.
    unsigned char* m_buffer;
    int m_overwriteMode;
    bool m_useZlib;
    int m_job;
    bool m_success;
    FileInfoManager m_fileList;
    bool m_fileListLoaded;
    BackupStatistics m_stats;
    ExcludeData m_exclude;
    wxArrayString m_backups;
    wxArrayString m_report;
    wxCriticalSection m_reportLock;
    // Called on the job's thread as its last act, once every report line
    // and the statistics are final; set before the thread runs. The dialog
    // is woken by it rather than at its next poll.
    std::function<void()> m_onEnded;
    // Set right before m_onEnded is called: the job has ended, though the
    // thread may still be winding down.
    std::atomic<bool> m_ended{false};
    wxString m_message;
    wxString m_sourceDir;
    wxString m_backupDir;

    static constexpr size_t kBufferSize = 0xffff;

    // How many threads copy the files of a backup: 0 lets the job choose by
    // the machine, 1 copies every file on the job's own thread. The result
    // (stored bytes, report, statistics, list) is the same either way.
    int m_copyThreads = 0;

    // Set by PrepareJob when it refuses the job for good (a source dir that
    // is missing or no directory, one dir on both sides, a damaged log): the
    // dialog then does not start it, whatever the box is answered with.
    bool m_refused = false;
    // Set by a backup whose file list could not be written for another
    // cause than a full medium: it ends unsuccessful with m_message naming
    // the list, and that is no full medium to continue on.
    bool m_listNotWritten = false;
    // Set by a backup whose medium failed, turned read-only or went away
    // mid-job: it ends unsuccessful with m_message saying so and counting
    // the files not stored, and that is no full medium to continue on.
    bool m_mediumLost = false;
    // Set when a copy that the pool finished found the medium full: the
    // walk stops there as it does after such a copy on its own thread.
    bool m_walkEnds = false;

    // The backup folder that the running or ended backup names (set when
    // its walk starts).
    wxString m_folder;
    // A continuation: the folder of the backup on the medium it follows.
    // The medium that still holds it, with a log of the previous medium's
    // number, is the medium just filled: the continuation's preparation
    // refuses it and sets m_filledMediumAgain.
    wxString m_filledFolder;
    bool m_filledMediumAgain = false;
    // Set when a continuation's preparation refuses the inserted medium
    // because it cannot take the backup (a write-protected one, for
    // instance): m_message gives the system's reason, and a medium of the
    // same number is asked for again.
    bool m_mediumUnwritable = false;
    // Set by LoadLastFileList when it could not load the newest list: a
    // restore then knows nothing to restore and does not end as done.
    bool m_listNotLoaded = false;
    // The backup folder whose list LoadLastFileList loaded (full path);
    // empty when the job loaded none.
    wxString m_listFolder;

    // The thread body: dispatches on m_job; always returns 0.
    ExitCode Entry() override;

private:
    // True when a split is in progress and source is the file it belongs to;
    // a split of another, changed or vanished file is abandoned here.
    bool ContinuesSplit(const wxString& source);
    // Safe writing of a copy target: BeginTargetWrite names the file to write
    // (target itself when new, else a temporary file beside it, empty when
    // none can be made); EndTargetWrite renames it into place on success or
    // removes it on failure.
    // knownAbsent: the caller has just found nothing at target.
    static wxString BeginTargetWrite(const wxString& target, bool knownAbsent = false);
    static bool EndTargetWrite(const wxString& written, const wxString& target, bool ok);

    // The copy that a single-file restore holds (see HoldFoundCopy): a file
    // for the owner alone under a hidden temporary name in the target's
    // directory, removed when the hold ends, and what it came from.
    struct FoundCopyHold
    {
        FoundCopyHold() = default;
        FoundCopyHold(const FoundCopyHold&) = delete;
        FoundCopyHold& operator=(const FoundCopyHold&) = delete;
        ~FoundCopyHold() { Clear(); }
        void Clear();
        // The held data's path, for what takes a path.
        wxString TempPath() const;

        std::shared_ptr<const OpenDirectory> m_dir; // the target's directory
        std::string m_temp; // the held data's name in m_dir; empty when nothing is held
        int m_fd = -1;      // the held data, open
        int m_mode = -1;    // the stored copy's bits; -1 where its medium keeps none
        wxString m_copy;    // the found copy
        wxString m_target;  // where it is restored, as HoldFoundCopy was told
        wxString m_stored;  // the stored name below its backup folder
        wxString m_folder;  // the backup folder of the data's beginning
        int m_medium = 0;   // the medium of that folder
        wxArrayString m_mediumFolders; // the backup folders of that medium
        int64_t m_mtime = -1;
        bool m_compressed = false;
    };
    FoundCopyHold m_foundHold;
    // Gives the held data the name name in its directory (replace: a file
    // stands there, which the overwrite rule lets it replace), decompressed
    // when its beginning was compressed, with the bits that a restored file
    // gets. False when it cannot be named or written.
    bool PlaceHeldData(const std::string& name, bool replace);
    // Refuses the single-file restore of copy, to target, when it is the
    // first part of a split file: m_message says where its rest is.
    bool RefuseFirstPart(const wxString& copy, const wxString& target);

    // A backup continuation whose source question is open: its own log is
    // written only once the question is answered.
    bool m_ownLogPending = false;
    // Writes the log of a backup continuation; false, with the job refused
    // and m_message set, when it cannot be written.
    bool WriteOwnLog(const wxString& logPath);
    // Refuses the medium inserted for a continuation, which cannot be
    // written for the system's reason error; sets m_message and
    // m_mediumUnwritable and returns false.
    bool RefuseUnwritableMedium(int error);
    // Whether the file system of the existing directory dir is mounted
    // read-only (false when it cannot be examined).
    static bool MountedReadOnly(const wxString& dir);
    // What an error in writing onto the backup medium means for the job.
    enum class WriteError
    {
        FILE,      // this file (or directory) alone fails
        TOO_LARGE, // the file is larger than the medium's file system takes
        FULL,      // the medium is full: on to the next medium
        MEDIUM,    // the medium failed or went away: the job ends
    };
    // Classifies error (the system's error number; 0 when not known). The
    // medium itself is examined first: when it is gone, unreachable or
    // read-only, that is the answer whatever error says, and m_mediumLost
    // is set.
    WriteError ClassifyWriteError(int error);
    // Whether the file system that held the backup dir when the job began
    // still holds it (one look at the directory); when not, the medium is
    // lost.
    bool MediumHolds();
    // Whether dir, or while it does not exist the directory it would be
    // made in, lies on the backup's own medium (existed: dir is there); when
    // not, the medium is lost.
    bool OnTheMedium(const wxString& dir, bool& existed);
    // Notes the file system that holds the backup dir as the job begins.
    void NoteMedium();
    // Ends the storing of files: error is the cause (0: the medium is gone).
    void LoseMedium(int error);
    // The line of a file that was not stored because the medium was lost.
    void ReportUnstored(const wxString& source, const wxString& targetName);
    // The failure line of a file that a write error of kind ended; true
    // when the walk goes on.
    bool ReportWriteError(const wxString& source, const wxString& targetName, WriteError kind);
    // The message of a job whose medium was lost.
    wxString MediumLostMessage() const;
    // The file system of the backup dir when the job began.
    dev_t m_medium = 0;
    bool m_mediumKnown = false;
    // What ended the medium (0: it went away), and how many files were not
    // stored since.
    int m_lostError = 0;
    int m_unstored = 0;
    // The directory that could not be made for the last copy target (its
    // files fail one by one without trying again), and why; whether that
    // ends the walk (the medium is full or lost).
    wxString m_failedTargetDir;
    wxString m_failedDirMessage;
    bool m_failedDirStops = false;
    // Whether the medium takes names that differ only in case for one
    // (FOLDS), found when the backup folder is first made.
    enum class CaseFolding
    {
        UNKNOWN,
        KEEPS,
        FOLDS,
    };
    CaseFolding m_caseFolding = CaseFolding::UNKNOWN;
    // On a medium that folds case: the directories below the backup folder
    // that this job made, spelt as it made them.
    std::unordered_set<wxString> m_madeDirs;
    // Whether the directory targetDir of a copy into the backup folder
    // stands there (existed), or would be made, under another spelling of
    // one of its levels, made for another source directory; standing is
    // then that level. The levels this job is about to make go to levels.
    bool StandsUnderOtherName(const wxString& targetDir, bool existed, std::vector<wxString>& levels,
                              wxString& standing);
    // Notes the levels that a making of directories left standing as made
    // by this job, and, the first time, whether the medium folds case.
    void NoteMadeDirs(const std::vector<wxString>& levels);
    // The levels of the backup folder, itself included, that the making of
    // targetDir will make, the deepest first (none outside a backup).
    std::vector<wxString> StoredLevelsToMake(const wxString& targetDir) const;
    // Notes the levels of those that now stand, to take the look of the
    // source directories they stand for.
    void NoteStoredDirs(const std::vector<wxString>& levels);

    // The split step measures a compressed file by its compressed size even
    // when the file itself seems to fit.
    bool m_measurePacked = false;

    // The directory of the last copy target, made or found by CreateDirTree.
    wxString m_lastTargetDir;
    // The final name that CheckOverwrite last found nothing at.
    wxString m_absentTarget;
    // The bytes that the last plain copy wrote, and the file it read: what
    // the report line of that copy shows without measuring the file again.
    wxString m_copiedSource;
    int64_t m_copiedBytes = -1;
    // The modification time that the last copy gave its target, whole
    // seconds; -1 when the last copy failed or its time is not known.
    int64_t m_copiedMtime = -1;
    // The listed time that the next file a restore writes takes instead of
    // its copy's, which its medium could not keep (kNoListedTime: the
    // copy's own). Set by ListedEntryOf.
    static constexpr int64_t kNoListedTime = INT64_MIN;
    int64_t m_listedTimeToGive = kNoListedTime;

    // The copier of the job's own thread (its compressor is made once and
    // serves every file).
    std::unique_ptr<FileCopier> m_copier;
    // The bytes that the source of the last copy had.
    int64_t m_copiedOriginal = -1;

    // The size of source: the walk's figure when it has one, else measured.
    int64_t SourceLength(const wxString& source) const;
    // Whether a copy may open source through a link.
    bool MayFollowLink(const wxString& source) const;
    // The cancel test of a copy loop on the job's thread.
    bool CopyStopped();

    // The copy pool of the running backup; none on a single thread.
    CopyPool* m_pool = nullptr;
    // The directory of the last copy target was made by this job just now:
    // nothing can stand in it but what this job wrote.
    bool m_lastTargetDirNew = false;
    // Makes (or finds) the directory of target unless it was the last one,
    // only on the backup's own medium; false, with m_message set, when it
    // cannot be made. stop is then set when that ends the walk (the medium
    // is full or lost) rather than failing the files of that directory.
    bool PrepareTargetDir(const wxString& target, bool& stop);
    // Reports the failed copy of source (targetName: the name it was being
    // stored under) and sets m_message; status replaces the line's usual
    // "Could not copy file !".
    void ReportFailedCopy(const wxString& source, const wxString& targetName, const wxString& status = wxString());

    // Restore targets: a restore writes only below its root (the source
    // dir; in a search object the backup dir field) and never through a
    // link there, neither in a directory it enters or makes nor at the file
    // itself.
    enum class TargetDirResult
    {
        OK,       // m_targetDir is dir, opened
        OBSTACLE, // a link stands where dir needs a directory, or a level
                  // above m_obstacle cannot be entered (m_obstacle)
        FAILED,   // a level of dir cannot be made; m_message says which
    };
    // Enters (or makes) every level of dir below the root without following
    // a link, unless dir was the last one asked for. storedDir: the
    // directory of the stored copy that dir is made for, whose levels the
    // levels made stand for (none: they are made as new directories). On a
    // target that folds case, a level that this restore entered under
    // another spelling is an obstacle (m_obstacleFolded).
    TargetDirResult PrepareRestoreDir(const wxString& dir, const wxString& storedDir = wxString());
    // Notes the directory path, just made (status made), to be finished as
    // the directory standsFor looks: with its bits (bits) and its owner
    // (owner) as well as its times.
    static void NoteMadeDir(const wxString& path, const struct stat& made, const wxString& standsFor, bool bits,
                            bool owner);
    // Gives every directory noted as made its look, the deepest first, and
    // forgets them.
    static void FinishMadeDirs();
    // Whether the restore target folds case and this restore wrote or
    // entered path under another spelling; when it did not, path is noted
    // as this restore's spelling of the name.
    bool TakenUnderOtherSpelling(const wxString& path);
    // Whether this restore wrote or entered path under another spelling
    // (only ever on a target that folds case); notes nothing.
    static bool SpeltOtherwise(const wxString& path);
    // The restore target folds case (told once per job).
    bool m_targetFolds = false;
    // The obstacle in m_obstacle is a level spelt otherwise by this restore.
    bool m_obstacleFolded = false;
    // Whether the restore writes its copies under temporary names and holds
    // them (a restore of a medium above 1).
    bool HoldsCopies() const;
    // Holds the file written as temp in the directory of target, from
    // stored (size bytes), decided by the walk of the previous medium.
    void HoldCopy(const wxString& target, const std::string& temp, const wxString& stored, int64_t size,
                  bool replaces);
    // The name in the opened target directory under which the later parts
    // of the split file plain lie: its held name, or its own.
    bool LaterPartsName(const wxString& plain, std::string& name8) const;
    // Whether the later parts of plain lie in the target (held or at plain).
    static bool HoldsLaterParts(const wxString& plain);
    // After the join of the part stored (size bytes) in front of the later
    // parts of plain: a beginning makes a held file whole, and it takes its
    // name; a middle part leaves it held for the medium before.
    void JoinedInFront(const wxString& plain, const wxString& stored, int64_t size, bool middle);
    // Whether the restore holds a file for plain under a name of its own.
    static bool HoldsCopyOf(const wxString& plain);
    // After the walk of a medium (walked: it met every file): the held
    // plain copies that this walk decided are whole and take their names.
    void ConfirmHeld(bool walked);
    // Ends the restore's holding: every held file is removed with its line,
    // its target left as it was. How many files were not restored so.
    size_t WithdrawHeld();
    // Gives the held file of target its name; false (it is removed, with its
    // line) when it cannot. opened: m_targetDir is the directory of target,
    // else it is entered anew.
    bool PlaceHeld(const wxString& target, const HeldCopy& held, bool opened);
    // Removes the held file of target and reports its stored copy as not
    // copied; the file no longer counts as restored.
    void RemoveHeld(const wxString& target, const HeldCopy& held, bool opened);
    // Remembers the target of the list entry lookup as written by this
    // restore, with the time of its copy (-1: not known).
    void NoteRestored(const wxString& lookup);
    // The index of the list entry that the copy stored in backupFolder
    // answers (lookup: its name as listed), -1 when none does: the copy is
    // not the version listed, or its file is not listed.
    int ListedEntryOf(const wxString& backupFolder, const wxString& stored, const wxString& lookup);
    // CopyOneFile of a restore or a single-file restore.
    bool RestoreOneFile(const wxString& source, const wxString& target, bool* stored);
    // Hands the copy of one listed file of a restore to the copy pool;
    // finish runs, in walk order, told whether the file was restored (its
    // time then in m_copiedMtime). False when the file must take the way of
    // CopyOneFile (something stands at its target or in the way of its
    // directory, or its directory cannot be made).
    bool RestoreInPool(const wxString& source, const wxString& target, std::function<void(bool restored)> finish);
    // The end of a copy that the pool made, in walk order: its line and
    // counts, or its failure; finish is told which.
    void FinishPooledCopy(const CopyTask& done, const std::function<void(bool stored)>& finish);
    // The failure line of a file whose directory a link stands in the way
    // of, or lies in a directory that cannot be entered.
    void ReportObstacle(const wxString& source, const wxString& target);
    // The directory of the last restore target, opened; none while
    // m_obstacle, the link in its way, is the answer for it.
    std::shared_ptr<const OpenDirectory> m_targetDir;
    wxString m_obstacle;
    // Whether the stored copies that a restore reads carry permission bits
    // of their own, told once per job: a medium without them (FAT, exFAT)
    // shows every file with the mount's bits.
    bool m_storedBitsKept = true;
    // The permission bits for a restored file named name in m_targetDir
    // (FileCopier::Place's mode): the stored copy's where it carries bits of
    // its own; else a new file's, or the bits of the file it replaces
    // (replace: a file may stand at name).
    int RestoredMode(const std::string& name, bool replace) const;

public:
    // What the walk found of the file it hands to CopyOneFile: its size and
    // whether it reached the file through a link (which the copy may then
    // follow; anything else found at a path is never followed). m_walkedSize
    // is -1 when unknown; both hold for m_walkedSource only.
    wxString m_walkedSource;
    int64_t m_walkedSize = -1;
    bool m_walkedLink = false;
    // Hands the store of one changed file of a backup to the copy pool.
    // finish runs, in walk order, once the copy is done, told whether the
    // file was stored. False when the file must take the way of CopyOneFile
    // instead (it may not fit, a split is under way, something stands at its
    // target); the pool has then finished everything handed over before.
    bool StoreInPool(const wxString& source, const wxString& target, int64_t size, bool link,
                     std::function<void(bool stored)> finish);

private:

    // The free space that IsOutOfSpace last measured for a directory, less
    // what the copies since then take (whole allocation units of the file
    // system, one more for the file's own records); trusted for a few files
    // while far more than kSpareRoom is left.
    struct SpaceEstimate
    {
        wxString m_dir;
        int64_t m_free = 0;
        int m_uses = 0;
        int64_t m_unit = kBlock; // the allocation unit of the last volume measured
    };
    static constexpr int64_t kBlock = 4096;
    SpaceEstimate m_space;
    // Measures the free bytes of the volume that holds dir and its
    // allocation unit (into m_space.m_unit); false when it cannot be.
    bool MeasureSpace(const wxString& dir, int64_t& freeBytes);
    // The room a file of bytes takes on the volume last measured.
    int64_t RoomFor(int64_t bytes) const;
    static constexpr int64_t kSpareRoom = int64_t(64) << 20;
    static constexpr int kEstimatedUses = 64;
    // What a file handed to the copy pool must leave free of the measured
    // space, beyond the room of every copy under way.
    static constexpr int64_t kPoolSpare = 16 * kBlock;
    // The bytes that the compressed copies of this job read and wrote, by
    // which the room of the next one is reckoned.
    int64_t m_packedRead = 0;
    int64_t m_packedWritten = 0;
    void NotePacked(int64_t read, int64_t written);
    // Takes back what a pooled copy made after one that found the medium
    // full: it counts as not stored for want of room.
    static void TakeBack(CopyTask& later);
    // The bytes a compressed copy of a file of size bytes is reckoned to
    // take: what the compressed copies so far took of theirs, with a margin,
    // and never more than the most it can take. Before the first, a half.
    int64_t PackedEstimate(int64_t size) const;
};
