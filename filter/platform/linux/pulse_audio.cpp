// The sound system on the PulseAudio client library (served by PulseAudio or by PipeWire's
// pulse server).
//
// Threads: a pa_threaded_mainloop runs the library; its callbacks only store results or queue
// work. A dispatcher thread of ours turns subscription events into listener calls, so listeners
// may make synchronous calls. A synchronous call issues its operation under the mainloop lock
// and waits for the answer on a condition variable with a deadline.
#include <pulse/ext-stream-restore.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/audio.h"
#include "platform/process.h"
#include "platform/system.h"

namespace sorvil::plat {
namespace {

constexpr auto kCallTimeout = std::chrono::milliseconds(2000);
constexpr double kLiveMs = 80;       // a capture member with no data for longer is left out
constexpr size_t kTrimAbove = 4800;  // frames a member may hold before the oldest are cut
constexpr size_t kTrimKeep = 960;

struct SinkInputInfo {
    uint32_t index = PA_INVALID_INDEX;
    uint32_t sink = PA_INVALID_INDEX;
    pa_cvolume volume{};
    bool has_volume = false;
    bool writable = false;
    bool corked = false;
    uint32_t pid = 0;
    std::string exe;
    std::string app_name;  // application.name
    std::string group;
    std::string restore_id;  // module-stream-restore.id when the server set one
};

struct SinkInfo {
    uint32_t index = PA_INVALID_INDEX;
    std::string name;
    std::string description;
    pa_sample_spec spec{};
    std::string monitor;
};

std::string prop(const pa_proplist* p, const char* key) {
    const char* v = p ? pa_proplist_gets(p, key) : nullptr;
    return v ? v : "";
}

// Client-chosen names go into identifiers that are one line of the levels file and are cut at
// "%b": '%', '\', and control characters are percent-encoded, and the length is capped.
std::string pct(const std::string& s) {
    std::string out;
    static const char* hex = "0123456789abcdef";
    for (unsigned char c : s) {
        if (out.size() >= 512) break;
        if (c == '%' || c == '\\' || c < 0x20 || c == 0x7f) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string lower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

SinkInputInfo to_info(const pa_sink_input_info* i) {
    SinkInputInfo r;
    r.index = i->index;
    r.sink = i->sink;
    r.volume = i->volume;
    r.has_volume = i->has_volume;
    r.writable = i->volume_writable;
    r.corked = i->corked;
    std::string pid = prop(i->proplist, "pipewire.sec.pid");
    if (pid.empty()) pid = prop(i->proplist, PA_PROP_APPLICATION_PROCESS_ID);
    r.pid = static_cast<uint32_t>(std::strtoul(pid.c_str(), nullptr, 10));
    std::string exe = prop(i->proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
    if (exe.empty() && r.pid) {
        std::string path;
        if (!failed(processes().image_path(r.pid, path))) exe = path.substr(path.rfind('/') + 1);
    }
    r.exe = lower(exe);
    r.app_name = prop(i->proplist, PA_PROP_APPLICATION_NAME);
    // The stream group of module-stream-restore, so all streams of an app share one stored
    // level, and a moved stream keeps it.
    r.restore_id = prop(i->proplist, "module-stream-restore.id");
    r.group = r.restore_id;
    if (r.group.empty()) {
        const struct {
            const char* key;
            const char* prefix;
        } rules[] = {{PA_PROP_MEDIA_ROLE, "sink-input-by-media-role:"},
                     {PA_PROP_APPLICATION_ID, "sink-input-by-application-id:"},
                     {PA_PROP_APPLICATION_NAME, "sink-input-by-application-name:"},
                     {PA_PROP_MEDIA_NAME, "sink-input-by-media-name:"}};
        for (auto& rule : rules) {
            const std::string v = prop(i->proplist, rule.key);
            if (!v.empty()) {
                r.group = rule.prefix + v;
                break;
            }
        }
    }
    return r;
}

SinkInfo to_info(const pa_sink_info* i) {
    SinkInfo r;
    r.index = i->index;
    r.name = i->name ? i->name : "";
    r.description = i->description ? i->description : r.name;
    r.spec = i->sample_spec;
    r.monitor = i->monitor_source_name ? i->monitor_source_name : "";
    return r;
}

float level_of(const pa_cvolume& v) {
    return static_cast<float>(pa_sw_volume_to_linear(pa_cvolume_max(&v)));
}

bool close_volume(const pa_cvolume& a, const pa_cvolume& b) {
    if (a.channels != b.channels) return false;
    for (unsigned c = 0; c < a.channels; ++c) {
        const int64_t d = static_cast<int64_t>(a.values[c]) - static_cast<int64_t>(b.values[c]);
        if (d > 1 || d < -1) return false;
    }
    return true;
}

// A stream without a volume of its own (passthrough of compressed audio) is no session: it
// cannot be lowered, so its level could never be given back either.
bool lowerable(const SinkInputInfo& i) {
    return i.has_volume && i.writable;
}

// A new stream's volume is not known yet: PipeWire's pulse server announces every new stream
// corked with all channels at 0 and tells its real volume a moment later.
bool unsettled_volume(const SinkInputInfo& i) {
    return i.corked && pa_cvolume_is_muted(&i.volume);
}

bool fine_format(pa_sample_format_t f) {
    switch (f) {
        case PA_SAMPLE_FLOAT32LE:
        case PA_SAMPLE_FLOAT32BE:
        case PA_SAMPLE_S32LE:
        case PA_SAMPLE_S32BE:
        case PA_SAMPLE_S24_32LE:
        case PA_SAMPLE_S24_32BE:
            return true;
        default:
            return false;
    }
}

// Connects a context and waits (the mainloop lock held, given up while it sleeps) until it is
// ready, fails, or kCallTimeout passes.
Status connect_context(pa_threaded_mainloop* ml, pa_context* ctx) {
    if (pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return kServiceNotRunning;
    const auto end = std::chrono::steady_clock::now() + kCallTimeout;
    for (;;) {
        const pa_context_state_t st = pa_context_get_state(ctx);
        if (st == PA_CONTEXT_READY) return kOk;
        if (!PA_CONTEXT_IS_GOOD(st)) return kServiceNotRunning;
        if (std::chrono::steady_clock::now() >= end) return kServerTimeout;
        // A short poll bounds the wait (the mainloop has no timed wait).
        pa_threaded_mainloop_unlock(ml);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        pa_threaded_mainloop_lock(ml);
    }
}

class Capture;

// Set on a dispatcher thread when its connection ended there (the work it ran held the last
// reference): the thread then leaves at once, touching nothing of the connection.
thread_local bool t_connection_ended = false;

// One connection to the server, shared by everything made from one AudioSystem.
class Core : public std::enable_shared_from_this<Core> {
  public:
    ~Core();
    Status connect();

    // ---- synchronous calls ----
    Status sink_inputs(std::vector<SinkInputInfo>& out);
    Status sink_input(uint32_t index, SinkInputInfo& out);
    Status sinks(std::vector<SinkInfo>& out);
    Status sink_by_name(const std::string& name, SinkInfo& out);
    Status sink_by_index(uint32_t index, SinkInfo& out);
    Status default_sink(std::string& name, bool& pipewire);
    Status set_volume(uint32_t index, const pa_cvolume& v);
    // The stream-restore entry of one group: read (found tells whether there is one), written
    // back, or deleted.
    struct RestoreEntry {
        std::string name;
        pa_channel_map map{};
        pa_cvolume volume{};
        std::string device;
        bool has_device = false;
        int mute = 0;
    };
    Status read_entry(const std::string& name, RestoreEntry& out, bool& found);
    Status write_entry(const RestoreEntry& e);
    Status delete_entry(const std::string& name);

    // ---- listener registries (guarded by cb_) ----
    std::recursive_mutex cb_;
    std::map<const void*, DeviceNotification*> device_listeners;
    std::map<const void*, std::pair<std::string, SessionNotification*>> creation_listeners;
    // Stream index and connection generation of each watched session: a new server numbers
    // its streams afresh, so an index alone may name another app's stream after a reconnect.
    struct SessionListener {
        uint32_t index;
        uint64_t generation;
        SessionEvents* listener;
    };
    std::map<const void*, SessionListener> session_listeners;
    std::set<Capture*> captures;

    // Volumes last seen and last set by us, to tell our own changes from the user's.
    std::mutex vol_m;
    std::map<uint32_t, pa_cvolume> seen, own;
    std::map<uint32_t, uint32_t> sink_of;  // the sink each stream was last seen on
    std::map<uint32_t, bool> corked_of;    // and whether it was paused
    std::set<uint32_t> removed;            // streams removed on this connection
    // Streams seen with a volume the server has not settled yet: no session until it has.
    std::set<uint32_t> unsettled;

    pa_threaded_mainloop* ml = nullptr;
    pa_context* ctx = nullptr;

    void post(std::function<void()> work);
    // Counts lost connections; streams of an earlier one are invalid.
    std::atomic<uint64_t> generation{0};

  private:
    Status open_context();
    void lost();
    bool was_ready_ = false;   // mainloop thread only
    std::thread reconnector_;  // dispatcher thread only (and the destructor)
    template <class Issue>
    Status call(Issue issue, std::function<void()> on_cancel = {});
    static void on_state(pa_context* c, void* self);
    static void on_event(pa_context* c, pa_subscription_event_type_t t, uint32_t idx, void* self);
    void dispatch_loop();
    void handle(pa_subscription_event_type_t t, uint32_t idx);

    std::mutex q_m_;
    std::condition_variable q_cv_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::thread dispatcher_;
    std::string default_sink_;
};

// Waits for one operation's answer; the callbacks fill what the issuer gave them.
struct Wait {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool ok = true;
    void finish(bool success) {
        std::lock_guard<std::mutex> g(m);
        ok = ok && success;
        done = true;
        cv.notify_all();
    }
};

template <class Issue>
Status Core::call(Issue issue, std::function<void()>) {
    Wait w;
    pa_threaded_mainloop_lock(ml);
    if (!ctx || pa_context_get_state(ctx) != PA_CONTEXT_READY) {
        pa_threaded_mainloop_unlock(ml);
        return kServiceNotRunning;
    }
    pa_operation* op = issue(&w);
    if (!op) {
        const int e = pa_context_errno(ctx);
        pa_threaded_mainloop_unlock(ml);
        return e == PA_ERR_NOENTITY ? kNotFound : from_server_error(e);
    }
    pa_threaded_mainloop_unlock(ml);
    bool timed_out = false;
    {
        std::unique_lock<std::mutex> g(w.m);
        timed_out = !w.cv.wait_for(g, kCallTimeout, [&] { return w.done; });
    }
    pa_threaded_mainloop_lock(ml);
    // Under the lock the callback has either run or will never run once cancelled.
    if (timed_out && !w.done) pa_operation_cancel(op);
    pa_operation_unref(op);
    const bool done = w.done, ok = w.ok;
    const int e = ctx ? pa_context_errno(ctx) : PA_ERR_CONNECTIONTERMINATED;
    pa_threaded_mainloop_unlock(ml);
    if (!done) return kServerTimeout;
    if (!ok) return e == PA_ERR_NOENTITY ? kNotFound : from_server_error(e);
    return kOk;
}

Core::~Core() {
    {
        std::lock_guard<std::mutex> g(q_m_);
        stopping_ = true;
    }
    q_cv_.notify_all();
    if (dispatcher_.joinable()) {
        if (dispatcher_.get_id() == std::this_thread::get_id()) {
            t_connection_ended = true;
            dispatcher_.detach();
        } else {
            dispatcher_.join();
        }
    }
    if (reconnector_.joinable()) reconnector_.join();
    if (ml) {
        pa_threaded_mainloop_stop(ml);
        if (ctx) {
            pa_context_set_state_callback(ctx, nullptr, nullptr);
            pa_context_set_subscribe_callback(ctx, nullptr, nullptr);
            pa_context_disconnect(ctx);
            pa_context_unref(ctx);
        }
        pa_threaded_mainloop_free(ml);
    }
}

void Core::on_state(pa_context* c, void* self) {
    Core* core = static_cast<Core*>(self);
    pa_threaded_mainloop_signal(core->ml, 0);
    const pa_context_state_t st = pa_context_get_state(c);
    // Only a context that was ready is lost; one failing to connect is the connector's.
    if (c == core->ctx && st == PA_CONTEXT_READY) core->was_ready_ = true;
    if (c == core->ctx && core->was_ready_ &&
        (st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED)) {
        core->was_ready_ = false;
        core->post([core] { core->lost(); });
    }
}

void Core::on_event(pa_context*, pa_subscription_event_type_t t, uint32_t idx, void* self) {
    Core* core = static_cast<Core*>(self);
    core->post([core, t, idx] { core->handle(t, idx); });
}

void Core::post(std::function<void()> work) {
    {
        std::lock_guard<std::mutex> g(q_m_);
        if (stopping_) return;
        queue_.push_back(std::move(work));
    }
    q_cv_.notify_one();
}

void Core::dispatch_loop() {
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock<std::mutex> g(q_m_);
            q_cv_.wait(g, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        // Held while the work runs, so the work may drop every other reference (a completion
        // whose caller went away, a listener that ends its system) without the connection
        // going under it. When this is the last one, the connection ends here.
        std::shared_ptr<Core> self = weak_from_this().lock();
        if (!self) return;  // ending on another thread, which waits for this one
        work();
        work = nullptr;
        self.reset();
        if (t_connection_ended) return;
    }
}

// Makes a context and connects it; the mainloop runs. READY or the failure.
Status Core::open_context() {
    pa_threaded_mainloop_lock(ml);
    if (ctx) {
        pa_context_set_state_callback(ctx, nullptr, nullptr);
        pa_context_set_subscribe_callback(ctx, nullptr, nullptr);
        pa_context_disconnect(ctx);
        pa_context_unref(ctx);
        ctx = nullptr;
    }
    pa_proplist* pl = pa_proplist_new();
    pa_proplist_sets(pl, PA_PROP_APPLICATION_NAME, "Sorvil filter");
    pa_proplist_sets(pl, PA_PROP_APPLICATION_ID, "sorvil-filter");
    ctx = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(ml), "Sorvil filter", pl);
    pa_proplist_free(pl);
    if (!ctx) {
        pa_threaded_mainloop_unlock(ml);
        return kOutOfMemory;
    }
    pa_context_set_state_callback(ctx, on_state, this);
    pa_context_set_subscribe_callback(ctx, on_event, this);
    const Status result = connect_context(ml, ctx);
    pa_threaded_mainloop_unlock(ml);
    if (failed(result)) return result;
    std::string name;
    bool pw = false;
    default_sink(name, pw);
    default_sink_ = name;
    return call([&](Wait* w) {
        return pa_context_subscribe(
            ctx,
            static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK |
                                                PA_SUBSCRIPTION_MASK_SINK_INPUT |
                                                PA_SUBSCRIPTION_MASK_SERVER),
            [](pa_context*, int success, void* ud) { static_cast<Wait*>(ud)->finish(success); }, w);
    });
}

Status Core::connect() {
    ml = pa_threaded_mainloop_new();
    if (!ml) return kOutOfMemory;
    if (pa_threaded_mainloop_start(ml) < 0) return kFail;
    dispatcher_ = std::thread([this] { dispatch_loop(); });
    return open_context();
}

// The server went away (it restarted, or crashed): every session is gone and the devices
// changed; then the connection is made again, once a second, on the dispatcher thread.
void Core::lost() {
    generation++;
    {
        std::lock_guard<std::mutex> g(vol_m);
        seen.clear();
        own.clear();
        sink_of.clear();
        corked_of.clear();
        removed.clear();
        unsettled.clear();
    }
    {
        std::lock_guard<std::recursive_mutex> g(cb_);
        for (auto& [obj, l] : session_listeners)
            l.listener->on_gone();
        for (auto& [obj, l] : device_listeners)
            l->on_devices_changed();
    }
    // On a thread of its own, so the dispatcher goes on answering (activations fail fast).
    if (reconnector_.joinable()) reconnector_.join();
    reconnector_ = std::thread([this] {
        for (;;) {
            {
                std::unique_lock<std::mutex> g(q_m_);
                if (q_cv_.wait_for(g, std::chrono::seconds(1), [&] { return stopping_; })) return;
            }
            if (!failed(open_context())) break;
        }
        post([this] {
            std::lock_guard<std::recursive_mutex> g(cb_);
            for (auto& [obj, l] : device_listeners)
                l->on_devices_changed();
        });
    });
}

// The callbacks' data lives on the caller's stack: the caller waits for the answer, or cancels
// the operation under the mainloop lock, before it returns.
struct InputList {
    Wait* w = nullptr;
    std::vector<SinkInputInfo>* out = nullptr;
    bool found = false;
};

void input_cb(pa_context*, const pa_sink_input_info* i, int eol, void* p) {
    auto* l = static_cast<InputList*>(p);
    if (eol) {
        l->w->finish(eol > 0 || l->found || l->out->empty());
        return;
    }
    l->out->push_back(to_info(i));
    l->found = true;
}

Status Core::sink_inputs(std::vector<SinkInputInfo>& out) {
    out.clear();
    InputList ud{nullptr, &out};
    return call([&](Wait* w) {
        ud.w = w;
        return pa_context_get_sink_input_info_list(ctx, input_cb, &ud);
    });
}

Status Core::sink_input(uint32_t index, SinkInputInfo& out) {
    std::vector<SinkInputInfo> list;
    InputList ud{nullptr, &list};
    const Status s = call([&](Wait* w) {
        ud.w = w;
        return pa_context_get_sink_input_info(ctx, index, input_cb, &ud);
    });
    if (failed(s)) return s;
    if (list.empty()) return kNotFound;
    out = list.front();
    return kOk;
}

struct SinkList {
    Wait* w = nullptr;
    std::vector<SinkInfo>* out = nullptr;
};

void sink_cb(pa_context*, const pa_sink_info* i, int eol, void* p) {
    auto* l = static_cast<SinkList*>(p);
    if (eol) {
        l->w->finish(true);
        return;
    }
    l->out->push_back(to_info(i));
}

Status Core::sinks(std::vector<SinkInfo>& out) {
    out.clear();
    SinkList ud{nullptr, &out};
    return call([&](Wait* w) {
        ud.w = w;
        return pa_context_get_sink_info_list(ctx, sink_cb, &ud);
    });
}

Status Core::sink_by_name(const std::string& name, SinkInfo& out) {
    std::vector<SinkInfo> list;
    SinkList ud{nullptr, &list};
    const Status s = call([&](Wait* w) {
        ud.w = w;
        return pa_context_get_sink_info_by_name(ctx, name.c_str(), sink_cb, &ud);
    });
    if (failed(s)) return s;
    if (list.empty()) return kNotFound;
    out = list.front();
    return kOk;
}

Status Core::sink_by_index(uint32_t index, SinkInfo& out) {
    std::vector<SinkInfo> list;
    SinkList ud{nullptr, &list};
    const Status s = call([&](Wait* w) {
        ud.w = w;
        return pa_context_get_sink_info_by_index(ctx, index, sink_cb, &ud);
    });
    if (failed(s)) return s;
    if (list.empty()) return kNotFound;
    out = list.front();
    return kOk;
}

Status Core::default_sink(std::string& name, bool& pipewire) {
    struct Info {
        Wait* w = nullptr;
        std::string* name;
        bool* pw;
    } ud{nullptr, &name, &pipewire};
    name.clear();
    pipewire = false;
    return call([&](Wait* w) {
        ud.w = w;
        return pa_context_get_server_info(
            ctx,
            [](pa_context*, const pa_server_info* i, void* p) {
                auto* o = static_cast<Info*>(p);
                if (i) {
                    if (i->default_sink_name) *o->name = i->default_sink_name;
                    *o->pw = i->server_name && std::strstr(i->server_name, "PipeWire");
                }
                o->w->finish(i != nullptr);
            },
            &ud);
    });
}

Status Core::set_volume(uint32_t index, const pa_cvolume& v) {
    return call([&](Wait* w) {
        return pa_context_set_sink_input_volume(
            ctx, index, &v,
            [](pa_context*, int success, void* ud) { static_cast<Wait*>(ud)->finish(success); }, w);
    });
}

Status Core::read_entry(const std::string& name, RestoreEntry& out, bool& found) {
    struct Read {
        Wait* w = nullptr;
        const std::string* name;
        RestoreEntry* out;
        bool* found;
    } ud{nullptr, &name, &out, &found};
    found = false;
    return call([&](Wait* w) {
        ud.w = w;
        return pa_ext_stream_restore_read(
            ctx,
            [](pa_context*, const pa_ext_stream_restore_info* i, int eol, void* p) {
                auto* r = static_cast<Read*>(p);
                if (eol) {
                    r->w->finish(eol > 0);
                    return;
                }
                if (!i->name || *r->name != i->name) return;
                r->out->name = i->name;
                r->out->map = i->channel_map;
                r->out->volume = i->volume;
                r->out->has_device = i->device != nullptr;
                r->out->device = i->device ? i->device : "";
                r->out->mute = i->mute;
                *r->found = true;
            },
            &ud);
    });
}

Status Core::write_entry(const RestoreEntry& e) {
    pa_ext_stream_restore_info info{};
    info.name = e.name.c_str();
    info.channel_map = e.map;
    info.volume = e.volume;
    info.device = e.has_device ? e.device.c_str() : nullptr;
    info.mute = e.mute;
    return call([&](Wait* w) {
        return pa_ext_stream_restore_write(
            ctx, PA_UPDATE_REPLACE, &info, 1, 0,
            [](pa_context*, int success, void* ud) { static_cast<Wait*>(ud)->finish(success); }, w);
    });
}

Status Core::delete_entry(const std::string& name) {
    const char* names[] = {name.c_str(), nullptr};
    return call([&](Wait* w) {
        return pa_ext_stream_restore_delete(
            ctx, names,
            [](pa_context*, int success, void* ud) { static_cast<Wait*>(ud)->finish(success); }, w);
    });
}

// ---------------------------------------------------------------------------------------------

class Capture : public CaptureClient {
  public:
    Capture(std::shared_ptr<Core> core, uint32_t pid, bool exclude)
        : core_(std::move(core)), pid_(pid), exclude_(exclude), generation_(core_->generation) {}
    ~Capture() override;
    Status initialize(const WaveFormat& format, int64_t buffer_hns) override;
    Status set_event(Event* event) override {
        std::lock_guard<std::mutex> g(m_);
        event_ = event;
        return kOk;
    }
    Status start() override {
        std::lock_guard<std::mutex> g(m_);
        running_ = true;
        return kOk;
    }
    Status stop() override {
        std::lock_guard<std::mutex> g(m_);
        running_ = false;
        return kOk;
    }
    Status next_packet_size(uint32_t& frames) override;
    Status latency(uint32_t& frames) override;
    Status get_buffer(const float*& data, uint32_t& frames, bool& silent) override;
    Status release_buffer(uint32_t frames) override;
    // Brings the members in line with the sink inputs (dispatcher thread).
    void refresh();

  private:
    struct Member {
        pa_stream* stream = nullptr;
        uint32_t sink = PA_INVALID_INDEX;
        std::vector<float> pending;
        double last_ms = -1e9;
        Capture* owner = nullptr;
    };
    static void on_read(pa_stream* s, size_t nbytes, void* ud);
    size_t mix_frames_locked(double now);
    void drop_member_locked(Member& m);  // mainloop lock held
    bool wanted(uint32_t pid, const std::vector<ProcessEntry>& table) const;

    std::shared_ptr<Core> core_;
    uint32_t pid_;
    bool exclude_;
    uint64_t generation_;
    uint16_t channels_ = 2;
    uint32_t rate_ = 48000;
    int64_t buffer_hns_ = 200000;
    bool initialized_ = false;
    std::mutex m_;  // members' data, event, running
    Event* event_ = nullptr;
    bool running_ = false;
    std::map<uint32_t, std::unique_ptr<Member>> members_;
    std::vector<float> packet_;
    uint32_t last_latency_ = 0;  // latency() only
    std::mutex refresh_m_;
};

Capture::~Capture() {
    {
        std::lock_guard<std::recursive_mutex> g(core_->cb_);
        core_->captures.erase(this);
    }
    std::lock_guard<std::mutex> r(refresh_m_);
    pa_threaded_mainloop_lock(core_->ml);
    for (auto& [idx, m] : members_)
        drop_member_locked(*m);
    pa_threaded_mainloop_unlock(core_->ml);
}

void Capture::drop_member_locked(Member& m) {
    if (!m.stream) return;
    pa_stream_set_read_callback(m.stream, nullptr, nullptr);
    pa_stream_disconnect(m.stream);
    pa_stream_unref(m.stream);
    m.stream = nullptr;
}

bool Capture::wanted(uint32_t pid, const std::vector<ProcessEntry>& table) const {
    // In the tree of root: root itself or one of its descendants.
    auto in_tree = [&](uint32_t p, uint32_t root) {
        for (int depth = 0; depth < 64 && p != 0; ++depth) {
            if (p == root) return true;
            auto it = std::find_if(table.begin(), table.end(),
                                   [&](const ProcessEntry& e) { return e.pid == p; });
            if (it == table.end() || it->ppid == p) return false;
            p = it->ppid;
        }
        return false;
    };
    // The filter's own output is never captured, whatever the target.
    if (pid == current_pid()) return false;
    if (exclude_) return !(pid != 0 && in_tree(pid, pid_));
    return pid != 0 && in_tree(pid, pid_);
}

Status Capture::initialize(const WaveFormat& format, int64_t buffer_hns) {
    if (format.format_tag != kFormatIeeeFloat || format.bits_per_sample != 32 ||
        format.channels == 0)
        return kUnsupportedFormat;
    channels_ = format.channels;
    rate_ = format.samples_per_sec;
    buffer_hns_ = buffer_hns > 0 ? buffer_hns : 200000;
    initialized_ = true;
    {
        std::lock_guard<std::recursive_mutex> g(core_->cb_);
        core_->captures.insert(this);
    }
    refresh();
    return kOk;
}

void Capture::on_read(pa_stream* s, size_t, void* ud) {
    Member* m = static_cast<Member*>(ud);
    Capture* c = m->owner;
    const void* data = nullptr;
    size_t bytes = 0;
    while (pa_stream_readable_size(s) > 0) {
        if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) break;
        Event* ev = nullptr;
        {
            std::lock_guard<std::mutex> g(c->m_);
            const size_t n = bytes / sizeof(float);
            if (c->running_) {
                if (data)
                    m->pending.insert(m->pending.end(), static_cast<const float*>(data),
                                      static_cast<const float*>(data) + n);
                else
                    m->pending.insert(m->pending.end(), n, 0.0f);  // a hole is silence
                m->last_ms = mono_ms();
                const size_t frames = m->pending.size() / c->channels_;
                if (frames > kTrimAbove)
                    m->pending.erase(
                        m->pending.begin(),
                        m->pending.end() - static_cast<long>(kTrimKeep * c->channels_));
                // Woken only when the mix can go on: the members' packets of one period come
                // one by one, and a wake for each would grow the reader's work with the apps.
                if (c->mix_frames_locked(m->last_ms) > 0) ev = c->event_;
            }
        }
        pa_stream_drop(s);
        if (ev) ev->set();
    }
}

void Capture::refresh() {
    if (!initialized_) return;
    std::lock_guard<std::mutex> r(refresh_m_);
    std::vector<SinkInputInfo> inputs;
    if (failed(core_->sink_inputs(inputs))) return;
    std::vector<ProcessEntry> table;
    processes().snapshot(table);
    std::map<uint32_t, SinkInputInfo> want;
    // A stream whose volume cannot be lowered plays at its own level: captured, it would read
    // as a leak and hold the output silent.
    // A paused stream is not recorded: its monitor would keep the sink awake for nothing. It
    // is taken up again when it plays.
    for (auto& i : inputs)
        if (lowerable(i) && !i.corked && wanted(i.pid, table)) want[i.index] = i;
    // Sinks of the members: each member records the monitor of the sink its stream plays on.
    std::map<uint32_t, SinkInfo> sinks;
    for (auto& [idx, i] : want) {
        if (sinks.count(i.sink)) continue;
        SinkInfo si;
        if (!failed(core_->sink_by_index(i.sink, si))) sinks[i.sink] = si;
    }
    pa_threaded_mainloop_lock(core_->ml);
    for (auto it = members_.begin(); it != members_.end();) {
        auto w = want.find(it->first);
        Member& m = *it->second;
        const bool dead = !m.stream || !PA_STREAM_IS_GOOD(pa_stream_get_state(m.stream));
        // A stream moved to another sink ends its monitor: it is made again below.
        if (w == want.end() || dead || w->second.sink != m.sink) {
            drop_member_locked(m);
            std::lock_guard<std::mutex> g(m_);
            it = members_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& [idx, info] : want) {
        if (members_.count(idx)) continue;
        auto s = sinks.find(info.sink);
        if (s == sinks.end() || s->second.monitor.empty()) continue;
        pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate_, static_cast<uint8_t>(channels_)};
        pa_stream* st = pa_stream_new(core_->ctx, "Sorvil capture", &spec, nullptr);
        if (!st) continue;
        auto m = std::make_unique<Member>();
        m->stream = st;
        m->sink = info.sink;
        m->owner = this;
        pa_stream_set_monitor_stream(st, idx);
        pa_stream_set_read_callback(st, on_read, m.get());
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.fragsize =
            static_cast<uint32_t>(buffer_hns_ * rate_ / 10000000) * channels_ * sizeof(float);
        attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
        if (pa_stream_connect_record(
                st, s->second.monitor.c_str(), &attr,
                static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                               PA_STREAM_AUTO_TIMING_UPDATE |
                                               PA_STREAM_INTERPOLATE_TIMING)) < 0) {
            pa_stream_unref(st);
            continue;
        }
        std::lock_guard<std::mutex> g(m_);
        members_[idx] = std::move(m);
    }
    pa_threaded_mainloop_unlock(core_->ml);
}

size_t Capture::mix_frames_locked(double now) {
    size_t m = SIZE_MAX;
    bool any = false;
    for (auto& [idx, mem] : members_) {
        const size_t frames = mem->pending.size() / channels_;
        if (frames == 0 && now - mem->last_ms >= kLiveMs) continue;
        any = true;
        m = std::min(m, frames);
    }
    return any ? m : 0;
}

Status Capture::next_packet_size(uint32_t& frames) {
    frames = 0;
    if (core_->generation != generation_) return kDeviceInvalidated;  // the server went away
    std::lock_guard<std::mutex> g(m_);
    frames = static_cast<uint32_t>(mix_frames_locked(mono_ms()));
    return kOk;
}

// The newest frame handed out is as old as the server's latency of the member that holds the
// oldest sound still to come (what it buffers and what is taken in but not yet handed out).
Status Capture::latency(uint32_t& frames) {
    if (core_->generation != generation_) return kDeviceInvalidated;
    // The members' streams stay while the refresh lock is held; a refresh under way (it asks
    // the server) is not waited for: the last figure stands.
    std::unique_lock<std::mutex> r(refresh_m_, std::try_to_lock);
    if (!r.owns_lock()) {
        frames = last_latency_;
        return kOk;
    }
    pa_threaded_mainloop_lock(core_->ml);
    double most = 0;
    {
        std::lock_guard<std::mutex> g(m_);
        const double now = mono_ms();
        for (auto& [idx, mem] : members_) {
            const size_t have = mem->pending.size() / channels_;
            if (!mem->stream || (have == 0 && now - mem->last_ms >= kLiveMs)) continue;
            pa_usec_t usec = 0;
            int negative = 0;
            if (pa_stream_get_latency(mem->stream, &usec, &negative) < 0 || negative) usec = 0;
            most = std::max(most, double(usec) * rate_ / 1e6 + double(have));
        }
    }
    pa_threaded_mainloop_unlock(core_->ml);
    frames = last_latency_ = static_cast<uint32_t>(most);
    return kOk;
}

Status Capture::get_buffer(const float*& data, uint32_t& frames, bool& silent) {
    std::lock_guard<std::mutex> g(m_);
    const double now = mono_ms();
    const size_t n = mix_frames_locked(now);
    packet_.assign(n * channels_, 0.0f);
    for (auto& [idx, mem] : members_) {
        const size_t have = mem->pending.size() / channels_;
        if (have == 0 && now - mem->last_ms >= kLiveMs) continue;
        for (size_t k = 0; k < n * channels_; ++k)
            packet_[k] += mem->pending[k];
        // Taken out now, so nothing a read callback does before the release shifts it.
        mem->pending.erase(mem->pending.begin(),
                           mem->pending.begin() + static_cast<long>(n * channels_));
    }
    data = packet_.data();
    frames = static_cast<uint32_t>(n);
    silent = false;
    return kOk;
}

// The packet was taken out of the members' data by get_buffer(); its copy stays valid until the
// next get_buffer().
Status Capture::release_buffer(uint32_t) {
    return kOk;
}

// ---------------------------------------------------------------------------------------------

// A client connection of its own: a mainloop thread and a context, made ready or not at all.
struct Connection {
    pa_threaded_mainloop* ml = nullptr;
    pa_context* ctx = nullptr;

