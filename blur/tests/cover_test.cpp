// The cover tracker on scripted timelines: small synthetic frames (320 x 192, so each of the
// 48 x 32 grid cells is 10 x 4 pixels), detections and the expected covers at each step.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "kd_cover.h"

namespace {

constexpr int W = 320, H = 192;

kd_det woman(float x0, float y0, float x1, float y1) {
    return {x0, y0, x1, y1, KD_WOMAN, 0.9f, 0.1f};
}
kd_det unsure(float x0, float y0, float x1, float y1) {
    return {x0, y0, x1, y1, KD_UNSURE, 0.8f, 0.5f};
}
kd_det man(float x0, float y0, float x1, float y1) {
    return {x0, y0, x1, y1, KD_MAN, 0.9f, 1.0f};
}
const kd_det kNudity = {0, 0, 1, 1, KD_NUDITY, 0.9f, -1};

// A picture of random grey blocks aligned with the grid cells, scrolled up by `rows` cells.
std::vector<uint8_t> pattern(unsigned seed, int rows = 0) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> cells(48 * 4 * 32);  // room for scrolled-in rows
    for (auto& v : cells)
        v = static_cast<uint8_t>(rng() & 0xff);
    std::vector<uint8_t> px(static_cast<size_t>(W) * H * 4, 255);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const uint8_t v = cells[static_cast<size_t>(y / 4 + rows) * 32 + x / 10];
            uint8_t* p = &px[(static_cast<size_t>(y) * W + x) * 4];
            p[0] = p[1] = p[2] = v;
        }
    }
    return px;
}

struct Tracker {
    explicit Tracker(int mode) : c(kd_cover_create(mode)) {}
    ~Tracker() { kd_cover_destroy(c); }
    void set(void (*change)(kd_cover_params&)) {
        kd_cover_params p;
        kd_cover_get_params(c, &p);
        change(p);
        kd_cover_set_params(c, &p);
    }
    std::vector<kd_det> update(double now, std::vector<kd_det> dets = {},
                               const std::vector<uint8_t>* frame = nullptr, int n = -2) {
        std::vector<kd_det> out(512);
        const int count =
            kd_cover_update(c, now, frame ? frame->data() : nullptr, W, H, W * 4, dets.data(),
                            n == -2 ? static_cast<int>(dets.size()) : n, out.data(), 512);
        out.resize(static_cast<size_t>(count));
        return out;
    }
    kd_cover* c;
};

void no_margins(kd_cover_params& p) {
    p.margin = 0;
    p.margin_min = 0;
}

void expect_box(const kd_det& d, float x0, float y0, float x1, float y1, int kind = -1) {
    EXPECT_NEAR(d.x0, x0, 1e-5);
    EXPECT_NEAR(d.y0, y0, 1e-5);
    EXPECT_NEAR(d.x1, x1, 1e-5);
    EXPECT_NEAR(d.y1, y1, 1e-5);
    if (kind >= 0) {
        EXPECT_EQ(d.kind, kind);
    }
}

bool has_nudity(const std::vector<kd_det>& covers) {
    return !covers.empty() && covers[0].kind == KD_NUDITY;
}

// A scripted step: at `now`, detections (and a frame), then the number of covers expected and
// whether the first is the whole-screen nudity cover.
struct Step {
    double now;
    std::vector<kd_det> dets;
    int frame;  // 0 none, else the seed of a pattern
    int scroll;
    int covers;
    bool nudity;
};

void run(Tracker& t, const std::vector<Step>& steps, const char* name) {
    for (const auto& s : steps) {
        std::vector<uint8_t> f;
        if (s.frame) f = pattern(static_cast<unsigned>(s.frame), s.scroll);
        const auto out = t.update(s.now, s.dets, s.frame ? &f : nullptr);
        EXPECT_EQ(static_cast<int>(out.size()), s.covers) << name << " at " << s.now;
        EXPECT_EQ(has_nudity(out), s.nudity) << name << " at " << s.now;
    }
}

