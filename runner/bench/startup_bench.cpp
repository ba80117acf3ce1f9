// Start-up of the desktop program, timed on a private X server in one run:
// - its cold start to its home screen shown, against the preview program's over the in-memory
//   backend (goal: 1.5 or less);
// - a second start's hand-over (its start to the first instance's window shown again) against
//   that cold start (goal: 0.3 or less).
// Needs Xvfb and trayer (the hidden window needs an icon to hide into).
#include <benchmark/benchmark.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Set once in main before the benchmark runs.
std::string g_bin;  // build/<preset>/bin
Display* g_display = nullptr;

// Starts a program found through PATH, with its output discarded and this process's current
// environment. Returns -1 when it can't be started, a value finish() accepts.
pid_t spawn(const std::vector<std::string>& argv) {
    // These pointers refer to the strings in argv, which outlive the spawn call; the list must end
    // with a null pointer.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// Signals the process unless sig is 0, then blocks until it has ended and is reaped. Returns the
// raw wait status, or -1 for a process that never started.
int finish(pid_t pid, int sig = SIGTERM) {
    if (pid <= 0) return -1;
    if (sig) ::kill(pid, sig);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

// A shown top-level window titled "Sorvil" at least 300 wide: the main window.
Window shownMain() {
    Window root = DefaultRootWindow(g_display), parent = 0, *children = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (!XQueryTree(g_display, root, &root, &parent, &children, &n)) return 0;
    // Only direct children of the root are examined. Top-level windows stay there because this
    // bench starts no window manager that would reparent them.
    for (unsigned i = 0; i < n && !found; ++i) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(g_display, children[i], &a) || a.map_state != IsViewable ||
            a.width < 300)
            continue;
        char* name = nullptr;
        if (XFetchName(g_display, children[i], &name) && name) {
            if (std::strcmp(name, "Sorvil") == 0) found = children[i];
            XFree(name);
        }
    }
    if (children) XFree(children);
    return found;
}

