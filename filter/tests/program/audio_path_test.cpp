// The audio path on the fake sound system: whole and per-app capture, leaks, activations that
// do not complete, and the output side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "audio_path.h"
#include "fake_engine.h"
#include "platform/fake/fake_audio.h"
#include "platform/fake/fake_processes.h"

using namespace sorvil::filter;
using sorvil::plat::fake::FakeAudio;
using sorvil::plat::fake::FakeProcesses;

namespace {

std::vector<std::string> g_lines;
void collect(const char* fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    g_lines.emplace_back(buf);
}
int lines_with(const std::string& s) {
    return static_cast<int>(
        std::count_if(g_lines.begin(), g_lines.end(),
                      [&](const std::string& l) { return l.find(s) != std::string::npos; }));
}

struct FakeView : SessionView {
    std::vector<uint32_t> lowered;
    std::vector<std::string> off;
    int rescans = 0;
    std::vector<uint32_t> pids() override { return lowered; }
    bool is_off(const std::string& exe) override {
        return std::find(off.begin(), off.end(), exe) != off.end();
    }
    void ask_rescan() override { ++rescans; }
};

constexpr uint32_t kSelf = 500;

class AudioPathTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_lines.clear();
        fake.add_output("out", "Speakers");
        procs.add(1, 0, "init");
        procs.add(100, 1, "desktop");
        procs.add(kSelf, 100, "sorvil-filter");
        procs.add(200, 1, "player");
        procs.add(300, 1, "browser");
        procs.add(301, 300, "browser");
        procs.add(400, 1, "chat");
    }
    std::unique_ptr<AudioPath> make(std::vector<std::string> leave_alone = {}) {
        return std::make_unique<AudioPath>(fake.factory(), view, procs, kSelf,
                                           std::move(leave_alone), &collect);
    }
    // A session of pid on "out", active, at the floor.
    uint64_t session(uint32_t pid, const std::string& exe) {
        return fake.add_session("out", pid, "{out}|\\apps\\" + exe + "%b{role}", kFloor);
    }
    std::shared_ptr<FakeAudio::Capture> capture_of(uint32_t pid) {
        for (auto& c : fake.captures()) {
            if (c->pid == pid) return c;
        }
        return nullptr;
    }
    // A stereo packet of frames at level v (before the filter scales it up).
    static std::vector<float> packet(uint32_t frames, float v) {
        return std::vector<float>(static_cast<size_t>(frames) * 2, v);
    }

    FakeAudio fake;
    FakeProcesses procs;
    FakeView view;
    test::GainEngine engine{0.5f, 480, "gain"};
};

TEST_F(AudioPathTest, WholeModeCapturesAllButTheFilterAndPlaysTheEngineOutput) {
    auto a = make();
    std::string err;
    ASSERT_EQ(a->open(false, 0, err), AudioPath::Open::Running) << err;
    auto c = capture_of(kSelf);
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->exclude && c->initialized && c->started && c->event);
    auto r = fake.render();
    ASSERT_TRUE(r && r->started);
    EXPECT_EQ(r->buffer_frames, 7680u);  // 160 ms
    EXPECT_EQ(r->silent_frames, 960u);   // the starting cushion
    EXPECT_EQ(a->stats.captures, -1);

    r->padding = 480;
    r->device_latency = 240;
    c->latency = 300;
    fake.push(c, packet(960, 0.4f * kFloor), 960);
    ASSERT_TRUE(a->read_capture(10, err));
    ASSERT_TRUE(a->process_and_play(10, engine, err));
    EXPECT_EQ(a->stats.cap_frames, 960u);
    EXPECT_EQ(a->stats.out_frames, 960u);
    EXPECT_NEAR(a->stats.out_peak, 0.2f, 1e-4);  // 0.4 scaled back up, then the engine's 0.5
    EXPECT_NEAR(r->written.back(), 0.2f, 1e-4);
    EXPECT_EQ(a->stats.leaks, 0u);
    // The capture's latency, then what was in the output before, the hops just written and the
    // device's own latency.
    EXPECT_NEAR(a->stats.delay_ms, (300 + 480 + 960 + 240) * 1000.0 / 48000, 1e-9);
}

