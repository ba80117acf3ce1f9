// The X11 capture on a private Xvfb: the frames of every monitor match the picture on the root
// window, before and after the screen is split into two portrait monitors (the change reaches
// the capture as the root's ConfigureNotify), through shared memory and through XGetImage; a
// screen of another pixel size is refused with its reason.
// GoogleTest comes before Xlib, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
// clang-format on
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kb_layout.h"
#include "kb_x11.h"

namespace {

constexpr int W = 1280, H = 720;

// A private Xvfb on a display number it picks itself, stopped by its process id.
struct Xvfb {
    pid_t pid = -1;
    std::string dir, display;

    bool start(const char* screen = "1280x720x24") {
        char tmpl[] = "/tmp/blur-x11-XXXXXX";
        if (!mkdtemp(tmpl)) return false;
        dir = tmpl;
        int fds[2];
        if (pipe(fds) != 0) return false;
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            if (chdir(dir.c_str()) != 0) _exit(127);
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0) dup2(null, 2);  // its notes on display numbers in use
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten",
                   "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c;
        pollfd p{fds[0], POLLIN, 0};
        while (poll(&p, 1, 30000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (number.empty()) return false;
        display = ":" + number;
        setenv("DISPLAY", display.c_str(), 1);
        return true;
    }
    ~Xvfb() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (!dir.empty()) rmdir(dir.c_str());
    }
};

// The picture: grey, a red figure on each half and a blue one across the middle, so that a
// frame read with the wrong rows or columns differs.
std::vector<uint32_t> picture() {
    std::vector<uint32_t> px(static_cast<size_t>(W) * H, 0x808080u);
    auto fill = [&](int x0, int y0, int x1, int y1, uint32_t rgb) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                px[static_cast<size_t>(y) * W + x] = rgb;
    };
    fill(200, 100, 400, 500, 0xff0000);
    fill(840, 100, 1040, 500, 0xff0000);
    fill(560, 560, 720, 700, 0x0000ff);
    for (int y = 0; y < H; ++y)  // a gradient, so every row differs from its neighbours
        px[static_cast<size_t>(y) * W + 5] = static_cast<uint32_t>(y & 0xff) << 8;
    return px;
}

void paint_root(Display* d, const std::vector<uint32_t>& px) {
    const int s = DefaultScreen(d);
    const Window root = DefaultRootWindow(d);
    XImage* img = XGetImage(d, root, 0, 0, W, H, AllPlanes, ZPixmap);
    ASSERT_NE(img, nullptr);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            XPutPixel(img, x, y, px[static_cast<size_t>(y) * W + x]);
    const Pixmap pm = XCreatePixmap(d, root, W, H, static_cast<unsigned>(DefaultDepth(d, s)));
    XPutImage(d, pm, DefaultGC(d, s), img, 0, 0, 0, 0, W, H);
    XSetWindowBackgroundPixmap(d, root, pm);
    XClearWindow(d, root);
    XFreePixmap(d, pm);
    XDestroyImage(img);
    XSync(d, False);
}

// What a monitor's frame must hold: its part of the picture, shrunk as every back end shrinks.
std::vector<uint8_t> expected(const std::vector<uint32_t>& px, const kb_geom& g, int* tw, int* th) {
    kb_scale_size(g.width, g.height, 640, tw, th);
    std::vector<uint8_t> out(static_cast<size_t>(*tw) * *th * 4);
    kb_downscale(reinterpret_cast<const uint8_t*>(&px[static_cast<size_t>(g.y) * W + g.x]), g.width,
                 g.height, W * 4, {16, 8, 0}, out.data(), *tw, *th, *tw * 4);
    return out;
}

// Rows of the frame that differ from the expected ones (first and count), for the message.
std::string compare(kb_capture* c, int i, const std::vector<uint32_t>& px) {
    kb_geom g{};
    if (!c->geometry(c, i, &g)) return "no geometry";
    const uint8_t* f = nullptr;
    int w = 0, h = 0;
    if (c->grab(c, i, &f, &w, &h) != 1) return std::string("grab failed: ") + c->error;
    int tw, th;
    const std::vector<uint8_t> want = expected(px, g, &tw, &th);
    if (w != tw || h != th)
        return "size " + std::to_string(w) + "x" + std::to_string(h) + ", not " +
               std::to_string(tw) + "x" + std::to_string(th);
    int first = -1, bad = 0;
    for (int y = 0; y < h; ++y) {
        if (std::memcmp(f + static_cast<size_t>(y) * w * 4, &want[static_cast<size_t>(y) * w * 4],
                        static_cast<size_t>(w) * 4)) {
            if (first < 0) first = y;
            ++bad;
        }
    }
    if (!bad) return "";
    return std::to_string(bad) + " of " + std::to_string(h) + " rows differ, the first at " +
           std::to_string(first);
}