    ~Connection() { close(); }
    Status open(const char* name) {
        ml = pa_threaded_mainloop_new();
        if (!ml) return kOutOfMemory;
        if (pa_threaded_mainloop_start(ml) < 0) return kFail;
        pa_threaded_mainloop_lock(ml);
        pa_proplist* pl = pa_proplist_new();
        pa_proplist_sets(pl, PA_PROP_APPLICATION_NAME, "Sorvil filter");
        pa_proplist_sets(pl, PA_PROP_APPLICATION_ID, "sorvil-filter");
        ctx = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(ml), name, pl);
        pa_proplist_free(pl);
        Status result = kOutOfMemory;
        if (ctx) {
            pa_context_set_state_callback(
                ctx,
                [](pa_context*, void* m) {
                    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(m), 0);
                },
                ml);
            result = connect_context(ml, ctx);
        }
        pa_threaded_mainloop_unlock(ml);
        return result;
    }
    void close() {
        if (!ml) return;
        pa_threaded_mainloop_stop(ml);
        if (ctx) {
            pa_context_set_state_callback(ctx, nullptr, nullptr);
            pa_context_disconnect(ctx);
            pa_context_unref(ctx);
            ctx = nullptr;
        }
        pa_threaded_mainloop_free(ml);
        ml = nullptr;
    }
};

