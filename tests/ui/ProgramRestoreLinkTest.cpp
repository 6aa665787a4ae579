// The real program's batch restore into a source tree in which a link was
// planted where a backed-up directory was: the restore is killed part-way
// through a large file, then run again. Nothing may be written through the
// link, and no cut file may stay under its name.
#include <gtest/gtest.h>

#include <wx/filefn.h>
#include <wx/filename.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "JobFixture.h"

// Last: its macros (Status, None, Bool) would change the headers above.
#include <X11/Xlib.h>

namespace
{
constexpr long long kTime = 1065960309;

// The display functions of the toolkit's own X library, looked up in the
// test program, which has it loaded.
template <typename F>
F X(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

// Closes, as its window's close box would, every top-level window of the
// display with one of these titles; false when there was none.
bool CloseWindowsTitled(const std::vector<std::string>& titles)
{
    static const auto open = X<Display* (*)(const char*)>("XOpenDisplay");
    static const auto close = X<int (*)(Display*)>("XCloseDisplay");
    static const auto query = X<Status (*)(Display*, Window, Window*, Window*, Window**, unsigned*)>("XQueryTree");
    static const auto fetchName = X<Status (*)(Display*, Window, char**)>("XFetchName");
    static const auto release = X<int (*)(void*)>("XFree");
    static const auto atom = X<Atom (*)(Display*, const char*, Bool)>("XInternAtom");
    static const auto send = X<Status (*)(Display*, Window, Bool, long, XEvent*)>("XSendEvent");
    static const auto flush = X<int (*)(Display*)>("XFlush");
    if (!open || !close || !query || !fetchName || !release || !atom || !send || !flush)
        return false;
    Display* display = open(nullptr);
    if (display == nullptr)
        return false;
    bool found = false;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (query(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0)
    {
        for (unsigned i = 0; i < count; ++i)
        {
            char* name = nullptr;
            if (fetchName(display, children[i], &name) == 0 || name == nullptr)
                continue;
            const bool match = std::find(titles.begin(), titles.end(), std::string(name)) != titles.end();
            release(name);
            if (!match)
                continue;
            XEvent event = {};
            event.xclient.type = ClientMessage;
            event.xclient.window = children[i];
            event.xclient.message_type = atom(display, "WM_PROTOCOLS", False);
            event.xclient.format = 32;
            event.xclient.data.l[0] = static_cast<long>(atom(display, "WM_DELETE_WINDOW", False));
            event.xclient.data.l[1] = CurrentTime;
            send(display, children[i], False, NoEventMask, &event);
            found = true;
        }
        if (children != nullptr)
            release(children);
    }
    flush(display);
    close(display);
    return found;
}

// Runs the built program with these arguments, its files limited to
// fileLimit bytes (0: no limit), and waits for its end. The error boxes that
// it shows meanwhile (titled "Error", in German "Fehler": the program takes
// the catalogue beside it) are closed, and counted in boxes.
// -1 when it had to be killed, the signal's number + 1000 when one ended it,
// else its exit status.
int RunLimited(const std::vector<std::string>& args, rlim_t fileLimit, int* boxes)
{
    const std::string program = std::string(QS_PROGRAM_DIR) + "/quillstead";
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0)
    {
        if (fileLimit > 0)
        {
            const rlimit limit = {fileLimit, fileLimit};
            const rlimit core = {0, 0};
            setrlimit(RLIMIT_CORE, &core);
            signal(SIGXFSZ, SIG_DFL);
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() > end)
        {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        if (CloseWindowsTitled({"Error", "Fehler"}))
            ++*boxes;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (WIFSIGNALED(status))
        return 1000 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str());
}

bool IsLinkTo(const wxString& path, const std::string& points)
{
    char buffer[4096] = {};
    return readlink(path.utf8_str(), buffer, sizeof buffer - 1) > 0 && points == buffer;
}

class ProgramRestoreLinkTest : public JobTest
{
};

TEST_F(ProgramRestoreLinkTest, KilledRestoreThroughAPlantedLink)
{
    const wxString source = m_temp.MakeDir("source");
    const wxString backup = m_temp.Path() + "/backup";
    const wxString outside = m_temp.MakeDir("outside");
    const std::string big = RandomBytes(4 << 20, 7);
    PutFile(source + "/a.txt", "a\n", kTime);
    PutFile(source + "/sub/b.txt", "b\n", kTime);
    PutFile(source + "/sub/deeper/c.txt", "c\n", kTime);
    PutFile(source + "/big.bin", big, kTime);
    PutFile(outside + "/b.txt", "outside's b\n", kTime - 100);
    WriteSettings("UseZLIB=0\n");
    int boxes = 0;
    ASSERT_EQ(RunLimited({Utf8(source), Utf8(backup), "/BACKUP"}, 0, &boxes), 0);
    ASSERT_EQ(boxes, 0);

    // The backed-up directory becomes a link to another one; the other
    // files are lost and wait for the restore.
    ASSERT_TRUE(wxFileName::Rmdir(source + "/sub", wxPATH_RMDIR_RECURSIVE));
    ASSERT_EQ(symlink("../outside", (source + "/sub").utf8_str()), 0);
    ASSERT_TRUE(wxRemoveFile(source + "/a.txt") && wxRemoveFile(source + "/big.bin"));
    const TreeState outsideBefore = Snapshot(outside);

    // The file size limit kills the program part-way through big.bin.
    EXPECT_EQ(RunLimited({Utf8(source), Utf8(backup), "/RESTORE"}, 1 << 20, &boxes), 1000 + SIGXFSZ);
    EXPECT_FALSE(wxFileExists(source + "/big.bin")) << "a cut file under its own name";
    EXPECT_TRUE(Snapshot(outside) == outsideBefore);

    // Again with the default rule, to the end: the box that names the link
    // is closed, and the program ends by itself, with status 1, since the
    // files below the link were not restored.
    boxes = 0;
    EXPECT_EQ(RunLimited({Utf8(source), Utf8(backup), "/RESTORE"}, 0, &boxes), 1);
    EXPECT_EQ(boxes, 1);
    EXPECT_TRUE(ReadFile(source + "/big.bin") == big) << "big.bin is not whole";
    EXPECT_EQ(ReadFile(source + "/a.txt"), "a\n");
    EXPECT_TRUE(IsLinkTo(source + "/sub", "../outside"));
    EXPECT_TRUE(Snapshot(outside) == outsideBefore) << "written through the link";
    EXPECT_FALSE(wxDirExists(outside + "/deeper"));
}
}
