// The log file of a backup dir: its exact bytes, how the reader takes its
// lines and sections, and the outcomes of the job preparation.
#include <gtest/gtest.h>

#include <wx/filefn.h>
#include <wx/filename.h>

#include <langinfo.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "BackupCopy.h"
#include "TestSupport.h"

namespace
{
// Entries are joined by "|", so a row can state a whole list as one text; an empty list and a list
// of one empty entry both give "".
wxString Joined(const wxArrayString& items)
{
    wxString out;
    for (size_t i = 0; i < items.size(); ++i)
        out += (i == 0 ? "" : "|") + items[i];
    return out;
}

wxArrayString Strings(std::initializer_list<const char*> items)
{
    wxArrayString out;
    for (const char* item : items)
        out.Add(item);
    return out;
}

// Builds the exclusions in the order paths, files, extensions, the same order the writer lists
// them in.
BackupCopy::ExcludeData Exclusions(std::initializer_list<const char*> paths, std::initializer_list<const char*> files,
                                   std::initializer_list<const char*> exts)
{
    BackupCopy::ExcludeData ex;
    ex.m_paths = Strings(paths);
    ex.m_files = Strings(files);
    ex.m_extensions = Strings(exts);
    return ex;
}

// Left-over temporary files of a safe write among the entries of a directory.
bool HasTempLeftovers(const wxString& dir)
{
    // The marker ".qs-" is searched for in the whole listing text of the directory, so any entry
    // name holding it counts.
    return ListDir(dir).find(".qs-") != std::string::npos;
}
}

TEST(LogFile, IsWrittenWithTheExactBytes)
{
    TempDir dir;
    // The second constructor argument is the compression flag, which the log writes as "ZLIB Mode:
    // 1".
    BackupCopy job(OVERWRITE_NEWER, true);
    job.Setup("/data/src", dir.Path(), Exclusions({"/tmp", "/Cache"}, {"/a/b.txt"}, {"obj", "o"}), JOB_BACKUP,
              nullptr, nullptr);
    // This is set after Setup and the log shows it, so the writer takes the medium number at write
    // time.
    job.m_stats.m_mediaNumber = 3;
    job.WriteLogFile(dir / "backup.txt");

    // Every line ends in CR LF, each section key keeps a space after its colon, and each exclusion
    // entry stands on its own line in the order given.
    const std::string expected = "Quillstead Logfile\r\n"
                                 "\r\n"
                                 "Source Path: /data/src\r\n"
                                 "Destination Path: "
                                 + Utf8(dir.Path())
                                 + "\r\n"
                                   "Media number: 3\r\n"
                                   "ZLIB Mode: 1\r\n"
                                   "Exclude Paths: \r\n"
                                   "/tmp\r\n"
                                   "/Cache\r\n"
                                   "Exclude Files: \r\n"
                                   "/a/b.txt\r\n"
                                   "Exclude Extensions: \r\n"
                                   "obj\r\n"
                                   "o\r\n";
    EXPECT_EQ(expected, ReadFile(dir / "backup.txt"));
    // A successful write leaves no temporary file beside the log.
    EXPECT_FALSE(HasTempLeftovers(dir.Path()));
}

TEST(LogFile, EmptyListsAndAnEmptyEntryAreWrittenAsTheyAre)
{
    TempDir dir;
    BackupCopy job(OVERWRITE_NEWER, false);
    // The empty source is written as nothing after its key, and the destination's trailing slash
    // is kept. The empty file entry becomes an empty line, which the reader, as the rows below
    // show, takes as the end of that section.
    job.Setup("", dir.Path() + "/", Exclusions({}, {"", "/x"}, {}), JOB_BACKUP, nullptr, nullptr);
    // A negative medium number is written with its sign.
    job.m_stats.m_mediaNumber = -12;
    job.WriteLogFile(dir / "backup.txt");

    const std::string expected = "Quillstead Logfile\r\n"
                                 "\r\n"
                                 "Source Path: \r\n"
                                 "Destination Path: "
                                 + Utf8(dir.Path())
                                 + "/\r\n"
                                   "Media number: -12\r\n"
                                   "ZLIB Mode: 0\r\n"
                                   "Exclude Paths: \r\n"
                                   "Exclude Files: \r\n"
                                   "\r\n"
                                   "/x\r\n"
                                   "Exclude Extensions: \r\n";
    EXPECT_EQ(expected, ReadFile(dir / "backup.txt"));
}