// The output stream has a connection of its own: a pulse server may hold back a recording
// stream's data while anything else waits to be sent on the same connection (PipeWire's does),
// and each of the output's requests would then delay the captures into late bursts.
class Render : public RenderClient {
  public:
    Render(std::shared_ptr<Core> core, std::string sink) : core_(std::move(core)), sink_(sink) {}
    ~Render() override {
        if (stream_) {
            pa_threaded_mainloop_lock(conn_.ml);
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_set_moved_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            pa_threaded_mainloop_unlock(conn_.ml);
        }
        conn_.close();
    }
    Status initialize(const WaveFormat& format, int64_t buffer_hns) override;
    Status buffer_size(uint32_t& frames) override {
        if (!stream_) return kFail;
        frames = buffer_frames_;
        return kOk;
    }
    Status padding(uint32_t& frames) override {
        if (!stream_) return kFail;
        // A lost server: the main connection says so, even before this one notices.
        if (core_->generation != generation_) return kDeviceInvalidated;
        pa_threaded_mainloop_lock(conn_.ml);
        const bool good = pa_stream_get_state(stream_) == PA_STREAM_READY;
        const size_t writable = good ? pa_stream_writable_size(stream_) : 0;
        pa_threaded_mainloop_unlock(conn_.ml);
        if (!good || writable == static_cast<size_t>(-1)) return kDeviceInvalidated;
        const size_t wf = writable / frame_bytes_;
        frames = wf >= buffer_frames_ ? 0 : buffer_frames_ - static_cast<uint32_t>(wf);
        return kOk;
    }
    // PulseAudio's own timing: what the stream and the sink hold. PipeWire's pulse server
    // updates it too rarely (its read index stands still for a second and more), so there it is
    // what the stream holds, from the server's requests, and the sink's latency.
    Status latency(uint32_t& frames) override {
        const Status s = padding(frames);
        if (failed(s)) return s;
        pa_threaded_mainloop_lock(conn_.ml);
        pa_usec_t usec = 0;
        int negative = 0;
        const bool timed = !pipewire_ && pa_stream_get_latency(stream_, &usec, &negative) == 0;
        const pa_timing_info* t = pa_stream_get_timing_info(stream_);
        const pa_usec_t sink = t ? t->sink_usec : 0;
        pa_threaded_mainloop_unlock(conn_.ml);
        auto to_frames = [&](pa_usec_t u) {
            return static_cast<uint32_t>(std::min<pa_usec_t>(u, 2000000) * rate_ / 1000000);
        };
        if (timed)
            frames = negative ? 0 : to_frames(usec);
        else
            frames += to_frames(sink);
        return kOk;
    }
    Status get_buffer(uint32_t frames, float*& data) override {
        if (!stream_) return kFail;
        scratch_.assign(static_cast<size_t>(frames) * channels_, 0.0f);
        data = scratch_.data();
        return kOk;
    }
    Status release_buffer(uint32_t frames, bool silent) override {
        if (!stream_) return kFail;
        const size_t n = static_cast<size_t>(frames) * channels_;
        if (n > scratch_.size()) return kInvalidArg;
        if (silent) std::fill(scratch_.begin(), scratch_.begin() + static_cast<long>(n), 0.0f);
        pa_threaded_mainloop_lock(conn_.ml);
        const int r = pa_stream_write(stream_, scratch_.data(), n * sizeof(float), nullptr, 0,
                                      PA_SEEK_RELATIVE);
        pa_threaded_mainloop_unlock(conn_.ml);
        return r < 0 ? kDeviceInvalidated : kOk;
    }
    Status start() override { return cork(false); }
    Status stop() override { return cork(true); }