TEST_F(AudioPathTest, LeakSilencesTheOutputFor300msAndAsksForARescan) {
    session(200, "player");
    view.lowered = {200};
    auto a = make();
    std::string err;
    ASSERT_EQ(a->open(false, 0, err), AudioPath::Open::Running);
    auto c = capture_of(kSelf);
    auto r = fake.render();
    r->padding = 960;
    fake.push(c, packet(480, 2.6e-4f), 480);
    ASSERT_TRUE(a->read_capture(1000, err));
    ASSERT_TRUE(a->process_and_play(1000, engine, err));
    EXPECT_EQ(a->stats.leaks, 1u);
    EXPECT_EQ(view.rescans, 1);
    EXPECT_EQ(lines_with("leak: capture peak 0.00026 (lowered apps stay under 0.00010)"), 1);
    EXPECT_EQ(r->written.back(), 0.0f);  // held
    // A second leak inside the hold is not counted but extends it.
    fake.push(c, packet(480, 3e-4f), 480);
    ASSERT_TRUE(a->read_capture(1100, err));
    EXPECT_EQ(a->stats.leaks, 1u);
    EXPECT_EQ(view.rescans, 2);
    fake.push(c, packet(480, 1e-4f), 480);
    ASSERT_TRUE(a->read_capture(1350, err));
    ASSERT_TRUE(a->process_and_play(1350, engine, err));
    EXPECT_EQ(r->written.back(), 0.0f);  // still inside 1100 + 300
    fake.push(c, packet(480, 1e-4f), 480);
    ASSERT_TRUE(a->read_capture(1400, err));
    ASSERT_TRUE(a->process_and_play(1400, engine, err));
    EXPECT_NEAR(r->written.back(), 0.5f, 1e-4);
}

TEST_F(AudioPathTest, SeveralAppsAtTheFloorTogetherAreNoLeak) {
    std::vector<uint64_t> keys;
    for (uint32_t pid : {200u, 300u, 400u})
        keys.push_back(session(pid, "app" + std::to_string(pid)));
    view.lowered = {200, 300, 400};
    auto a = make();
    std::string err;
    ASSERT_EQ(a->open(false, 0, err), AudioPath::Open::Running);
    // Three apps at full scale, each lowered to the floor, sum to 3e-4.
    fake.push(capture_of(kSelf), packet(480, 3e-4f), 480);
    ASSERT_TRUE(a->read_capture(1000, err));
    EXPECT_EQ(a->stats.leaks, 0u);
    EXPECT_EQ(view.rescans, 0);
    // Paused sessions do not raise the limit: with two of three inactive, 3e-4 is a leak.
    fake.set_state(keys[1], sorvil::plat::SessionState::Inactive);
    fake.set_state(keys[2], sorvil::plat::SessionState::Inactive);
    a->count_sessions();
    fake.push(capture_of(kSelf), packet(480, 3e-4f), 480);
    ASSERT_TRUE(a->read_capture(2000, err));
    EXPECT_EQ(a->stats.leaks, 1u);
}

// Per-app mode: one tree capture carries the sessions of the parent and its child.
TEST_F(AudioPathTest, ATreeCaptureOfTwoSessionsAtTheFloorIsNoLeak) {
    session(300, "browser");
    session(301, "browser");
    view.lowered = {300, 301};
    auto a = make();
    std::string err;
    ASSERT_EQ(a->open(true, 0, err), AudioPath::Open::Running);
    a->plan_captures(0);
    ASSERT_EQ(a->captured_pids(), (std::vector<uint32_t>{300}));
    fake.push(capture_of(300), packet(480, 4e-4f), 480);
    a->read_app_captures(1000);
    EXPECT_EQ(a->stats.leaks, 0u);
    fake.push(capture_of(300), packet(480, 6e-4f), 480);
    a->read_app_captures(2000);
    EXPECT_EQ(a->stats.leaks, 1u);
    EXPECT_EQ(lines_with("leak: app pid 300 capture peak 0.00060"), 1);
}

TEST_F(AudioPathTest, SlowActivationNeverBlocksAndTimesOutAfter10s) {
    fake.set_activations(FakeAudio::Activations::Never);
    auto a = make();
    std::string err;
    EXPECT_EQ(a->open(false, 0, err), AudioPath::Open::Pending);
    EXPECT_TRUE(a->opening());
    EXPECT_FALSE(a->running());
    EXPECT_EQ(a->poll_open(9999, err), AudioPath::Open::Pending);
    EXPECT_EQ(a->poll_open(10000, err), AudioPath::Open::Failed);
    EXPECT_EQ(err, "capture: HRESULT 0x800705b4");
    EXPECT_FALSE(a->opening());

    // A late completion of the abandoned activation is harmless; a new one that completes opens.
    fake.complete_held();
    EXPECT_EQ(a->open(false, 20000, err), AudioPath::Open::Pending);
    fake.complete_held();
    EXPECT_EQ(a->poll_open(20100, err), AudioPath::Open::Running) << err;
}

