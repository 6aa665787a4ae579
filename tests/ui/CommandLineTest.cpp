// The options of the command line and the program directory.
#include <wx/app.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>

#include "CommandLine.h"
#include "UiTestSupport.h"

namespace
{
// Each row's options follow three fixed arguments. The table shows an option is matched from its
// second character on, exactly and with its case: "xBACKUP" and "-RESTORE" count, while "BACKUP",
// "/backup" and "/BACKUPS" do not. A later job replaces an earlier one, read-log and eject are set
// apart from the job, and unknown, empty or one-character options are passed over.
TEST(CommandLineTest, OptionsAreComparedFromTheirSecondCharacter)
{
    const struct
    {
        const char* name;
        std::vector<wxString> options;
        bool readLog;
        bool eject;
        int job;
    } rows[] = {
        {"none", {}, false, false, JOB_NONE},
        {"backup", {"/BACKUP"}, false, false, JOB_BACKUP},
        {"any leading character", {"xBACKUP"}, false, false, JOB_BACKUP},
        {"bare keyword", {"BACKUP"}, false, false, JOB_NONE},
        {"lower case", {"/backup"}, false, false, JOB_NONE},
        {"longer word", {"/BACKUPS"}, false, false, JOB_NONE},
        {"restore", {"-RESTORE"}, false, false, JOB_RESTORE},
        {"later job wins", {"/BACKUP", "/RESTORE"}, false, false, JOB_RESTORE},
        {"later job wins reversed", {"/RESTORE", "/BACKUP"}, false, false, JOB_BACKUP},
        {"read log after the job", {"/BACKUP", "/READLOG"}, true, false, JOB_BACKUP},
        {"eject", {"/EJECT"}, false, true, JOB_NONE},
        {"empty and single character", {"", "/"}, false, false, JOB_NONE},
        {"unknown among known", {"/FOO", "/EJECT", "/RESTORE"}, false, true, JOB_RESTORE},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        wxArrayString args;
        // The program name, source and destination come first; the next test shows the arguments
        // in these places are never read as options.
        for (const char* fixed : {"quillstead", "/src", "/dst"})
            args.Add(fixed);
        for (const wxString& option : row.options)
            args.Add(option);
        const CommandOptions options = ParseCommandOptions(args);
        EXPECT_EQ(options.readLog, row.readLog);
        EXPECT_EQ(options.eject, row.eject);
        EXPECT_EQ(options.job, row.job);
    }
}

// "/EJECT" and "/BACKUP" stand where the two directories go, so they set neither the eject flag
// nor a job.
TEST(CommandLineTest, DirectoryArgumentsAreNoOptions)
{
    wxArrayString args;
    for (const char* arg : {"quillstead", "/EJECT", "/BACKUP"})
        args.Add(arg);
    const CommandOptions options = ParseCommandOptions(args);
    EXPECT_FALSE(options.eject);
    EXPECT_EQ(options.job, JOB_NONE);
}

// Only the count of arguments decides here: three are not enough, and four are enough even when
// every one is empty.
TEST(CommandLineTest, BatchModeNeedsAnOptionAfterTheTwoDirectories)
{
    const struct
    {
        std::vector<wxString> args;
        bool batch;
    } rows[] = {
        {{"quillstead"}, false},
        {{"quillstead", "/src"}, false},
        {{"quillstead", "/src", "/dst"}, false},
        {{"quillstead", "", "", ""}, true},
        {{"quillstead", "/src", "/dst", "/BACKUP"}, true},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.args.size());
        // Each row's list becomes the command line before IsBatchMode is asked, so rows do not
        // carry over.
        SetCommandLine(row.args);
        EXPECT_EQ(IsBatchMode(), row.batch);
    }
}

