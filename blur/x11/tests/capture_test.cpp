// The X11 capture on a private Xvfb: what a grab reads and when it answers "nothing new".
// Google Test first: Xlib's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>

#include <cstdlib>

#include "kb_x11.h"
#include "x11_harness.h"

#include <X11/extensions/Xrandr.h>

using namespace blur_xtest;

namespace {

constexpr int kW = 640, kH = 480;

// One grab: its result, and the first pixel's colour when it gave a frame.
struct Grab {
    int result = -9;
    int w = 0, h = 0;
    const uint8_t* px = nullptr;
    double at = 0;
    uint32_t rgb(int x, int y) const {
        const uint8_t* p = px + (static_cast<size_t>(y) * w + x) * 4;
        return static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
    }
};

Grab grab(kb_capture* c, int i) {
    Grab g;
    g.at = now_ms();
    g.result = c->grab(c, i, &g.px, &g.w, &g.h);
    return g;
}

// A still monitor answers nothing new until a second after its last read; on a loaded machine
// more may have passed, and then a read is right too.
void expect_nothing_new(kb_capture* c, int i, const Grab& last_read, const char* what) {
    const Grab g = grab(c, i);
    if (g.at - last_read.at < 900) {
        EXPECT_EQ(g.result, 0) << what;
    } else {
        EXPECT_GE(g.result, 0) << what;
    }
}

class X11Capture : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(x_.ok()) << "Xvfb did not start";
        setenv("DISPLAY", x_.display().c_str(), 1);
        if (!GetParam()) setenv("SORVIL_BLUR_NO_SHM", "1", 1);
    }
    void TearDown() override { unsetenv("SORVIL_BLUR_NO_SHM"); }
    Xvfb x_{kW, kH};
};

TEST_P(X11Capture, ReadsAMonitorOnlyAfterSomethingWasDrawnOnIt) {
    Image grey(kW, kH, 128);
    x_.paint(grey);
    char err[256] = "";
    kb_capture* c = kb_x11_capture_new(err, sizeof err);
    ASSERT_NE(c, nullptr) << err;
    ASSERT_EQ(c->count(c), 1);

    Grab first = grab(c, 0);
    ASSERT_EQ(first.result, 1) << c->error;
    ASSERT_EQ(first.w, 640);
    ASSERT_EQ(first.h, 480);
    EXPECT_EQ(first.rgb(320, 240), 0x808080u);
    expect_nothing_new(c, 0, first, "a still screen");

    // The root's background repainted by another client.
    Image red = grey;
    red.box(100, 100, 300, 300, 255, 0, 0);
    x_.paint(red);
    const Grab repainted = grab(c, 0);
    ASSERT_EQ(repainted.result, 1);
    EXPECT_EQ(repainted.rgb(200, 200), 0xff0000u);
    expect_nothing_new(c, 0, repainted, "after the repaint was read");

    // Drawing inside a window above the root, as the cover windows do.
    Display* d = x_.dpy();
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = 0x00ff00;
    const Window w =
        XCreateWindow(d, DefaultRootWindow(d), 400, 50, 200, 200, 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(d, w);
    XSync(d, False);
    const Grab mapped = grab(c, 0);
    ASSERT_EQ(mapped.result, 1);
    EXPECT_EQ(mapped.rgb(500, 150), 0x00ff00u);
    const GC gc = XCreateGC(d, w, 0, nullptr);
    XSetForeground(d, gc, 0x0000ff);
    XFillRectangle(d, w, gc, 50, 50, 100, 100);
    XSync(d, False);
    const Grab filled = grab(c, 0);
    ASSERT_EQ(filled.result, 1);
    EXPECT_EQ(filled.rgb(500, 150), 0x0000ffu);
    XFreeGC(d, gc);
    XDestroyWindow(d, w);
    XSync(d, False);
    const Grab gone = grab(c, 0);
    ASSERT_EQ(gone.result, 1);
    EXPECT_EQ(gone.rgb(500, 150), 0x808080u);

    // Nothing drawn for over a second: the monitor is read all the same.
    sleep_ms(1100);
    EXPECT_EQ(grab(c, 0).result, 1);
    c->destroy(c);
}

TEST_P(X11Capture, DrawingOnOneMonitorLeavesTheOtherUnread) {
    // Two monitors side by side, each half of the screen.
    Display* d = x_.dpy();
    const Window root = DefaultRootWindow(d);
    // The left one takes the screen's output, which replaces the monitor made for it.
    XRRScreenResources* res = XRRGetScreenResources(d, root);
    ASSERT_NE(res, nullptr);
    ASSERT_GE(res->noutput, 1);
    for (int k = 0; k < 2; ++k) {
        XRRMonitorInfo* m = XRRAllocateMonitor(d, k ? 0 : 1);
        ASSERT_NE(m, nullptr);
        if (!k) m->outputs[0] = res->outputs[0];
        m->name = XInternAtom(d, k ? "right" : "left", False);
        m->x = k * kW / 2;
        m->y = 0;
        m->width = kW / 2;
        m->height = kH;
        m->mwidth = 85;
        m->mheight = 127;
        XRRSetMonitor(d, root, m);
        XRRFreeMonitors(m);
    }
    XRRFreeScreenResources(res);
    XSync(d, False);
    x_.paint(Image(kW, kH, 128));
    char err[256] = "";
    kb_capture* c = kb_x11_capture_new(err, sizeof err);
    ASSERT_NE(c, nullptr) << err;
    ASSERT_EQ(c->count(c), 2);
    kb_geom right{};
    ASSERT_TRUE(c->geometry(c, 1, &right));
    const int ri = right.x == kW / 2 ? 1 : 0;  // the right-hand monitor's index
    const Grab l0 = grab(c, 1 - ri), r0 = grab(c, ri);
    ASSERT_EQ(l0.result, 1);
    ASSERT_EQ(r0.result, 1);

    // A new background with a red box on the right, shown only where the right side is
    // cleared: damage on the right-hand monitor alone.
    Image pic(kW, kH, 128);
    pic.box(400, 100, 500, 300, 255, 0, 0);
    x_.paint(pic, false);
    XClearArea(d, root, 400, 100, 100, 200, False);
    XSync(d, False);
    expect_nothing_new(c, 1 - ri, l0, "the left monitor, nothing drawn on it");
    const Grab r1 = grab(c, ri);
    ASSERT_EQ(r1.result, 1);
    EXPECT_EQ(r1.rgb(400 - kW / 2 + 50, 200), 0xff0000u);
    c->destroy(c);
}

INSTANTIATE_TEST_SUITE_P(SharedMemoryAndGetImage, X11Capture, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return i.param ? "MitShm" : "GetImage";
                         });

}  // namespace
