// Helpers of the program's end-to-end tests: child processes with their output in files, float
// WAV files and the analysis of recordings. The sound server is the shared test fixture.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace sorvil::e2e {

// Starts a program (argv[0] is looked up on PATH) with stdout and stderr into files (empty:
// /dev/null). Returns its pid, or -1.
pid_t spawn(const std::vector<std::string>& argv, const std::string& out = "",
            const std::string& err = "");
// Waits up to timeout_ms for the child; returns its exit code, 128 + signal, or -1 on time-out.
int wait_for(pid_t pid, int timeout_ms);
// Ends a child by its pid: the signal, then SIGKILL after grace_ms; reaps it.
void stop(pid_t pid, int sig, int grace_ms = 3000);
// Runs a program to its end (at most timeout_ms) and gives its standard output.
std::string run(const std::vector<std::string>& argv, int* code = nullptr, int timeout_ms = 10000);

std::string read_text(const std::string& path);
void write_text(const std::string& path, const std::string& text);
void sleep_ms(int ms);
double mono_ms();

// How late an ordinary thread of this machine wakes from short sleeps while it runs: a loaded
// machine that leaves a thread unscheduled for tens of milliseconds makes any real-time stream
// miss its deadlines, whatever the program under test does. Tests of gap-free sound measure
// again when, and only when, such a stall came with the fault they saw.
class StallProbe {
  public:
    StallProbe();
    ~StallProbe();
    StallProbe(const StallProbe&) = delete;
    StallProbe& operator=(const StallProbe&) = delete;
    // The longest wake-up delay beyond the sleep itself since the start, in milliseconds.
    double worst_ms() const { return worst_us_.load() / 1000.0; }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<long> worst_us_{0};
    std::thread thread_;
};

// 32-bit float stereo WAV at 48000 Hz.
void write_wav(const std::string& path, const std::vector<float>& interleaved);
std::vector<float> read_raw(const std::string& path);  // float32le stereo

// Amplitude of a sine of frequency f in channel 0 of a window (Goertzel).
double tone_amplitude(const std::vector<float>& rec, size_t from, size_t frames, double f);

// Delays between the two copies of every noise burst in a recording: the filtered (loud) one and
// the lowered one that the app still plays at the floor, found by cross-correlation. In frames.
std::vector<int> burst_delays(const std::vector<float>& rec);

}  // namespace sorvil::e2e
