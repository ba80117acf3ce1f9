/*
 * Runs the filter as a single instance: it takes the lock, lowers the other apps, turns the main
 * loop and gives the levels back on the way out. cmd_run calls take_lock, start, turn and finish
 * in that order, and a code of 0 or more from the first two ends the command early. Beside the
 * main loop run a start pulse, a watchdog, a model loader and a session-end handler, which share
 * run_flags or a record of their own with it. The tick counter shows that the main thread still
 * moves. The closing and closed events are a handshake: the handler sets the first, and the way
 * out answers with the second.
 */
#include "run.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "commands.h"
#include "core/log.h"
#include "platform/system.h"

namespace sorvil::filter {

using plat::Status;

RunFlags& run_flags() {
    // Built on the first call and never freed, so the detached watchdog and the session-end
    // handler can still use it while the process shuts down.
    static RunFlags* flags = [] {
        auto* f = new RunFlags;
        // Manual reset matters here: start_sessions can wake on this event, and start() asks
        // is_set() afterwards, which an event that resets itself on a wake would deny.
        f->closing = plat::Event::create(true);
        f->closed = plat::Event::create(true);
        return f;
    }();
    return *flags;
}

// The narrow view of the sessions that the audio path gets. It only borrows them, so the audio
// path has to go before the sessions do; ~Runner resets them in that order.
class Runner::SessionsView final : public SessionView {
  public:
    explicit SessionsView(Sessions& s) : s_(s) {}
    std::vector<uint32_t> pids() override { return s_.pids(); }
    bool is_off(const std::string& exe) override { return s_.is_off(exe); }
    // Does not scan on the spot. The event is object 1 of the wait in turn(), so the scan happens
    // on the main loop.
    void ask_rescan() override { s_.change_event().set(); }

  private:
    Sessions& s_;
};

// Keeps the heartbeat going and "state.json" fresh while the start waits for something that
// may take long (a model that loads, a sound server that answers late or is not there yet), so
// neither the watchdog nor the app takes a slow start for a stuck one. It gives up after
// kMaxMs: a start that takes longer than that is stuck.
class Runner::StartPulse {
  public:
    static constexpr double kMaxMs = 90000;

    // The thread starts in the body, when the mutex, the condition variable and the stop flag are
    // already built.
    StartPulse(const std::string& dir, State state) : dir_(dir), state_(std::move(state)) {
        thread_ = std::thread([this] { loop(); });
    }
    ~StartPulse() { stop(); }
    void set(const State& s) {
        std::lock_guard<std::mutex> g(m_);
        state_ = s;
    }
    // Ends the thread; "state.json" is the caller's again.
    void stop() {
        {
            // Set under the mutex, so the loop cannot check the flag, miss the notify and then
            // sleep its full time.
            std::lock_guard<std::mutex> g(m_);
            stop_ = true;
        }
        cv_.notify_all();
        // start() calls stop() itself and the destructor calls it again; the joinable test makes
        // the second call do nothing. After the join no late write can replace what the caller
        // puts in "state.json".
        if (thread_.joinable()) thread_.join();
    }

