/*
 * Runs the built program in a forked child and waits for it, returning its exit status or signal
 * and the box and row records it wrote. Before the fork, the child's environment is built from the
 * parent's: it drops LD_PRELOAD, optionally drops the locale variables, and adds variables naming
 * the hand, the steps and the record files. While the child runs, the parent polls every 20 ms. If
 * the caller gave atBox, each poll rereads the box record, calls atBox for each new line, then
 * writes that box's hold file.
 */
#include "ProgramRun.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "TextLines.h"
#include "UiTestSupport.h"

extern char** environ;

namespace
{
bool IsLocaleVariable(const std::string& entry)
{
    // rfind with position 0 matches only at the start, so "LC_" catches every LC_* variable.
    return entry.rfind("LC_", 0) == 0 || entry.rfind("LANG=", 0) == 0 || entry.rfind("LANGUAGE=", 0) == 0;
}

std::string Joined(const std::vector<std::string>& steps)
{
    std::string text;
    for (const std::string& step : steps)
        text += (text.empty() ? "" : ",") + step;
    return text;
}
}

ProgramResult RunProgram(const ProgramRun& run, const wxString& scratchDir, int timeoutSeconds)
{
    const std::string program = std::string(QS_PROGRAM_DIR) + "/quillstead";
    const std::string boxesFile = std::string(scratchDir.utf8_str()) + "/boxes.txt";
    // Records left by an earlier run in the same scratch directory would otherwise be read as this
    // run's.
    unlink(boxesFile.c_str());
    const std::string rowsFile = std::string(scratchDir.utf8_str()) + "/rows.txt";
    unlink(rowsFile.c_str());

    // The environment is made before the fork: the child only executes.
    std::vector<std::string> env;
    std::string asanOptions;
    for (char** entry = environ; *entry != nullptr; ++entry)
    {
        const std::string text = *entry;
        // The parent's sanitizer options are kept and extended below rather than set twice; its
        // own preload is dropped so the hand is the only one.
        if (text.rfind("ASAN_OPTIONS=", 0) == 0)
            asanOptions = text.substr(std::strlen("ASAN_OPTIONS="));
        else if (text.rfind("LD_PRELOAD=", 0) != 0 && !(run.withoutLocale && IsLocaleVariable(text)))
            env.push_back(text);
    }
    env.push_back(std::string("LD_PRELOAD=") + QS_BATCH_HAND);
    env.push_back("QS_TEST_STEPS=" + Joined(run.steps));
    env.push_back("QS_TEST_BOXES=" + boxesFile);
    env.push_back("QS_TEST_ROWS=" + rowsFile);
    // Each run releases its answers under names of its own.
    static int runs = 0;
    // A counter shared by all calls keeps names apart: the first box of the third run is released
    // as "<scratch>/hold-3-1".
    const std::string holdPrefix = std::string(scratchDir.utf8_str()) + "/hold-" + std::to_string(++runs) + "-";
    if (run.atBox)
        env.push_back("QS_TEST_HOLD=" + holdPrefix);
    // In the sanitizer build the preloaded hand comes before the sanitizer's
    // runtime; that order is fine for it.
    env.push_back("ASAN_OPTIONS=" + asanOptions + (asanOptions.empty() ? "" : ":") + "verify_asan_link_order=0");

    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : run.args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : env)
        envp.push_back(&entry[0]);
    envp.push_back(nullptr);

    ProgramResult result;
    const pid_t pid = fork();
    if (pid == 0)
    {
        if (run.fileLimit > 0)
        {
            const rlimit limit = {run.fileLimit, run.fileLimit};
            const rlimit noCore = {0, 0};
            // Core dumps are off so a SIGXFSZ kill writes no core. The default action is restored
            // because an ignored disposition survives execve and would turn the oversize write
            // into an error instead of a kill.
            setrlimit(RLIMIT_CORE, &noCore);
            signal(SIGXFSZ, SIG_DFL);
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execve(program.c_str(), argv.data(), envp.data());
        // Status 127 is reported if execve fails.
        _exit(127);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    bool killed = false;
    size_t boxesSeen = 0;
    // WNOHANG returns 0 while the child still runs.
    while (waitpid(pid, &status, WNOHANG) == 0)
    {
        if (run.atBox)
        {
            // Each new box is acted on, then its answer released.
            const std::string boxes = ReadFile(wxString::FromUTF8(boxesFile));
            size_t start = 0;
            for (size_t nl = boxes.find('\n'); nl != std::string::npos; nl = boxes.find('\n', start))
            {
                // The count of newlines before start is this line's number. In "A\nB\n", the line
                // at start 2 has index 1. A last line without its newline waits for a later poll.
                const size_t index = std::count(boxes.begin(), boxes.begin() + static_cast<long>(start), '\n');
                if (index >= boxesSeen)
                {
                    run.atBox(index, boxes.substr(start, nl - start));
                    // Writing the hold file only after atBox returns means the program resumes
                    // after the test has acted.
                    WriteFile(wxString::FromUTF8(holdPrefix + std::to_string(index + 1)), "");
                    boxesSeen = index + 1;
                }
                start = nl + 1;
            }
        }
        if (std::chrono::steady_clock::now() > end)
        {
            kill(pid, SIGKILL);
            // Reaping after the kill leaves no zombie. status stays unread, so the result keeps
            // status -1 and signal 0.
            waitpid(pid, &status, 0);
            killed = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!killed && WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    if (!killed && WIFSIGNALED(status))
        result.signal = WTERMSIG(status);

    // The records are read even after a kill, giving whatever was written so far.
    result.boxes = TextLines(ReadFile(wxString::FromUTF8(boxesFile)));
    result.rows = TextLines(ReadFile(wxString::FromUTF8(rowsFile)));
    return result;
}
