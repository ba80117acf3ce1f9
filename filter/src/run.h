// The "run" and "restore" commands: the single-instance lock, the app sessions kept lowered,
// the engine, the main wait loop and the way out that always gives the levels back.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio_path.h"
#include "cli.h"
#include "core/sessions.h"
#include "core/settings.h"
#include "core/state_file.h"
#include "engine_host.h"
#include "platform/audio.h"
#include "platform/process.h"
#include "platform/sync.h"

namespace sorvil::filter {

constexpr const char* kMutexName = "Local\\SorvilFilter";
constexpr const char* kStopName = "Local\\SorvilFilterStop";
constexpr const char* kQuitName = "Local\\SorvilFilterQuit";

// What a run is made of; the program passes the real ones, tests fakes.
struct RunEnv {
    plat::AudioFactory audio = plat::platform_audio();
    plat::Processes* processes = nullptr;  // null: the real process table
    EngineFactory engine = kd_engine_factory();
    std::function<double()> clock;  // null: now_ms
    uint32_t own_pid = 0;           // 0: the current process
    // Arguments after the program name, for the restart registration.
    std::string restart_args;
    std::vector<std::string> leave_alone;
    bool test_hang = false;
    // The program starts these threads; unit tests drive the loop without them.
    bool watchdog = true;
    bool session_end = true;
    int watchdog_step_ms = 2000;
    // Caps every wait of the loop (tests; -1: the loop's own time-outs).
    int max_wait_ms = -1;
    // How long a run waits for a predecessor to give up the lock (two waits).
    int takeover_wait_ms = 3000;
    // How long a start waits for a sound server that is not there yet (at login the filter may
    // come first), trying again every server_retry_ms.
    int server_wait_ms = 30000;
    int server_retry_ms = 1000;
};

// Process-wide flags shared with the watchdog and the end-of-session handler.
struct RunFlags {
    std::atomic<uint64_t> tick{0};
    std::atomic<int> lowering{0};
    std::unique_ptr<plat::Event> closing;  // manual reset: the session ends
    std::unique_ptr<plat::Event> closed;   // manual reset: levels given back after closing
    std::string autostart_file;
};
RunFlags& run_flags();

class Runner {
  public:
    enum class End { None, Stop, Close };

    Runner(const Paths& paths, bool bypass, RunEnv env);
    ~Runner();
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    // Takes the single-instance lock. Returns -1 when this process now owns it, else the exit
    // code to end with.
    int take_lock(bool restore);
    // Opens the log and starts the sessions, then restores or starts the run. Returns -1 when
    // the main loop is to run, else the exit code.
    int start(bool restore);
    // One turn of the main loop; End::None while it goes on.
    End turn();
    // Gives every level back and ends; returns the exit code.
    int finish(End how);

    // ---- for tests ----
    const State& state() const { return state_; }
    const Settings& settings() const { return settings_; }
    AudioPath* audio() { return audio_.get(); }
    Sessions* sessions() { return sessions_.get(); }
    Engine* engine() { return engine_.get(); }
    bool engine_keep_singing() const { return engine_keep_singing_; }
    bool load_pending() const { return load_ != nullptr; }
    bool released() const { return hold_.released(); }
    // Index of the last object the wait returned (or kWaitTimeout).
    int last_wake() const { return last_wake_; }
    plat::NamedEvent* stop_event() { return stop_.get(); }
    plat::NamedEvent* quit_event() { return quit_.get(); }

  private:
    struct EngineLoad;
    class SessionsView;
    class StartPulse;

    plat::Status start_sessions(bool restore, StartPulse& pulse, bool& stopped);

    double now() const;
    void write_state_now();
    void apply_settings();
    void on_settings_change();
    void model_swap();
    void open_turn(double now);
    void audio_opened(double now);
    bool audio_work(double wake);
    void restore_loop();
    void start_watchdog();
    void start_session_end();

    Paths paths_;
    bool bypass_;
    RunEnv env_;
    plat::Processes* procs_;
    uint32_t own_pid_;

    std::unique_ptr<plat::NamedMutex> mutex_;
    std::unique_ptr<plat::NamedEvent> quit_;
    std::unique_ptr<plat::NamedEvent> stop_;
    bool abandoned_ = false;
    bool owned_ = false;

    std::unique_ptr<Sessions> sessions_;
    std::unique_ptr<SessionsView> view_;
    std::unique_ptr<AudioPath> audio_;
    std::unique_ptr<Engine> engine_;
    bool engine_keep_singing_ = false;
    std::string engine_error_;
    int hop_ = 0;
    std::shared_ptr<EngineLoad> load_;

    Settings settings_;
    bool settings_too_large_ = false;
    State state_;
    HoldSilence hold_;
    std::unique_ptr<plat::FolderWatch> watch_;
    std::unique_ptr<plat::ThreadClass> thread_class_;

    double open_at_ = 0;
    double apps_at_ = 0;
    double state_at_ = 0;
    double audio_since_ = 0;
    double cpu_at_ = 0;
    double cpu_ms_ = 0;
    int last_wake_ = plat::kWaitTimeout;
};

// The whole command: lock, start, loop, finish.
int cmd_run(const Paths& paths, bool bypass, bool restore, RunEnv env);

}  // namespace sorvil::filter
