// The X11 capture on a private Xvfb: where it is refused, and its monitor-change report (the
// events a server sends for changes that leave the monitors as they were do not count as a
// change, a new monitor layout does).
// gtest first: Xlib's macros (None, Bool) would clash with its names.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
// clang-format on
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "kb_x11.h"

namespace {

double now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// An Xvfb of 1280 x 720 in a temporary folder of its own; the server picks a free display
// (-displayfd) and listens on no TCP port. Stopped by its process id.
class Xvfb {
  public:
    Xvfb() {
        const char* base = std::getenv("TMPDIR");
        std::string t = std::string(base && *base ? base : "/tmp") + "/blur-events-XXXXXX";
        if (!mkdtemp(t.data())) return;
        dir_ = t;
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(fds[0]);
            if (chdir(dir_.c_str()) != 0) _exit(127);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x720x24",
                   "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        pollfd p = {fds[0], POLLIN, 0};
        const double end = now_ms() + 60000;
        while (number.find('\n') == std::string::npos && now_ms() < end) {
            if (poll(&p, 1, 500) <= 0) continue;
            char c[16];
            const ssize_t n = read(fds[0], c, sizeof c);
            if (n <= 0) break;
            number.append(c, static_cast<size_t>(n));
        }
        close(fds[0]);
        number = number.substr(0, number.find('\n'));
        if (number.empty()) return;
        display_ = ":" + number;
        dpy_ = XOpenDisplay(display_.c_str());
    }
    ~Xvfb() {
        if (dpy_) XCloseDisplay(dpy_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            const double end = now_ms() + 10000;
            while (waitpid(pid_, &status, WNOHANG) == 0) {
                if (now_ms() > end) {
                    kill(pid_, SIGKILL);
                    waitpid(pid_, &status, 0);
                    break;
                }
                usleep(10000);
            }
        }
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    Display* dpy() const { return dpy_; }
    const std::string& display() const { return display_; }

  private:
    std::string dir_, display_;
    pid_t pid_ = -1;
    Display* dpy_ = nullptr;
};

// What the server does between two dispatches, whether the monitors then differ, and how many
// there are.
struct Step {
    const char* what;
    std::function<void(Display*, Window)> act;
    bool changed;
    int count;
};

// Sends a root ConfigureNotify of the same size, as a window manager or a server does when it
// reconfigures the screen without changing it.
void same_configure(Display* d, Window root) {
    XEvent e{};
    e.xconfigure.type = ConfigureNotify;
    e.xconfigure.event = root;
    e.xconfigure.window = root;
    e.xconfigure.width = 1280;
    e.xconfigure.height = 720;
    XSendEvent(d, root, False, StructureNotifyMask, &e);
}

void set_monitor(Display* d, Window root, const char* name, int x, RROutput output) {
    XRRMonitorInfo* m = XRRAllocateMonitor(d, 1);
    m->name = XInternAtom(d, name, False);
    m->x = x;
    m->y = 0;
    m->width = 640;
    m->height = 720;
    m->mwidth = 170;
    m->mheight = 190;
    m->outputs[0] = output;
    m->noutput = output ? 1 : 0;
    XRRSetMonitor(d, root, m);
    XRRFreeMonitors(m);
}

RROutput first_output(Display* d, Window root) {
    XRRScreenResources* r = XRRGetScreenResources(d, root);
    RROutput o = r && r->noutput > 0 ? r->outputs[0] : 0;
    if (r) XRRFreeScreenResources(r);
    return o;
}

// An X11 session on the private server, whatever session runs the tests.
void x11_session(const std::string& display) {
    setenv("DISPLAY", display.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("XDG_SESSION_TYPE", "x11", 1);
}

// The capture is refused, with a reason, where it could not see the screen.
TEST(X11Capture, RefusedWithoutAnX11Screen) {
    Xvfb x;
    ASSERT_NE(x.dpy(), nullptr) << "Xvfb did not start";
    const std::string wayland =
        "no monitor to capture: this is a Wayland session, and the X11 capture sees only X11 "
        "windows";
    struct Case {
        const char* what;
        const char *display, *wayland_display, *session;
        std::string error;
    } cases[] = {
        {"no display", nullptr, nullptr, "x11",
         "no monitor to capture: cannot open the display (DISPLAY is not set)"},
        {"a display that is not there", ":65000", nullptr, "x11",
         "no monitor to capture: cannot open the display :65000"},
        {"a Wayland compositor", x.display().c_str(), "wayland-0", "x11", wayland},
        {"a Wayland session", x.display().c_str(), nullptr, "wayland", wayland},
        {"an X11 session", x.display().c_str(), "", "x11", ""},
    };
    for (const Case& c : cases) {
        auto set = [](const char* name, const char* v) {
            if (v)
                setenv(name, v, 1);
            else
                unsetenv(name);
        };
        set("DISPLAY", c.display);
        set("WAYLAND_DISPLAY", c.wayland_display);
        set("XDG_SESSION_TYPE", c.session);
        char err[256] = "";
        kb_capture* cap = kb_x11_capture_new(err, sizeof err);
        EXPECT_EQ(cap == nullptr, !c.error.empty()) << c.what;
        EXPECT_EQ(err, c.error) << c.what;
        if (cap) cap->destroy(cap);
    }
}

TEST(X11Capture, MonitorChangeReportedOnlyWhenTheMonitorsDiffer) {
    Xvfb x;
    ASSERT_NE(x.dpy(), nullptr) << "Xvfb did not start";
    x11_session(x.display());
    char err[256] = "";
    kb_capture* cap = kb_x11_capture_new(err, sizeof err);
    ASSERT_NE(cap, nullptr) << err;
    ASSERT_EQ(cap->count(cap), 1);

    Display* d = x.dpy();
    const Window root = DefaultRootWindow(d);
    const RROutput out = first_output(d, root);
    ASSERT_NE(out, 0u);
    const Step steps[] = {
        {"a root ConfigureNotify of the same size", same_configure, false, 1},
        {"the screen size set as it was",
         [](Display* dd, Window r) {
             XRRSetScreenSize(dd, r, 1280, 720, DisplayWidthMM(dd, 0), DisplayHeightMM(dd, 0));
             same_configure(dd, r);
         },
         false, 1},
        {"split into two monitors",
         [out](Display* dd, Window r) {
             set_monitor(dd, r, "L", 0, out);
             set_monitor(dd, r, "R", 640, 0);
         },
         true, 2},
        {"a root ConfigureNotify with two monitors", same_configure, false, 2},
        {"joined again",
         [](Display* dd, Window r) {
             XRRDeleteMonitor(dd, r, XInternAtom(dd, "L", False));
             XRRDeleteMonitor(dd, r, XInternAtom(dd, "R", False));
         },
         true, 1},
    };
    for (const Step& s : steps) {
        s.act(d, root);
        XSync(d, False);
        // The events reach the capture's connection; a change may be seen in more than one
        // dispatch when its events come apart (two monitors set one after the other).
        int changed = 0;
        pollfd p = {cap->fd(cap), POLLIN, 0};
        ASSERT_GT(poll(&p, 1, 10000), 0) << s.what << ": no event came";
        // Until the monitors are as expected (a busy server may take a while over the second
        // half of a change), and 300 ms more for any event still on its way.
        const double start = now_ms();
        while (now_ms() < start + 300 || (cap->count(cap) != s.count && now_ms() < start + 20000)) {
            changed += cap->dispatch(cap);
            poll(&p, 1, 50);
        }
        EXPECT_EQ(changed > 0, s.changed) << s.what << ": " << changed << " changes reported";
        EXPECT_EQ(cap->count(cap), s.count) << s.what;
    }
    kb_geom g{};
    ASSERT_EQ(cap->geometry(cap, 0, &g), 1);
    EXPECT_EQ(g.width, 1280);
    cap->destroy(cap);
}

}  // namespace