// Splits the screen into two 640 x 720 monitors (170 x 190 mm), as `xrandr --setmonitor` does.
void split(Display* d) {
    const Window root = DefaultRootWindow(d);
    XRRScreenResources* res = XRRGetScreenResources(d, root);
    ASSERT_NE(res, nullptr);
    ASSERT_GE(res->noutput, 1);
    RROutput out = res->outputs[0];
    XRRMonitorInfo m{};
    m.name = XInternAtom(d, "L", False);
    m.automatic = False;
    m.x = 0;
    m.y = 0;
    m.width = 640;
    m.height = 720;
    m.mwidth = 170;
    m.mheight = 190;
    m.noutput = 1;
    m.outputs = &out;
    XRRSetMonitor(d, root, &m);
    m.name = XInternAtom(d, "R", False);
    m.x = 640;
    m.noutput = 0;
    m.outputs = nullptr;
    XRRSetMonitor(d, root, &m);
    XSync(d, False);
    XRRFreeScreenResources(res);
}

// Waits (generously) until the capture reports a change of its monitors.
bool wait_change(kb_capture* c) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{c->fd(c), POLLIN, 0};
        poll(&p, 1, 100);
        if (c->dispatch(c) == 1) return true;
    }
    return false;
}

TEST(X11Capture, MonitorsBeforeAndAfterASplit) {
    for (const bool shm : {true, false}) {
        SCOPED_TRACE(shm ? "shared memory" : "XGetImage");
        Xvfb x;
        ASSERT_TRUE(x.start());
        Display* d = XOpenDisplay(x.display.c_str());
        ASSERT_NE(d, nullptr);
        const std::vector<uint32_t> px = picture();
        paint_root(d, px);
        if (shm)
            unsetenv("SORVIL_BLUR_NO_SHM");
        else
            setenv("SORVIL_BLUR_NO_SHM", "1", 1);
        char err[256] = "";
        kb_capture* c = kb_x11_capture_new(err, sizeof err);
        ASSERT_NE(c, nullptr) << err;
        ASSERT_EQ(c->count(c), 1);
        EXPECT_EQ(compare(c, 0, px), "");

        split(d);
        ASSERT_TRUE(wait_change(c));
        ASSERT_EQ(c->count(c), 2);
        const kb_geom want[2] = {{0, 0, 640, 720, 0.0f}, {640, 0, 640, 720, 0.0f}};
        for (int i = 0; i < 2; ++i) {
            kb_geom g{};
            ASSERT_EQ(c->geometry(c, i, &g), 1);
            EXPECT_EQ(g.x, want[i].x);
            EXPECT_EQ(g.y, want[i].y);
            EXPECT_EQ(g.width, want[i].width);
            EXPECT_EQ(g.height, want[i].height);
            EXPECT_NEAR(g.scale, kb_scale_from_mm(640, 170), 1e-6);
        }
        // Both monitors, twice over, so that a monitor read after the other one sees no rows
        // left over from it.
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(compare(c, 1, px), "") << "right monitor";
            EXPECT_EQ(compare(c, 0, px), "") << "left monitor";
        }
        c->destroy(c);
        XCloseDisplay(d);
    }
    unsetenv("SORVIL_BLUR_NO_SHM");
}

// A screen of 16 bits a pixel cannot be read: every grab fails with the reason, through either
// path, and nothing is touched after it is freed.
TEST(X11Capture, RefusesAScreenOfSixteenBits) {
    for (const bool shm : {true, false}) {
        SCOPED_TRACE(shm ? "shared memory" : "XGetImage");
        Xvfb x;
        ASSERT_TRUE(x.start("1280x720x16"));
        if (shm)
            unsetenv("SORVIL_BLUR_NO_SHM");
        else
            setenv("SORVIL_BLUR_NO_SHM", "1", 1);
        char err[256] = "";
        kb_capture* c = kb_x11_capture_new(err, sizeof err);
        ASSERT_NE(c, nullptr) << err;
        const uint8_t* f = nullptr;
        int w = 0, h = 0;
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(c->grab(c, 0, &f, &w, &h), -1);
            EXPECT_STREQ(c->error, "unsupported screen format (16 bits a pixel)");
        }
        c->destroy(c);
    }
    unsetenv("SORVIL_BLUR_NO_SHM");
}

}  // namespace
