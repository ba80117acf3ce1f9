// Sessions and the PulseAudio back end against a real private daemon, with paplay and a renamed
// copy of pacat as the other apps.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "core/audio_util.h"
#include "core/sessions.h"
#include "platform/audio.h"
#include "platform/process.h"
#include "tests/pulse_fixture.h"
#include "tests/test_dir.h"

namespace sorvil::filter {
namespace {

using testing::PulseOptions;
using testing::PulseServer;
constexpr float kFloor = 1e-4f;

bool near(double level, double want) {
    return std::fabs(level - want) <= 0.02 * want + 1e-9;
}

// Every stream of pid is at `want` (relative 2%).
bool all_at(PulseServer& pa, pid_t pid, double want) {
    auto in = pa.inputs_of(pid);
    if (in.empty()) return false;
    for (auto& s : in)
        if (!near(s.level, want)) return false;
    return true;
}

void set_level(PulseServer& pa, uint32_t index, double linear) {
    char v[32];
    std::snprintf(v, sizeof v, "%.6f", linear);
    ASSERT_EQ(pa.pactl({"set-sink-input-volume", std::to_string(index), v}), 0);
}

struct Apps {
    pid_t tone1, tone2, other;
};

// Two streams of one app ("toneapp", two paplay processes) at 0.5 and a second app at 0.8.
Apps start_apps(PulseServer& pa) {
    Apps a{};
    a.tone1 = pa.play("toneapp");
    a.tone2 = pa.play("toneapp");
    a.other = pa.start({pa.app_copy("otherapp"), "--raw", "--format=s16le", "--rate=48000",
                        "--channels=2", "--client-name=otherapp", "/dev/zero"});
    EXPECT_TRUE(PulseServer::wait_for(
        [&] {
            return !pa.inputs_of(a.tone1).empty() && !pa.inputs_of(a.tone2).empty() &&
                   !pa.inputs_of(a.other).empty();
        },
        10000));
    for (pid_t p : {a.tone1, a.tone2})
        for (auto& s : pa.inputs_of(p))
            set_level(pa, s.index, 0.5);
    for (auto& s : pa.inputs_of(a.other))
        set_level(pa, s.index, 0.8);
    EXPECT_TRUE(all_at(pa, a.tone1, 0.5) && all_at(pa, a.tone2, 0.5) && all_at(pa, a.other, 0.8));
    return a;
}

// The stored levels, read back (the server's volume steps make them differ in the 6th digit).
bool stored_near(const testing::TestDir& dir,
                 const std::vector<std::pair<std::string, double>>& want) {
    LevelsMap m;
    if (!load_levels(dir.file("levels.txt"), m, nullptr) || m.size() != want.size()) return false;
    for (auto& [id, level] : want) {
        auto it = m.find(id);
        if (it == m.end() || std::fabs(it->second - level) > 1e-4) return false;
    }
    return true;
}

const std::string kToneId = "pulse\\pacat%bsink-input-by-application-name:toneapp";
const std::string kOtherId = "pulse\\otherapp%bsink-input-by-application-name:otherapp";

TEST(PulseSessions, LowersFollowsTheUserAndGivesEveryStreamBack) {
    PulseServer pa;
    ASSERT_TRUE(pa.ok()) << pa.error();
    testing::TestDir dir;
    const Apps apps = start_apps(pa);

    Sessions s(kFloor, dir.file("levels.txt"), plat::current_pid());
    ASSERT_EQ(s.start(Sessions::kLower), 0) << s.last_error();
    EXPECT_TRUE(PulseServer::wait_for(
        [&] {
            return all_at(pa, apps.tone1, 0.5 * kFloor) && all_at(pa, apps.tone2, 0.5 * kFloor) &&
                   all_at(pa, apps.other, 0.8 * kFloor);
        },
        5000));
    EXPECT_TRUE(stored_near(dir, {{kOtherId, 0.8}, {kToneId, 0.5}})) << dir.read("levels.txt");
    EXPECT_EQ(s.lowered(), 3);
    EXPECT_EQ(s.pending(), 2);
    const auto listed = s.apps();
    ASSERT_EQ(listed.size(), 2u);
    const auto& other = listed[0].exe == "pacat" ? listed[1] : listed[0];
    const auto& tone = listed[0].exe == "pacat" ? listed[0] : listed[1];
    EXPECT_EQ(other.exe, "otherapp");
    // What each stream calls its app, for the apps list.
    EXPECT_EQ(other.description, "otherapp");
    EXPECT_EQ(tone.description, "toneapp");

    // The user turns one stream up in the mixer: that is the new user level, and the stream is
    // put back under the floor at once.
    const uint32_t first = pa.inputs_of(apps.tone1).at(0).index;
    set_level(pa, first, 0.3);
    EXPECT_TRUE(PulseServer::wait_for(
        [&] {
            return all_at(pa, apps.tone1, 0.3 * kFloor) &&
                   stored_near(dir, {{kOtherId, 0.8}, {kToneId, 0.3}});
        },
        5000))
        << dir.read("levels.txt");

    s.restore_all();
    EXPECT_TRUE(all_at(pa, apps.tone1, 0.3));
    EXPECT_TRUE(all_at(pa, apps.tone2, 0.3));  // the app's other stream too
    EXPECT_TRUE(all_at(pa, apps.other, 0.8));
    EXPECT_EQ(dir.read("levels.txt"), "");
    EXPECT_EQ(s.pending(), 0);
}

TEST(PulseSessions, LevelsLeftByAKilledFilterComeBackWithARestore) {
    PulseServer pa;
    ASSERT_TRUE(pa.ok()) << pa.error();
    testing::TestDir dir;
    const Apps apps = start_apps(pa);
    const char* helper = std::getenv("SORVIL_LAYER_HELPER");
    ASSERT_TRUE(helper);
    const pid_t filter = pa.start({helper, "sessions", dir.file("levels.txt"), "0"});
    ASSERT_TRUE(PulseServer::wait_for(
        [&] {
            return all_at(pa, apps.tone1, 0.5 * kFloor) && all_at(pa, apps.tone2, 0.5 * kFloor) &&
                   all_at(pa, apps.other, 0.8 * kFloor);
        },
        10000));
    const int st = pa.stop(filter, SIGKILL);
    EXPECT_TRUE(WIFSIGNALED(st));
    // Nothing gave the levels back.
    EXPECT_TRUE(all_at(pa, apps.tone1, 0.5 * kFloor));
    EXPECT_TRUE(stored_near(dir, {{kOtherId, 0.8}, {kToneId, 0.5}})) << dir.read("levels.txt");

    // A new stream of the app starts at the floor too: the server kept the lowered level.
    const pid_t tone3 = pa.play("toneapp");
    ASSERT_TRUE(PulseServer::wait_for([&] { return !pa.inputs_of(tone3).empty(); }, 5000));
    EXPECT_TRUE(all_at(pa, tone3, 0.5 * kFloor));

    Sessions r(kFloor, dir.file("levels.txt"), plat::current_pid());
    ASSERT_EQ(r.start(Sessions::kGiveBack), 0) << r.last_error();
    EXPECT_TRUE(all_at(pa, apps.tone1, 0.5));
    EXPECT_TRUE(all_at(pa, apps.tone2, 0.5));
    EXPECT_TRUE(all_at(pa, tone3, 0.5));
    EXPECT_TRUE(all_at(pa, apps.other, 0.8));
    EXPECT_EQ(r.pending(), 0);
    EXPECT_EQ(dir.read("levels.txt"), "");
}

// A listener that records what it hears.
struct Heard : plat::SessionEvents, plat::SessionNotification, plat::DeviceNotification {
    std::mutex m;
    std::vector<float> volumes;
    std::atomic<int> gone{0}, created{0}, devices{0};
    void on_volume_changed(float level) override {
        std::lock_guard<std::mutex> g(m);
        volumes.push_back(level);
    }
    void on_gone() override { ++gone; }
    void on_session_created(std::shared_ptr<plat::Session>) override { ++created; }
    void on_devices_changed() override { ++devices; }
    size_t count() {
        std::lock_guard<std::mutex> g(m);
        return volumes.size();
    }
};

TEST(PulseLayer, SessionsDevicesAndTheirEvents) {
    PulseOptions opts;
    opts.extra_sinks = {{"out2", "CI-Out-2"}};
    PulseServer pa(opts);
    ASSERT_TRUE(pa.ok()) << pa.error();
    std::unique_ptr<plat::AudioSystem> sys;
    ASSERT_EQ(plat::create_audio_system(sys), 0);
    std::shared_ptr<plat::Device> out;
    ASSERT_EQ(sys->default_output(out), 0);
    EXPECT_EQ(out->id(), "out");
    EXPECT_EQ(kd_device_name(out.get()), "CI-Out");
    std::vector<std::shared_ptr<plat::Device>> outs;
    ASSERT_EQ(sys->outputs(outs), 0);
    EXPECT_EQ(outs.size(), 2u);

    Heard heard;
    ASSERT_EQ(out->watch_sessions(&heard), 0);
    ASSERT_EQ(sys->watch_devices(&heard), 0);
    const pid_t app = pa.play("toneapp");
    ASSERT_TRUE(PulseServer::wait_for([&] { return heard.created > 0; }, 5000));
    std::vector<std::shared_ptr<plat::Session>> list;
    ASSERT_EQ(out->sessions(list), 0);
    ASSERT_EQ(list.size(), 1u);
    auto& s = list[0];
    EXPECT_EQ(s->pid(), static_cast<uint32_t>(app));
    std::string id;
    ASSERT_EQ(s->identifier(id), 0);
    EXPECT_EQ(id, kToneId);
    EXPECT_EQ(exe_of(id), "pacat");
    EXPECT_EQ(s->state(), plat::SessionState::Active);
    ASSERT_EQ(s->watch(&heard), 0);

    // Our own change is not reported; the user's is, with its level.
    ASSERT_EQ(s->set_level(0.25f), 0);
    float level = 0;
    ASSERT_EQ(s->level(level), 0);
    EXPECT_NEAR(level, 0.25, 0.001);
    ::usleep(300 * 1000);
    EXPECT_EQ(heard.count(), 0u);
    set_level(pa, static_cast<uint32_t>(s->key()), 0.6);
    ASSERT_TRUE(PulseServer::wait_for([&] { return heard.count() == 1; }, 5000));
    {
        std::lock_guard<std::mutex> g(heard.m);
        EXPECT_NEAR(heard.volumes[0], 0.6, 0.001);
    }

    // A new default output is a device change; the app closing ends its session.
    const int before = heard.devices;
    ASSERT_EQ(pa.pactl({"set-default-sink", "out2"}), 0);
    EXPECT_TRUE(PulseServer::wait_for([&] { return heard.devices > before; }, 5000));
    pa.stop(app, SIGKILL);
    EXPECT_TRUE(PulseServer::wait_for([&] { return heard.gone > 0; }, 5000));
    EXPECT_EQ(s->state(), plat::SessionState::Expired);
    EXPECT_NE(s->set_level(0.5f), 0);
    s->unwatch();
    out->unwatch_sessions();
    sys->unwatch_devices();
}

TEST(PulseLayer, LoopbackCarriesALoweredAppAndRenderPlays) {
    PulseOptions opts;
    opts.extra_sinks = {{"out2", "CI-Out-2"}};
    PulseServer pa(opts);
    ASSERT_TRUE(pa.ok()) << pa.error();
    testing::TestDir dir;
    PulseServer::write_tone_wav(dir.file("tone.wav"), 1000, 30, 0.5);
    // Started detached, like any app the filter did not start itself.
    ASSERT_EQ(plat::processes().spawn(
                  {"/usr/bin/paplay", "--client-name=detachedtone", dir.file("tone.wav")}, true, 0,
                  nullptr),
              0);
    uint32_t index = 0;
    ASSERT_TRUE(PulseServer::wait_for(
        [&] {
            for (auto& s : pa.sink_inputs())
                if (s.app_name == "detachedtone") {
                    pa.adopt(static_cast<pid_t>(s.pid));
                    index = s.index;
                    return true;
                }
            return false;
        },
        5000));
    set_level(pa, index, kFloor);

    std::unique_ptr<plat::AudioSystem> sys;
    ASSERT_EQ(plat::create_audio_system(sys), 0);
    std::unique_ptr<plat::CaptureClient> cap;
    ASSERT_EQ(kd_activate_process_loopback(*sys, plat::current_pid(), true, cap), 0);
    auto ev = plat::Event::create(false);
    const plat::WaveFormat fmt = kd_float_format(48000, 2);
    ASSERT_EQ(cap->initialize(fmt, 200000), 0);
    ASSERT_EQ(cap->set_event(ev.get()), 0);
    ASSERT_EQ(cap->start(), 0);

    // Our own output stream is never part of the capture.
    std::shared_ptr<plat::Device> out;
    ASSERT_EQ(sys->default_output(out), 0);
    std::unique_ptr<plat::RenderClient> render;
    ASSERT_EQ(out->activate_render(render), 0);
    ASSERT_EQ(render->initialize(fmt, 1600000), 0);
    uint32_t buffer = 0, padding = 0;
    ASSERT_EQ(render->buffer_size(buffer), 0);
    EXPECT_GT(buffer, 960u);
    ASSERT_EQ(render->start(), 0);
    float* data = nullptr;
    ASSERT_EQ(render->get_buffer(960, data), 0);
    for (int i = 0; i < 1920; ++i)
        data[i] = 0.9f;
    ASSERT_EQ(render->release_buffer(960, false), 0);
    ASSERT_EQ(render->padding(padding), 0);
    EXPECT_GT(padding, 0u);
    EXPECT_LE(padding, buffer);

    uint64_t frames = 0;
    float peak = 0;
    auto read_until = [&](uint64_t want) {
        return PulseServer::wait_for(
            [&] {
                plat::Waitable* w[] = {ev.get()};
                plat::wait_any(w, 100);
                uint32_t n = 0;
                while (!plat::failed(cap->next_packet_size(n)) && n > 0) {
                    const float* d = nullptr;
                    uint32_t got = 0;
                    bool silent = false;
                    if (plat::failed(cap->get_buffer(d, got, silent))) break;
                    for (uint32_t i = 0; d && !silent && i < got * 2; ++i)
                        peak = std::max(peak, std::fabs(d[i]));
                    frames += got;
                    cap->release_buffer(got);
                }
                return frames >= want;
            },
            10000);
    };
    EXPECT_TRUE(read_until(48000));
    // 0.5 at -80 dB, carried exactly enough to be scaled back up (not 0.9 from our own stream).
    EXPECT_NEAR(peak * 1e4, 0.5, 0.02);

    // Moving the app to another output ends its monitor; the capture follows it there.
    ASSERT_EQ(pa.pactl({"move-sink-input", std::to_string(index), "out2"}), 0);
    ::usleep(300 * 1000);
    frames = 0;
    peak = 0;
    EXPECT_TRUE(read_until(24000));
    EXPECT_NEAR(peak * 1e4, 0.5, 0.02);
    EXPECT_EQ(cap->stop(), 0);
}

// An output plays on the sink it was opened on, whatever the server's stream restore remembers
// of an earlier one moved by the user; one on the default sink is moved by the server with the
// apps when the default changes, one on another sink stays there.
TEST(PulseLayer, AnOutputPlaysOnItsSinkAndFollowsTheDefault) {
    PulseOptions opts;
    opts.extra_sinks = {{"out2", "CI-Out-2"}, {"out3", "CI-Out-3"}};
    PulseServer pa(opts);
    ASSERT_TRUE(pa.ok()) << pa.error();
    const uint32_t out = pa.sink_index("out"), out2 = pa.sink_index("out2"),
                   out3 = pa.sink_index("out3");
    ASSERT_NE(out, UINT32_MAX);
    ASSERT_NE(out2, UINT32_MAX);
    ASSERT_NE(out3, UINT32_MAX);

    std::unique_ptr<plat::AudioSystem> sys;
    ASSERT_EQ(plat::create_audio_system(sys), 0);
    const plat::WaveFormat fmt = kd_float_format(48000, 2);
    // This process's output streams: index to sink.
    auto own = [&] {
        std::map<uint32_t, uint32_t> m;
        for (auto& s : pa.inputs_of(getpid()))
            m[s.index] = s.sink;
        return m;
    };
    auto open = [&](const std::shared_ptr<plat::Device>& dev,
                    std::unique_ptr<plat::RenderClient>& r, uint32_t& index) {
        const auto before = own();
        ASSERT_EQ(dev->activate_render(r), 0);
        ASSERT_EQ(r->initialize(fmt, 1600000), 0);
        ASSERT_EQ(r->start(), 0);
        ASSERT_TRUE(PulseServer::wait_for([&] { return own().size() == before.size() + 1; }, 5000));
        for (auto& [i, sink] : own())
            if (!before.count(i)) index = i;
    };

    // First one on a sink that is not the default, then one on the default.
    std::vector<std::shared_ptr<plat::Device>> outs;
    ASSERT_EQ(sys->outputs(outs), 0);
    std::shared_ptr<plat::Device> second;
    for (auto& d : outs)
        if (d && d->id() == "out2") second = d;
    ASSERT_TRUE(second);
    std::unique_ptr<plat::RenderClient> fixed, following;
    uint32_t fixed_index = 0, following_index = 0;
    open(second, fixed, fixed_index);
    std::shared_ptr<plat::Device> def;
    ASSERT_EQ(sys->default_output(def), 0);
    ASSERT_EQ(def->id(), "out");
    open(def, following, following_index);
    EXPECT_EQ(own()[fixed_index], out2);
    EXPECT_EQ(own()[following_index], out) << "on the default, not where the other one plays";

    ASSERT_EQ(pa.pactl({"set-default-sink", "out3"}), 0);
    EXPECT_TRUE(PulseServer::wait_for([&] { return own()[following_index] == out3; }, 5000))
        << "the same stream, moved to the new default";
    ::usleep(300 * 1000);
    EXPECT_EQ(own()[fixed_index], out2);
    EXPECT_EQ(own().size(), 2u);

    // The user moves the output to another sink: stream restore keeps that sink for the
    // filter's streams. The next output on the default must still play there, where the filter
    // says it plays and where the apps are.
    ASSERT_EQ(pa.pactl({"set-default-sink", "out"}), 0);
    ASSERT_TRUE(PulseServer::wait_for([&] { return own()[following_index] == out; }, 5000));
    ASSERT_EQ(pa.pactl({"move-sink-input", std::to_string(following_index), "out2"}), 0);
    ASSERT_TRUE(PulseServer::wait_for([&] { return own()[following_index] == out2; }, 5000));
    ::usleep(300 * 1000);
    following.reset();
    fixed.reset();
    ASSERT_TRUE(PulseServer::wait_for([&] { return own().empty(); }, 5000));
    ASSERT_EQ(sys->default_output(def), 0);
    ASSERT_EQ(def->id(), "out");
    std::unique_ptr<plat::RenderClient> next;
    uint32_t next_index = 0;
    open(def, next, next_index);
    EXPECT_EQ(own()[next_index], out) << "not on the sink the user moved an earlier one to";
}

TEST(PulseSessions, ARestartedServerIsReachedAgain) {
    PulseServer pa;
    ASSERT_TRUE(pa.ok()) << pa.error();
    testing::TestDir dir;
    Sessions s(kFloor, dir.file("levels.txt"), plat::current_pid());
    ASSERT_EQ(s.start(Sessions::kLower), 0) << s.last_error();
    auto scan_until = [&](const std::function<bool()>& pred) {
        return PulseServer::wait_for(
            [&] {
                plat::Waitable* w[] = {&s.change_event()};
                if (plat::wait_any(w, 50) == 0) s.scan();
                return pred();
            },
            10000);
    };
    // Apps that came and went before the restart: the new server numbers its streams afresh,
    // so the new apps' streams may carry the numbers of these.
    const pid_t early = pa.play("earlyapp");
    ASSERT_TRUE(scan_until([&] { return all_at(pa, early, kFloor) && s.lowered() == 1; }));
    pa.stop(early);
    ASSERT_TRUE(scan_until([&] { return s.lowered() == 0; }));
    ASSERT_TRUE(pa.restart()) << pa.error();
    // Reconnected, the new server's apps are lowered as they appear.
    const pid_t app = pa.play("lateapp");
    EXPECT_TRUE(scan_until([&] { return all_at(pa, app, kFloor) && s.lowered() == 1; }));
    s.restore_all();
    EXPECT_TRUE(all_at(pa, app, 1.0));
}

TEST(PulseSessions, AnAppSharingAMediaRoleDoesNotStartAtTheFloor) {
    PulseServer pa;
    ASSERT_TRUE(pa.ok()) << pa.error();
    if (pa.pipewire())
        GTEST_SKIP() << "WirePlumber keeps role volumes under its own names; not mended there";
    testing::TestDir dir;
    auto role_app = [&](const std::string& program, const std::string& name) {
        return pa.start({program, "--raw", "--format=s16le", "--rate=48000", "--channels=2",
                         "--client-name=" + name, "--property=media.role=music", "/dev/zero"});
    };
    const pid_t lowered = role_app("paplay", "musicapp");
    ASSERT_TRUE(PulseServer::wait_for([&] { return !pa.inputs_of(lowered).empty(); }, 5000));
    ASSERT_EQ(pa.inputs_of(lowered)[0].group, "sink-input-by-media-role:music");
    Sessions s(kFloor, dir.file("levels.txt"), plat::current_pid());
    s.set_leave_alone({"keepme"});
    ASSERT_EQ(s.start(Sessions::kLower), 0) << s.last_error();
    ASSERT_TRUE(PulseServer::wait_for([&] { return all_at(pa, lowered, kFloor); }, 5000));

    // An app left unfiltered with the same role starts at its own level, not at the floor.
    const pid_t kept = role_app(pa.app_copy("keepme"), "keepme");
    ASSERT_TRUE(PulseServer::wait_for([&] { return !pa.inputs_of(kept).empty(); }, 5000));
    EXPECT_TRUE(all_at(pa, kept, 1.0));
    s.restore_all();
    EXPECT_TRUE(all_at(pa, lowered, 1.0));
    EXPECT_TRUE(all_at(pa, kept, 1.0));
}

TEST(PulseLayer, ACoarseOutputIsRefusedForCapture) {
    PulseOptions opts;
    opts.sink_format = "s16le";
    PulseServer pa(opts);
    ASSERT_TRUE(pa.ok()) << pa.error();
    std::unique_ptr<plat::AudioSystem> sys;
    ASSERT_EQ(plat::create_audio_system(sys), 0);
    std::unique_ptr<plat::CaptureClient> cap;
    const plat::Status s = kd_activate_process_loopback(*sys, plat::current_pid(), true, cap);
    if (pa.pipewire()) {
        // PipeWire mixes in floating point whatever the sink's format.
        EXPECT_EQ(s, plat::kOk);
        return;
    }
    EXPECT_EQ(s, plat::kFormatTooCoarse);
    EXPECT_FALSE(cap);
    EXPECT_NE(kd_hr(s).find("too coarse"), std::string::npos);
}

TEST(PulseLayer, AnActivationOutlivingItsCallerEndsTheConnectionCleanly) {
    PulseServer pa;
    ASSERT_TRUE(pa.ok()) << pa.error();
    std::unique_ptr<plat::AudioSystem> sys;
    ASSERT_EQ(plat::create_audio_system(sys), 0);
    // The caller stopped waiting and went away: the late completion, on the layer's own thread,
    // holds the last reference to the connection, which then ends on that thread.
    struct Late : plat::ActivationHandler {
        std::unique_ptr<plat::AudioSystem>* sys = nullptr;
        std::atomic<bool> done{false};
        void completed(plat::Status, std::unique_ptr<plat::CaptureClient> client) override {
            client.reset();
            sys->reset();
            done = true;
        }
    };
    auto late = std::make_shared<Late>();
    late->sys = &sys;
    ASSERT_EQ(sys->activate_process_loopback(plat::current_pid(), true, late), 0);
    ASSERT_TRUE(PulseServer::wait_for([&] { return late->done.load(); }, 5000));
    ::usleep(300 * 1000);  // the layer's thread has gone on past the end of its connection
    EXPECT_FALSE(sys);
}

TEST(PulseLayer, NoServerFailsTheConnection) {
    testing::TestDir dir;
    ::setenv("PULSE_SERVER", ("unix:" + dir.file("nothing")).c_str(), 1);
    std::unique_ptr<plat::AudioSystem> sys;
    EXPECT_EQ(plat::create_audio_system(sys), plat::kServiceNotRunning);
    Sessions s(kFloor, dir.file("levels.txt"), plat::current_pid());
    EXPECT_NE(s.start(Sessions::kLower), 0);
    EXPECT_EQ(s.last_error(), "audio service: HRESULT 0x88890010 (AUDCLNT_E_SERVICE_NOT_RUNNING)");
    ::unsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace sorvil::filter
