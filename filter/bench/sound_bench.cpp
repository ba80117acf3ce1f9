// What the filter costs beside its model, on a private PulseAudio and a private PipeWire, in one
// run each: the added latency (the lowered copy of a noise burst against its filtered copy in
// one recording of the sink), the time from the app's lowering to its first filtered sound, and
// the CPU time of the filter and of the sound server with no app, one app and four apps playing,
// the server's beside the same run without the filter. The model is a plain gain, so the
// filter's CPU is its own code's.
//
//   build/default/bench/filter_sound_bench [--benchmark_filter=pipewire]
//   SORVIL_BENCH_SECONDS=20 (the length of each CPU run; 0: latencies only)
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "pulse_fixture.h"

using namespace sorvil::e2e;
using sorvil::testing::PulseOptions;
using sorvil::testing::PulseServer;
using sorvil::testing::SoundServer;
namespace fs = std::filesystem;

namespace {

constexpr int kRate = 48000;

std::string env_or(const char* name, const char* def) {
    const char* v = std::getenv(name);
    return v && *v ? v : def;
}

int run_seconds() {
    return std::max(0, std::atoi(env_or("SORVIL_BENCH_SECONDS", "20").c_str()));
}

// Each second: 600 ms of a 1 kHz tone, silence, a 20 ms noise burst at 800 ms, silence.
std::vector<float> pattern(int seconds) {
    std::vector<float> x(static_cast<size_t>(seconds) * kRate * 2, 0.0f);
    uint32_t seed = 12345;
    for (size_t i = 0; i < x.size() / 2; ++i) {
        const size_t t = i % kRate;
        float v = 0;
        if (t < 28800) {
            v = 0.5f * std::sin(2.0f * float(M_PI) * 1000.0f * float(i) / kRate);
        } else if (t >= 38400 && t < 39360) {
            seed = seed * 1664525u + 1013904223u;
            v = float(seed >> 8) / float(1u << 24) - 0.5f;
        }
        x[2 * i] = x[2 * i + 1] = v;
    }
    return x;
}

std::vector<float> sine(int seconds, float f) {
    std::vector<float> x(static_cast<size_t>(seconds) * kRate * 2);
    for (size_t i = 0; i < x.size() / 2; ++i)
        x[2 * i] = x[2 * i + 1] = 0.5f * std::sin(2.0f * float(M_PI) * f * float(i) / kRate);
    return x;
}

// CPU time (user + system) of a process in ms, and its threads' context switches: each one a
// wake-up or a preemption.
struct ProcUse {
    double cpu_ms = 0;
    double switches = 0;
};

ProcUse proc_use(pid_t pid) {
    ProcUse u;
    std::ifstream st("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(st, line)) return u;
    const auto close = line.rfind(')');
    if (close == std::string::npos) return u;
    std::istringstream f(line.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && f >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    u.cpu_ms = double(utime + stime) * 1000.0 / double(sysconf(_SC_CLK_TCK));
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* d = opendir(tasks.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream s(tasks + "/" + e->d_name + "/status");
            std::string l;
            while (std::getline(s, l)) {
                if (l.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                    l.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                    u.switches += std::atof(l.c_str() + l.find(':') + 1);
            }
        }
        closedir(d);
    }
    return u;
}

ProcUse sum_use(const std::vector<pid_t>& pids) {
    ProcUse total;
    for (pid_t p : pids) {
        const ProcUse u = proc_use(p);
        total.cpu_ms += u.cpu_ms;
        total.switches += u.switches;
    }
    return total;
}

// One CPU run's figures, per second of wall time.
struct Load {
    double filter_pct = 0;
    double server_pct = 0;
    double server_wakeups = 0;
    double filter_wakeups = 0;
    std::string sink_state;
};

class Bench {
  public:
    explicit Bench(SoundServer kind) : kind_(kind) {
        char tmpl[] = "/tmp/sorvil-sound-benchXXXXXX";
        if (mkdtemp(tmpl)) root_ = tmpl;
        exe_ = env_or("SORVIL_ENGINE_DIR", SORVIL_BENCH_ENGINE_DIR) + "/sorvil-filter";
        models_ = env_or("SORVIL_TEST_MODELS_DIR", SORVIL_BENCH_MODELS_DIR);
        write_wav(root_ + "/pattern.wav", pattern(30));
        write_wav(root_ + "/tone.wav", sine(run_seconds() + 20, 1000));
    }
    ~Bench() {
        stop_filter();
        server_.reset();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    bool boot(std::string& error) {
        PulseOptions options;
        options.server = kind_;
        options.extra_sinks = {{"out2", "Second-Out"}};
        server_ = std::make_unique<PulseServer>(options);
        if (!server_->ok()) {
            error = server_->error();
            return false;
        }
        // An idle sink suspends after a second, as a desktop's configuration has it (PipeWire's
        // session manager does so by itself).
        if (kind_ == SoundServer::PulseAudio)
            server_->pactl({"load-module", "module-suspend-on-idle", "timeout=1"});
        return true;
    }

    void start_filter() {
        dir_ = root_ + "/filter" + std::to_string(++runs_);
        filter_ = spawn({exe_, "run", "--dir", dir_, "--settings", root_ + "/settings.json",
                         "--model", models_ + "/gain_half.onnx", "--detector", ""},
                        "", root_ + "/filter.stderr");
        if (filter_ > 0) server_->adopt(filter_);
    }
    void stop_filter() {
        if (filter_ <= 0) return;
        run({exe_, "stop", "--dir", dir_}, nullptr, 20000);
        if (wait_for(filter_, 5000) < 0) sorvil::e2e::stop(filter_, SIGKILL);
        filter_ = -1;
    }
    std::string state() const { return read_text(dir_ + "/state.json"); }
    bool wait_state(const std::string& part, int ms) {
        return PulseServer::wait_for([&] { return state().find(part) != std::string::npos; }, ms);
    }
    double state_number(const std::string& key) const {
        const std::string s = state(), k = "\"" + key + "\":";
        const auto at = s.find(k);
        return at == std::string::npos ? -1 : std::atof(s.c_str() + at + k.size());
    }
    bool wait_lowered(int apps) {
        return PulseServer::wait_for(
            [&] {
                int low = 0;
                for (const auto& s : server_->sink_inputs())
                    if (s.app_name.rfind("app", 0) == 0 && s.level < 2e-4) ++low;
                return low >= apps;
            },
            8000);
    }
    std::vector<pid_t> start_apps(int n, const std::string& wav) {
        std::vector<pid_t> out;
        for (int i = 0; i < n; ++i)
            out.push_back(server_->start({"paplay", "--client-name=app" + std::to_string(i), wav}));
        PulseServer::wait_for(
            [&] {
                int seen = 0;
                for (const auto& s : server_->sink_inputs())
                    if (s.app_name.rfind("app", 0) == 0) ++seen;
                return seen >= n;
            },
            5000);
        return out;
    }
    void stop_apps(std::vector<pid_t>& apps) {
        for (pid_t p : apps)
            server_->stop(p, SIGKILL);
        apps.clear();
    }
    std::string sink_state() {
        std::string out;
        server_->pactl({"list", "short", "sinks"}, &out);
        std::istringstream lines(out);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream f(line);
            std::string idx, name, module, spec, fmt, ch, rate, st;
            if (f >> idx >> name && name == "out") {
                const auto tab = line.rfind('\t');
                return tab == std::string::npos ? line : line.substr(tab + 1);
            }
        }
        return "?";
    }

    // n apps playing a tone, with or without the filter: the CPU over run_seconds().
    Load load(int apps, bool with_filter) {
        Load l;
        std::vector<pid_t> players = start_apps(apps, root_ + "/tone.wav");
        if (with_filter) {
            start_filter();
            wait_state("\"state\":\"filtering\"", 15000);
            if (apps > 0) wait_lowered(apps);
        }
        sleep_ms(3000);  // settled, and an idle sink suspended
        const std::vector<pid_t> servers = server_->server_pids();
        const double t0 = mono_ms();
        const ProcUse s0 = sum_use(servers), f0 = with_filter ? proc_use(filter_) : ProcUse{};
        sleep_ms(run_seconds() * 1000);
        const ProcUse s1 = sum_use(servers), f1 = with_filter ? proc_use(filter_) : ProcUse{};
        const double secs = (mono_ms() - t0) / 1000.0;
        l.sink_state = sink_state();
        l.server_pct = (s1.cpu_ms - s0.cpu_ms) / (10.0 * secs);
        l.server_wakeups = (s1.switches - s0.switches) / secs;
        l.filter_pct = (f1.cpu_ms - f0.cpu_ms) / (10.0 * secs);
        l.filter_wakeups = (f1.switches - f0.switches) / secs;
        stop_filter();
        stop_apps(players);
        sleep_ms(500);
        return l;
    }

    // The app plays the pattern; the filter's copy of each burst against the lowered copy, and
    // the delay the filter reports.
    void latency(double& measured_ms, double& reported_ms, int& bursts) {
        std::vector<pid_t> players = start_apps(1, root_ + "/pattern.wav");
        start_filter();
        wait_state("\"state\":\"filtering\"", 15000);
        wait_lowered(1);
        sleep_ms(2000);
        const std::vector<float> rec = record(5000);
        std::vector<int> d = burst_delays(rec);
        bursts = static_cast<int>(d.size());
        measured_ms = -1;
        if (!d.empty()) {
            std::sort(d.begin(), d.end());
            measured_ms = d[d.size() / 2] * 1000.0 / kRate;
        }
        reported_ms = state_number("delay_ms");
        stop_filter();
        stop_apps(players);
        sleep_ms(500);
    }

    // The app (paplay, which asks for a long latency) plays a tone; the filter starts while the
    // sink is recorded. From the end of the app's own sound (it is lowered) to the first filtered
    // sound, in 5 ms windows. The recorder asks for a long latency too, so that it does not
    // lower the sink's latency itself before the filter comes.
    double first_sound_ms() {
        std::vector<pid_t> players = start_apps(1, root_ + "/tone.wav");
        sleep_ms(1500);
        const std::string file = root_ + "/first.raw";
        const pid_t r = spawn({"parecord", "--latency-msec=2000", "-d", "out.monitor", "--raw",
                               "--format=float32le", "--rate=48000", "--channels=2", file});
        sleep_ms(1000);
        start_filter();
        wait_state("\"state\":\"filtering\"", 15000);
        wait_lowered(1);
        sleep_ms(6000);
        sorvil::e2e::stop(r, SIGINT);
        const std::vector<float> rec = read_raw(file);
        stop_filter();
        stop_apps(players);
        sleep_ms(500);
        const size_t win = 240;
        size_t lowered = 0;
        bool loud = false;
        for (size_t from = 0; (from + win) * 2 <= rec.size(); from += win) {
            const double a = tone_amplitude(rec, from, win, 1000);
            if (a > 0.4) {
                loud = true;  // the app at its own level
            } else if (loud && lowered == 0 && a < 0.05) {
                lowered = from;
            } else if (lowered > 0 && a > 0.15 && a < 0.35) {
                return double(from - lowered) * 1000.0 / kRate;
            }
        }
        return -1;
    }

    // The filter runs, the app lowered; then the capture mode switches (an unfiltered app is
    // named) or the default output changes (to "out2", where the server moves the app). The
    // recorder of the sink that plays afterwards asks for a long latency, as above. From the
    // change to the first filtered sound after it, in 5 ms windows: for the switch the longest
    // stretch without the filtered tone after it was first heard; for the new default, from the
    // first sound on "out2" (the lowered app) to the first filtered one.
    double change_ms(bool new_default) {
        std::vector<pid_t> players = start_apps(1, root_ + "/tone.wav");
        write_text(root_ + "/settings.json", "{}\n");
        start_filter();
        wait_state("\"state\":\"filtering\"", 15000);
        wait_lowered(1);
        sleep_ms(1500);
        const std::string file = root_ + "/change.raw";
        const pid_t r = spawn({"parecord", "--latency-msec=2000", "-d",
                               new_default ? "out2.monitor" : "out.monitor", "--raw",
                               "--format=float32le", "--rate=48000", "--channels=2", file});
        sleep_ms(3000);
        if (new_default)
            server_->pactl({"set-default-sink", "out2"});
        else
            write_text(root_ + "/settings.json", "{\n  \"filter_off_apps\": \"otherapp\"\n}\n");
        sleep_ms(6000);
        sorvil::e2e::stop(r, SIGINT);
        const std::vector<float> rec = read_raw(file);
        stop_filter();
        stop_apps(players);
        if (new_default) server_->pactl({"set-default-sink", "out"});
        write_text(root_ + "/settings.json", "{}\n");
        sleep_ms(500);
        const size_t win = 240;
        auto filtered = [](double a) { return a > 0.15 && a < 0.35; };
        if (new_default) {
            size_t arrived = 0;
            bool any = false;
            for (size_t from = 0; (from + win) * 2 <= rec.size(); from += win) {
                const double a = tone_amplitude(rec, from, win, 1000);
                if (!any && (filtered(a) || (a > 2e-5 && a < 2e-4))) {
                    any = true;  // the app at its lowered level (or already filtered)
                    arrived = from;
                }
                if (any && filtered(a)) return double(from - arrived) * 1000.0 / kRate;
            }
            return -1;
        }
        size_t longest = 0, run = 0;
        bool heard = false;
        for (size_t from = 0; (from + win) * 2 <= rec.size(); from += win) {
            if (filtered(tone_amplitude(rec, from, win, 1000))) {
                heard = true;
                longest = std::max(longest, run);
                run = 0;
            } else if (heard) {
                run += win;
            }
        }
        return heard ? double(longest) * 1000.0 / kRate : -1;
    }

  private:
    std::vector<float> record(int ms) {
        const std::string file = root_ + "/rec.raw";
        const pid_t r = spawn({"parecord", "--latency-msec=20", "-d", "out.monitor", "--raw",
                               "--format=float32le", "--rate=48000", "--channels=2", file});
        sleep_ms(ms);
        sorvil::e2e::stop(r, SIGINT);
        return read_raw(file);
    }

    SoundServer kind_;
    std::string root_, exe_, models_, dir_;
    std::unique_ptr<PulseServer> server_;
    pid_t filter_ = -1;
    int runs_ = 0;
};

double ratio(double with, double without) {
    return without > 0 ? with / without : 0;
}

// "x1.23", or "n/a" when the run without the filter used nothing measurable.
std::string ratio_text(double with, double without) {
    if (without <= 0) return "n/a";
    char b[32];
    std::snprintf(b, sizeof b, "x%.2f", with / without);
    return b;
}

void BM_Sound(benchmark::State& st, SoundServer kind) {
    for (auto _ : st) {
        Bench b(kind);
        std::string error;
        if (!b.boot(error)) {
            st.SkipWithError(error.c_str());
            return;
        }
        double lat = 0, reported = 0;
        int bursts = 0;
        b.latency(lat, reported, bursts);
        const double first = b.first_sound_ms();
        // Three of each: whether the sink took up a long latency in between is a race.
        double switched[3], moved[3];
        for (double& v : switched)
            v = b.change_ms(false);
        for (double& v : moved)
            v = b.change_ms(true);
        const char* name = kind == SoundServer::PipeWire ? "PipeWire" : "PulseAudio";
        std::printf("%s: added latency %.1f ms (median of %d bursts), \"delay_ms\" %.1f\n", name,
                    lat, bursts, reported);
        std::printf("%s: lowering to the first filtered sound %.0f ms\n", name, first);
        std::printf("%s: capture-mode switch: filtered sound gone for %.0f, %.0f, %.0f ms\n", name,
                    switched[0], switched[1], switched[2]);
        std::printf(
            "%s: new default output: its first filtered sound %.0f, %.0f, %.0f ms after the app\n",
            name, moved[0], moved[1], moved[2]);
        st.counters["switch_gap_ms"] = *std::max_element(switched, switched + 3);
        st.counters["new_default_ms"] = *std::max_element(moved, moved + 3);
        st.counters["latency_ms"] = lat;
        st.counters["delay_ms"] = reported;
        st.counters["first_sound_ms"] = first;
        for (int apps : {0, 1, 4}) {
            if (run_seconds() == 0) break;
            const Load without = b.load(apps, false);
            const Load with = b.load(apps, true);
            std::printf(
                "%s, %d app(s), %d s: filter %.2f %% of a core, %.0f wake-ups/s; server %.2f %% "
                "with, %.2f %% without (%s); server wake-ups %.1f/s with, %.1f/s without (%s); "
                "sink %s with, %s without\n",
                name, apps, run_seconds(), with.filter_pct, with.filter_wakeups, with.server_pct,
                without.server_pct, ratio_text(with.server_pct, without.server_pct).c_str(),
                with.server_wakeups, without.server_wakeups,
                ratio_text(with.server_wakeups, without.server_wakeups).c_str(),
                with.sink_state.c_str(), without.sink_state.c_str());
            const std::string k = std::to_string(apps) + "app_";
            st.counters[k + "filter_pct"] = with.filter_pct;
            st.counters[k + "filter_wakeups_per_s"] = with.filter_wakeups;
            st.counters[k + "server_ratio"] = ratio(with.server_pct, without.server_pct);
            st.counters[k + "wakeups_ratio"] = ratio(with.server_wakeups, without.server_wakeups);
            st.counters[k + "wakeups_per_s"] = with.server_wakeups;
        }
        std::fflush(stdout);
    }
}

BENCHMARK_CAPTURE(BM_Sound, pulseaudio, SoundServer::PulseAudio)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Sound, pipewire, SoundServer::PipeWire)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
