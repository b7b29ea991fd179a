// program-query PROGRAM PORT FOLDER TIMES_FILE: the shipped program as a user runs it. Starts
// PROGRAM with its home, settings, console (FOLDER/out, FOLDER/err) and log in FOLDER, its
// worklist server remembered as OFFIS on localhost:PORT, presses Query (Alt+Q) and waits for
// the last paint of the filled grid. The window is watched through the X server's DAMAGE
// extension, which reports every paint of it, and the key press comes through XTEST, as a
// keyboard would send it. Writes
// "WALL CPU PEAK_MIB" to TIMES_FILE: milliseconds from the key press to the last paint, the
// program's CPU milliseconds in that time (all its threads), its peak resident memory.
// The query is over when the worklist summary is on the console; the last paint is the last
// one before five seconds without any. Needs a display (run it under tests/with-display).
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/select.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The size tools/screenshots uses too.
const int windowWidth = 819;
const int windowHeight = 1000;
// How long the window must stay unpainted after the query is over before its last paint counts
// as the last.
const auto quietEnd = 5s;

pid_t startProgram(const std::string& program, const std::string& folder)
{
    const pid_t pid = fork();
    if (pid == 0)
    {
        setenv("HOME", folder.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (folder + "/.config").c_str(), 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        const int out = open((folder + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open((folder + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

std::string nameOf(Display* display, Window window)
{
    char* name = nullptr;
    std::string text;
    if (XFetchName(display, window, &name) && name)
        text = name;
    XFree(name);
    return text;
}

void allWindowsUnder(Display* display, Window top, std::vector<Window>& into)
{
    into.push_back(top);
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, top, &root, &parent, &children, &count))
        return;
    for (unsigned i = 0; i < count; ++i)
        allWindowsUnder(display, children[i], into);
    XFree(children);
}

Window viewableWindowNamed(Display* display, const std::string& title)
{
    std::vector<Window> windows;
    allWindowsUnder(display, DefaultRootWindow(display), windows);
    for (Window window : windows)
    {
        XWindowAttributes attributes;
        if (nameOf(display, window) == title && XGetWindowAttributes(display, window, &attributes) &&
            attributes.map_state == IsViewable)
            return window;
    }
    return None;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound)
{
    const auto deadline = Clock::now() + bound;
    while (!done())
    {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

void pressWithAlt(Display* display, KeySym symbol)
{
    const KeyCode alt = XKeysymToKeycode(display, XK_Alt_L);
    XTestFakeKeyEvent(display, alt, True, CurrentTime);
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, symbol), True, CurrentTime);
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, symbol), False, CurrentTime);
    XTestFakeKeyEvent(display, alt, False, CurrentTime);
    XFlush(display);
}

// The worklist server as the window remembers it from an earlier query.
void rememberServer(const std::string& folder, const std::string& port)
{
    const std::string settings = folder + "/.config/tarvo-wl-scu";
    std::filesystem::create_directories(settings);
    std::ofstream(settings + "/tarvo-wl-scu.conf")
        << "WorklistAETitle=OFFIS\nWorklistHost=localhost\nWorklistPort=" << port << "\n";
}

// User and system time of all the program's threads, from /proc.
double cpuMilliseconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
    {
        if (i == 14)
            user = std::stoull(field);
        if (i == 15)
            system = std::stoull(field);
    }
    return (user + system) * 1000.0 / sysconf(_SC_CLK_TCK);
}

double peakMiB(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024;
    return 0;
}

// The worklist summary is the last thing a query writes, to standard error.
bool summaryWritten(const std::string& errFile)
{
    std::ifstream in(errFile);
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(std::max<std::streamoff>(0, size - 4096));
    const std::string tail((std::istreambuf_iterator<char>(in)), {});
    return tail.find("\n\t ID: ") != std::string::npos;
}

struct Timing
{
    double wallMs;
    double cpuMs;
};

// Presses Query and follows the window's paints until the query is over and quietEnd passes
// without one.
Timing pressAndWatch(Display* display, Window frame, pid_t pid, const std::string& errFile)
{
    int damageEvent = 0, damageError = 0;
    if (!XDamageQueryExtension(display, &damageEvent, &damageError))
        throw std::runtime_error("the X server has no DAMAGE extension");
    std::vector<Window> windows;
    allWindowsUnder(display, frame, windows);
    std::vector<Damage> damages;
    for (Window window : windows)
    {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, window, &attributes) && attributes.c_class == InputOutput)
            damages.push_back(XDamageCreate(display, window, XDamageReportNonEmpty));
    }
    XSetInputFocus(display, frame, RevertToParent, CurrentTime);
    XSync(display, False);
    std::this_thread::sleep_for(500ms); // the focus's look, painted before the key press
    while (XPending(display))
    {
        XEvent event;
        XNextEvent(display, &event);
    }
    for (Damage damage : damages)
        XDamageSubtract(display, damage, None, None);

    const auto pressed = Clock::now();
    const double cpuAtPress = cpuMilliseconds(pid);
    pressWithAlt(display, XK_q);

    Timing timing{0, 0};
    auto lastPaint = pressed;
    auto over = Clock::time_point::max();
    // The window thread fills the grid before it paints again: at 100,000 answers, a second
    // or two without a paint.
    while (over == Clock::time_point::max() || Clock::now() - std::max(lastPaint, over) < quietEnd)
    {
        if (Clock::now() - pressed > 10min)
            throw std::runtime_error("the query did not end within 10 minutes");
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(ConnectionNumber(display), &readable);
        timeval wait{0, 50000};
        select(ConnectionNumber(display) + 1, &readable, nullptr, nullptr, &wait);
        while (XPending(display))
        {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != damageEvent + XDamageNotify)
                continue;
            lastPaint = Clock::now();
            timing.wallMs = std::chrono::duration<double, std::milli>(lastPaint - pressed).count();
            timing.cpuMs = cpuMilliseconds(pid) - cpuAtPress;
            XDamageSubtract(display, reinterpret_cast<XDamageNotifyEvent&>(event).damage, None, None);
        }
        if (over == Clock::time_point::max() && summaryWritten(errFile))
            over = Clock::now();
    }
    for (Damage damage : damages)
        XDamageDestroy(display, damage);
    return timing;
}

// Ends the program however the run ends.
struct Running
{
    pid_t pid;
    ~Running()
    {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
};

int run(const std::string& program, const std::string& port, const std::string& folder, const std::string& times)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        throw std::runtime_error("no display");
    rememberServer(folder, port);
    const Running running{startProgram(program, folder)};
    const pid_t pid = running.pid;
    Window frame = None;
    if (!waitUntil([&] { return (frame = viewableWindowNamed(display, "tarvo-wl-scu")) != None; }, 30s))
        throw std::runtime_error("the program showed no window");
    std::this_thread::sleep_for(1500ms); // the program sizes its window once it is laid out
    XMoveResizeWindow(display, frame, 0, 0, windowWidth, windowHeight);
    XSync(display, False);
    std::this_thread::sleep_for(1s);
    const Timing timing = pressAndWatch(display, frame, pid, folder + "/err");
    const double peak = peakMiB(pid);
    XCloseDisplay(display);
    std::ofstream(times) << timing.wallMs << " " << timing.cpuMs << " " << peak << "\n";
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 5)
    {
        std::fprintf(stderr, "Usage: program-query PROGRAM PORT FOLDER TIMES_FILE\n");
        return 2;
    }
    try
    {
        return run(argv[1], argv[2], argv[3], argv[4]);
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "program-query: %s\n", e.what());
        return 1;
    }
}
