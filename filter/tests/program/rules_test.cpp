// The device-free rules of the audio path: capture plan, leak rule, mixing, output bounds and
// hold-silence.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio_rules.h"
#include "capture_plan.h"

using namespace sorvil::filter;

namespace {

// pid 1 init; 100 the desktop (parent of the filter 500); 200 a browser with a child 201;
// 300 a player; 400 a launcher that started the unfiltered app 401 and the game 402.
std::vector<ProcEntry> table() {
    return {{1, 0, "init"},       {100, 1, "desktop"},   {500, 100, "sorvil-filter"},
            {200, 1, "browser"},  {201, 200, "browser"}, {300, 1, "player"},
            {400, 1, "launcher"}, {401, 400, "chat"},    {402, 400, "game"}};
}

struct PlanCase {
    const char* name;
    std::vector<uint32_t> lowered;
    std::vector<std::string> off;          // exempt by the settings
    std::vector<std::string> leave_alone;  // from the command line
    std::vector<uint32_t> capture;
    std::vector<uint32_t> silent;
};

class CapturePlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(CapturePlanTest, SplitsLoweredApps) {
    const PlanCase& c = GetParam();
    auto off = [&](const std::string& exe) {
        return std::find(c.off.begin(), c.off.end(), exe) != c.off.end();
    };
    CapturePlan plan = capture_plan(c.lowered, table(), off, c.leave_alone, 500);
    EXPECT_EQ(plan.capture, c.capture);
    EXPECT_EQ(plan.silent, c.silent);
    ASSERT_EQ(plan.members.size(), plan.capture.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CapturePlanTest,
    ::testing::Values(
        PlanCase{"each_app_its_own", {300, 200}, {}, {}, {200, 300}, {}},
        // The child's sound comes with its parent's tree capture.
        PlanCase{"child_with_parent", {201, 200}, {}, {}, {200}, {}},
        // The app that started the filter would capture the filter itself.
        PlanCase{"parent_of_filter_silent", {100, 300}, {}, {}, {300}, {100}},
        // An exempt app's parent would carry it into the capture.
        PlanCase{"parent_of_unfiltered_silent", {400, 402}, {"chat"}, {}, {402}, {400}},
        PlanCase{"parent_of_left_alone_silent", {400, 402, 300}, {}, {"chat"}, {300, 402}, {400}},
        PlanCase{"unknown_pid_captured", {999}, {}, {}, {999}, {}},
        PlanCase{"nothing_lowered", {}, {}, {}, {}, {}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(CapturePlan, MembersListTheProcessesATreeCarries) {
    CapturePlan plan = capture_plan({201, 200, 300}, table(), nullptr, {}, 500);
    ASSERT_EQ(plan.capture, (std::vector<uint32_t>{200, 300}));
    EXPECT_EQ(plan.members[0], (std::vector<uint32_t>{200, 201}));
    EXPECT_EQ(plan.members[1], (std::vector<uint32_t>{300}));
}

TEST(CapturePlan, AncestorsStopAtLoopsAndMissingParents) {
    std::vector<ProcEntry> t = {{10, 11, "a"}, {11, 10, "b"}, {20, 21, "c"}, {30, 30, "self"}};
    EXPECT_EQ(ancestors(t, 10), (std::vector<uint32_t>{11, 10}));  // then 11 again: stop
    EXPECT_EQ(ancestors(t, 20), (std::vector<uint32_t>{21}));  // 21 has no entry: kept, then stop
    EXPECT_TRUE(ancestors(t, 30).empty());
    EXPECT_TRUE(ancestors(t, 99).empty());
}

TEST(LeakRule, LimitScalesWithSessionsInTheMix) {
    struct {
        float peak;
        int sessions;
        bool leak;
    } cases[] = {
        {2.5e-4f, 1, false},
        {2.6e-4f, 1, true},
        {2.6e-4f, 0, true},
        // Three apps each at the floor add up to 3e-4: no leak when the mix holds three.
        {3.0e-4f, 3, false},
        {7.4e-4f, 3, false},
        {7.6e-4f, 3, true},
        // One app that escaped the floor still trips the limit of a busy mix.
        {0.05f, 8, true},
    };
    for (const auto& c : cases) {
        LeakGuard g;
        bool counted = false;
        EXPECT_EQ(g.check(c.peak, leak_limit(kFloor, c.sessions), 1000, &counted), c.leak)
            << c.peak << " with " << c.sessions;
        EXPECT_EQ(counted, c.leak);
    }
}

TEST(LeakRule, OneCountPerHoldButEveryLeakExtendsIt) {
    LeakGuard g;
    bool counted = false;
    const float limit = leak_limit(kFloor, 1);
    EXPECT_TRUE(g.check(1e-3f, limit, 1000, &counted));
    EXPECT_TRUE(counted);
    EXPECT_TRUE(g.holding(1299));
    EXPECT_TRUE(g.check(1e-3f, limit, 1100, &counted));
    EXPECT_FALSE(counted);  // inside the hold
    EXPECT_TRUE(g.holding(1399));
    EXPECT_FALSE(g.holding(1400));
    EXPECT_TRUE(g.check(1e-3f, limit, 1400, &counted));
    EXPECT_TRUE(counted);
}

TEST(Mixing, LiveAppsHoldTheMixStaleOnesDoNot) {
    std::vector<AppBuffer> apps(2);
    apps[0].pending = {1, 1, 2, 2, 3, 3};  // 3 frames
    apps[0].last_packet = 1000;
    apps[1].pending = {10, 10};  // 1 frame
    apps[1].last_packet = 1000;
    std::vector<float> out;
    EXPECT_EQ(mix_apps(apps, out, 1010), 1u);
    EXPECT_EQ(out, (std::vector<float>{11, 11}));
    EXPECT_EQ(apps[0].pending.size(), 4u);
    // App 1 is live but empty: it holds the mix back.
    EXPECT_EQ(mix_apps(apps, out, 1050), 0u);
    // 80 ms after its last packet it no longer does.
    EXPECT_EQ(mix_apps(apps, out, 1080), 2u);
    EXPECT_EQ(out, (std::vector<float>{11, 11, 2, 2, 3, 3}));
}

TEST(Mixing, StaleBuffersAreCutTo20ms) {
    std::vector<AppBuffer> apps(3);
    apps[0].pending.assign(9602, 0.5f);  // 4801 frames: over 100 ms
    apps[1].pending.assign(9600, 0.5f);  // exactly 100 ms: kept
    apps[2].pending.assign(20000, 0.5f);
    EXPECT_EQ(trim_apps(apps), (9602u - 1920u) / 2 + (20000u - 1920u) / 2);
    EXPECT_EQ(apps[0].pending.size(), 1920u);
    EXPECT_EQ(apps[1].pending.size(), 9600u);
    EXPECT_EQ(apps[2].pending.size(), 1920u);
}

TEST(OutputBound, DropsAndUnderruns) {
    struct {
        size_t queued;
        uint32_t padding;
        bool underrun;
        uint32_t silence, drop, write;
    } cases[] = {
        {3000, 900, false, 0, 2940, 60},  // 3900 > 3840: back to 960 in all
        {3000, 1000, false, 0, 3000, 0},  // the device alone holds more than 960
        {3000, 800, false, 0, 0, 3000},   // 3800: nothing dropped
        {500, 0, true, 960, 0, 500},      // dry device: one underrun, 20 ms of silence first
        {0, 0, false, 0, 0, 0},           // nothing waiting is no underrun
        {8000, 7000, false, 0, 8000, 0},  // full device
    };
    for (const auto& c : cases) {
        OutputStep s = plan_output(c.queued, c.padding, 7680);
        EXPECT_EQ(s.underrun, c.underrun) << c.queued << "/" << c.padding;
        EXPECT_EQ(s.silence, c.silence) << c.queued << "/" << c.padding;
        EXPECT_EQ(s.drop, c.drop) << c.queued << "/" << c.padding;
        EXPECT_EQ(s.write, c.write) << c.queued << "/" << c.padding;
    }
}

TEST(OutputBound, AStandingExcessIsDroppedUnlessTheDeviceRanDry) {
    struct {
        size_t queued;
        uint32_t padding, excess;
        bool underrun;
        uint32_t silence, drop, write;
    } cases[] = {
        {500, 1500, 300, false, 0, 300, 200},  // from the front of the queue
        {200, 1500, 300, false, 0, 200, 0},    // never more than it holds
        {500, 0, 300, true, 960, 0, 500},      // not right after an underrun
        {3000, 1000, 300, false, 0, 3000, 0},  // over 80 ms the bound decides
    };
    for (const auto& c : cases) {
        OutputStep s = plan_output(c.queued, c.padding, 7680, c.excess);
        EXPECT_EQ(s.underrun, c.underrun) << c.queued << "/" << c.padding;
        EXPECT_EQ(s.silence, c.silence) << c.queued << "/" << c.padding;
        EXPECT_EQ(s.drop, c.drop) << c.queued << "/" << c.padding;
        EXPECT_EQ(s.write, c.write) << c.queued << "/" << c.padding;
    }
}

// What the device held at its lowest over 2 s beyond the cushion plus 10 ms is dropped, once
// per window; an underrun starts the window again.
TEST(StandingExcess, IsWhatTheDeviceHeldBeyondTheCushionEvenAtItsLowest) {
    StandingExcess e;
    struct {
        double now;
        uint32_t padding, drop;
    } steps[] = {
        {0, 2400, 0},       // a window starts
        {500, 1800, 0},     // its lowest
        {1000, 2000, 0},    //
        {2000, 2400, 840},  // 2 s: 1800 - 960
        {2500, 1400, 0},    // the next window: 1400 is within the cushion + 10 ms
        {4500, 1500, 0},    //
        {5000, 3000, 0},    // the window from 4500
        {7000, 3000, 2040},
    };
    for (const auto& s : steps)
        EXPECT_EQ(e.excess(s.now, s.padding, 960), s.drop) << s.now;
    e.excess(8000, 3000, 960);
    e.restart();  // an underrun
    EXPECT_EQ(e.excess(9500, 3000, 960), 0u);
    EXPECT_EQ(e.excess(11499, 3000, 960), 0u);
    EXPECT_EQ(e.excess(11500, 3000, 960), 2040u);
}

TEST(HoldSilence, GivesLevelsBackOnceAfter3sAndLowersOnReopen) {
    HoldSilence h;
    h.open_failed(1000);
    h.open_failed(3000);  // the first failure counts
    EXPECT_FALSE(h.release_due(4000, false, false));
    EXPECT_FALSE(h.release_due(5000, true, false));  // audio runs
    EXPECT_FALSE(h.release_due(5000, false, true));  // hold_silence on: stay silent
    auto secs = h.release_due(4001, false, false);
    ASSERT_TRUE(secs);
    EXPECT_NEAR(*secs, 3.0, 0.01);
    EXPECT_FALSE(h.release_due(9000, false, false));  // once
    EXPECT_TRUE(h.released());
    EXPECT_TRUE(h.opened());  // lower again
    EXPECT_FALSE(h.released());
    EXPECT_FALSE(h.opened());
    EXPECT_FALSE(h.release_due(20000, false, false));  // no failure since the open
}

}  // namespace