TEST_F(AudioPathTest, PerAppCapturesEachTreeAndKeepsTheFiltersParentSilent) {
    view.lowered = {100, 200, 300, 301};
    auto a = make();
    std::string err;
    ASSERT_EQ(a->open(true, 0, err), AudioPath::Open::Running);
    EXPECT_TRUE(fake.captures().empty());  // captures come from the plan
    EXPECT_EQ(fake.render()->silent_frames, 0u);
    a->plan_captures(0);
    EXPECT_EQ(a->captured_pids(), (std::vector<uint32_t>{200, 300}));
    EXPECT_EQ(a->stats.captures, 2);
    EXPECT_EQ(a->stats.silent, 1);
    EXPECT_EQ(lines_with("capture: app pid 200 captured"), 1);
    EXPECT_EQ(
        lines_with("capture: pid 100 kept silent: it started Sorvil or an app heard unfiltered"),
        1);
    EXPECT_FALSE(capture_of(200)->exclude);
    a->plan_captures(2000);  // reported once
    EXPECT_EQ(lines_with("kept silent: it started"), 1);

    // The two apps' sound is mixed frame by frame.
    fake.push(capture_of(200), packet(480, 1e-5f), 480);
    fake.push(capture_of(300), packet(480, 2e-5f), 480);
    a->read_app_captures(2010);
    EXPECT_EQ(a->stats.cap_frames, 480u);
    fake.render()->padding = 960;
    ASSERT_TRUE(a->process_and_play(2010, engine, err));
    EXPECT_NEAR(fake.render()->written.back(), 0.5f * 0.3f, 1e-4);

    // An app that stops being lowered loses its capture.
    view.lowered = {100, 300, 301};
    a->plan_captures(4000);
    EXPECT_EQ(a->captured_pids(), (std::vector<uint32_t>{300}));
    EXPECT_EQ(lines_with("capture: app pid 200 no longer captured"), 1);
}

TEST_F(AudioPathTest, LeftAloneAppIsNeverCaptured) {
    view.lowered = {200};
    auto a = make({"chat"});
    std::string err;
    ASSERT_EQ(a->open(true, 0, err), AudioPath::Open::Running);
    a->plan_captures(0);
    for (auto& c : fake.captures())
        EXPECT_NE(c->pid, 400u);
    EXPECT_EQ(a->captured_pids(), (std::vector<uint32_t>{200}));
}

TEST_F(AudioPathTest, FailedAppCaptureStaysSilentAndIsRetriedAfter10s) {
    view.lowered = {200};
    fake.set_activations(FakeAudio::Activations::Fail, sorvil::plat::kAccessDenied);
    auto a = make();
    std::string err;
    ASSERT_EQ(a->open(true, 0, err), AudioPath::Open::Running);
    a->plan_captures(0);
    EXPECT_TRUE(a->captured_pids().empty());
    EXPECT_EQ(lines_with("capture: app pid 200: activate: HRESULT 0x80070005 (E_ACCESSDENIED) "
                         "(kept silent)"),
              1);
    fake.set_activations(FakeAudio::Activations::Complete);
    a->plan_captures(9999);
    EXPECT_TRUE(a->captured_pids().empty());
    a->plan_captures(10001);
    EXPECT_EQ(a->captured_pids(), (std::vector<uint32_t>{200}));
}

TEST_F(AudioPathTest, AppCaptureThatNeverCompletesLeavesTheLoopFree) {
    view.lowered = {200};
    fake.set_activations(FakeAudio::Activations::Never);
    auto a = make();
    std::string err;
    ASSERT_EQ(a->open(true, 0, err), AudioPath::Open::Running);
    a->plan_captures(0);
    EXPECT_TRUE(a->captured_pids().empty());
    a->poll_activations(5000);
    EXPECT_EQ(lines_with("kept silent"), 0);
    a->poll_activations(10001);
    EXPECT_EQ(lines_with("capture: app pid 200: activate: HRESULT 0x800705b4 (kept silent)"), 1);
    fake.complete_held();  // a completion after we gave up finds a live handler
    a->poll_activations(10002);
    EXPECT_TRUE(a->captured_pids().empty());
}