TEST(LogFile, ValuesAreWrittenInTheLocaleEncoding)
{
    // The expected bytes below are UTF-8, so the test only holds where the locale's codeset is
    // UTF-8.
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0)
        GTEST_SKIP() << "the locale's encoding is " << nl_langinfo(CODESET) << ", not UTF-8";
    TempDir dir;
    BackupCopy job(OVERWRITE_NEWER, false);
    job.Setup(wxString::FromUTF8("/data/Fotos \xc3\xa9t\xc3\xa9"), dir.Path(), BackupCopy::ExcludeData(),
              JOB_BACKUP, nullptr, nullptr);
    // This is added straight to the member after Setup, so the writer reads the exclusions at
    // write time too.
    job.m_exclude.m_extensions.Add(wxString::FromUTF8("\xc3\xa4" "bc"));
    job.WriteLogFile(dir / "backup.txt");
    const std::string log = ReadFile(dir / "backup.txt");
    EXPECT_NE(std::string::npos, log.find("Source Path: /data/Fotos \xc3\xa9t\xc3\xa9\r\n"));
    EXPECT_NE(std::string::npos, log.find("Exclude Extensions: \r\n\xc3\xa4" "bc\r\n"));

    BackupCopy reader(OVERWRITE_NEWER, false);
    BackupCopy::ExcludeData read;
    bool zlib = true;
    // Takes the backup directory rather than the log's path, and sets the reader's source dir from
    // the log.
    reader.ReadLogSettings(dir.Path(), read, zlib);
    EXPECT_EQ(job.m_sourceDir, reader.m_sourceDir);
    // The non-ASCII extension survives the round trip through the file.
    EXPECT_EQ(job.m_exclude.m_extensions[0], Joined(read.m_extensions));
}

TEST(LogFile, AWriteThatFailsLeavesTheOldLogAsItWas)
{
    TempDir dir;
    const std::string old = "Quillstead Logfile\r\n\r\nSource Path: /old\r\n";
    // A short log is in place before the write, and it must survive the failed one byte for byte.
    WriteFile(dir / "backup.txt", old);

    BackupCopy job(OVERWRITE_NEWER, false);
    job.Setup("/data/src", dir.Path(), Exclusions({"/ok"}, {}, {}), JOB_BACKUP, nullptr, nullptr);
    // A lone surrogate, which no 8-bit conversion carries.
    job.m_exclude.m_files.Add(wxString(wxUniChar(0xD800)));
    job.WriteLogFile(dir / "backup.txt");

    // The failed conversion leaves the old log's bytes in place and no temporary file beside it,
    // so the write is all or nothing.
    EXPECT_EQ(old, ReadFile(dir / "backup.txt"));
    EXPECT_FALSE(HasTempLeftovers(dir.Path()));
}

TEST(LogFile, AWriteIntoAMissingDirectoryCreatesNothing)
{
    TempDir dir;
    BackupCopy job(OVERWRITE_NEWER, false);
    job.Setup("/data/src", dir / "missing", BackupCopy::ExcludeData(), JOB_BACKUP, nullptr, nullptr);
    job.WriteLogFile(dir / "missing/backup.txt");
    // Neither the missing directory nor a temporary file appears.
    EXPECT_EQ("", ListDir(dir.Path()));
}