  private:
    Status cork(bool on) {
        if (!stream_) return kFail;
        pa_threaded_mainloop_lock(conn_.ml);
        pa_operation* op = pa_stream_cork(stream_, on ? 1 : 0, nullptr, nullptr);
        if (op) pa_operation_unref(op);
        pa_threaded_mainloop_unlock(conn_.ml);
        return op ? kOk : kDeviceInvalidated;
    }
    std::shared_ptr<Core> core_;
    std::weak_ptr<Core> moved_core_;
    std::string sink_;
    Connection conn_;
    uint64_t generation_ = 0;
    pa_stream* stream_ = nullptr;
    uint32_t buffer_frames_ = 0;
    uint16_t channels_ = 2;
    uint32_t rate_ = 48000;
    bool pipewire_ = false;
    size_t frame_bytes_ = 8;
    std::vector<float> scratch_;
};

Status Render::initialize(const WaveFormat& format, int64_t buffer_hns) {
    if (stream_) return kFail;
    if (format.format_tag != kFormatIeeeFloat || format.bits_per_sample != 32 ||
        format.channels == 0)
        return kUnsupportedFormat;
    channels_ = format.channels;
    rate_ = format.samples_per_sec;
    frame_bytes_ = channels_ * sizeof(float);
    generation_ = core_->generation;
    {
        pa_threaded_mainloop_lock(core_->ml);
        const bool ready = core_->ctx && pa_context_get_state(core_->ctx) == PA_CONTEXT_READY;
        pa_threaded_mainloop_unlock(core_->ml);
        if (!ready) return kServiceNotRunning;
    }
    {
        // Asked for what it tells of the server: whether it is PipeWire's.
        std::string name;
        core_->default_sink(name, pipewire_);
    }
    if (!conn_.ml) {
        const Status c = conn_.open("Sorvil filter");
        if (failed(c)) {
            conn_.close();
            return c;
        }
    }
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, format.samples_per_sec,
                        static_cast<uint8_t>(format.channels)};
    pa_threaded_mainloop_lock(conn_.ml);
    if (pa_context_get_state(conn_.ctx) != PA_CONTEXT_READY) {
        pa_threaded_mainloop_unlock(conn_.ml);
        return kServiceNotRunning;
    }
    stream_ = pa_stream_new(conn_.ctx, "Sorvil filter", &spec, nullptr);
    if (!stream_) {
        pa_threaded_mainloop_unlock(conn_.ml);
        return kOutOfMemory;
    }
    pa_stream_set_state_callback(
        stream_,
        [](pa_stream*, void* ud) {
            pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(ud), 0);
        },
        conn_.ml);
    // A moved output stream means the default output may have changed: the devices changed.
    // Told on the main connection's dispatcher, which outlives this stream's callbacks only
    // through its weak reference.
    moved_core_ = core_;
    pa_stream_set_moved_callback(
        stream_,
        [](pa_stream*, void* ud) {
            auto c = static_cast<Render*>(ud)->moved_core_.lock();
            if (!c) return;
            Core* core = c.get();
            c->post([core] {
                std::lock_guard<std::recursive_mutex> g(core->cb_);
                for (auto& [obj, l] : core->device_listeners)
                    l->on_devices_changed();
            });
        },
        this);
    const uint32_t frames = static_cast<uint32_t>(buffer_hns * format.samples_per_sec / 10000000);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(frames * frame_bytes_);
    attr.prebuf = 0;  // play at once; an empty buffer plays silence
    attr.minreq = static_cast<uint32_t>(frame_bytes_ * (format.samples_per_sec / 100));
    attr.fragsize = static_cast<uint32_t>(-1);
    // Connected by the sink's name: without one, the server's stream restore would send it to
    // the sink the user once moved an earlier output to, not to the device the filter reports.
    // A sink named at the connection is no fixed choice of the stream: on the default sink it
    // is still moved with the apps when the default changes, and a stream moved in makes the
    // sink drop what it rendered ahead before it takes the stream's low latency.
    const int r = pa_stream_connect_playback(
        stream_, sink_.c_str(), &attr,
        static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                       PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING),
        nullptr, nullptr);
    Status result = r < 0 ? kDeviceInvalidated : kOk;
    const auto end = std::chrono::steady_clock::now() + kCallTimeout;
    while (!failed(result)) {
        const pa_stream_state_t st = pa_stream_get_state(stream_);
        if (st == PA_STREAM_READY) break;
        if (!PA_STREAM_IS_GOOD(st)) {
            result = kDeviceInvalidated;
            break;
        }
        if (std::chrono::steady_clock::now() >= end) {
            result = kServerTimeout;
            break;
        }
        pa_threaded_mainloop_unlock(conn_.ml);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        pa_threaded_mainloop_lock(conn_.ml);
    }
    if (!failed(result)) {
        const pa_buffer_attr* got = pa_stream_get_buffer_attr(stream_);
        buffer_frames_ = got ? static_cast<uint32_t>(got->tlength / frame_bytes_) : frames;
    } else {
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_moved_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }
    pa_threaded_mainloop_unlock(conn_.ml);
    return result;
}