TEST_F(AudioPathTest, UnderrunPutsSilenceFirstAndOutputFailureIsReported) {
    auto a = make();
    std::string err;
    ASSERT_EQ(a->open(false, 0, err), AudioPath::Open::Running);
    auto r = fake.render();
    r->padding = 0;
    r->silent_frames = 0;
    fake.push(capture_of(kSelf), packet(480, 1e-5f), 480);
    ASSERT_TRUE(a->read_capture(0, err));
    ASSERT_TRUE(a->process_and_play(0, engine, err));
    EXPECT_EQ(a->stats.underruns, 1u);
    EXPECT_EQ(r->silent_frames, 960u);
    EXPECT_EQ(a->stats.out_frames, 480u);

    r->fail_padding = sorvil::plat::kDeviceInvalidated;
    EXPECT_FALSE(a->process_and_play(10, engine, err));
    EXPECT_EQ(lines_with("output: HRESULT 0x88890004 (AUDCLNT_E_DEVICE_INVALIDATED)"), 1);
}

// A burst that came late leaves the device holding more than the cushion from then on: after 2 s
// of it, what it held beyond the cushion at its lowest is dropped from the queue, once.
TEST_F(AudioPathTest, WhatALateBurstLeftInTheDeviceIsDroppedAfterTwoSeconds) {
    auto a = make();
    std::string err;
    ASSERT_EQ(a->open(false, 0, err), AudioPath::Open::Running);
    auto r = fake.render();
    auto c = capture_of(kSelf);
    for (double now = 10; now <= 2010; now += 10) {
        r->padding = 2000;  // 41.7 ms where 20 would do
        fake.push(c, packet(480, 0.5f * kFloor), 480);
        ASSERT_TRUE(a->read_capture(now, err));
        ASSERT_TRUE(a->process_and_play(now, engine, err));
    }
    EXPECT_EQ(a->stats.dropped, 480u) << "one hop of the 1040 frames beyond the cushion";
    EXPECT_EQ(a->stats.underruns, 0u);
    const uint64_t out = a->stats.out_frames;
    r->padding = 2000;
    fake.push(c, packet(480, 0.5f * kFloor), 480);
    ASSERT_TRUE(a->read_capture(2020, err));
    ASSERT_TRUE(a->process_and_play(2020, engine, err));
    EXPECT_EQ(a->stats.out_frames, out + 480) << "the next hop plays";
    EXPECT_EQ(a->stats.dropped, 480u);
}

// With no lowered app playing and nothing captured for a second the output pauses (a started
// stream that is never fed keeps the device awake); the first sound starts it again with its
// cushion and plays that very hop, in both capture modes.
TEST_F(AudioPathTest, TheOutputPausesWhileNothingPlaysAndTheFirstHopStartsIt) {
    for (bool per_app : {false, true}) {
        SCOPED_TRACE(per_app ? "per app" : "whole");
        g_lines.clear();
        view.lowered = {200};
        auto a = make();
        std::string err;
        ASSERT_EQ(a->open(per_app, 0, err), AudioPath::Open::Running);
        if (per_app) a->plan_captures(0);
        auto c = capture_of(per_app ? 200 : kSelf);
        ASSERT_TRUE(c);
        auto r = fake.render();
        r->padding = 480;
        auto feed = [&](double t, float v) {
            fake.push(c, packet(480, v), 480);
            if (per_app)
                a->read_app_captures(t);
            else
                ASSERT_TRUE(a->read_capture(t, err));
        };
        feed(10, 0.4f * kFloor);
        ASSERT_TRUE(a->process_and_play(10, engine, err));
        ASSERT_TRUE(a->process_and_play(1000, engine, err));
        EXPECT_TRUE(r->started) << "paused before a second without sound";
        // A lowered app that plays keeps the output, though its sound is not here yet.
        const uint64_t key = session(200, "player");
        auto recount = [&](double t) {
            if (per_app)
                a->plan_captures(t);
            else
                a->count_sessions();
        };
        recount(1000);
        ASSERT_TRUE(a->process_and_play(1010, engine, err));
        EXPECT_TRUE(r->started) << "paused while a lowered app plays";
        fake.set_state(key, sorvil::plat::SessionState::Inactive);
        recount(1010);
        ASSERT_TRUE(a->process_and_play(1010, engine, err));
        EXPECT_FALSE(r->started);
        EXPECT_TRUE(a->output_idle());
        EXPECT_EQ(lines_with("audio: nothing to filter, output paused"), 1);

        ASSERT_TRUE(a->process_and_play(5000, engine, err));
        EXPECT_FALSE(r->started);
        const size_t written = r->written.size();
        const uint32_t silent = r->silent_frames;
        r->padding = 0;  // the paused stream has played out
        feed(5005, 0.6f * kFloor);
        ASSERT_TRUE(a->process_and_play(5005, engine, err));
        EXPECT_TRUE(r->started);
        EXPECT_FALSE(a->output_idle());
        EXPECT_EQ(r->silent_frames - silent, 960u) << "the cushion before the first hop";
        ASSERT_EQ(r->written.size() - written, (960u + 480u) * 2);
        EXPECT_NEAR(r->written.back(), 0.3f, 1e-4) << "the hop plays at once";
        EXPECT_EQ(a->stats.underruns, 0u) << "a pause is no underrun";
        EXPECT_EQ(lines_with("audio: sound again, output started"), 1);
    }
}

