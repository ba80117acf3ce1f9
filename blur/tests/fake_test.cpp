// The in-memory back ends the main loop's tests run on: what the capture sees of the covers,
// the recorded draws and the virtual clock.
#include <gtest/gtest.h>

#include "kb_fake.h"

namespace {

// Exercises the fake screens, capture, overlay and clock directly, without the main loop. Both
// tests fill a Desktop, register it with kb_fake::use and reach the back ends through the
// platform's function table. The Desktop is the shared state: a knob set after registration, such
// as sync_fails, still takes effect, and recorded draws and waits are read back from it. A draw
// has to come before the grab that is meant to show it.
TEST(FakePlatform, CaptureSeesCoversOnlyWhenNotExcluded) {
    for (int excluded : {1, 0}) {
        kb_fake::Desktop d;
        d.excluded = excluded;
        d.add_screen(0, 0, 1280, 720, 0.6f, 0x808080u);
        kb_fake::use(&d);
        const kb_platform p = kb_fake::platform();
        char err[256];
        kb_capture* cap = p.capture_new(err, sizeof err);
        kb_overlay* ov = p.overlay_new(err, sizeof err);
        ASSERT_NE(cap, nullptr);
        ASSERT_NE(ov, nullptr);
        EXPECT_EQ(cap->count(cap), 1);
        kb_geom g{};
        ASSERT_EQ(cap->geometry(cap, 0, &g), 1);
        ASSERT_EQ(ov->sync(ov, &g, 1), 1);
        // The self-test square at (0, H/2), 24 px.
        kb_paint paints[2];
        const int n = kb_layout_paint(nullptr, 0, 1280, 720, 0, 1, 24, 6, paints, 2);
        ov->draw(ov, 0, paints, n, nullptr);
        const uint8_t* px = nullptr;
        int w = 0, h = 0;
        ASSERT_EQ(cap->grab(cap, 0, &px, &w, &h), 1);
        EXPECT_EQ(w, 640);
        EXPECT_EQ(h, 360);
        const float half = 12.0f;
        // The grab is half the screen's size, so the square's middle at (12, 372) is looked up at
        // pixel (6, 186), well away from its edges.
        EXPECT_EQ(kb_has_magenta(px, w, h, w * 4, half / 1280, 0.5f + half / 720), excluded ? 0 : 1)
            << "excluded " << excluded;
        EXPECT_EQ(px[0], 128);
        ASSERT_EQ(d.draws.size(), 1u);
        EXPECT_EQ(d.draws[0].paints[0].kind, KB_PAINT_TEST);
        cap->destroy(cap);
        ov->destroy(ov);
    }
}

TEST(FakePlatform, KnobsAndClock) {
    kb_fake::Desktop d;
    d.add_screen(0, 0, 640, 360, 1.0f, 0);
    d.add_screen(640, 0, 640, 360, 1.0f, 0);
    d.fail_grabs = 1;
    d.changed = true;
    d.ready = 1;
    kb_fake::use(&d);
    const kb_platform p = kb_fake::platform();
    char err[256];
    kb_capture* cap = p.capture_new(err, sizeof err);
    const uint8_t* px = nullptr;
    int w = 0, h = 0;
    EXPECT_EQ(cap->grab(cap, 1, &px, &w, &h), -1);
    EXPECT_STREQ(cap->error, "grab failed");
    // The single failure was used up by the grab above, so screen 1 now succeeds. Index 2 lies
    // past the two screens and fails.
    EXPECT_EQ(cap->grab(cap, 1, &px, &w, &h), 1);
    EXPECT_EQ(cap->grab(cap, 2, &px, &w, &h), -1);
    EXPECT_EQ(cap->ready(cap), 1);
    EXPECT_EQ(cap->dispatch(cap), 1);
    // The first dispatch consumed the change, so it is reported once.
    EXPECT_EQ(cap->dispatch(cap), 0);
    cap->destroy(cap);
    const double t0 = p.now_ms();
    // Starts at 1 to prove that the wait clears it.
    int input = 1;
    EXPECT_EQ(p.wait(-1, -1, 500, &input), 0);
    EXPECT_EQ(input, 0);
    EXPECT_DOUBLE_EQ(p.now_ms(), t0 + 500);
    EXPECT_EQ(d.waits, 1);
    d.sync_fails = true;
    kb_overlay* ov = p.overlay_new(err, sizeof err);
    kb_geom g[2] = {};
    EXPECT_EQ(ov->sync(ov, g, 2), 0);
    EXPECT_STREQ(ov->error, "cannot create the cover window");
    ov->destroy(ov);
    d.capture_fails = true;
    EXPECT_EQ(p.capture_new(err, sizeof err), nullptr);
    EXPECT_STREQ(err, "no monitor to capture");
}

}  // namespace