TEST(Cover, Timelines) {
    const kd_det a = woman(0.4f, 0.4f, 0.5f, 0.6f);
    struct Case {
        const char* name;
        int mode;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"mode 0 expiry after 500 ms without frames",
         0,
         {{0, {a}, 0, 0, 1, false},
          {400, {}, 0, 0, 1, false},
          {500, {}, 0, 0, 1, false},
          {501, {}, 0, 0, 0, false}}},
        {"mode 0 a still frame keeps confirmed tracks",
         0,
         {{0, {a}, 7, 0, 1, false},
          {100, {}, 7, 0, 1, false},
          {2000, {}, 7, 0, 1, false},
          // A moving frame unconfirms it; still frames then no longer refresh it.
          {2100, {}, 8, 0, 1, false},
          {2200, {}, 8, 0, 1, false},
          {2501, {}, 8, 0, 0, false}}},
        {"mode 0 a man never creates or keeps a cover",
         0,
         {{0, {man(0.1f, 0.1f, 0.2f, 0.3f)}, 0, 0, 0, false},
          {100, {a}, 0, 0, 1, false},
          {400, {man(0.4f, 0.4f, 0.5f, 0.6f)}, 0, 0, 1, false},
          {601, {man(0.4f, 0.4f, 0.5f, 0.6f)}, 0, 0, 0, false}}},
        {"mode 0 nudity at 0 only covers while now < 1500",
         0,
         {{0, {kNudity}, 0, 0, 1, true}, {1499, {}, 0, 0, 1, true}, {1500, {}, 0, 0, 0, false}}},
        {"mode 1 nudity holds grow and reset",
         1,
         {{0, {kNudity}, 0, 0, 1, true},
          {2999, {}, 0, 0, 1, true},
          {3000, {}, 0, 0, 0, false},
          {5000, {kNudity}, 0, 0, 1, true},  // 2000 after the end: doubled
          {10999, {}, 0, 0, 1, true},
          {11000, {}, 0, 0, 0, false},
          {15000, {kNudity}, 0, 0, 1, true},  // 4000 after the end: back to 3000
          {17999, {}, 0, 0, 1, true},
          {18000, {}, 0, 0, 0, false}}},
        {"mode 1 tracks have no expiry",
         1,
         {{0, {a}, 0, 0, 1, false}, {100000, {}, 0, 0, 1, false}}},
        {"mode 1 a scene change drops everything",
         1,
         {{0, {a}, 7, 0, 1, false},
          {100, {}, 7, 0, 1, false},
          {200, {}, 9, 0, 0, false},
          {300, {}, 9, 0, 0, false}}},
    };
    for (const auto& c : cases) {
        Tracker t(c.mode);
        run(t, c.steps, c.name);
    }
}

TEST(Cover, NudityHoldIsCappedAt60s) {
    Tracker t(1);
    // Every return comes right at the end of the last hold: 3000, 6000, ... then 60000.
    double now = 0;
    const double holds[] = {3000, 6000, 12000, 24000, 48000, 60000, 60000};
    for (double hold : holds) {
        ASSERT_TRUE(has_nudity(t.update(now, {kNudity})));
        EXPECT_TRUE(has_nudity(t.update(now + hold - 1)));
        EXPECT_FALSE(has_nudity(t.update(now + hold))) << "hold " << hold;
        now += hold;
    }
    // Without growth the hold is always the base.
    Tracker flat(1);
    flat.set([](kd_cover_params& p) { p.nudity_max_ms = 0; });
    flat.update(0, {kNudity});
    EXPECT_FALSE(has_nudity(flat.update(3000)));
    flat.update(3000, {kNudity});
    EXPECT_FALSE(has_nudity(flat.update(6000)));
}

TEST(Cover, BlindHoldsDoubleAndAreCapped) {
    // A cover over the whole grid hides every cell: the tracker cannot see the content.
    const kd_det big = woman(0.05f, 0.05f, 0.95f, 0.95f);
    const auto f = pattern(7);
    Tracker t(1);
    double start = 100;  // blindness begins with the first frame compared
    t.update(0, {big}, &f);
    const double holds[] = {3000, 6000, 12000, 24000, 24000};
    for (double hold : holds) {
        EXPECT_EQ(t.update(start, {}, &f).size(), 1u);
        EXPECT_EQ(t.update(start + hold - 1, {}, &f).size(), 1u) << "hold " << hold;
        EXPECT_EQ(t.update(start + hold, {}, &f).size(), 0u) << "hold " << hold;
        // The person comes back 1000 later (within twice the hold): the next hold doubles.
        const double back = start + hold + 1000;
        t.update(back, {big}, &f);
        start = back + 100;
    }
    // Back only after twice the hold: the level starts again.
    Tracker u(1);
    u.update(0, {big}, &f);
    u.update(100, {}, &f);
    EXPECT_EQ(u.update(3100, {}, &f).size(), 0u);
    u.update(9200, {big}, &f);
    u.update(9300, {}, &f);
    EXPECT_EQ(u.update(12299, {}, &f).size(), 1u);
    EXPECT_EQ(u.update(12300, {}, &f).size(), 0u);
}

