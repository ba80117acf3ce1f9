// The rules of the audio path that need no device: leak detection, mixing of per-app captures,
// trimming, the output latency bound and the hold-silence rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace sorvil::filter {

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr float kFloor = 1e-4f;
constexpr float kGain = 10000.0f;  // 1 / floor: captured sound back to the apps' own level

// A lowered session plays at most at the floor. Sessions add up in a capture, so the limit grows
// with the number of lowered sessions the capture carries; one loud app still trips it.
float leak_limit(float floor, int sessions);

// Leaks are counted and logged at most once per hold; every leaky packet extends the hold.
class LeakGuard {
  public:
    static constexpr double kHoldMs = 300.0;
    // Returns true when `peak` is a leak. `counted` is set when it starts a new hold (count it,
    // log it); the hold then lasts until now + 300 either way.
    bool check(float peak, float limit, double now, bool* counted);
    bool holding(double now) const { return now < hold_until_; }
    double hold_until() const { return hold_until_; }
    void clear() { hold_until_ = 0; }

  private:
    double hold_until_ = 0;
};

// One per-app capture's pending sound (interleaved stereo, already scaled back up).
struct AppBuffer {
    uint32_t pid = 0;
    std::vector<float> pending;
    double last_packet = -1e9;  // a new capture does not hold the mix back before its first packet
};

// Mixes into `out` the frames every live app has: an app takes part while it has pending samples
// or had a packet less than 80 ms ago. Returns the frames appended.
size_t mix_apps(const std::vector<AppBuffer*>& apps, std::vector<float>& out, double now);
size_t mix_apps(std::vector<AppBuffer>& apps, std::vector<float>& out, double now);

// Cuts every app holding more than 100 ms to its last 20 ms. Returns the frames dropped.
uint32_t trim_apps(const std::vector<AppBuffer*>& apps);
uint32_t trim_apps(std::vector<AppBuffer>& apps);

// What the device holds beyond what the jitter of the sound's arrival needs. When new sound
// comes the device should hold about the cushion (the silence put in at the start and after an
// underrun); a burst that came late leaves the device holding more from then on, which is only
// delay. So the lowest the device held over 2 s is taken as the measure: what it held beyond
// the cushion plus 10 ms even then is dropped from the front of the queue, once per 2 s.
class StandingExcess {
  public:
    static constexpr uint32_t kSlack = 480;  // 10 ms
    static constexpr double kWindowMs = 2000;

    // A new or restarted output, or an underrun (its silence is the cushion, not an excess):
    // the next step starts a window.
    void restart() {
        window_start_ = -1;
        window_low_ = UINT32_MAX;
    }
    // One output step, with what the device holds before the step writes: the frames to drop
    // now.
    uint32_t excess(double now, uint32_t padding, uint32_t cushion);

  private:
    double window_start_ = -1;
    uint32_t window_low_ = UINT32_MAX;
};

// How one output step treats the device: with Q frames queued and the device's padding P.
struct OutputStep {
    bool underrun = false;  // the device ran dry while sound waited
    uint32_t silence = 0;   // frames of silence to put in first
    uint32_t drop = 0;      // frames to drop from the front of the queue
    uint32_t write = 0;     // frames to write after that
    uint32_t padding = 0;   // the padding the step assumes (after the silence)
};
// `excess` frames are dropped from the front of the queue besides (see StandingExcess), unless
// the device ran dry.
OutputStep plan_output(size_t queued_frames, uint32_t padding, uint32_t buffer_frames,
                       uint32_t excess = 0);

// With hold_silence off, the apps get their levels back once the audio has failed for more than
// 3 s, and are lowered again as soon as it opens.
class HoldSilence {
  public:
    void open_failed(double now) {
        if (!failing_since_) failing_since_ = now;
    }
    // Audio opened: returns true when the apps must be lowered again.
    bool opened() {
        failing_since_.reset();
        bool was = released_;
        released_ = false;
        return was;
    }
    // Returns the seconds the audio has failed when the levels must be given back now.
    std::optional<double> release_due(double now, bool audio_running, bool hold_silence) {
        if (audio_running || hold_silence || released_ || !failing_since_) return std::nullopt;
        double failed = now - *failing_since_;
        if (failed <= 3000) return std::nullopt;
        released_ = true;
        return failed / 1000.0;
    }
    bool released() const { return released_; }

  private:
    std::optional<double> failing_since_;
    bool released_ = false;
};

}  // namespace sorvil::filter
