/*
 * Runs programs as child processes for end-to-end tests, and writes and measures the audio they
 * handle. A child goes from spawn to wait_for, which collects its exit status, or to stop, which
 * signals it and kills it if it lingers; run wraps the whole sequence and returns the output. A
 * pid can be collected only once, so a second wait for it gives -1. Samples are interleaved stereo
 * floats at 48 kHz, and both measuring functions look at the first channel only. StallProbe stands
 * apart: its thread records how late short sleeps wake up.
 */
#include "e2e_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace sorvil::e2e {

namespace fs = std::filesystem;

// Returns the pid, or -1 when the start fails. argv needs at least the program name, which is
// looked up in PATH if it has no slash. The output file starts empty each time, while the error
// file is appended to, so several runs can share one log.
pid_t spawn(const std::vector<std::string>& argv, const std::string& out, const std::string& err) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.empty() ? "/dev/null" : out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.empty() ? "/dev/null" : err.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

// Polls every 10 ms. Death by a signal gives 128 plus its number, so SIGKILL (9) gives 137. After
// a timeout, also -1, the child is still running and uncollected, and the caller has to stop it.
int wait_for(pid_t pid, int timeout_ms) {
    double end = mono_ms() + timeout_ms;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
            return -1;
        }
        if (r < 0) return -1;
        if (mono_ms() > end) return -1;
        sleep_ms(10);
    }
}

void stop(pid_t pid, int sig, int grace_ms) {
    // spawn returns -1 on failure, and kill with -1 would signal every process the user may
    // signal.
    if (pid <= 0) return;
    kill(pid, sig);
    if (wait_for(pid, grace_ms) == -1) {
        kill(pid, SIGKILL);
        // Waits again after the kill so that the dead child does not stay behind as a zombie.
        wait_for(pid, 2000);
    }
}

std::string run(const std::vector<std::string>& argv, int* code, int timeout_ms) {
    char tmpl[] = "/tmp/sorvil-e2e-outXXXXXX";
    int fd = mkstemp(tmpl);
    if (fd >= 0) close(fd);
    pid_t pid = spawn(argv, tmpl, "");
    int c = pid > 0 ? wait_for(pid, timeout_ms) : -1;
    // The file is read only after the child is gone, so a program that timed out still yields what
    // it had printed.
    if (c == -1 && pid > 0) stop(pid, SIGKILL);
    if (code) *code = c;
    std::string out = read_text(tmpl);
    unlink(tmpl);
    return out;
}

std::string read_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

double mono_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

StallProbe::StallProbe() {
    thread_ = std::thread([this] {
        while (!stop_.load()) {
            const double t0 = mono_ms();
            sleep_ms(2);
            // Lateness in microseconds: a 2 ms sleep that took 5 ms counts as 3000.
            const long late = static_cast<long>((mono_ms() - t0 - 2.0) * 1000.0);
            if (late > worst_us_.load()) worst_us_.store(late);
        }
    });
}

StallProbe::~StallProbe() {
    stop_.store(true);
    // Destroying a std::thread that is still joinable ends the program, so the loop is told to
    // stop and then waited for.
    thread_.join();
}

void write_wav(const std::string& path, const std::vector<float>& x) {
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    uint32_t bytes = static_cast<uint32_t>(x.size() * 4);
    f.write("RIFF", 4);
    // The RIFF size leaves out its own 8 bytes of the 44-byte header. For 480 frames the data is
    // 3840 bytes and this field 3876.
    u32(36 + bytes);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(3);
    u16(2);
    u32(48000);
    u32(48000 * 8);
    u16(8);
    u16(32);
    f.write("data", 4);
    u32(bytes);
    f.write(reinterpret_cast<const char*>(x.data()), bytes);
}

std::vector<float> read_raw(const std::string& path) {
    std::string b = read_text(path);
    std::vector<float> v(b.size() / 4);
    std::memcpy(v.data(), b.data(), v.size() * 4);
    // Drops half a frame at the end of a cut-off recording: 30 bytes give 7 floats, of which 6 are
    // kept.
    v.resize(v.size() / 2 * 2);
    return v;
}

// Goertzel's method: a recursion tuned to f gives the power at that one frequency. The scaling
// returns the peak, so a sine of 0.5 over whole periods gives about 0.5. A range beyond the
// recording gives 0.
double tone_amplitude(const std::vector<float>& rec, size_t from, size_t frames, double f) {
    if ((from + frames) * 2 > rec.size() || frames == 0) return 0;
    double w = 2 * M_PI * f / 48000.0, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < frames; ++i) {
        double s = rec[2 * (from + i)] + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    // Rounding can push the power slightly below zero, hence the clamp before the root.
    double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return 2 * std::sqrt(std::max(0.0, power)) / static_cast<double>(frames);
}

// For each short burst, returns how many frames earlier its lowered copy appears; 480 means 10 ms.
// Bursts without a clear match add nothing, so the result can be shorter than the number of
// bursts.
std::vector<int> burst_delays(const std::vector<float>& rec) {
    const size_t n = rec.size() / 2;
    auto at = [&](size_t i) { return rec[2 * i]; };
    std::vector<int> out;
    const size_t quiet = 4800;  // 100 ms
    size_t still = 0;
    for (size_t i = 0; i < n; ++i) {
        if (std::fabs(at(i)) < 0.01f) {
            ++still;
            continue;
        }
        bool onset = still >= quiet;
        still = 0;
        if (!onset) continue;
        // Loud run length: a burst is short, a tone long.
        size_t end = i, calm = 0;
        // The run ends only after 10 ms of calm, so zero crossings inside a burst do not split it.
        while (end < n && calm < 480) {
            calm = std::fabs(at(end)) < 0.01f ? calm + 1 : 0;
            ++end;
        }
        size_t len = end - i - calm;
        // Skips runs over 50 ms as tones, and onsets too near either end for the search to stay
        // inside the recording.
        if (len > 2400 || i < 9600 + 960 || i + 960 > n) continue;
        // The loud copy's first 20 ms as the template; the lowered copy is searched in the 200 ms
        // before it, with the loud copy masked out. A window that reaches past the onset is cut
        // there: the loud copy's quiet samples are still thousands of times the lowered copy, and
        // a delay under 20 ms would otherwise never match. At least 5 ms are compared.
        const size_t m = 960;
        double best = 0;
        int best_lag = -1;
        for (size_t lag = 240; lag <= 9600; ++lag) {
            const size_t used = std::min(m, lag);
            double tt = 0, tw = 0, ww = 0;
            for (size_t k = 0; k < used; ++k) {
                float w = at(i - lag + k);
                if (std::fabs(w) >= 0.01f) w = 0;
                tt += double(at(i + k)) * at(i + k);
                tw += double(at(i + k)) * w;
                ww += double(w) * w;
            }
            if (ww <= 0 || tt <= 0) continue;
            // Dividing by both energies cancels the level, so a copy scored at any volume comes
            // near 1.
            double ncc = tw / std::sqrt(tt * ww);
            if (ncc > best) {
                best = ncc;
                best_lag = static_cast<int>(lag);
            }
        }
        if (best > 0.8) out.push_back(best_lag);
        i = end;
    }
    return out;
}

}  // namespace sorvil::e2e