// ---------------------------------------------------------------------------------------------

class PulseSession : public Session {
  public:
    // generation: of the connection the info came from.
    PulseSession(std::shared_ptr<Core> core, const SinkInputInfo& info, uint64_t generation)
        : core_(std::move(core)),
          index_(info.index),
          pid_(info.pid),
          generation_(generation),
          app_name_(info.app_name) {
        id_ = "pulse\\" + pct(info.exe) + "%b" + pct(info.group);
        // A group by media role is shared by every app of that role: the level this process
        // sets must not become the start level of the others (an app left unfiltered would
        // start at the floor and stay there), so their stored entry is kept as it was.
        if (info.restore_id.rfind("sink-input-by-media-role:", 0) == 0)
            shared_group_ = info.restore_id;
    }
    ~PulseSession() override { unwatch(); }
    uint64_t key() const override { return generation_ << 32 | index_; }
    SessionState state() override {
        if (stale()) return SessionState::Expired;
        {
            std::lock_guard<std::mutex> g(core_->vol_m);
            if (core_->removed.count(index_)) return SessionState::Expired;
        }
        SinkInputInfo i;
        if (failed(core_->sink_input(index_, i))) return SessionState::Expired;
        return i.corked ? SessionState::Inactive : SessionState::Active;
    }
    uint32_t pid() const override { return pid_; }
    Status identifier(std::string& out) override {
        out = id_;
        return kOk;
    }
    Status level(float& out) override {
        if (stale()) return kDeviceInvalidated;
        SinkInputInfo i;
        const Status s = core_->sink_input(index_, i);
        if (failed(s)) return s == kNotFound ? kDeviceInvalidated : s;
        out = level_of(i.volume);
        return kOk;
    }
    Status set_level(float level) override {
        if (stale()) return kDeviceInvalidated;
        SinkInputInfo i;
        Status s = core_->sink_input(index_, i);
        if (failed(s)) return s == kNotFound ? kDeviceInvalidated : s;
        if (!i.has_volume || !i.writable) return kAccessDenied;
        pa_cvolume v = i.volume;
        // Scaled as a whole, so the app's balance stays.
        pa_cvolume_scale(&v, pa_sw_volume_from_linear(std::max(0.0f, level)));
        {
            std::lock_guard<std::mutex> g(core_->vol_m);
            core_->own[index_] = v;
        }
        Core::RestoreEntry before;
        bool had = false;
        const bool keep =
            !shared_group_.empty() && !failed(core_->read_entry(shared_group_, before, had));
        s = core_->set_volume(index_, v);
        if (keep) {
            // Best effort: a server without the extension simply keeps what it stored.
            if (had)
                core_->write_entry(before);
            else
                core_->delete_entry(shared_group_);
        }
        return s == kNotFound ? kDeviceInvalidated : s;
    }
    bool meter(unsigned&, float&) override { return false; }
    std::string app_description() override { return app_name_; }
    Status watch(SessionEvents* listener) override {
        std::lock_guard<std::recursive_mutex> g(core_->cb_);
        core_->session_listeners[this] = {index_, generation_, listener};
        return kOk;
    }
    void unwatch() override {
        std::lock_guard<std::recursive_mutex> g(core_->cb_);
        core_->session_listeners.erase(this);
    }