// One log (or none) and what the reader makes of it. The job starts with the
// source /src, medium number 7 and compression on, so every value the log
// gives is seen to change.
TEST(LogFile, ReaderTakesLinesByPositionAndSectionsInTheirOrder)
{
    // Each row is the outcome of one read. takeSource and ask go to ReadLogFile, and result is its
    // return. paths, files and exts are the lists joined by "|", and the rest are the job's fields
    // after the call.
    struct Row
    {
        const char* name;
        const char* log; // nullptr: no log file
        bool takeSource;
        bool ask;
        bool result;
        const char* paths;
        const char* files;
        const char* exts;
        int medium;
        bool zlib;
        const char* sourceAfter;
        const char* message;
    };
    const Row rows[] = {
        {"a log as written",
         "Quillstead Logfile\r\n\r\nSource Path: /src\r\nDestination Path: /b\r\nMedia number: 3\r\nZLIB Mode: 1\r\n"
         "Exclude Paths: \r\n/p1\r\n/p2\r\nExclude Files: \r\n/f\r\nExclude Extensions: \r\ne1\r\ne2\r\n",
         false, true, true, "/p1|/p2", "/f", "e1|e2", 3, true, "/src", ""},
        {"LF line ends read alike",
         "Quillstead Logfile\n\nSource Path: /src\nDestination Path: /b\nMedia number: 3\nZLIB Mode: 0\n"
         "Exclude Paths: \n/p1\nExclude Files: \n/f\nExclude Extensions: \ne1\n",
         false, true, true, "/p1", "/f", "e1", 3, false, "/src", ""},
        {"an older log without the compression line",
         "Quillstead Logfile\r\n\r\nSource Path: /src\r\nDestination Path: /b\r\nMedia number: 2\r\n"
         "Exclude Paths: \r\n/p\r\nExclude Files: \r\nExclude Extensions: \r\ne\r\n",
         false, true, true, "/p", "", "e", 2, false, "/src", ""},
        {"the keys of lines 1 to 5 are not compared",
         "x\r\ny\r\nSOURCE_PATH: /src\r\nz\r\nMEDIA_NUMBER:   -4\r\nZLIB Mode: 1\r\n", false, true, true, "", "",
         "", -4, true, "/src", ""},
        {"the compression key anywhere in line 6, flag at position 11",
         "Quillstead Logfile\r\n\r\nSource Path: /src\r\nDestination Path: /b\r\nMedia number: 1\r\n"
         "xxZLIB Mode: 1\r\nExclude Paths: \r\n/p\r\n",
         false, true, true, "/p", "", "", 1, false, "/src", ""},
        {"a flag other than 1 is off",
         "Quillstead Logfile\r\n\r\nSource Path: /src\r\nDestination Path: /b\r\nMedia number: 1\r\nZLIB Mode: 2\r\n",
         false, true, true, "", "", "", 1, false, "/src", ""},
        {"an empty entry ends the paths and no later section is read",
         "Quillstead Logfile\r\n\r\nSource Path: /src\r\nDestination Path: /b\r\nMedia number: 1\r\nZLIB Mode: 0\r\n"
         "Exclude Paths: \r\n/p1\r\n\r\n/p2\r\nExclude Files: \r\n/f\r\nExclude Extensions: \r\ne\r\n",
         false, true, true, "/p1", "", "", 1, false, "/src", ""},
        {"without the paths key the files key in its place is read",
         "Quillstead Logfile\r\n\r\nSource Path: /src\r\nDestination Path: /b\r\nMedia number: 1\r\nZLIB Mode: 0\r\n"
         "Exclude Files: \r\n/f\r\nExclude Extensions: \r\ne\r\n",
         false, true, true, "", "/f", "e", 1, false, "/src", ""},
        {"the extensions key inside the paths section is a path",
         "Quillstead Logfile\r\n\r\nSource Path: /src\r\nDestination Path: /b\r\nMedia number: 1\r\nZLIB Mode: 0\r\n"
         "Exclude Paths: \r\n/p\r\nExclude Extensions: \r\nx\r\nExclude Files: \r\n/f\r\nExclude Extensions: \r\ne\r\n",
         false, true, true, "/p|Exclude Extensions: |x", "/f", "e", 1, false, "/src", ""},
        {"a section out of its order is not read",
         "Quillstead Logfile\r\n\r\nSource Path: /src\r\nDestination Path: /b\r\nMedia number: 1\r\nZLIB Mode: 0\r\n"
         "Exclude Extensions: \r\ne\r\nExclude Paths: \r\n/p\r\n",
         false, true, true, "", "", "e|Exclude Paths: |/p", 1, false, "/src", ""},
        {"a last line without a line end counts",
         "Quillstead Logfile\r\n\r\nSource Path: /src\r\nDestination Path: /b\r\nMedia number: 1\r\nZLIB Mode: 1\r\n"
         "Exclude Paths: \r\nExclude Files: \r\nExclude Extensions: \r\nobj",
         false, true, true, "", "", "obj", 1, true, "/src", ""},
        {"a log that ends after line 4 gives medium 0",
         "Quillstead Logfile\r\n\r\nSource Path: /src\r\nDestination Path: /b\r\n", false, true, true, "", "", "", 0,
         false, "/src", ""},
        {"a log that ends inside line 4 leaves the medium as it was",
         "Quillstead Logfile\r\n\r\nSource Path: /src\r\nDestination Path: /b", false, true, true, "", "", "", 7,
         false, "/src", ""},
        {"lines 3 and 5 shorter than their keys: empty source, medium 0",
         "Quillstead Logfile\r\n\r\nSource\r\nDestination Path: /b\r\nMedia\r\nZLIB Mode: 1\r\n", true, true, true, "",
         "", "", 0, true, "", ""},
        {"an empty log", "", true, true, true, "", "", "", 7, false, "", ""},
        {"another source asks and reads no section",
         "Quillstead Logfile\r\n\r\nSource Path: /other\r\nDestination Path: /b\r\nMedia number: 3\r\nZLIB Mode: 0\r\n"
         "Exclude Paths: \r\n/p\r\n",
         false, true, false, "", "", "", 3, false, "/src",
         "Current selection '/src',\nStored backup is from '/other', proceed ?"},
        {"a source that differs in letter case only asks",
         "Quillstead Logfile\r\n\r\nSource Path: /SRC\r\nDestination Path: /b\r\nMedia number: 1\r\nZLIB Mode: 0\r\n",
         false, true, false, "", "", "", 1, false, "/src",
         "Current selection '/src',\nStored backup is from '/SRC', proceed ?"},
        {"a trailing separator is a difference",
         "Quillstead Logfile\r\n\r\nSource Path: /src/\r\nDestination Path: /b\r\nMedia number: 1\r\nZLIB Mode: 0\r\n",
         false, true, false, "", "", "", 1, false, "/src",
         "Current selection '/src',\nStored backup is from '/src/', proceed ?"},
        {"another source without asking changes nothing",
         "Quillstead Logfile\r\n\r\nSource Path: /other\r\nDestination Path: /b\r\nMedia number: 3\r\nZLIB Mode: 0\r\n"
         "Exclude Paths: \r\n/p\r\n",
         false, false, true, "/p", "", "", 3, false, "/src", ""},
        {"taking the source",
         "Quillstead Logfile\r\n\r\nSource Path: /other\r\nDestination Path: /b\r\nMedia number: 3\r\nZLIB Mode: 0\r\n"
         "Exclude Paths: \r\n/p\r\n",
         true, true, true, "/p", "", "", 3, false, "/other", ""},
        {"no log", nullptr, false, true, false, "", "", "", 7, true, "/src", ""},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        TempDir dir;
        if (row.log != nullptr)
            WriteFile(dir / "backup.txt", row.log);
        // The job starts with compression on and medium 7, so a row expecting 7 or true shows the
        // reader left that value alone.
        BackupCopy job(OVERWRITE_NEWER, true);
        job.Setup("/src", dir.Path(), BackupCopy::ExcludeData(), JOB_BACKUP, nullptr, nullptr);
        job.m_stats.m_mediaNumber = 7;
        // Whatever the record held before is gone, log or no log.
        BackupCopy::ExcludeData read = Exclusions({"/stale"}, {"/stale"}, {"stale"});

        // Takes the log's file path, where ReadLogSettings and LogFileExists take its directory.
        EXPECT_EQ(row.result, job.ReadLogFile(dir / "backup.txt", read, row.takeSource, row.ask));
        EXPECT_EQ(row.paths, Joined(read.m_paths));
        EXPECT_EQ(row.files, Joined(read.m_files));
        EXPECT_EQ(row.exts, Joined(read.m_extensions));
        EXPECT_EQ(row.medium, job.m_stats.m_mediaNumber);
        EXPECT_EQ(row.zlib, job.m_useZlib);
        // The log's source replaces the job's only with takeSource, so an empty log then gives an
        // empty source.
        EXPECT_EQ(row.sourceAfter, job.m_sourceDir);
        // A message is set only when ask is on and the log's source differs, even by letter case
        // or a trailing slash. Such a read returns false without reading any section.
        EXPECT_EQ(row.message, job.m_message);
    }
}

