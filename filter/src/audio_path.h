// The filter's audio path: loopback capture of the lowered apps (one capture of everything but
// the filter, or one per app), hop-by-hop filtering through the engine, and output to the
// default device. Everything here runs on the main loop's thread; nothing in it blocks: loopback
// activations complete in the background and are taken up on a later turn.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "audio_rules.h"
#include "capture_plan.h"
#include "engine_host.h"
#include "platform/audio.h"
#include "platform/process.h"
#include "platform/sync.h"

namespace sorvil::filter {

class Sessions;

struct AudioStats {
    uint64_t cap_frames = 0;
    uint64_t out_frames = 0;
    float cap_peak = 0;
    float out_peak = 0;
    uint32_t leaks = 0;
    uint32_t underruns = 0;
    uint32_t dropped = 0;
    double delay_ms = 0;
    int32_t captures = -1;
    int32_t silent = 0;
};

// What the audio path needs of the app-session keeper; Sessions in the program.
class SessionView {
  public:
    virtual ~SessionView() = default;
    virtual std::vector<uint32_t> pids() = 0;
    virtual bool is_off(const std::string& exe) = 0;
    virtual void ask_rescan() = 0;
};

class AudioPath {
  public:
    using LogFn = void (*)(const char* fmt, ...);
    enum class Open { Failed, Pending, Running };

    static constexpr int kReserve = 96000;
    static constexpr int kActivationTimeoutMs = 10000;
    // With no lowered app playing, nothing captured for this long and nothing left to play, the
    // output is paused (so the device may sleep); the next captured sound starts it again.
    static constexpr int kIdleAfterMs = 1000;

    AudioPath(plat::AudioFactory factory, SessionView& sessions, plat::Processes& processes,
              uint32_t own_pid, std::vector<std::string> leave_alone, LogFn log);
    ~AudioPath();
    AudioPath(const AudioPath&) = delete;
    AudioPath& operator=(const AudioPath&) = delete;

    // Opens the output and, in whole mode, starts the capture's activation (Pending until it
    // completes; poll_open then finishes the open).
    Open open(bool per_app, double now, std::string& error);
    Open poll_open(double now, std::string& error);
    // keep_output: the output stream, paused, stays until the next open has its own. A sink
    // left without a low-latency stream takes up an app's long latency request again, and a
    // stream that comes later has to wait until the sink played out what it rendered ahead
    // (PulseAudio's null sink renders up to 2 s ahead for paplay).
    void close(bool keep_output = false);
    void close_app(size_t index);

    // Per-app mode: brings the captures in line with the plan (activations start here and are
    // taken up by poll_activations).
    void plan_captures(double now);
    void poll_activations(double now);
    // Per-app mode: reads every capture, mixes what all live apps have, trims stale buffers.
    void read_app_captures(double now);
    // Whole mode.
    bool read_capture(double now, std::string& error);
    // Engine and output.
    bool process_and_play(double now, Engine& engine, std::string& error);

    // Whole mode: recounts the lowered apps' active sessions that the leak limit scales with.
    void count_sessions();
    // The unfiltered apps changed: failed captures are tried again and silent ones reported again.
    void forget_capture_history();
    // The identifier of the current default output (empty when it cannot be read).
    std::string default_output_id();

    bool running() const { return running_; }
    // The output is paused: nothing lowered plays.
    bool output_idle() const { return output_idle_; }
    bool opening() const { return whole_pending_ != nullptr; }
    bool per_app() const { return per_app_; }
    const std::string& device_id() const { return device_id_; }
    const std::string& device_name() const { return device_name_; }
    uint32_t buffer_frames() const { return buffer_frames_; }
    // Per-app mode: why no capture can work on this output (empty while one may).
    const std::string& capture_error() const { return capture_error_; }
    size_t queued_frames() const { return render_queue_.size() / kChannels; }
    std::vector<uint32_t> captured_pids() const;
    // Clears both buffers; the main loop does so on every open.
    void clear_buffers();
    void clear_capture() { capture_buf_.clear(); }
    plat::Event& capture_event() { return *capture_event_; }

    AudioStats stats;
    double plan_at = 0;
    LeakGuard leak;

  private:
    struct Activation;
    struct App {
        AppBuffer buf;
        std::unique_ptr<plat::CaptureClient> client;
        int sessions = 1;  // lowered sessions this tree capture carries
    };
    struct PendingApp {
        std::shared_ptr<Activation> act;
        double started = 0;
    };

    plat::Status start_activation(uint32_t pid, bool exclude, std::shared_ptr<Activation>& out);
    void finish_app(uint32_t pid, std::unique_ptr<plat::CaptureClient> client, double now);
    void app_failed(uint32_t pid, const std::string& what, double now);
    plat::Status read_stream(plat::CaptureClient& c, std::vector<float>& dst, float& peak,
                             bool whole, double now);
    std::map<uint32_t, int> active_sessions();
    void count_playing(const std::vector<uint32_t>& lowered, const std::map<uint32_t, int>& counts);
    int sessions_of(const std::vector<uint32_t>& pids, const std::map<uint32_t, int>& counts);

    plat::AudioFactory factory_;
    SessionView& sessions_;
    plat::Processes& processes_;
    uint32_t own_pid_;
    std::vector<std::string> leave_alone_;
    LogFn log_;

    std::unique_ptr<plat::AudioSystem> system_;
    std::shared_ptr<plat::Event> capture_event_;
    std::unique_ptr<plat::RenderClient> render_;
    std::unique_ptr<plat::RenderClient> previous_render_;  // kept by close(true)
    std::unique_ptr<plat::CaptureClient> capture_;
    std::shared_ptr<Activation> whole_pending_;
    double whole_started_ = 0;
    uint32_t buffer_frames_ = 0;
    std::string device_id_;
    std::string device_name_;
    bool running_ = false;
    bool per_app_ = false;
    bool output_idle_ = false;
    double last_sound_ = 0;         // when a capture last gave frames
    uint32_t capture_latency_ = 0;  // frames, as the captures last said
    int lowered_playing_ = 0;       // active sessions of lowered apps, as last counted
    std::string capture_error_;
    int whole_sessions_ = 1;
    StandingExcess excess_;

    std::vector<App> apps_;
    std::map<uint32_t, PendingApp> pending_;
    std::map<uint32_t, std::vector<uint32_t>> members_;  // of each planned capture
    std::map<uint32_t, double> failed_;                  // pid -> retry time
    std::vector<uint32_t> reported_silent_;

    std::vector<float> capture_buf_;
    std::vector<float> render_queue_;
    std::vector<AppBuffer*> mix_list_;

    friend class AudioPathTest;
};

}  // namespace sorvil::filter