TEST(Cover, BlindnessStartsAfreshForNewCovers) {
    // The nudity cover hides the whole screen, so the tracker is blind while it lasts. Women
    // turned off and on again: a woman found later gets a whole blind hold from then, not the
    // rest of the one that began before.
    const kd_det w = woman(0.4f, 0.4f, 0.5f, 0.6f);
    const auto f = pattern(7);
    Tracker t(1);
    t.set([](kd_cover_params& p) { p.nudity_ms = 10000; });
    t.update(0, {kNudity, w}, &f);
    EXPECT_EQ(t.update(100, {}, &f).size(), 2u);  // blind from 100
    kd_cover_set_policy(t.c, 2);
    EXPECT_EQ(t.update(200, {}, &f).size(), 1u);
    kd_cover_set_policy(t.c, 3);
    t.update(2000, {w}, &f);
    EXPECT_EQ(t.update(2100, {}, &f).size(), 2u);  // blind again from 2100
    EXPECT_EQ(t.update(3150, {}, &f).size(), 2u);  // 3000 after the first start: still held
    EXPECT_EQ(t.update(5099, {}, &f).size(), 2u);
    EXPECT_EQ(t.update(5100, {}, &f).size(), 1u);  // 3000 after its own start
}

TEST(Cover, ScrollMovesCovers) {
    Tracker t(1);
    t.set(no_margins);
    const auto p0 = pattern(11), p3 = pattern(11, 3);
    t.update(0, {woman(0.4f, 0.5f, 0.6f, 0.7f)}, &p0);
    t.update(100, {}, &p0);
    const auto out = t.update(200, {}, &p3);  // content scrolled up by 3 rows
    ASSERT_EQ(out.size(), 1u);
    expect_box(out[0], 0.4f, 0.5f - 3.0f / 48, 0.6f, 0.7f - 3.0f / 48, KD_WOMAN);
    // Scrolled off the top: gone.
    Tracker off(1);
    off.set(no_margins);
    off.update(0, {woman(0.4f, 0.0f, 0.6f, 0.05f)}, &p0);
    EXPECT_EQ(off.update(100, {}, &p3).size(), 0u);
}

TEST(Cover, MatchingAtIouExactlyPointTwo) {
    // IoU exactly 0.2 with the centre outside: a new track.
    Tracker out(0);
    out.set([](kd_cover_params& p) { p.merge_gap = 0; });
    out.update(0, {woman(0.0f, 0.0f, 0.25f, 0.25f)});
    EXPECT_EQ(out.update(100, {woman(0.125f, 0.0f, 0.625f, 0.25f)}).size(), 2u);
    // IoU exactly 0.2 with the centre on the box's edge (inside): the same track.
    Tracker in(0);
    in.set([](kd_cover_params& p) { p.merge_gap = 0; });
    in.update(0, {woman(0.0f, 0.0f, 0.5f, 0.5f)});
    EXPECT_EQ(in.update(100, {woman(0.375f, 0.0f, 0.625f, 0.5f)}).size(), 1u);
}

TEST(Cover, MergeGap) {
    Tracker t(0);
    t.set(no_margins);
    auto out = t.update(0, {woman(0.1f, 0.1f, 0.3f, 0.6f), unsure(0.4f, 0.1f, 0.6f, 0.5f)});
    ASSERT_EQ(out.size(), 1u);  // 0.1 apart <= 0.3 x 0.4
    expect_box(out[0], 0.1f, 0.1f, 0.6f, 0.6f, KD_WOMAN);
    EXPECT_FLOAT_EQ(out[0].score, 0.9f);
    EXPECT_FLOAT_EQ(out[0].male, -1.0f);
    Tracker u(0);
    u.set(no_margins);
    out = u.update(0, {woman(0.1f, 0.1f, 0.3f, 0.6f), unsure(0.43f, 0.1f, 0.63f, 0.5f)});
    EXPECT_EQ(out.size(), 2u);  // 0.13 apart
    // The nudity cover never merges.
    Tracker n(0);
    out = n.update(0, {kNudity, woman(0.1f, 0.1f, 0.3f, 0.6f)});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].kind, KD_NUDITY);
}