TEST(LogFile, SettingsAreTakenFromTheLogOfADirectory)
{
    TempDir dir;
    WriteFile(dir / "backup.txt", "Quillstead Logfile\r\n\r\nSource Path: /home/u/Documents\r\nDestination Path: /b\r\n"
                                  "Media number: 2\r\nZLIB Mode: 1\r\nExclude Paths: \r\n/tmp\r\nExclude Files: \r\n"
                                  "/core\r\nExclude Extensions: \r\no\r\n");
    EXPECT_TRUE(BackupCopy::LogFileExists(dir.Path()));
    // A trailing separator on the directory still finds the log.
    EXPECT_TRUE(BackupCopy::LogFileExists(dir.Path() + "/"));

    BackupCopy job(OVERWRITE_NEWER, false);
    BackupCopy::ExcludeData settings = Exclusions({"/x"}, {}, {});
    bool zlib = false;
    // Fills the lists, the flag and the job's source from the log, replacing the "/x" set before.
    job.ReadLogSettings(dir.Path(), settings, zlib);
    EXPECT_TRUE(zlib);
    EXPECT_EQ("/tmp", Joined(settings.m_paths));
    EXPECT_EQ("/core", Joined(settings.m_files));
    EXPECT_EQ("o", Joined(settings.m_extensions));
    EXPECT_EQ("/home/u/Documents", job.m_sourceDir);
}