  private:
    void loop() {
        auto& flags = run_flags();
        // Past this point the ticks cease. With the default step of 2000 ms the watchdog then sees
        // five unchanged checks and ends the process about 10 s later.
        const double end = plat::mono_ms() + kMaxMs;
        double write_at = 0;
        // The mutex is held except during the wait, so set() never changes the state in the middle
        // of a write.
        std::unique_lock<std::mutex> g(m_);
        while (!stop_ && plat::mono_ms() < end) {
            ++flags.tick;
            // The loop ticks about every 200 ms but writes less often: after a write at 0 ms, the
            // turns at 200 and 400 ms only tick, and the one at 600 ms is the first past the 500
            // ms mark.
            if (plat::mono_ms() >= write_at) {
                write_state(dir_, state_);
                write_at = plat::mono_ms() + 500;
            }
            cv_.wait_for(g, std::chrono::milliseconds(200), [&] { return stop_; });
        }
    }
    std::string dir_;
    std::mutex m_;
    std::condition_variable cv_;
    bool stop_ = false;
    State state_;
    std::thread thread_;
};

// Record of one background load, shared by the loader thread and the Runner. The thread fills
// engine and error and sets done last; the main loop reads them only after it has seen done and
// joined the thread. keep_singing is the choice the load began with, since the setting may change
// meanwhile.
struct Runner::EngineLoad {
    std::string model;
    std::string detector;
    bool keep_singing = false;
    std::unique_ptr<Engine> engine;
    std::string error;
    std::atomic<bool> done{false};
    std::thread thread;
};

Runner::Runner(const Paths& paths, bool bypass, RunEnv env)
    : paths_(paths), bypass_(bypass), env_(std::move(env)) {
    procs_ = env_.processes ? env_.processes : &plat::processes();
    own_pid_ = env_.own_pid ? env_.own_pid : plat::current_pid();
}

Runner::~Runner() {
    // Destroying a std::thread that is still joinable ends the program, so a load under way is
    // waited for here.
    if (load_ && load_->thread.joinable()) load_->thread.join();
    audio_.reset();
    sessions_.reset();
}

double Runner::now() const {
    return env_.clock ? env_.clock() : now_ms();
}

// Tries the lock without waiting first. A busy lock sends a restore away with success, while a run
// asks the holder to quit, waits, and as a last resort lets end_stuck deal with it before one more
// wait. With the default of 3000 ms the two waits add up to at most 6 s.
int Runner::take_lock(bool restore) {
    std::string err;
    mutex_ = plat::NamedMutex::create(kMutexName, &err);
    if (!mutex_) {
        std::fprintf(stderr, "sorvil-filter: %s\n", err.c_str());
        return kExitFailed;
    }
    auto r = mutex_->take(0);
    if (r == plat::NamedMutex::Take::Busy) {
        if (restore) return kExitOk;
        // Only a holder in its restore loop listens to this event; a filter that is still
        // filtering ignores it, and the lock then stays busy.
        plat::NamedEvent::signal(kQuitName);
        r = mutex_->take(env_.takeover_wait_ms);
        if (r == plat::NamedMutex::Take::Busy) {
            CommandEnv cenv;
            cenv.processes = procs_;
            cenv.own_pid = own_pid_;
            if (end_stuck(cenv, paths_.dir)) r = mutex_->take(env_.takeover_wait_ms);
        }
        if (r == plat::NamedMutex::Take::Busy) {
            std::fprintf(stderr, "sorvil-filter: already running\n");
            return kExitOk;
        }
    }
    if (r == plat::NamedMutex::Take::Failed) {
        std::fprintf(stderr, "sorvil-filter: the single-instance lock cannot be taken\n");
        return kExitFailed;
    }
    owned_ = true;
    // An abandoned lock is ours all the same. The fact is kept for start(), because the log is not
    // open yet.
    abandoned_ = r == plat::NamedMutex::Take::OwnedAbandoned;
    // Our own events, made once the lock is ours, so a stop aimed at a predecessor is not ours.
    stop_ = plat::NamedEvent::create(kStopName, &err);
    quit_ = plat::NamedEvent::create(kQuitName, &err);
    // An event that already exists under this name may still be set, and the first wait on it
    // would then end at once.
    if (stop_) stop_->reset();
    if (quit_) quit_->reset();
    return -1;
}

void Runner::write_state_now() {
    // One branch is a temporary, so this is a copy of the counters whose life the reference
    // extends, not a view of the live ones. Before the audio path exists, the defaults are
    // reported.
    const AudioStats& a = audio_ ? audio_->stats : AudioStats{};
    state_.leaks = a.leaks;
    state_.underruns = a.underruns;
    state_.dropped = a.dropped;
    state_.cap_frames = a.cap_frames;
    state_.out_frames = a.out_frames;
    state_.cap_peak = a.cap_peak;
    state_.out_peak = a.out_peak;
    state_.delay_ms = a.delay_ms;
    state_.captures = a.captures;
    state_.silent = a.silent;
    write_state(paths_.dir, state_);
}

int Runner::start(bool restore) {
    auto& flags = run_flags();
    ++flags.tick;
    // Filled in before start_session_end(), because the handler reads this string from outside the
    // main loop without a lock.
    flags.autostart_file = plat::join_path(paths_.dir, "autostart");
    log_open(plat::join_path(paths_.dir, "filter.log"));
    if (abandoned_) logf("run: the previous filter ended without stopping; taking over");
    if (env_.watchdog) start_watchdog();
    if (env_.session_end) start_session_end();

    sessions_ = std::make_unique<Sessions>(kFloor, paths_.levels, own_pid_, env_.audio);
    sessions_->set_log(&logf);
    sessions_->set_leave_alone(env_.leave_alone);
    view_ = std::make_unique<SessionsView>(*sessions_);
    if (!restore) {
        logf("run: model %s, detector %s%s", paths_.model.c_str(),
             paths_.detector.empty() ? "none" : paths_.detector.c_str(),
             bypass_ ? ", bypass (tests)" : "");
        // The apps heard unfiltered are known before anything is lowered, so they never are.
        SettingsRead read = read_settings_file(paths_.settings);
        for (auto& p : read.problems)
            logf("settings: %s", p.c_str());
        settings_ = read.settings;
        settings_too_large_ = read.status == SettingsRead::kTooLarge;
        sessions_->set_off(settings_.filter_off_apps);
    }
    State starting;
    starting.state = restore ? "restoring" : "starting";
    starting.engine = restore ? "" : "starting";
    starting.bypass = bypass_;
    StartPulse pulse(paths_.dir, starting);
    // A run lowers the apps from its start on, so the end of the session must give them back
    // even while the model still loads; the loop takes the request on its first turn.
    if (!restore) flags.lowering = 1;
    bool stopped = false;
    Status st = start_sessions(restore, pulse, stopped);
    if (plat::failed(st) || stopped) {
        // The pulse has to end before the final state is written, or its next write could put the
        // waiting state back.
        pulse.stop();
        flags.lowering = 0;
        State s;
        s.state = stopped ? "stopped" : "failing";
        s.engine = stopped || restore ? "" : "starting";
        s.error = stopped ? "" : sessions_->last_error();
        write_state(paths_.dir, s);
        if (stopped) {
            logf("stop: asked for while waiting for the sound server");
            mutex_->release();
            // The session-end handler may be waiting for this event; without it the handler would
            // sit out its full 5 s.
            if (flags.closing->is_set()) flags.closed->set();
            return kExitOk;
        }
        return kExitFailed;  // the lock goes with the process; the next run takes over
    }
    // A restore ends here and needs neither an engine nor an audio path.
    if (restore) {
        pulse.stop();
        logf("restore: %d level(s) to give back", sessions_->pending());
        restore_loop();
        mutex_->release();
        return kExitOk;
    }

    // Remembers which model the engine was made with. model_swap() compares it with the setting to
    // see whether another model is wanted.
    engine_keep_singing_ = settings_.keep_singing;
    const std::string& model = engine_keep_singing_ ? paths_.voice_model : paths_.model;
    // The pulse keeps the heartbeat going however long the model takes to load.
    engine_ = env_.engine ? env_.engine(model, paths_.detector, engine_error_) : nullptr;
    pulse.stop();

    state_ = State{};
    state_.state = "starting";
    state_.engine = "starting";
    state_.bypass = bypass_;
    if (!engine_) {
        logf("engine: out of memory");
        // The levels go back before lowering is cleared, so a session end that falls in between is
        // still held up for them.
        sessions_->restore_all();
        flags.lowering = 0;
        mutex_->release();
        return kExitFailed;
    }
    apply_settings();
    logf("engine: %s%s", state_.engine.c_str(), engine_keep_singing_ ? " (keep singing)" : "");
    engine_->set_enabled(!bypass_);
    // A longer argument string just skips the registration; the run goes on without it.
    if (env_.restart_args.size() <= 1023) plat::register_restart(env_.restart_args);
    hop_ = engine_->hop();

    std::string folder = plat::parent_folder(paths_.settings);
    plat::make_dirs(folder);
    // The watch is on the whole folder, so other files wake it too; on_settings_change() sorts
    // those out. The folder is made first so that there is something to watch.
    watch_ = plat::FolderWatch::open(folder);
    thread_class_ = plat::ThreadClass::pro_audio();

    audio_ =
        std::make_unique<AudioPath>(env_.audio, *view_, *procs_, own_pid_, env_.leave_alone, &logf);
    cpu_ms_ = plat::process_cpu_ms();
    cpu_at_ = now();
    // Zero makes the opening, the app list and the state write all due on the first turn.
    open_at_ = apps_at_ = state_at_ = audio_since_ = 0;
    ++flags.tick;
    return -1;
}

// Connects the sessions to the sound server, waiting for a server that is not there yet for up
// to server_wait_ms; a stop asked for meanwhile ends the wait (stopped).
Status Runner::start_sessions(bool restore, StartPulse& pulse, bool& stopped) {
    stopped = false;
    const int mode = restore ? Sessions::kGiveBack : Sessions::kLower;
    // The deadline is tested after an attempt, so even a wait of 0 tries once. With the defaults
    // there is a try about every second for 30 s.
    const double end = plat::mono_ms() + env_.server_wait_ms;
    bool said = false;
    for (;;) {
        const Status st = sessions_->start(mode);
        if (!plat::failed(st)) {
            if (said) logf("sessions: the sound server answers now");
            return st;
        }
        if (plat::mono_ms() >= end) {
            logf("sessions: %s", sessions_->last_error().c_str());
            return st;
        }
        if (!said) {
            logf("sessions: %s; waiting up to %d s for the sound server",
                 sessions_->last_error().c_str(), env_.server_wait_ms / 1000);
            said = true;
        }
        State s;
        s.state = restore ? "restoring" : "failing";
        s.engine = restore ? "" : "starting";
        s.bypass = bypass_;
        s.error = sessions_->last_error();
        // The pulse writes the file, so the reason for the wait is handed to it rather than
        // written here.
        pulse.set(s);
        // A stop, or the end of the session: nothing was lowered yet, so nothing to give back.
        auto& flags = run_flags();
        plat::Waitable* objects[2] = {stop_.get(), flags.closing.get()};
        const int r = plat::wait_any(objects, env_.server_retry_ms);
        // 0 is the stop and 1 the end of the session; any other result leads to the next attempt.
        if (r == 0 || r == 1) {
            // The status is a success in this case, so a caller has to test stopped as well as the
            // status.
            stopped = true;
            return plat::kOk;
        }
    }
}

// Pushes the settings into the engine and works out the engine text for the state file. It has to
// run again after a model swap, because the new engine has been told nothing yet.
void Runner::apply_settings() {
    // The engine answers with the flag in force, so the state shows what it does and not what was
    // asked for.
    state_.mono = engine_->set_mono(!settings_.audio_stereo);
    state_.women_singing = settings_.mute_women_singing;
    // Reports the model in use, which lags behind the setting while another one loads.
    state_.keep_singing = engine_keep_singing_;
    engine_->set_policy(settings_.mute_women_singing ? 5u : 0u);
    // Tested first: when both the model and the detector are missing, the text names the model.
    if (engine_->failed()) {
        state_.engine = "model not loaded, " + engine_error_;
    } else if (settings_.mute_women_singing &&
               (paths_.detector.empty() || !engine_->detector_error().empty())) {
        // Without a detector the policy fails closed: nothing is heard until one loads.
        const std::string why =
            paths_.detector.empty() ? "no detector file" : engine_->detector_error();
        state_.engine = "detector not loaded, " + why + "; all sound is held silent";
    } else {
        state_.engine = "ok";
    }
}

namespace {
// Apps left alone on the command line must never reach a capture, so they need per-app mode
// just as the apps the user left unfiltered.
bool want_per_app(const Settings& s, const std::vector<std::string>& leave_alone) {
    return !s.filter_off_apps.empty() || !leave_alone.empty();
}
}  // namespace

void Runner::audio_opened(double now) {
    logf("audio: playing to \"%s\" (output buffer %u frames)%s", audio_->device_name().c_str(),
         audio_->buffer_frames(),
         audio_->per_app() ? ", one capture per app (apps left unfiltered)" : "");
    audio_->stats.captures = -1;
    // Lowered first: the plan captures only lowered apps, and after a give-back there are none.
    if (hold_.opened()) sessions_->lower_all();
    if (audio_->per_app()) audio_->plan_captures(now);
    audio_->stats.cap_frames = 0;
    audio_->stats.out_frames = 0;
    state_.error.clear();
    state_.device = audio_->device_name();
    // What was buffered before the gap is dropped along with the engine's own past, so old sound
    // does not run into the new stream.
    audio_->clear_buffers();
    engine_->reset();
    // Starts the 5 s and 2 s windows in which turn() logs the extra audio and session lines.
    audio_since_ = now;
}

// Moves the opening on by one step: it polls one that is under way, or begins a new one when
// nothing runs and open_at_ has come. In any other case it leaves everything as it is.
void Runner::open_turn(double now) {
    AudioPath::Open r;
    std::string err;
    if (audio_->opening()) {
        r = audio_->poll_open(now, err);
    } else if (!audio_->running() && now >= open_at_) {
        r = audio_->open(want_per_app(settings_, env_.leave_alone), now, err);
    } else {
        return;
    }
    if (r == AudioPath::Open::Failed) {
        // state_.error holds the last message, so the same failure on every retry is logged once.
        // A successful open clears it, and a later failure is then logged anew.
        if (err != state_.error) logf("audio: %s", err.c_str());
        state_.error = err;
        // A failure at 10000 ms is tried again from 12000 ms on.
        open_at_ = now + 2000;
        hold_.open_failed(now);
    } else if (r == AudioPath::Open::Running) {
        audio_opened(now);
    }
}

void Runner::on_settings_change() {
    // Rearmed before the read, so a write that lands during the read wakes the loop again and is
    // not missed.
    if (watch_) watch_->rearm();
    SettingsRead read = read_settings_file(paths_.settings);
    if (read.status == SettingsRead::kTooLarge) {
        // Refused whole: the settings in use stay. Said once, not at every folder event.
        if (!settings_too_large_)
            for (auto& p : read.problems)
                logf("settings: %s", p.c_str());
        settings_too_large_ = true;
        return;
    }
    settings_too_large_ = false;
    Settings s = std::move(read.settings);
    // Every setting that matters to a run has to be compared here; a change to a field left out
    // would be dropped as if nothing had happened.
    if (s.audio_stereo == settings_.audio_stereo && s.hold_silence == settings_.hold_silence &&
        s.mute_women_singing == settings_.mute_women_singing &&
        s.keep_singing == settings_.keep_singing &&
        s.filter_off_apps == settings_.filter_off_apps) {
        return;  // other files of the folder, or a rewrite that changed nothing here
    }
    for (auto& p : read.problems)
        logf("settings: %s", p.c_str());
    logf(
        "settings: stereo %d, women_singing %d, hold_silence %d, keep_singing %d, %zu app(s) "
        "unfiltered",
        s.audio_stereo ? 1 : 0, s.mute_women_singing ? 1 : 0, s.hold_silence ? 1 : 0,
        s.keep_singing ? 1 : 0, s.filter_off_apps.size());
    // Has to be worked out before the next line replaces the old list.
    bool list_changed = s.filter_off_apps != settings_.filter_off_apps;
    settings_ = std::move(s);
    apply_settings();
    // Mono and the policy are already applied by now, and a changed keep_singing is picked up by
    // model_swap() later in the same turn.
    if (!list_changed) return;
    sessions_->set_off(settings_.filter_off_apps);
    audio_->forget_capture_history();
    // An open still waiting for its capture counts as running: it would come up in the old mode.
    if (!audio_->running() && !audio_->opening()) return;
    bool want = want_per_app(settings_, env_.leave_alone);
    // The capture mode is fixed when the audio opens, so a change of mode needs a close and a new
    // open, which open_at_ = 0 allows on the next turn. With no apps left alone, going from no
    // unfiltered app to one reopens the audio; going from one to two only plans the captures
    // again.
    if (want != audio_->per_app()) {
        logf("capture: %s",
             want ? "one capture per app from now" : "back to one capture of every app");
        open_at_ = 0;
        audio_->close(true);
    } else if (audio_->per_app()) {
        audio_->plan_captures(now());
    }
}

// Swaps the model in two steps spread over turns: one turn starts the load, and a later one that
// finds it done puts the engine in, while the old engine goes on filtering in between. If the
// setting flips back during a load, the loaded model still goes in, and the next turn sees the
// mismatch and starts another load.
void Runner::model_swap() {
    if (!load_) {
        if (engine_keep_singing_ == settings_.keep_singing) return;
        auto load = std::make_shared<EngineLoad>();
        load->model = settings_.keep_singing ? paths_.voice_model : paths_.model;
        load->detector = paths_.detector;
        load->keep_singing = settings_.keep_singing;
        // Copied so that the thread reaches nothing of the Runner.
        EngineFactory factory = env_.engine;
        try {
            // The thread keeps its record alive: a close does not wait for it.
            load->thread = std::thread([l = load, factory] {
                l->engine = factory ? factory(l->model, l->detector, l->error) : nullptr;
                l->done = true;
            });
        } catch (const std::exception&) {
            return;  // the next turn tries again
        }
        load_ = std::move(load);
        logf("engine: keep singing %s, loading the model", settings_.keep_singing ? "on" : "off");
        return;
    }
    if (!load_->done) return;
    // done is the last thing the thread sets, so this join hardly waits.
    load_->thread.join();
    if (load_->engine) {
        engine_ = std::move(load_->engine);
        engine_keep_singing_ = load_->keep_singing;
        engine_error_ = load_->error;
        apply_settings();
        engine_->set_enabled(!bypass_);
        // The other model may use a hop of another length; what was captured for the old one is
        // then cleared.
        if (engine_->hop() != hop_) {
            hop_ = engine_->hop();
            audio_->clear_capture();
        }
        logf("engine: %s%s", state_.engine.c_str(),
             engine_keep_singing_ ? " (keep singing)" : " (default model)");
    } else {
        // engine_keep_singing_ stays as it was, so the next turn starts another load if the
        // setting still differs.
        logf("engine: out of memory loading the other model; the running one goes on");
    }
    load_.reset();
}

// Moves the sound once: captures, then the engine and the output. On failure it closes the path,
// sets the time of the next open and returns false; the caller must not report on the audio in
// that turn.
bool Runner::audio_work(double wake) {
    std::string err;
    if (audio_->per_app()) {
        if (audio_->plan_at <= wake) audio_->plan_captures(wake);
        audio_->poll_activations(wake);
        audio_->read_app_captures(wake);
    } else if (!audio_->read_capture(wake, err)) {
        audio_->close(true);
        // A path that breaks while running is reopened after 500 ms, sooner than the 2000 ms that
        // follow a failed open.
        open_at_ = wake + 500;
        return false;
    }
    if (!audio_->process_and_play(wake, *engine_, err)) {
        audio_->close(true);
        open_at_ = wake + 500;
        return false;
    }
    return true;
}

// One turn opens the audio if due, waits, handles what woke it, swaps the model, moves the sound,
// reports and ticks. A stop or a close returns straight after the wait, before any more sound is
// processed.
Runner::End Runner::turn() {
    auto& flags = run_flags();
    double t = now();
    open_turn(t);
    bool live = audio_->running() || audio_->opening();
    state_.state = audio_->running() ? "filtering" : "failing";
    if (auto secs = hold_.release_due(t, audio_->running(), settings_.hold_silence)) {
        logf("audio failing for %.0f s, hold_silence off: levels given back", *secs);
        sessions_->restore_all();
    }

    // The place in this array is the case number below. The capture event, 4, needs no case of its
    // own, because the audio work further down runs whatever woke the loop.
    plat::Waitable* objects[5] = {stop_.get(), &sessions_->change_event(), flags.closing.get(),
                                  watch_.get(), live ? &audio_->capture_event() : nullptr};
    // The time-out also keeps the heartbeat going when nothing happens: at most 500 ms a turn, far
    // below the 10 s or so that the watchdog allows by default.
    int timeout = live ? 200 : 500;
    if (env_.max_wait_ms >= 0) timeout = std::min(timeout, env_.max_wait_ms);
    int r = plat::wait_any(objects, timeout);
    last_wake_ = r;
    // Read again, because the wait may have taken most of the turn.
    double wake = now();

    switch (r) {
        case 0:
            logf("stop: giving the levels back");
            // A running filter does not listen to Quit, so a request left by a second run that
            // gave up was never for it; only a run that comes from now on may end the give-back.
            if (quit_) quit_->reset();
            return End::Stop;
        case 2:
            logf(
                "Windows is closing the filter (the app is being updated or removed, or the "
                "session ends): giving the levels back");
            return End::Close;
        case 1:
            sessions_->scan();
            // Also while the capture activates: the open already chose its output.
            if (audio_->running() || audio_->opening()) {
                if (audio_->default_output_id() != audio_->device_id()) {
                    logf("audio: default output changed");
                    open_at_ = 0;
                    // The path is tied to the output it was opened on, so following a new default
                    // means closing it; open_at_ = 0 lets the next turn reopen at once.
                    audio_->close(true);
                } else if (audio_->running() && audio_->per_app()) {
                    audio_->plan_captures(wake);
                } else if (audio_->running()) {
                    audio_->count_sessions();
                }
            }
            break;
        case 3:
            on_settings_change();
            break;
        default:
            break;
    }
    // Comes after the settings were handled, so a change of keep_singing starts its load in this
    // same turn.
    model_swap();

    // running() is asked again because the cases above may have closed the audio.
    bool skip = audio_->running() && !audio_work(wake);
    if (!skip && audio_->running() && audio_->per_app()) state_.error = audio_->capture_error();
    if (!skip) {
        if (apps_at_ <= wake) {
            apps_at_ = wake + 2000;
            state_.apps = apps_json(sessions_->apps());
            if (audio_->running() && !audio_->per_app()) audio_->count_sessions();
        }
        if (state_at_ <= wake) {
            state_at_ = wake + 500;
            state_.lowered = sessions_->lowered();
            state_.pending = sessions_->pending();
            // The share is taken over more than a second at a time: 30 ms of processor time in
            // 1500 ms gives 100 * 30 / 1500 = 2 percent. In between, the last figure stays in the
            // state.
            if (wake - cpu_at_ > 1000) {
                double cpu = plat::process_cpu_ms();
                state_.cpu = 100.0 * (cpu - cpu_ms_) / (wake - cpu_at_);
                cpu_ms_ = cpu;
                cpu_at_ = wake;
            }
            write_state_now();
            const AudioStats& a = audio_->stats;
            if (audio_->running() && wake - audio_since_ < 5000) {
                logf(
                    "audio: %llu frames in (peak %.7f), %llu out (peak %.4f), %lu underruns, "
                    "queue %zu",
                    (unsigned long long)a.cap_frames, (double)a.cap_peak,
                    (unsigned long long)a.out_frames, (double)a.out_peak,
                    (unsigned long)a.underruns, audio_->queued_frames());
            }
            if (audio_->running() && wake - audio_since_ < 2000) {
                logf("sessions: %s", sessions_->meters().c_str());
            }
            // Cleared only after the write and the log line, so each report holds the peak since
            // the one before it.
            audio_->stats.cap_peak = 0;
            audio_->stats.out_peak = 0;
        }
    }
    ++flags.tick;
    // Waits until audio runs, then stops ticking for good, which is just what the watchdog looks
    // for.
    if (env_.test_hang && audio_->running()) {
        logf("test: the main loop stops here (--test-hang)");
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return End::None;
}

int Runner::finish(End how) {
    auto& flags = run_flags();
    // The levels first: the filtered sound plays on until the apps are heard again.
    sessions_->restore_all();
    audio_->close();
    thread_class_.reset();
    watch_.reset();
    // Cleared once the levels are back; from here on the session-end handler has no reason to hold
    // anything up.
    flags.lowering = 0;
    if (how == End::Close) {
        state_.state = "stopped";
        state_.pending = sessions_->pending();
        write_state_now();
        logf("closing: levels given back, %d stored for apps not running", state_.pending);
        engine_.reset();
        if (load_) {
            // Not waited for: the session is ending.
            if (load_->thread.joinable()) load_->thread.detach();
            load_.reset();
        }
        mutex_->release();
        // Set last, after the state is written and the lock is free, because the process may be
        // ended as soon as the handler returns.
        flags.closed->set();
        return kExitOk;
    }
    // This end was asked for, so the system is no longer to start the filter again.
    plat::unregister_restart();
    if (load_) {
        if (load_->thread.joinable()) load_->thread.join();
        load_.reset();
    }
    // The restore loop can last as long as an app stays away, so the engine is freed before it.
    engine_.reset();
    logf("stopped: %d level(s) to give back when their apps play again", sessions_->pending());
    restore_loop();
    // The lock is kept through the restore loop; a new run has to end that loop through the Quit
    // event to get it sooner.
    mutex_->release();
    return kExitOk;
}

// Waits for apps whose levels are still stored, scanning at each session change or time-out, until
// none is left or a new run signals Quit. Levels still stored then stay so: with 3 pending, one
// app coming back leaves 2, and a Quit at that point writes "stopped" with 2 pending.
void Runner::restore_loop() {
    auto& flags = run_flags();
    State s;
    s.state = "restoring";
    s.engine = "";
    while (sessions_->pending() >= 1) {
        ++flags.tick;
        s.pending = sessions_->pending();
        write_state(paths_.dir, s);
        plat::Waitable* objects[2] = {&sessions_->change_event(), quit_.get()};
        // The 2000 ms limit keeps the heartbeat going while no app shows up.
        int r = plat::wait_any(objects, env_.max_wait_ms >= 0 ? env_.max_wait_ms : 2000);
        if (r == 1) break;
        sessions_->scan();
    }
    s.state = "stopped";
    s.pending = sessions_->pending();
    write_state(paths_.dir, s);
    logf("restore: done, %d level(s) still stored", s.pending);
}

void Runner::start_watchdog() {
    auto* mutex = mutex_.get();
    Paths paths = paths_;
    plat::Processes* procs = procs_;
    int step = env_.watchdog_step_ms;
    std::thread([mutex, paths, procs, step] {
        auto& flags = run_flags();
        uint64_t last = flags.tick.load();
        int same = 0;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(step));
            uint64_t cur = flags.tick.load();
            if (cur != last) {
                last = cur;
                same = 0;
                continue;
            }
            // A tick that moved sets the count back to 0, so only five unchanged checks in a row
            // count as stuck: 5 * 2000 ms, about 10 s by default.
            if (++same < 5) continue;
            logf(
                "watchdog: the main loop has been stuck for about %d s; ending (a restorer "
                "gives the levels back)",
                5 * step / 1000);
            // The stuck loop cannot give the levels back; a fresh restorer can, once the lock
            // is free. This process ends before the restorer gets to the sessions.
            if (mutex) mutex->release();
            uint32_t os_error = 0;
            procs->spawn({plat::exe_path(), "restore", "--dir", paths.dir}, true, 0, &os_error);
            plat::exit_now(kExitStuck);
        }
    }).detach();
}