TEST(Cover, Margins) {
    Tracker t(0);
    auto out = t.update(0, {woman(0.4f, 0.4f, 0.5f, 0.6f)});
    ASSERT_EQ(out.size(), 1u);
    expect_box(out[0], 0.38f, 0.36f, 0.52f, 0.64f, KD_WOMAN);  // 0.14 x 0.28
    EXPECT_FLOAT_EQ(out[0].score, 0.9f);
    EXPECT_FLOAT_EQ(out[0].male, 0.1f);
    Tracker s(0);
    out = s.update(0, {woman(0.5f, 0.5f, 0.55f, 0.55f)});
    expect_box(out[0], 0.485f, 0.485f, 0.565f, 0.565f);
    // Clamped to the screen.
    Tracker e(0);
    out = e.update(0, {woman(0.0f, 0.9f, 0.1f, 1.0f)});
    expect_box(out[0], 0.0f, 0.88f, 0.12f, 1.0f);
}

TEST(Cover, FullTableReplacesTheOldest) {
    Tracker t(0);
    t.set([](kd_cover_params& p) { p.merge_gap = 0; });
    std::vector<kd_det> out;
    for (int k = 0; k < 48; ++k) {
        const float x = 0.02f + 0.14f * static_cast<float>(k % 7),
                    y = 0.02f + 0.14f * static_cast<float>(k / 7);
        // Every track is seen at its own time; all of them stay within lost_ms.
        out = t.update(k * 5.0, {woman(x, y, x + 0.02f, y + 0.02f)});
    }
    ASSERT_EQ(out.size(), 48u);
    out = t.update(240, {woman(0.95f, 0.95f, 0.97f, 0.97f)});
    ASSERT_EQ(out.size(), 48u);
    bool first = false, newest = false;
    for (const auto& d : out) {
        first |=
            std::fabs(d.x0 - (0.02f - 0.015f)) < 1e-5 && std::fabs(d.y0 - (0.02f - 0.015f)) < 1e-5;
        newest |= std::fabs(d.x0 - (0.95f - 0.015f)) < 1e-5;
    }
    EXPECT_FALSE(first);
    EXPECT_TRUE(newest);
}

TEST(Cover, ModeZeroFollowsMotionAndJitter) {
    Tracker t(0);
    t.set(no_margins);
    t.update(0, {woman(0.1f, 0.4f, 0.2f, 0.6f)});
    // The centre moved 0.1 in 100 ms: velocity 0.001 a ms, a lead of 0.12 to the right.
    auto out = t.update(100, {woman(0.2f, 0.4f, 0.3f, 0.6f)});
    ASSERT_EQ(out.size(), 1u);
    expect_box(out[0], 0.2f, 0.4f, 0.42f, 0.6f);
    // A jitter: the growing edge follows at once, the shrinking one by 15 %.
    Tracker j(0);
    j.set(no_margins);
    j.update(0, {woman(0.4f, 0.4f, 0.5f, 0.6f)});
    out = j.update(100, {unsure(0.402f, 0.39f, 0.5f, 0.6f)});
    ASSERT_EQ(out.size(), 1u);
    expect_box(out[0], 0.4f + 0.002f * 0.15f, 0.39f, 0.5f, 0.6f, KD_WOMAN);
    EXPECT_FLOAT_EQ(out[0].score, 0.8f);
}

TEST(Cover, ModeOneGrowsByUnion) {
    Tracker t(1);
    t.set(no_margins);
    t.update(0, {woman(0.4f, 0.4f, 0.5f, 0.6f)});
    const auto out = t.update(100, {unsure(0.45f, 0.35f, 0.55f, 0.55f)});
    ASSERT_EQ(out.size(), 1u);
    expect_box(out[0], 0.4f, 0.35f, 0.55f, 0.6f, KD_WOMAN);
    EXPECT_FLOAT_EQ(out[0].score, 0.9f);
}

TEST(Cover, PolicyChangeDropsKindsNoLongerAsked) {
    Tracker t(1);
    t.update(0, {kNudity, woman(0.4f, 0.4f, 0.5f, 0.6f)});
    kd_cover_set_policy(t.c, 2);  // women off, nudity on
    auto out = t.update(100);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].kind, KD_NUDITY);
    kd_cover_set_policy(t.c, 0);  // nudity off: the hold of up to 60 s goes too
    EXPECT_EQ(t.update(200).size(), 0u);
    // A later nudity starts from the base hold again.
    kd_cover_set_policy(t.c, 3);
    t.update(300, {kNudity});
    EXPECT_FALSE(has_nudity(t.update(3300)));
}