// A reopen (another capture mode, another default output, a failed stream) keeps the old output,
// paused, until the new one is there, so the sink never goes without the output's latency
// request; a plain close lets it go.
TEST_F(AudioPathTest, AReopenKeepsTheOldOutputUntilTheNewOneIsThere) {
    fake.add_output("out2", "Headphones");
    auto a = make();
    std::string err;
    ASSERT_EQ(a->open(false, 0, err), AudioPath::Open::Running) << err;
    auto first = fake.render();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->others_open, 0);

    struct Case {
        const char* what;
        bool per_app;
        const char* output;
    } cases[] = {{"to per-app mode", true, "out"},
                 {"back to whole mode", false, "out"},
                 {"on a new default output", false, "out2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto before = fake.render();
        a->close(true);
        EXPECT_FALSE(before->closed);
        EXPECT_FALSE(before->started);  // paused meanwhile
        fake.set_default(c.output);
        ASSERT_EQ(a->open(c.per_app, 100, err), AudioPath::Open::Running) << err;
        auto now = fake.render();
        ASSERT_NE(now, before);
        EXPECT_EQ(now->others_open, 1);  // the old one was still there
        EXPECT_TRUE(before->closed);     // and went once the open was done
        EXPECT_TRUE(now->started);
        EXPECT_EQ(a->device_id(), c.output);
    }

    // A failed open lets the kept output go too.
    auto last = fake.render();
    a->close(true);
    fake.fail_render(sorvil::plat::kDeviceInUse);
    EXPECT_EQ(a->open(false, 200, err), AudioPath::Open::Failed);
    EXPECT_TRUE(last->closed);
    fake.fail_render(0);

    ASSERT_EQ(a->open(false, 300, err), AudioPath::Open::Running) << err;
    last = fake.render();
    a->close();
    EXPECT_TRUE(last->closed);
}

TEST_F(AudioPathTest, OpenFailuresNameTheirStep) {
    std::string err;
    {
        fake.set_default("");
        auto a = make();
        EXPECT_EQ(a->open(false, 0, err), AudioPath::Open::Failed);
        EXPECT_EQ(err.rfind("no output: HRESULT 0x80070490", 0), 0u) << err;
    }
    {
        fake.set_default("out");
        fake.fail_render(sorvil::plat::kDeviceInUse);
        auto a = make();
        EXPECT_EQ(a->open(false, 0, err), AudioPath::Open::Failed);
        EXPECT_EQ(err, "output: HRESULT 0x8889000a (AUDCLNT_E_DEVICE_IN_USE)");
    }
    {
        fake.fail_render(0);
        fake.fail_connect(sorvil::plat::kServiceNotRunning);
        auto a = make();
        EXPECT_EQ(a->open(false, 0, err), AudioPath::Open::Failed);
        EXPECT_EQ(err, "audio service: HRESULT 0x88890010 (AUDCLNT_E_SERVICE_NOT_RUNNING)");
    }
}

}  // namespace
