// The X11 capture on a private Xvfb: the frames of every monitor match the picture on the root
// window, before and after the screen is split into two portrait monitors (the change reaches
// the capture as the root's ConfigureNotify), through shared memory and through XGetImage; a
// screen of another pixel size is refused with its reason.
// Google Test first: Xlib's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "kb_layout.h"
#include "kb_x11.h"
#include "x11_harness.h"

#include <X11/extensions/Xrandr.h>

using namespace blur_xtest;

namespace {

constexpr int W = 1280, H = 720;

// The picture: grey, a red figure on each half and a blue one across the middle, so that a
// frame read with the wrong rows or columns differs.
Image picture() {
    Image pic(W, H, 128);
    pic.box(200, 100, 400, 500, 255, 0, 0);
    pic.box(840, 100, 1040, 500, 255, 0, 0);
    pic.box(560, 560, 720, 700, 0, 0, 255);
    for (int y = 0; y < H; ++y)  // a column whose green rises row by row
        pic.rgb[(static_cast<size_t>(y) * W + 5) * 3 + 1] = static_cast<uint8_t>(y & 0xff);
    return pic;
}

// Redraws the whole root (the same picture): drawing that the capture hears of, so that its next
// grab of every monitor reads the screen.
void redraw_root(Display* d) {
    XClearArea(d, DefaultRootWindow(d), 0, 0, 0, 0, False);
    XSync(d, False);
}

// What a monitor's frame must hold: its part of the picture, shrunk as every back end shrinks.
std::vector<uint8_t> expected(const Image& pic, const kb_geom& g, int* tw, int* th) {
    std::vector<uint32_t> px(static_cast<size_t>(W) * H);
    for (size_t k = 0; k < px.size(); ++k) {
        const uint8_t* p = &pic.rgb[3 * k];
        px[k] = static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
    }
    kb_scale_size(g.width, g.height, 640, tw, th);
    std::vector<uint8_t> out(static_cast<size_t>(*tw) * *th * 4);
    kb_downscale(reinterpret_cast<const uint8_t*>(&px[static_cast<size_t>(g.y) * W + g.x]), g.width,
                 g.height, W * 4, {16, 8, 0}, out.data(), *tw, *th, *tw * 4);
    return out;
}

// Rows of the frame that differ from the expected ones (first and count), for the message.
std::string compare(kb_capture* c, int i, const Image& px) {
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

// The capture on the server, reading through shared memory or through XGetImage.
kb_capture* capture_on(const Xvfb& x, bool shm) {
    setenv("DISPLAY", x.display().c_str(), 1);
    if (shm)
        unsetenv("SORVIL_BLUR_NO_SHM");
    else
        setenv("SORVIL_BLUR_NO_SHM", "1", 1);
    char err[256] = "";
    kb_capture* c = kb_x11_capture_new(err, sizeof err);
    if (!c) ADD_FAILURE() << err;
    return c;
}

TEST(X11Monitors, FramesBeforeAndAfterASplit) {
    for (const bool shm : {true, false}) {
        SCOPED_TRACE(shm ? "shared memory" : "XGetImage");
        Xvfb x(W, H);
        ASSERT_TRUE(x.ok()) << "Xvfb did not start";
        Display* d = x.dpy();
        const Image px = picture();
        x.paint(px);
        kb_capture* c = capture_on(x, shm);
        ASSERT_NE(c, nullptr);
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
            redraw_root(d);
            EXPECT_EQ(compare(c, 1, px), "") << "right monitor";
            EXPECT_EQ(compare(c, 0, px), "") << "left monitor";
        }
        c->destroy(c);
    }
    unsetenv("SORVIL_BLUR_NO_SHM");
}

// A screen of 16 bits a pixel cannot be read: every grab fails with the reason, through either
// path, and nothing is touched after it is freed.
TEST(X11Monitors, RefusesAScreenOfSixteenBits) {
    for (const bool shm : {true, false}) {
        SCOPED_TRACE(shm ? "shared memory" : "XGetImage");
        Xvfb x(W, H, 16);
        ASSERT_TRUE(x.ok()) << "Xvfb did not start";
        kb_capture* c = capture_on(x, shm);
        ASSERT_NE(c, nullptr);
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