TEST(Cover, ResetNullsAndCapacity) {
    Tracker t(1);
    t.update(0, {kNudity, woman(0.4f, 0.4f, 0.5f, 0.6f)});
    kd_det out[4];
    EXPECT_EQ(kd_cover_update(t.c, 10, nullptr, 0, 0, 0, nullptr, 0, out, 0), 0);
    EXPECT_EQ(kd_cover_update(t.c, 10, nullptr, 0, 0, 0, nullptr, 0, nullptr, 4), 0);
    EXPECT_EQ(kd_cover_update(nullptr, 10, nullptr, 0, 0, 0, nullptr, 0, out, 4), 0);
    // Capacity 1: the nudity cover first.
    EXPECT_EQ(kd_cover_update(t.c, 20, nullptr, 0, 0, 0, nullptr, -1, out, 1), 1);
    EXPECT_EQ(out[0].kind, KD_NUDITY);
    EXPECT_EQ(t.update(30).size(), 2u);  // nothing lost by the calls above
    kd_cover_reset(t.c);
    EXPECT_EQ(t.update(40).size(), 0u);
    t.update(50, {kNudity});
    EXPECT_FALSE(has_nudity(t.update(3050)));  // the level starts again at 0
    kd_cover_params p{};
    kd_cover_get_params(nullptr, &p);
    kd_cover_set_params(nullptr, &p);
    kd_cover_reset(nullptr);
    kd_cover_set_policy(nullptr, 0);
    kd_cover_destroy(nullptr);
    kd_cover_get_params(t.c, &p);
    EXPECT_FLOAT_EQ(p.margin, 0.2f);
    EXPECT_FLOAT_EQ(p.blind_max_ms, 24000.0f);
    EXPECT_EQ(sizeof(kd_cover_params), 64u);
}

kd_shape full_shape() {
    kd_shape s{};
    s.bands = 16;
    s.top = 0.0f;
    s.bottom = 1.0f;
    for (int i = 0; i < 16; ++i) {
        s.left[i] = 0.2f;
        s.right[i] = 0.8f;
    }
    return s;
}

TEST(Cover, OutlinePiecesAndBridges) {
    Tracker t(0);
    const kd_det d = woman(0.4f, 0.2f, 0.5f, 0.6f);
    const kd_shape s = full_shape();
    kd_det out[16];
    int n = kd_cover_update_shapes(t.c, 0, nullptr, 0, 0, 0, &d, &s, 1, out, 16);
    // Equal bands merge into one piece: the outline's width plus its margins, inside the cover.
    ASSERT_EQ(n, 1);
    EXPECT_EQ(out[0].kind, KD_COVER_PIECE + KD_WOMAN);
    // Side margins: the larger of 0.1 x the width and half of margin_min.
    EXPECT_NEAR(out[0].x0, 0.4f + 0.2f * 0.1f - 0.01f, 1e-5);
    EXPECT_NEAR(out[0].x1, 0.4f + 0.8f * 0.1f + 0.01f, 1e-5);
    EXPECT_NEAR(out[0].y0, 0.2f - 0.04f, 1e-5);
    EXPECT_NEAR(out[0].y1, 0.6f + 0.04f, 1e-5);
    // A plain cover beside it gets a bridge.
    Tracker b(0);
    b.set([](kd_cover_params& p) { p.merge_gap = 0; });
    const kd_det two[2] = {d, unsure(0.56f, 0.2f, 0.66f, 0.6f)};
    const kd_shape shapes[2] = {s, kd_shape{}};
    n = kd_cover_update_shapes(b.c, 0, nullptr, 0, 0, 0, two, shapes, 2, out, 16);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(out[0].kind, KD_UNSURE);
    EXPECT_EQ(out[1].kind, KD_COVER_PIECE + KD_WOMAN);
    EXPECT_EQ(out[2].kind, KD_COVER_PIECE + KD_WOMAN);  // the bridge
    EXPECT_LT(out[2].x0, out[2].x1);
    EXPECT_FLOAT_EQ(out[2].male, -1.0f);
    // Without room for its pieces an outline track gives its grown box.
    n = kd_cover_update_shapes(b.c, 10, nullptr, 0, 0, 0, two, shapes, 2, out, 1);
    ASSERT_EQ(n, 1);
    // Mode 1 ignores outlines.
    Tracker m(1);
    n = kd_cover_update_shapes(m.c, 0, nullptr, 0, 0, 0, &d, &s, 1, out, 16);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(out[0].kind, KD_WOMAN);
}

}  // namespace
