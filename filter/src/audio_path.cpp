#include "audio_path.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "core/audio_util.h"
#include "platform/system.h"

namespace sorvil::filter {

using plat::Status;

namespace {

constexpr int64_t kOutputBufferHns = 1600000;  // 160 ms
constexpr int64_t kCaptureBufferHns = 100000;  // 10 ms
constexpr uint32_t kCushion = 960;             // 20 ms

std::string fail_text(const char* prefix, Status s) {
    return std::string(prefix) + kd_hr(s);
}

}  // namespace

// One loopback activation in flight. The layer keeps a reference until it completes, so a late
// completion after we gave up still lands in a live object.
struct AudioPath::Activation : plat::ActivationHandler {
    std::mutex m;
    bool done = false;
    Status status = plat::kFail;
    std::unique_ptr<plat::CaptureClient> client;
    std::shared_ptr<plat::Event> wake;

    void completed(Status s, std::unique_ptr<plat::CaptureClient> c) override {
        {
            std::lock_guard<std::mutex> lock(m);
            status = s;
            client = std::move(c);
            done = true;
        }
        if (wake) wake->set();
    }
    // True once completed; then status and client are moved out.
    bool take(Status& s, std::unique_ptr<plat::CaptureClient>& c) {
        std::lock_guard<std::mutex> lock(m);
        if (!done) return false;
        s = status;
        c = std::move(client);
        return true;
    }
};

AudioPath::AudioPath(plat::AudioFactory factory, SessionView& sessions, plat::Processes& processes,
                     uint32_t own_pid, std::vector<std::string> leave_alone, LogFn log)
    : factory_(std::move(factory)),
      sessions_(sessions),
      processes_(processes),
      own_pid_(own_pid),
      leave_alone_(std::move(leave_alone)),
      log_(log) {
    capture_event_ = std::shared_ptr<plat::Event>(plat::Event::create(false));
    capture_buf_.reserve(kReserve);
    render_queue_.reserve(kReserve);
}

AudioPath::~AudioPath() {
    close();
}

Status AudioPath::start_activation(uint32_t pid, bool exclude, std::shared_ptr<Activation>& out) {
    auto act = std::make_shared<Activation>();
    act->wake = capture_event_;
    Status s = system_->activate_process_loopback(pid, exclude, act);
    if (plat::failed(s)) return s;
    out = std::move(act);
    return plat::kOk;
}

AudioPath::Open AudioPath::open(bool per_app, double now, std::string& error) {
    close(true);
    // Goes when this open returns, once the new output is there (or the open failed).
    std::unique_ptr<plat::RenderClient> previous = std::move(previous_render_);
    per_app_ = per_app;
    error.clear();
    Status s = plat::kOk;
    if (!system_) {
        std::unique_ptr<plat::AudioSystem> sys;
        s = factory_ ? factory_(sys) : plat::kFail;
        if (plat::failed(s) || !sys) {
            error = fail_text("audio service: ", plat::failed(s) ? s : plat::kFail);
            return Open::Failed;
        }
        system_ = std::move(sys);
    }
    std::shared_ptr<plat::Device> dev;
    s = system_->default_output(dev);
    if (plat::failed(s) || !dev) {
        error = fail_text("no output: ", plat::failed(s) ? s : plat::kNotFound);
        return Open::Failed;
    }
    device_id_ = dev->id();
    device_name_ = kd_device_name(dev.get());

    std::unique_ptr<plat::RenderClient> render;
    s = dev->activate_render(render);
    if (plat::failed(s) || !render) {
        error = fail_text("output: ", plat::failed(s) ? s : plat::kFail);
        return Open::Failed;
    }
    s = render->initialize(kd_float_format(kRate, kChannels), kOutputBufferHns);
    if (plat::failed(s)) {
        error = fail_text("output format: ", s);
        return Open::Failed;
    }
    uint32_t frames = 0;
    s = render->buffer_size(frames);
    if (plat::failed(s)) {
        error = fail_text("output: ", s);
        return Open::Failed;
    }
    buffer_frames_ = frames;
    render_ = std::move(render);

    if (per_app_) {
        s = render_->start();
        if (plat::failed(s)) {
            error = fail_text("output start: ", s);
            render_.reset();
            return Open::Failed;
        }
        running_ = true;
        output_idle_ = false;
        last_sound_ = now;
        excess_.restart();
        stats.captures = 0;
        return Open::Running;
    }

    s = start_activation(own_pid_, true, whole_pending_);
    if (plat::failed(s)) {
        error = fail_text(plat::capture_failure_prefix(), s);
        render_.reset();
        return Open::Failed;
    }
    whole_started_ = now;
    return poll_open(now, error);
}

AudioPath::Open AudioPath::poll_open(double now, std::string& error) {
    error.clear();
    if (running_) return Open::Running;
    if (!whole_pending_) return Open::Failed;
    Status s = plat::kOk;
    std::unique_ptr<plat::CaptureClient> client;
    if (!whole_pending_->take(s, client)) {
        if (now - whole_started_ < kActivationTimeoutMs) return Open::Pending;
        s = plat::kTimeout;
    }
    whole_pending_.reset();
    auto fail = [&](const char* prefix, Status st) {
        error = fail_text(prefix, st);
        close(true);
        return Open::Failed;
    };
    if (plat::failed(s) || !client) {
        return fail(plat::capture_failure_prefix(), plat::failed(s) ? s : plat::kFail);
    }
    s = client->initialize(kd_float_format(kRate, kChannels), kCaptureBufferHns);
    if (plat::failed(s)) return fail("capture format: ", s);
    s = client->set_event(capture_event_.get());
    if (plat::failed(s)) return fail("capture: ", s);
    capture_ = std::move(client);
    excess_.restart();
    if (buffer_frames_ > kCushion) {
        float* data = nullptr;
        if (!plat::failed(render_->get_buffer(kCushion, data))) {
            render_->release_buffer(kCushion, true);
        }
    }
    s = render_->start();
    if (plat::failed(s)) return fail("output start: ", s);
    s = capture_->start();
    if (plat::failed(s)) return fail("capture start: ", s);
    running_ = true;
    output_idle_ = false;
    last_sound_ = now;
    stats.captures = -1;
    count_sessions();
    return Open::Running;
}

void AudioPath::close(bool keep_output) {
    if (capture_) capture_->stop();
    if (render_) render_->stop();
    while (!apps_.empty())
        close_app(apps_.size() - 1);
    pending_.clear();
    whole_pending_.reset();
    capture_.reset();
    if (!keep_output)
        previous_render_.reset();
    else if (render_)
        previous_render_ = std::move(render_);
    render_.reset();
    device_id_.clear();
    capture_error_.clear();
    running_ = false;
}

void AudioPath::close_app(size_t index) {
    if (index >= apps_.size()) return;
    if (apps_[index].client) apps_[index].client->stop();
    apps_.erase(apps_.begin() + static_cast<ptrdiff_t>(index));
}

std::vector<uint32_t> AudioPath::captured_pids() const {
    std::vector<uint32_t> out;
    for (const auto& a : apps_)
        out.push_back(a.buf.pid);
    return out;
}

void AudioPath::clear_buffers() {
    capture_buf_.clear();
    render_queue_.clear();
    for (auto& a : apps_)
        a.buf.pending.clear();
}

std::map<uint32_t, int> AudioPath::active_sessions() {
    std::map<uint32_t, int> counts;
    if (!system_) return counts;
    std::vector<std::shared_ptr<plat::Device>> outs;
    if (plat::failed(system_->outputs(outs))) return counts;
    for (const auto& d : outs) {
        std::vector<std::shared_ptr<plat::Session>> list;
        if (!d || plat::failed(d->sessions(list))) continue;
        for (const auto& s : list) {
            if (s && s->state() == plat::SessionState::Active) ++counts[s->pid()];
        }
    }
    return counts;
}

int AudioPath::sessions_of(const std::vector<uint32_t>& pids,
                           const std::map<uint32_t, int>& counts) {
    int n = 0;
    for (uint32_t pid : pids) {
        auto it = counts.find(pid);
        if (it != counts.end()) n += it->second;
    }
    return std::max(1, n);
}

void AudioPath::count_sessions() {
    std::vector<uint32_t> lowered = sessions_.pids();
    lowered.erase(std::remove(lowered.begin(), lowered.end(), own_pid_), lowered.end());
    const auto counts = active_sessions();
    whole_sessions_ = sessions_of(lowered, counts);
    count_playing(lowered, counts);
}

void AudioPath::count_playing(const std::vector<uint32_t>& lowered,
                              const std::map<uint32_t, int>& counts) {
    lowered_playing_ = 0;
    for (uint32_t pid : lowered) {
        auto it = counts.find(pid);
        if (pid != own_pid_ && it != counts.end()) lowered_playing_ += it->second;
    }
}

void AudioPath::forget_capture_history() {
    failed_.clear();
    reported_silent_.clear();
}

std::string AudioPath::default_output_id() {
    if (!system_) return {};
    std::shared_ptr<plat::Device> dev;
    if (plat::failed(system_->default_output(dev)) || !dev) return {};
    return dev->id();
}

void AudioPath::plan_captures(double now) {
    plan_at = now + 2000;
    std::vector<plat::ProcessEntry> snap;
    processes_.snapshot(snap);
    CapturePlan plan = capture_plan(
        sessions_.pids(), snap, [this](const std::string& exe) { return sessions_.is_off(exe); },
        leave_alone_, own_pid_);
    auto counts = active_sessions();
    count_playing(sessions_.pids(), counts);
    members_.clear();
    for (size_t i = 0; i < plan.capture.size(); ++i)
        members_[plan.capture[i]] = plan.members[i];

    auto planned = [&](uint32_t pid) {
        return std::find(plan.capture.begin(), plan.capture.end(), pid) != plan.capture.end();
    };
    for (size_t i = apps_.size(); i-- > 0;) {
        if (!planned(apps_[i].buf.pid)) {
            if (log_)
                log_("capture: app pid %lu no longer captured", (unsigned long)apps_[i].buf.pid);
            close_app(i);
        }
    }
    for (auto it = pending_.begin(); it != pending_.end();) {
        it = planned(it->first) ? std::next(it) : pending_.erase(it);
    }
    for (auto& a : apps_)
        a.sessions = sessions_of(members_[a.buf.pid], counts);

    for (uint32_t pid : plan.capture) {
        bool have =
            std::any_of(apps_.begin(), apps_.end(), [&](const App& a) { return a.buf.pid == pid; });
        if (have || pending_.count(pid)) continue;
        auto f = failed_.find(pid);
        if (f != failed_.end() && f->second > now) continue;
        std::shared_ptr<Activation> act;
        Status s = start_activation(pid, false, act);
        if (plat::failed(s)) {
            app_failed(pid, fail_text("activate: ", s), now);
            continue;
        }
        pending_[pid] = PendingApp{act, now};
    }
    poll_activations(now);

    for (uint32_t pid : plan.silent) {
        if (std::find(reported_silent_.begin(), reported_silent_.end(), pid) !=
            reported_silent_.end()) {
            continue;
        }
        if (log_) {
            log_("capture: pid %lu kept silent: it started Sorvil or an app heard unfiltered",
                 (unsigned long)pid);
        }
        reported_silent_.push_back(pid);
    }
    stats.captures = static_cast<int32_t>(apps_.size());
    stats.silent = static_cast<int32_t>(plan.silent.size());
}

void AudioPath::app_failed(uint32_t pid, const std::string& what, double now) {
    if (log_) log_("capture: app pid %lu: %s (kept silent)", (unsigned long)pid, what.c_str());
    failed_[pid] = now + 10000;
}

void AudioPath::finish_app(uint32_t pid, std::unique_ptr<plat::CaptureClient> client, double now) {
    Status s = client->initialize(kd_float_format(kRate, kChannels), kCaptureBufferHns);
    if (plat::failed(s)) return app_failed(pid, fail_text("format: ", s), now);
    s = client->set_event(capture_event_.get());
    if (plat::failed(s)) return app_failed(pid, fail_text("event: ", s), now);
    s = client->start();
    if (plat::failed(s)) return app_failed(pid, fail_text("start: ", s), now);
    App app;
    app.buf.pid = pid;
    app.buf.pending.reserve(kReserve / 4);
    app.client = std::move(client);
    auto m = members_.find(pid);
    app.sessions = m == members_.end() ? 1 : sessions_of(m->second, active_sessions());
    apps_.push_back(std::move(app));
    failed_.erase(pid);
    capture_error_.clear();
    if (log_) log_("capture: app pid %lu captured", (unsigned long)pid);
}

void AudioPath::poll_activations(double now) {
    if (!running_ || !per_app_) return;
    for (auto it = pending_.begin(); it != pending_.end();) {
        Status s = plat::kOk;
        std::unique_ptr<plat::CaptureClient> client;
        uint32_t pid = it->first;
        if (!it->second.act->take(s, client)) {
            if (now - it->second.started < kActivationTimeoutMs) {
                ++it;
                continue;
            }
            s = plat::kTimeout;
        }
        it = pending_.erase(it);
        if (plat::failed(s) || !client) {
            app_failed(pid, fail_text("activate: ", plat::failed(s) ? s : plat::kFail), now);
            // An output no capture can use fails every app alike: said as whole mode says it.
            if (s == plat::kFormatTooCoarse)
                capture_error_ = fail_text(plat::capture_failure_prefix(), s);
            plan_at = 0;
            continue;
        }
        finish_app(pid, std::move(client), now);
    }
    stats.captures = static_cast<int32_t>(apps_.size());
}

Status AudioPath::read_stream(plat::CaptureClient& c, std::vector<float>& dst, float& peak,
                              bool whole, double now) {
    peak = 0;
    for (;;) {
        uint32_t next = 0;
        Status s = c.next_packet_size(next);
        if (plat::failed(s)) return s;
        if (next == 0) return plat::kOk;
        const float* data = nullptr;
        uint32_t frames = 0;
        bool silent = false;
        s = c.get_buffer(data, frames, silent);
        if (plat::failed(s)) return s;
        size_t n = static_cast<size_t>(frames) * kChannels;
        if (frames > 0) last_sound_ = now;
        size_t base = dst.size();
        dst.resize(base + n, 0.0f);
        float packet_peak = 0;
        if (!silent && data) {
            float* out = dst.data() + base;
            for (size_t i = 0; i < n; ++i) {
                float v = data[i];
                packet_peak = std::max(packet_peak, std::fabs(v));
                out[i] = v * kGain;
            }
        }
        peak = std::max(peak, packet_peak);
        s = c.release_buffer(frames);
        if (plat::failed(s)) return s;
        if (whole) {
            stats.cap_frames += frames;
            stats.cap_peak = std::max(stats.cap_peak, packet_peak);
            bool counted = false;
            if (leak.check(packet_peak, leak_limit(kFloor, whole_sessions_), now, &counted)) {
                if (counted) {
                    ++stats.leaks;
                    if (log_) {
                        log_(
                            "leak: capture peak %.5f (lowered apps stay under %.5f); sessions "
                            "looked at again",
                            (double)packet_peak, (double)kFloor);
                    }
                }
                sessions_.ask_rescan();
            }
        }
    }
}

void AudioPath::read_app_captures(double now) {
    for (size_t i = 0; i < apps_.size();) {
        App& a = apps_[i];
        size_t before = a.buf.pending.size();
        float peak = 0;
        Status s = read_stream(*a.client, a.buf.pending, peak, false, now);
        if (a.buf.pending.size() > before) a.buf.last_packet = now;
        stats.cap_peak = std::max(stats.cap_peak, peak);
        bool counted = false;
        if (leak.check(peak, leak_limit(kFloor, a.sessions), now, &counted)) {
            if (counted) {
                ++stats.leaks;
                if (log_) {
                    log_(
                        "leak: app pid %lu capture peak %.5f; sessions and captures looked at "
                        "again",
                        (unsigned long)a.buf.pid, (double)peak);
                }
            }
            plan_at = 0;
            sessions_.ask_rescan();
        }
        if (plat::failed(s)) {
            if (log_) log_("capture: app pid %lu: %s", (unsigned long)a.buf.pid, kd_hr(s).c_str());
            close_app(i);
            plan_at = 0;
            continue;
        }
        ++i;
    }
    std::vector<AppBuffer> bufs;
    // Mixing works on the buffers in place; move them out and back to keep AppBuffer plain.
    bufs.reserve(apps_.size());
    for (auto& a : apps_)
        bufs.push_back(std::move(a.buf));
    stats.cap_frames += mix_apps(bufs, capture_buf_, now);
    stats.dropped += trim_apps(bufs);
    capture_latency_ = 0;
    for (size_t i = 0; i < apps_.size(); ++i) {
        apps_[i].buf = std::move(bufs[i]);
        uint32_t lat = 0;
        if (!plat::failed(apps_[i].client->latency(lat)))
            capture_latency_ = std::max(capture_latency_, lat);
    }
    stats.captures = static_cast<int32_t>(apps_.size());
}

bool AudioPath::read_capture(double now, std::string& error) {
    if (!capture_) return true;
    float peak = 0;
    Status s = read_stream(*capture_, capture_buf_, peak, true, now);
    if (plat::failed(s)) {
        if (log_) log_("capture: %s", kd_hr(s).c_str());
        error = kd_hr(s);
        return false;
    }
    if (plat::failed(capture_->latency(capture_latency_))) capture_latency_ = 0;
    return true;
}

bool AudioPath::process_and_play(double now, Engine& engine, std::string& error) {
    const size_t h = static_cast<size_t>(std::max(0, engine.hop()));
    if (h > 0 && capture_buf_.size() >= 2 * h) {
        size_t hops = capture_buf_.size() / (2 * h);
        size_t n = hops * 2 * h;
        size_t base = render_queue_.size();
        render_queue_.resize(base + n, 0.0f);
        float* out = render_queue_.data() + base;
        if (!engine.process_hops(capture_buf_.data(), out, static_cast<int>(hops))) {
            std::fill(out, out + n, 0.0f);
        }
        if (leak.holding(now)) {
            std::fill(out, out + n, 0.0f);
        } else {
            for (size_t i = 0; i < n; ++i)
                out[i] = std::clamp(out[i], -1.0f, 1.0f);
        }
        capture_buf_.erase(capture_buf_.begin(), capture_buf_.begin() + static_cast<ptrdiff_t>(n));
    }
    if (!render_) return true;
    uint32_t padding = 0;
    Status s = render_->padding(padding);
    if (plat::failed(s)) {
        if (log_) log_("output: %s", kd_hr(s).c_str());
        error = kd_hr(s);
        return false;
    }
    if (output_idle_) {
        if (render_queue_.empty()) return true;
        // Sound again: the output starts with the cushion it had at the open, then this hop.
        s = render_->start();
        if (plat::failed(s)) {
            if (log_) log_("output start: %s", kd_hr(s).c_str());
            error = kd_hr(s);
            return false;
        }
        output_idle_ = false;
        excess_.restart();
        if (padding < kCushion && buffer_frames_ > kCushion) {
            float* data = nullptr;
            const uint32_t fill = kCushion - padding;
            if (!plat::failed(render_->get_buffer(fill, data))) {
                render_->release_buffer(fill, true);
                padding = kCushion;
            }
        }
        if (log_) log_("audio: sound again, output started");
    }
    const uint32_t excess = excess_.excess(now, padding, kCushion);
    OutputStep step = plan_output(queued_frames(), padding, buffer_frames_, excess);
    if (step.underrun) {
        ++stats.underruns;
        excess_.restart();
    }
    if (step.silence) {
        float* data = nullptr;
        if (!plat::failed(render_->get_buffer(step.silence, data))) {
            render_->release_buffer(step.silence, true);
        }
    }
    if (step.drop) {
        render_queue_.erase(render_queue_.begin(),
                            render_queue_.begin() + static_cast<ptrdiff_t>(step.drop) * kChannels);
        stats.dropped += step.drop;
    }
    if (step.write > 0) {
        float* data = nullptr;
        s = render_->get_buffer(step.write, data);
        if (!plat::failed(s) && data) {
            size_t n = static_cast<size_t>(step.write) * kChannels;
            float peak = 0;
            for (size_t i = 0; i < n; ++i)
                peak = std::max(peak, std::fabs(render_queue_[i]));
            std::memcpy(data, render_queue_.data(), n * sizeof(float));
            stats.out_peak = std::max(stats.out_peak, peak);
            render_->release_buffer(step.write, false);
            render_queue_.erase(render_queue_.begin(),
                                render_queue_.begin() + static_cast<ptrdiff_t>(n));
            stats.out_frames += step.write;
        } else if (stats.out_frames == 0) {
            if (log_) {
                log_("output: GetBuffer(%u): %s", step.write,
                     kd_hr(plat::failed(s) ? s : plat::kFail).c_str());
            }
        }
    }
    // The newest sound written: played by its app capture latency ago, ahead of it what the
    // engine and the queue hold, behind it what the output plays first and the device's own.
    uint32_t out_latency = 0;
    if (plat::failed(render_->latency(out_latency))) out_latency = step.padding + step.write;
    stats.delay_ms = (static_cast<double>(capture_latency_) + capture_buf_.size() / kChannels +
                      engine.aligned_latency() + queued_frames() + out_latency) *
                     1000.0 / kRate;
    if (render_queue_.empty() && lowered_playing_ == 0 && now - last_sound_ >= kIdleAfterMs) {
        // Nothing lowered plays: a started output that is never fed keeps the device awake.
        // (An app that plays but whose sound is not here yet keeps it: the output's latency
        // request is what brings the sink's latency down.)
        if (plat::failed(render_->stop())) return true;
        output_idle_ = true;
        if (log_) log_("audio: nothing to filter, output paused");
    }
    return true;
}

}  // namespace sorvil::filter
