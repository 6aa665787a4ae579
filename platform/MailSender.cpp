#include "MailSender.h"

#include <wx/base64.h>
#include <wx/cmdline.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
// xdg-email's exit code when it finds no mail client.
constexpr int kNoMailClient = 3;

struct CommandResult
{
    bool started = false;
    // The exit code; -1 when the command was ended by a signal.
    int exitCode = -1;
};

std::string Utf8(const wxString& text)
{
    const wxScopedCharBuffer bytes = text.utf8_str();
    return std::string(bytes.data(), bytes.length());
}

// Writes all bytes to a pipe. A reader that has gone gives an error, not
// the signal that would end the program.
void WriteAll(int fd, const std::string& bytes)
{
    sigset_t pipeSignal;
    sigset_t oldMask;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &oldMask);
    int error = 0;
    size_t done = 0;
    while (done < bytes.size())
    {
        const ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        done += static_cast<size_t>(written);
    }
    // The failed write left its signal pending on this thread: take it
    // before the old mask lets it through.
    if (error == EPIPE && sigismember(&oldMask, SIGPIPE) == 0)
    {
        const struct timespec noWait = {0, 0};
        sigtimedwait(&pipeSignal, nullptr, &noWait);
    }
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
}

// Runs a program (looked up in PATH when its name holds no "/") with these
// arguments and waits for it. Standard input is the given text, or empty
// without one; standard output and error are the program's own.
CommandResult RunCommand(const std::vector<std::string>& args, const std::string* input)
{
    CommandResult result;
    if (args.empty() || args[0].empty())
        return result;
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    if (input != nullptr && pipe2(pipeFds, O_CLOEXEC) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input != nullptr)
        posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int spawnError = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (input != nullptr)
    {
        close(pipeFds[0]);
        // A command that ends without reading its input answers with its
        // exit code all the same.
        if (spawnError == 0)
            WriteAll(pipeFds[1], *input);
        close(pipeFds[1]);
    }
    if (spawnError != 0)
        return result;
    result.started = true;

    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
    {
        if (errno != EINTR)
            return result;
    }
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}

bool IsPrintableAscii(const std::string& text)
{
    for (const char c : text)
    {
        if (c < 0x20 || c > 0x7e)
            return false;
    }
    return true;
}

// A header value as it may stand in a message: printable ASCII as it is,
// anything else as UTF-8 encoded words, each of at most 75 characters
// (45 bytes), never splitting a character, on folded lines.
std::string HeaderValue(const wxString& text)
{
    const std::string plain = Utf8(text);
    if (IsPrintableAscii(plain))
        return plain;
    std::string value;
    std::string chunk;
    const auto flush = [&value, &chunk]() {
        if (!value.empty())
            value += "\n ";
        value += "=?UTF-8?B?" + wxBase64Encode(chunk.data(), chunk.size()).ToStdString() + "?=";
        chunk.clear();
    };
    for (const wxUniChar c : text)
    {
        const std::string bytes = Utf8(wxString(c));
        if (chunk.size() + bytes.size() > 45)
            flush();
        chunk += bytes;
    }
    flush();
    return value;
}
}

MailSender::MailSender(const wxString& transferCommand) : m_transferCommand(transferCommand)
{
}

std::string MailSender::TransferText(const wxString& recipient, const wxString& subject)
{
    return "To: " + Utf8(recipient) + "\nSubject: " + HeaderValue(subject) + "\n\n";
}

bool MailSender::Send(const wxString& recipient, const wxString& subject) const
{
    // The address goes into a header line and onto a command line as it is.
    if (recipient.empty() || !IsPrintableAscii(Utf8(recipient)))
        return false;

    const CommandResult client =
        RunCommand({"xdg-email", "--utf8", "--subject", Utf8(subject), Utf8(recipient)}, nullptr);
    if (client.started && client.exitCode != kNoMailClient)
        return client.exitCode == 0;

    std::vector<std::string> args;
    for (const wxString& arg : wxCmdLineParser::ConvertStringToArgs(m_transferCommand, wxCMD_LINE_SPLIT_UNIX))
        args.push_back(Utf8(arg));
    const std::string message = TransferText(recipient, subject);
    const CommandResult transfer = RunCommand(args, &message);
    return transfer.started && transfer.exitCode == 0;
}