  private:
    // Of an earlier connection: its index may now name another stream.
    bool stale() const { return core_->generation != generation_; }

    std::shared_ptr<Core> core_;
    uint32_t index_;
    uint32_t pid_;
    uint64_t generation_;
    std::string app_name_;
    std::string id_;
    std::string shared_group_;
};

class PulseDevice : public Device {
  public:
    PulseDevice(std::shared_ptr<Core> core, std::string name)
        : core_(std::move(core)), name_(std::move(name)) {}
    ~PulseDevice() override { unwatch_sessions(); }
    std::string id() const override { return name_; }
    Status friendly_name(std::string& out) override {
        SinkInfo s;
        const Status st = core_->sink_by_name(name_, s);
        if (failed(st)) return st;
        out = s.description;
        return kOk;
    }
    Status sessions(std::vector<std::shared_ptr<Session>>& out) override {
        out.clear();
        const uint64_t generation = core_->generation;
        SinkInfo s;
        Status st = core_->sink_by_name(name_, s);
        if (failed(st)) return st == kNotFound ? kDeviceInvalidated : st;
        std::vector<SinkInputInfo> inputs;
        st = core_->sink_inputs(inputs);
        if (failed(st)) return st;
        for (auto& i : inputs) {
            if (i.sink != s.index || !lowerable(i)) continue;
            {
                std::lock_guard<std::mutex> g(core_->vol_m);
                if (unsettled_volume(i)) core_->unsettled.insert(i.index);
                if (core_->unsettled.count(i.index)) continue;
            }
            out.push_back(std::make_shared<PulseSession>(core_, i, generation));
        }
        return kOk;
    }
    Status watch_sessions(SessionNotification* listener) override {
        std::lock_guard<std::recursive_mutex> g(core_->cb_);
        core_->creation_listeners[this] = {name_, listener};
        return kOk;
    }
    void unwatch_sessions() override {
        std::lock_guard<std::recursive_mutex> g(core_->cb_);
        core_->creation_listeners.erase(this);
    }
    Status activate_render(std::unique_ptr<RenderClient>& out) override {
        out = std::make_unique<Render>(core_, name_);
        return kOk;
    }