// Polls until the main window's visibility matches `shown`. Returns 0 only on timeout: a wait for
// the window gives its id, and a successful wait for its absence gives 1.
Window waitShown(bool shown, double limitS = 120) {
    const auto end = Clock::now() + std::chrono::duration<double>(limitS);
    for (;;) {
        const Window w = shownMain();
        if ((w != 0) == shown) return w ? w : 1;
        if (Clock::now() > end) return 0;
        // This pause also limits how finely the measured times can resolve.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Sends the close request a window manager would send, leaving the program to decide what to do;
// killing it would leave no first instance to hand over to.
void askToClose(Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(g_display, "WM_PROTOCOLS", False);
    // Format 32 means the payload is read from data.l, as filled in below.
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(g_display, "WM_DELETE_WINDOW", False));
    XSendEvent(g_display, w, False, NoEventMask, &e);
    XFlush(g_display);
}

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// One cold start of a program to its shown window; ends it again.
double coldStart(const std::vector<std::string>& argv) {
    // Taken before the spawn so that process creation counts towards the start-up time.
    const auto t0 = Clock::now();
    const pid_t pid = spawn(argv);
    const Window w = waitShown(true);
    const auto t1 = Clock::now();
    finish(pid);
    // The old window must be gone, or the next wait for a shown window would succeed at once on
    // it.
    waitShown(false);
    return w ? seconds(t0, t1) : -1;
}

// Each iteration measures a preview cold start, a desktop cold start and a hand-over, one after
// another, so that all three see similar machine conditions.
void BM_Startup(benchmark::State& state) {
    const std::string desktop = g_bin + "/sorvil_desktop";
    const std::string preview = g_bin + "/sorvil_preview";
    double sumPreview = 0, sumDesktop = 0, sumHandover = 0;
    int n = 0;
    for (auto _ : state) {
        const double p = coldStart({preview, "--lang", "en", "--gender", "man"});
        const double d = coldStart({desktop});
        // Hand-over: the first instance hidden in the tray, then a second start.
        const pid_t first = spawn({desktop});
        const Window w = waitShown(true);
        std::this_thread::sleep_for(std::chrono::seconds(2));  // its icon is in place
        askToClose(w);
        waitShown(false);
        // The clock starts only after the wait for the first window to disappear; while it was
        // still visible, the next wait would match it immediately.
        const auto t0 = Clock::now();
        const pid_t second = spawn({desktop});
        const bool shown = waitShown(true) != 0;
        const auto t1 = Clock::now();
        // Signal 0 sends nothing: this waits for the second process to exit by itself while the
        // first is still running.
        finish(second, 0);
        finish(first);
        waitShown(false);
        // Checked after both processes have been ended, so an error return leaves neither behind.
        // coldStart reports a timeout as -1.
        if (p <= 0 || d <= 0 || !shown) {
            state.SkipWithError("a window did not show");
            return;
        }
        // Only the desktop cold start becomes the benchmark's own time; the other figures are
        // reported as counters.
        state.SetIterationTime(d);
        sumPreview += p;
        sumDesktop += d;
        sumHandover += seconds(t0, t1);
        ++n;
    }
    state.counters["preview_s"] = sumPreview / n;
    state.counters["desktop_s"] = sumDesktop / n;
    state.counters["handover_s"] = sumHandover / n;
    // Both sums cover the same rounds, so their ratio equals the ratio of the means: 6 s over 5 s
    // in total gives 1.20.
    state.counters["desktop_over_preview"] = sumDesktop / sumPreview;
    state.counters["handover_over_cold_start"] = sumHandover / sumDesktop;
    std::printf("desktop cold start / preview cold start = %.2f (goal 1.5 or less)\n",
                sumDesktop / sumPreview);
    std::printf("hand-over / desktop cold start = %.2f (goal 0.3 or less)\n",
                sumHandover / sumDesktop);
}
// Manual time makes the library use the value from SetIterationTime rather than the whole loop
// body, which includes sleeps and shutdowns.
BENCHMARK(BM_Startup)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Drops the program's name and its folder: "build/x/bench/startup_bench" becomes
    // "build/x/bin".
    g_bin = fs::path(argv[0]).parent_path().parent_path().string() + "/bin";
    const fs::path dir = fs::temp_directory_path() / ("startup_bench_" + std::to_string(getpid()));
    for (const char* sub : {"run", "config/Sorvil", "state", "home"})
        fs::create_directories(dir / sub);
    fs::permissions(dir / "run", fs::perms::owner_all);
    // The same gender and language the preview program gets as arguments.
    std::ofstream(dir / "config/Sorvil/settings.json")
        << "{\"gender\": \"man\", \"lang\": \"en\"}\n";

    // Xvfb picks a free display and writes its number into this pipe once it is ready.
    int fds[2];
    if (pipe(fds) != 0) return 1;
    const pid_t xvfb = fork();
    if (xvfb == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
               "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent's write end must be closed, or the read below would never see end of file if Xvfb
    // failed to start.
    close(fds[1]);
    char number[32] = {};
    const ssize_t got = read(fds[0], number, sizeof(number) - 1);
    close(fds[0]);
    if (got <= 0) {
        std::fprintf(stderr, "startup_bench: Xvfb did not start\n");
        return 1;
    }
    // Cuts the newline after the number, so "99\n" leads to display ":99".
    number[std::strcspn(number, "\n")] = 0;
    const std::string display = std::string(":") + number;
    // The environment is set before the tray and the timed programs are spawned, since they
    // inherit it; the folders keep their settings and state apart from the user's.
    setenv("DISPLAY", display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("QT_QUICK_BACKEND", "software", 1);
    setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
    setenv("HOME", (dir / "home").c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    g_display = XOpenDisplay(display.c_str());
    const pid_t tray = spawn({"trayer", "--edge", "bottom"});

    int rc = 0;
    if (!g_display) {
        std::fprintf(stderr, "startup_bench: cannot open %s\n", display.c_str());
        rc = 1;
    } else {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        XCloseDisplay(g_display);
    }
    // The tray and the X server end before their temporary folder is removed.
    finish(tray);
    finish(xvfb);
    fs::remove_all(dir);
    return rc;
}