// The rule behind a batch run's exit status, on the ends of jobs that the
// program tests cannot stage: the last end noted decides, so a job that
// filled a medium and went on is judged by its last medium.
TEST(CommandLineTest, TheLastJobEndDecidesTheBatchExitStatus)
{
    // The fields of a BackupCopy that a job end sets, and the report lines the list held at that
    // end.
    struct End
    {
        int job;
        bool success;
        const char* message;
        bool listLoaded;
        std::vector<wxString> rows;
    };
    // A good end ends its report with an empty line, and that line is not taken as a failure row.
    const End good{JOB_BACKUP, true, "", false, {"/s/a.txt\t1 kB\tSaved", ""}};
    const End fullMedium{JOB_BACKUP, false, "Could not copy some files !", false,
                         {"/s/a.txt\t1 kB\tSaved", "/s/big.bin\t9 kB\tCould not copy file !"}};
    // Status 1 comes from a message, an end without success, a failure row (in any language, as
    // "Datei nicht kopiert !" shows) or a restore whose list was not loaded. The table also keeps
    // failures from earlier ends: a row not copied ahead of the full medium's row, or a refused
    // restore row, still gives 1 after a good last end. The full medium's own row does not.
    const struct
    {
        const char* name;
        std::vector<End> ends;
        int status;
    } rows[] = {
        {"a backup that stored everything", {good}, 0},
        {"a failure row", {{JOB_BACKUP, true, "", false, {"/s/a.txt\t0 kB\tDatei nicht kopiert !"}}}, 1},
        {"a message without a failure row", {{JOB_BACKUP, true, "Could not determine the size", false, {}}}, 1},
        {"a job that did not succeed", {{JOB_BACKUP, false, "", false, {}}}, 1},
        {"a restore that restored everything", {{JOB_RESTORE, true, "", true, {"/t/a.txt\t1 kB\tRestored"}}}, 0},
        {"a restore without its file list", {{JOB_RESTORE, true, "", false, {}}}, 1},
        {"a full medium not continued", {fullMedium}, 1},
        {"a full medium continued to the end", {fullMedium, good}, 0},
        {"a continuation that failed", {good, fullMedium}, 1},
        {"a file not copied on a medium before the full one",
         {{JOB_BACKUP, false, "Could not copy some files !", false,
           {"/s/gone.txt\t0 kB\tCould not copy file !", "/s/a.txt\t1 kB\tSaved", "/s/big.bin\t9 kB\tCould not copy file !"}},
          good},
         1},
        {"a restore refused a file on the later medium",
         {{JOB_RESTORE, false, "", false, {"/t/b.txt\t1 kB\tCould not override !"}},
          {JOB_RESTORE, true, "", true, {"/t/a.txt\t1 kB\tRestored"}}},
         1},
        {"a restore over two media",
         {{JOB_RESTORE, false, "", false, {"/t/b.txt\t1 kB\tRestored"}},
          {JOB_RESTORE, true, "", true, {"/t/a.txt\t1 kB\tRestored"}}},
         0},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Cleared before each row, so the ends of one row never reach the next.
        ResetBatchExitStatus();
        for (const End& end : row.ends)
        {
            // A fresh job object per end, its fields set directly, so no copying runs.
            BackupCopy ended(OVERWRITE_NEWER, false);
            ended.m_job = end.job;
            ended.m_success = end.success;
            ended.m_message = end.message;
            ended.m_fileListLoaded = end.listLoaded;
            wxArrayString report;
            for (const wxString& line : end.rows)
                report.Add(line);
            NoteJobEnd(ended, report);
        }
        EXPECT_EQ(BatchExitStatus(), row.status);
    }
}

// The directory is taken from argument zero as written, relative paths included, so "./quillstead"
// gives ".". A bare name with no directory falls back to the directory of the running executable.
TEST(CommandLineTest, ProgramDirectoryComesFromArgumentZero)
{
    wxString executableDir;
    // The expected directory for the bare name, from the real executable path.
    wxFileName::SplitPath(wxStandardPaths::Get().GetExecutablePath(), &executableDir, nullptr, nullptr);
    const struct
    {
        wxString program;
        wxString dir;
    } rows[] = {
        {"/opt/quillstead/quillstead", "/opt/quillstead"},
        {"./quillstead", "."},
        {"build/ui/bin/quillstead", "build/ui/bin"},
        {"quillstead", executableDir},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.program);
        SetCommandLine({row.program});
        EXPECT_EQ(ProgramDirectory(), row.dir);
    }
}
}