  private:
    std::shared_ptr<Core> core_;
    std::string name_;
};

void Core::handle(pa_subscription_event_type_t t, uint32_t idx) {
    const auto facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto type = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    auto notify_devices = [&] {
        std::lock_guard<std::recursive_mutex> g(cb_);
        for (auto& [obj, l] : device_listeners)
            l->on_devices_changed();
    };
    auto refresh_captures = [&] {
        std::lock_guard<std::recursive_mutex> g(cb_);
        for (Capture* c : captures)
            c->refresh();
    };
    if (facility == PA_SUBSCRIPTION_EVENT_SINK) {
        if (type != PA_SUBSCRIPTION_EVENT_CHANGE) notify_devices();
        if (type == PA_SUBSCRIPTION_EVENT_REMOVE) refresh_captures();
        return;
    }
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
        std::string name;
        bool pw = false;
        if (!failed(default_sink(name, pw)) && name != default_sink_) {
            default_sink_ = name;
            notify_devices();
        }
        return;
    }
    if (facility != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
    if (type == PA_SUBSCRIPTION_EVENT_REMOVE) {
        {
            std::lock_guard<std::mutex> g(vol_m);
            removed.insert(idx);
            unsettled.erase(idx);
            seen.erase(idx);
            own.erase(idx);
            sink_of.erase(idx);
            corked_of.erase(idx);
        }
        {
            std::lock_guard<std::recursive_mutex> g(cb_);
            std::vector<SessionEvents*> ls;
            for (auto& [obj, l] : session_listeners)
                if (l.index == idx && l.generation == generation) ls.push_back(l.listener);
            for (auto* l : ls)
                l->on_gone();
        }
        refresh_captures();
        return;
    }
    SinkInputInfo info;
    if (failed(sink_input(idx, info))) return;
    // A new stream is a session once its volume is known: at once, or at the change that
    // brings its real volume.
    bool announce = false;
    {
        std::lock_guard<std::mutex> g(vol_m);
        if (type == PA_SUBSCRIPTION_EVENT_NEW) {
            seen[idx] = info.volume;
            sink_of[idx] = info.sink;
            corked_of[idx] = info.corked;
            if (unsettled_volume(info))
                unsettled.insert(idx);
            else
                announce = true;
        } else if (unsettled.count(idx) && !unsettled_volume(info)) {
            unsettled.erase(idx);
            seen[idx] = info.volume;
            sink_of[idx] = info.sink;
            corked_of[idx] = info.corked;
            announce = true;
        } else if (unsettled.count(idx)) {
            return;
        }
    }
    if (type == PA_SUBSCRIPTION_EVENT_NEW || announce) {
        SinkInfo sink;
        if (announce && lowerable(info) && !failed(sink_by_index(info.sink, sink))) {
            std::lock_guard<std::recursive_mutex> g(cb_);
            std::vector<SessionNotification*> ls;
            for (auto& [obj, l] : creation_listeners)
                if (l.first == sink.name) ls.push_back(l.second);
            for (auto* l : ls)
                l->on_session_created(
                    std::make_shared<PulseSession>(shared_from_this(), info, generation.load()));
        }
        refresh_captures();
        return;
    }
    // A change: report a volume that neither was seen before nor is our own.
    bool report = false, moved = false, paused_or_played = false;
    {
        std::lock_guard<std::mutex> g(vol_m);
        auto k = sink_of.find(idx);
        moved = k == sink_of.end() || k->second != info.sink;
        sink_of[idx] = info.sink;
        auto c = corked_of.find(idx);
        paused_or_played = c == corked_of.end() || c->second != info.corked;
        corked_of[idx] = info.corked;
        auto s = seen.find(idx);
        const bool same = s != seen.end() && close_volume(s->second, info.volume);
        if (!same) {
            auto o = own.find(idx);
            report = o == own.end() || !close_volume(o->second, info.volume);
            seen[idx] = info.volume;
        }
    }
    if (report) {
        const float level = level_of(info.volume);
        std::lock_guard<std::recursive_mutex> g(cb_);
        std::vector<SessionEvents*> ls;
        for (auto& [obj, l] : session_listeners)
            if (l.index == idx && l.generation == generation) ls.push_back(l.listener);
        for (auto* l : ls)
            l->on_volume_changed(level);
    }
    // A stream that moved is followed to its new sink; one paused or playing again is left
    // out of the captures or taken up.
    if (moved || paused_or_played) refresh_captures();
}