TEST(LogFile, WithoutALogTheSettingsAreEmptiedAndTheFlagIsTheObjects)
{
    TempDir dir;
    EXPECT_FALSE(BackupCopy::LogFileExists(dir.Path()));
    // A directory of that name is no log.
    wxMkdir(dir / "backup.txt");
    EXPECT_FALSE(BackupCopy::LogFileExists(dir.Path()));

    BackupCopy job(OVERWRITE_NEWER, true);
    job.m_sourceDir = "/kept";
    BackupCopy::ExcludeData settings = Exclusions({"/x"}, {"/y"}, {"z"});
    bool zlib = false;
    job.ReadLogSettings(dir.Path(), settings, zlib);
    // Without a log, the flag takes the job's constructor value, true here, not the caller's
    // false. The lists are emptied, and the source is left alone.
    EXPECT_TRUE(zlib);
    EXPECT_EQ("", Joined(settings.m_paths));
    EXPECT_EQ("", Joined(settings.m_files));
    EXPECT_EQ("", Joined(settings.m_extensions));
    EXPECT_EQ("/kept", job.m_sourceDir);
}

namespace
{
// The bytes of a log as the writer gives them; zlibLine nullptr leaves the
// compression line out, as older logs do.
std::string LogBytes(const std::string& source, const std::string& dest, int medium, const char* zlibLine,
                     const BackupCopy::ExcludeData& ex)
{
    // The same helper seeds each log below and predicts the bytes that a rewritten or new log must
    // have.
    std::string out = "Quillstead Logfile\r\n\r\nSource Path: " + source + "\r\nDestination Path: " + dest
                      + "\r\nMedia number: " + std::to_string(medium) + "\r\n";
    if (zlibLine != nullptr)
        out += std::string(zlibLine) + "\r\n";
    out += "Exclude Paths: \r\n";
    for (const wxString& e : ex.m_paths)
        out += Utf8(e) + "\r\n";
    out += "Exclude Files: \r\n";
    for (const wxString& e : ex.m_files)
        out += Utf8(e) + "\r\n";
    out += "Exclude Extensions: \r\n";
    for (const wxString& e : ex.m_extensions)
        out += Utf8(e) + "\r\n";
    return out;
}
}