void Runner::start_session_end() {
    static std::once_flag once;
    // The handler belongs to the process, not to a Runner, so a second Runner does not register it
    // again. It uses run_flags() alone and reaches into no Runner.
    std::call_once(once, [] {
        plat::watch_session_end([](const plat::SessionEnd& e) {
            auto& flags = run_flags();
            // Nothing is lowered, so there is nothing to hold the end up for.
            if (flags.lowering.load() != 1) return false;
            // With an autostart file present, a plain end of the session is let through without a
            // give-back; when the app itself is being closed, the levels are given back
            // regardless.
            if (!e.closing_app && plat::file_exists(flags.autostart_file)) return false;
            flags.closing->set();
            plat::Waitable* objects[1] = {flags.closed.get()};
            // The main loop does the work: it wakes on closing, and finish() sets closed. After 5
            // s the handler returns whether or not that has happened.
            plat::wait_any(objects, 5000);
            return true;
        });
    });
}

int cmd_run(const Paths& paths, bool bypass, bool restore, RunEnv env) {
    Runner runner(paths, bypass, std::move(env));
    int code = runner.take_lock(restore);
    if (code >= 0) return code;
    code = runner.start(restore);
    if (code >= 0) return code;
    Runner::End end;
    // The body is empty because turn() does the waiting itself, so this does not spin.
    while ((end = runner.turn()) == Runner::End::None) {
    }
    return runner.finish(end);
}

}  // namespace sorvil::filter