class PulseSystem : public AudioSystem {
  public:
    explicit PulseSystem(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    ~PulseSystem() override { unwatch_devices(); }
    Status outputs(std::vector<std::shared_ptr<Device>>& out) override {
        out.clear();
        std::vector<SinkInfo> sinks;
        const Status s = core_->sinks(sinks);
        if (failed(s)) return s;
        for (auto& k : sinks)
            out.push_back(std::make_shared<PulseDevice>(core_, k.name));
        return kOk;
    }
    Status default_output(std::shared_ptr<Device>& out) override {
        std::string name;
        bool pw = false;
        const Status s = core_->default_sink(name, pw);
        if (failed(s)) return s;
        SinkInfo info;
        if (name.empty() || failed(core_->sink_by_name(name, info))) return kNotFound;
        out = std::make_shared<PulseDevice>(core_, name);
        return kOk;
    }
    Status watch_devices(DeviceNotification* listener) override {
        std::lock_guard<std::recursive_mutex> g(core_->cb_);
        core_->device_listeners[this] = listener;
        return kOk;
    }
    void unwatch_devices() override {
        std::lock_guard<std::recursive_mutex> g(core_->cb_);
        core_->device_listeners.erase(this);
    }
    Status activate_process_loopback(uint32_t pid, bool exclude,
                                     std::shared_ptr<ActivationHandler> handler) override {
        if (!handler) return kInvalidArg;
        pa_threaded_mainloop_lock(core_->ml);
        const bool ready = core_->ctx && pa_context_get_state(core_->ctx) == PA_CONTEXT_READY;
        pa_threaded_mainloop_unlock(core_->ml);
        if (!ready) return kServiceNotRunning;
        std::weak_ptr<Core> weak = core_;
        core_->post([weak, pid, exclude, handler] {
            auto core = weak.lock();
            if (!core) return;
            // Apps lowered to -80 dB survive only a float (or 32-bit) mix; PipeWire always
            // mixes in float.
            std::string name;
            bool pw = false;
            Status s = core->default_sink(name, pw);
            SinkInfo sink;
            if (!failed(s)) s = name.empty() ? kNotFound : core->sink_by_name(name, sink);
            if (failed(s)) {
                handler->completed(s, nullptr);
                return;
            }
            if (!pw && !fine_format(sink.spec.format)) {
                handler->completed(kFormatTooCoarse, nullptr);
                return;
            }
            handler->completed(kOk, std::make_unique<Capture>(core, pid, exclude));
        });
        return kOk;
    }

  private:
    std::shared_ptr<Core> core_;
};

}  // namespace

Status create_audio_system(std::unique_ptr<AudioSystem>& out) {
    out.reset();
    auto core = std::make_shared<Core>();
    const Status s = core->connect();
    if (failed(s)) return s;
    out = std::make_unique<PulseSystem>(core);
    return kOk;
}

}  // namespace sorvil::plat