// Every outcome of the job preparation. The job's own settings are the
// source /data/src, the exclusions below and its compression flag; the log,
// when there is one, was written for medium 3.
TEST(LogFile, PrepareJobGivesTheOutcomeOfEachCase)
{
    // This is the log the backup dir holds before the job. Every kind but NO_LOG is written with
    // medium 3.
    enum LogKind
    {
        NO_LOG,
        SAME,          // same source, exclusions and compression
        OTHER_EXCL,    // same source, another exclusion list
        REORDERED,     // same source, the same extensions in another order
        OTHER_ZLIB,    // same source, the other compression flag
        OLD_FORMAT,    // same source and exclusions, no compression line
        OTHER_SOURCE,  // another source dir, otherwise the same
        CASE_SOURCE,   // the source in other letter case
    };
    // Says whether the backup dir holds a timestamped folder and, beside it, its list file named
    // after it with ".txt".
    enum Backups
    {
        NO_FOLDER,
        FOLDER_WITHOUT_LIST,
        FOLDER_WITH_LIST,
    };
    // What the job must leave of the log: the old bytes, the job's settings written over an old
    // log, a new log, or no file.
    enum LogAfter
    {
        UNTOUCHED,
        REWRITTEN,
        CREATED,
        ABSENT,
    };
    // loadLastList, rewriteLog and ask go to PrepareJob in that order. result is its return, and
    // medium and listLoaded are the job's fields after it.
    struct Row
    {
        const char* name;
        int job;
        bool zlib;
        LogKind log;
        Backups backups;
        bool loadLastList, rewriteLog, ask;
        bool result;
        const char* message; // "%F" stands for the newest folder's path
        LogAfter logAfter;
        int medium;
        bool listLoaded;
    };
    // Other exclusions, even the same extensions reordered, rewrite the log only with rewriteLog.
    // An old log counts as compression off, so only a compressing job rewrites it. On another
    // source, a backup asks even with ask off, while an evaluation or restore then proceeds;
    // letter case counts. Without a log, a backup creates one with medium 1, an evaluation makes
    // nothing, and a restore asks. A restore that is to load its list and finds no folder or no
    // list fails before the log is read, leaving medium 1.
    const Row rows[] = {
        {"backup, same log", JOB_BACKUP, false, SAME, FOLDER_WITH_LIST, true, true, true, true, "", UNTOUCHED, 3, true},
        {"backup, other exclusions, rewrite", JOB_BACKUP, false, OTHER_EXCL, NO_FOLDER, true, true, false, true, "",
         REWRITTEN, 3, false},
        {"backup, other exclusions, no rewrite", JOB_BACKUP, false, OTHER_EXCL, NO_FOLDER, true, false, true, true, "",
         UNTOUCHED, 3, false},
        {"backup, same entries in another order", JOB_BACKUP, false, REORDERED, NO_FOLDER, false, true, true, true, "",
         REWRITTEN, 3, false},
        {"backup, other compression", JOB_BACKUP, true, OTHER_ZLIB, NO_FOLDER, false, true, true, true, "", REWRITTEN,
         3, false},
        {"compressing backup, old log", JOB_BACKUP, true, OLD_FORMAT, NO_FOLDER, false, true, true, true, "",
         REWRITTEN, 3, false},
        {"plain backup, old log", JOB_BACKUP, false, OLD_FORMAT, NO_FOLDER, false, true, true, true, "", UNTOUCHED, 3,
         false},
        {"backup, other source, asked", JOB_BACKUP, false, OTHER_SOURCE, NO_FOLDER, true, true, true, false,
         "Current selection '/data/src',\nStored backup is from '/data/other', proceed ?", UNTOUCHED, 3, false},
        {"backup, other source, not asked: a backup always asks", JOB_BACKUP, true, OTHER_SOURCE, NO_FOLDER, true,
         true, false, false, "Current selection '/data/src',\nStored backup is from '/data/other', proceed ?",
         UNTOUCHED, 3, false},
        {"backup, source in other letter case", JOB_BACKUP, false, CASE_SOURCE, NO_FOLDER, true, true, false, false,
         "Current selection '/data/src',\nStored backup is from '/DATA/SRC', proceed ?", UNTOUCHED, 3, false},
        {"backup, no log", JOB_BACKUP, true, NO_LOG, NO_FOLDER, true, false, true, true, "", CREATED, 1, false},
        {"evaluation, same log", JOB_SIZE_EVALUATION, false, SAME, FOLDER_WITH_LIST, true, true, true, true, "",
         UNTOUCHED, 3, true},
        {"evaluation, other source, not asked", JOB_SIZE_EVALUATION, false, OTHER_SOURCE, NO_FOLDER, true, true,
         false, true, "", UNTOUCHED, 3, false},
        {"evaluation, other source and compression, not asked, rewrite", JOB_SIZE_EVALUATION, true, OTHER_ZLIB,
         NO_FOLDER, false, true, false, true, "", REWRITTEN, 3, false},
        {"evaluation, other source, asked", JOB_SIZE_EVALUATION, false, OTHER_SOURCE, NO_FOLDER, true, true, true,
         false, "Current selection '/data/src',\nStored backup is from '/data/other', proceed ?", UNTOUCHED, 3, false},
        {"evaluation, no log", JOB_SIZE_EVALUATION, false, NO_LOG, NO_FOLDER, true, true, true, true, "", ABSENT, 1,
         false},
        {"restore, no backup folder", JOB_RESTORE, false, SAME, NO_FOLDER, true, true, true, false,
         "No backups available !", UNTOUCHED, 1, false},
        // A restore that does not compress names the plain list as missing.
        {"restore, newest folder without list", JOB_RESTORE, false, SAME, FOLDER_WITHOUT_LIST, true, true, true, false,
         "%F.txt not found ! This is not a complete backup.\nPlease choose another one.", UNTOUCHED, 1, false},
        {"restore, list loaded, same log", JOB_RESTORE, false, SAME, FOLDER_WITH_LIST, true, true, true, true, "",
         UNTOUCHED, 3, true},
        {"restore, list loaded, other exclusions, rewrite", JOB_RESTORE, false, OTHER_EXCL, FOLDER_WITH_LIST, true,
         true, true, true, "", REWRITTEN, 3, true},
        {"restore, list not asked for, other source, not asked", JOB_RESTORE, false, OTHER_SOURCE, NO_FOLDER, false,
         true, false, true, "", UNTOUCHED, 3, false},
        {"restore, other source, asked", JOB_RESTORE, false, OTHER_SOURCE, FOLDER_WITH_LIST, true, true, true, false,
         "Current selection '/data/src',\nStored backup is from '/data/other', proceed ?", UNTOUCHED, 3, true},
        {"restore, list loaded, no log", JOB_RESTORE, false, NO_LOG, FOLDER_WITH_LIST, true, true, true, false,
         "Log file 'backup.txt' not found, proceed ?", ABSENT, 1, true},
        {"restore, list not asked for, no log", JOB_RESTORE, false, NO_LOG, NO_FOLDER, false, true, true, false,
         "Log file 'backup.txt' not found, proceed ?", ABSENT, 1, false},
    };

    // These are the job's own exclusions. Every rewritten or new log must list exactly these, and
    // the job keeps them after PrepareJob whatever the log held.
    const BackupCopy::ExcludeData jobExcl = Exclusions({"/tmp"}, {"/a/b.txt"}, {"obj", "o"});
    // The job's source dir exists: a backup or evaluation of a missing one
    // is refused before the log is read. The rows name it /data/src.
    TempDir sources;
    const std::string src = Utf8(sources / "data/src");
    wxFileName::Mkdir(sources / "data/src", 0777, wxPATH_MKDIR_FULL);
    // The whole path is in upper case, temporary part included, so CASE_SOURCE differs from the
    // job's source in letter case only.
    const std::string srcUpper = Utf8(wxString::FromUTF8(src.c_str()).Upper());
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        TempDir top;
        // A backup dir two levels below, so that creating it is seen.
        const wxString backupDir = top / "media/backup";
        const std::string dest = Utf8(backupDir);
        // The folder's name carries a date and time. It is the only folder, so it is the newest
        // one the messages name.
        const wxString folder = backupDir + "/RA_VOVIDU_2003-10-12_14-05-09";
        // The backup dir is made only when a log or folder must sit in it, so rows with neither
        // show whether PrepareJob creates it.
        if (row.log != NO_LOG || row.backups != NO_FOLDER)
            wxFileName::Mkdir(backupDir, 0777, wxPATH_MKDIR_FULL);
        if (row.backups != NO_FOLDER)
            wxMkdir(folder);
        if (row.backups == FOLDER_WITH_LIST)
            WriteFile(folder + ".txt", "/a.txt\t2003-10-12_10:11:12\r\n");

        std::string logBefore;
        switch (row.log)
        {
        case NO_LOG:
            break;
        case SAME:
            // The destination line differs from the backup dir, yet SAME logs stay untouched, so
            // the destination is not compared.
            logBefore = LogBytes(src, "/elsewhere", 3, row.zlib ? "ZLIB Mode: 1" : "ZLIB Mode: 0", jobExcl);
            break;
        case OTHER_EXCL:
            logBefore = LogBytes(src, dest, 3, row.zlib ? "ZLIB Mode: 1" : "ZLIB Mode: 0",
                                 Exclusions({"/tmp", "/cache"}, {"/a/b.txt"}, {"obj", "o"}));
            break;
        case REORDERED:
            logBefore = LogBytes(src, dest, 3, row.zlib ? "ZLIB Mode: 1" : "ZLIB Mode: 0",
                                 Exclusions({"/tmp"}, {"/a/b.txt"}, {"o", "obj"}));
            break;
        case OTHER_ZLIB:
            // For an evaluation, this log also names another source. So one row shows ask off
            // letting the other source pass, while the compression flag still forces a rewrite.
            logBefore = LogBytes(row.job == JOB_BACKUP ? src : "/data/other", dest, 3,
                                 row.zlib ? "ZLIB Mode: 0" : "ZLIB Mode: 1", jobExcl);
            break;
        case OLD_FORMAT:
            logBefore = LogBytes(src, dest, 3, nullptr, jobExcl);
            break;
        case OTHER_SOURCE:
            logBefore = LogBytes("/data/other", dest, 3, row.zlib ? "ZLIB Mode: 1" : "ZLIB Mode: 0", jobExcl);
            break;
        case CASE_SOURCE:
            logBefore = LogBytes(srcUpper, dest, 3, row.zlib ? "ZLIB Mode: 1" : "ZLIB Mode: 0", jobExcl);
            break;
        }
        if (row.log != NO_LOG)
            WriteFile(backupDir + "/backup.txt", logBefore);

        BackupCopy job(OVERWRITE_NEWER, row.zlib);
        job.Setup(wxString::FromUTF8(src.c_str()), backupDir, jobExcl, row.job, nullptr, nullptr);
        EXPECT_EQ(row.result, job.PrepareJob(row.loadLastList, row.rewriteLog, row.ask));

        wxString message = row.message;
        // The placeholders become the real temporary paths. "/data/other" stays as written, being
        // only text in the log.
        message.Replace("%F", folder);
        message.Replace("/data/src", wxString::FromUTF8(src.c_str()));
        message.Replace("/DATA/SRC", wxString::FromUTF8(srcUpper.c_str()));
        EXPECT_EQ(message, job.m_message);
        // Unlike a direct ReadLogFile, the job's compression flag after PrepareJob is its own in
        // every row, whatever the log said.
        EXPECT_EQ(row.zlib, job.m_useZlib);
        EXPECT_EQ(row.medium, job.m_stats.m_mediaNumber);
        EXPECT_EQ(row.listLoaded, job.m_fileListLoaded);
        // The job keeps its own source dir even when the log names another, asked or not.
        EXPECT_EQ(src, Utf8(job.m_sourceDir));
        EXPECT_EQ(backupDir, job.m_backupDir);
        EXPECT_EQ("/tmp", Joined(job.m_exclude.m_paths));

        const wxString logPath = backupDir + "/backup.txt";
        switch (row.logAfter)
        {
        case UNTOUCHED:
            EXPECT_EQ(logBefore, ReadFile(logPath));
            break;
        case REWRITTEN:
        case CREATED:
            // Written from the job's settings, with the medium number the log
            // gave, or the job's own for a new log.
            EXPECT_EQ(LogBytes(src, dest, row.medium, row.zlib ? "ZLIB Mode: 1" : "ZLIB Mode: 0", jobExcl),
                      ReadFile(logPath));
            break;
        case ABSENT:
            EXPECT_FALSE(FileExistsAt(logPath));
            break;
        }
        // Only with no log and no folder was the backup dir left unmade, so only then does the top
        // dir show whether PrepareJob made it. A new log makes the whole "media/backup" chain, and
        // every other such row leaves the top dir empty.
        if (row.log == NO_LOG && row.backups == NO_FOLDER)
        {
            EXPECT_EQ(row.logAfter == CREATED ? "media" : "", ListDir(top.Path()));
        }
        // No temporary file of a safe write stays in the backup dir in any row.
        EXPECT_FALSE(HasTempLeftovers(backupDir));
    }
}

TEST(LogFile, ABackupIntoAMissingDirCreatesItWithItsParentsAndALog)
{
    TempDir top;
    const wxString backupDir = top / "a/b";
    // A source dir that exists: a missing one is refused.
    TempDir source;
    BackupCopy job(OVERWRITE_NEWER, false);
    job.Setup(source.Path(), backupDir, BackupCopy::ExcludeData(), JOB_BACKUP, nullptr, nullptr);
    // A backup that finds no log creates both missing levels and writes a new log, with rewriteLog
    // and ask off.
    EXPECT_TRUE(job.PrepareJob(true, false, false));
    // The count is one for each directory level made, a and b.
    EXPECT_EQ(2, job.m_stats.m_dirCount);
    // A new log gets medium 1 and the compression flag 0 that the constructor gave.
    EXPECT_EQ("Quillstead Logfile\r\n\r\nSource Path: " + Utf8(source.Path()) + "\r\nDestination Path: " + Utf8(backupDir)
                  + "\r\nMedia number: 1\r\nZLIB Mode: 0\r\nExclude Paths: \r\nExclude Files: \r\n"
                    "Exclude Extensions: \r\n",
              ReadFile(backupDir + "/backup.txt"));
}

TEST(LogFile, ABackupDirThatCannotBeMadeStillLetsTheJobStart)
{
    TempDir top;
    WriteFile(top / "file", "x");
    // A source dir that exists: a missing one is refused.
    TempDir source;
    BackupCopy job(OVERWRITE_NEWER, false);
    // The path runs under a regular file, so the backup dir cannot be made.
    job.Setup(source.Path(), top / "file/backup", BackupCopy::ExcludeData(), JOB_BACKUP, nullptr, nullptr);
    EXPECT_TRUE(job.PrepareJob(false, true, true));
    EXPECT_EQ("", job.m_message);
    // Nothing else appears beside that file, and no error message is set, though the job may
    // start.
    EXPECT_EQ("file", ListDir(top.Path()));
}
