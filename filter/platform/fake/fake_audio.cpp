/*
 * Plays the sound system in memory, so code written against the audio interfaces can run with no
 * device. All state sits in one shared World under one mutex, and the session, device, render,
 * capture and system objects are thin views that look their entry up again by key or id on each
 * call. The FakeAudio methods at the end are the test's side: they change the World, set the
 * statuses that calls return and read back what was recorded. Listeners and activation handlers
 * run on the thread that caused the event, after the mutex is released, because they may call back
 * into these objects and the mutex is not recursive.
 */
#include "platform/fake/fake_audio.h"

#include <algorithm>
#include <functional>

namespace sorvil::plat::fake {

// The views hold it by shared_ptr, so a session or stream that outlives the FakeAudio still has
// valid state to look at.
struct FakeAudio::World {
    std::mutex m;
    Status connect_status = 0;
    struct Out {
        std::string name;
        Status fail_name = 0;
    };
    std::map<std::string, Out> outputs;
    // Kept beside the map because the map sorts by id, while outputs() must list devices in the
    // order they were added.
    std::vector<std::string> order;  // outputs in the order added
    std::string default_id;
    struct Sess {
        std::string output;
        uint32_t pid = 0;
        std::string identifier;
        float level = 1;
        SessionState state = SessionState::Active;
        unsigned meter_channels = 0;
        float meter_peak = -1;
        bool has_meter = false;
        std::string description;
        Status fail_set = 0;
    };
    std::map<uint64_t, Sess> sessions;
    // Counts up and is never reused, so a view of an expired session cannot reach a newer one by
    // its key.
    uint64_t next_key = 1;
    // Each set_level() call that found its session, as key and level in call order, including
    // those that then failed.
    std::vector<std::pair<uint64_t, float>> sets;
    // Listeners, keyed by the object that registered them.
    std::map<const void*, std::pair<uint64_t, SessionEvents*>> session_listeners;
    // The value holds the output id, so add_session() can pick the listeners of one device.
    std::map<const void*, std::pair<std::string, SessionNotification*>> device_session_listeners;
    std::map<const void*, DeviceNotification*> device_listeners;
    // The record of the newest stream. It is separate from the stream object, so what was written
    // can still be read after the stream is destroyed.
    std::shared_ptr<Render> last_render;
    int open_renders = 0;  // render streams not yet destroyed
    Status fail_render = 0;
    std::vector<std::shared_ptr<Capture>> captures;
    Activations activations = Activations::Complete;
    Status activation_fail = kFail;
    struct Held {
        std::shared_ptr<ActivationHandler> handler;
        std::unique_ptr<CaptureClient> client;
    };
    // Activations begun in Never mode, waiting for complete_held().
    std::vector<Held> held;
};

namespace {

using World = FakeAudio::World;

// A view of one session by key. Once the session is gone, state() gives Expired, the calls that
// return a status give kDeviceInvalidated, and key() and pid() still answer from their own copies.
class FakeSession : public Session {
  public:
    FakeSession(std::shared_ptr<World> w, uint64_t key, uint32_t pid)
        : w_(std::move(w)), key_(key), pid_(pid) {}
    // Takes the World's mutex, so the last reference to a session must not be dropped by code that
    // holds it.
    ~FakeSession() override { unwatch(); }
    uint64_t key() const override { return key_; }
    SessionState state() override {
        std::lock_guard<std::mutex> g(w_->m);
        auto it = w_->sessions.find(key_);
        return it == w_->sessions.end() ? SessionState::Expired : it->second.state;
    }
    uint32_t pid() const override { return pid_; }
    Status identifier(std::string& out) override {
        std::lock_guard<std::mutex> g(w_->m);
        auto it = w_->sessions.find(key_);
        if (it == w_->sessions.end()) return kDeviceInvalidated;
        out = it->second.identifier;
        return kOk;
    }
    Status level(float& out) override {
        std::lock_guard<std::mutex> g(w_->m);
        auto it = w_->sessions.find(key_);
        if (it == w_->sessions.end()) return kDeviceInvalidated;
        out = it->second.level;
        return kOk;
    }
    Status set_level(float level) override {
        std::lock_guard<std::mutex> g(w_->m);
        auto it = w_->sessions.find(key_);
        if (it == w_->sessions.end()) return kDeviceInvalidated;
        // Recorded before the failure check, so a test sees the attempt even when fail_set makes
        // it fail and the level stays as it was. No listener is called, since a process's own
        // changes are not reported back.
        w_->sets.push_back({key_, level});
        if (failed(it->second.fail_set)) return it->second.fail_set;
        it->second.level = level;
        return kOk;
    }
    bool meter(unsigned& channels, float& peak) override {
        std::lock_guard<std::mutex> g(w_->m);
        auto it = w_->sessions.find(key_);
        if (it == w_->sessions.end() || !it->second.has_meter) return false;
        channels = it->second.meter_channels;
        peak = it->second.meter_peak;
        return true;
    }
    std::string app_description() override {
        std::lock_guard<std::mutex> g(w_->m);
        auto it = w_->sessions.find(key_);
        return it == w_->sessions.end() ? std::string() : it->second.description;
    }
    Status watch(SessionEvents* listener) override {
        std::lock_guard<std::mutex> g(w_->m);
        // Keyed by this object and not by the session: a second call replaces the listener, while
        // two objects for the same session can each have one.
        w_->session_listeners[this] = {key_, listener};
        return kOk;
    }
    void unwatch() override {
        std::lock_guard<std::mutex> g(w_->m);
        w_->session_listeners.erase(this);
    }

  private:
    std::shared_ptr<World> w_;
    uint64_t key_;
    uint32_t pid_;
};

// Writes into a shared Render record that a test can read. Frames go from get_buffer() through
// scratch_ to the record in release_buffer(), which also raises the padding; no call here lowers
// it again.
class FakeRender : public RenderClient {
  public:
    // Made under the world's lock.
    FakeRender(std::shared_ptr<World> w, std::shared_ptr<FakeAudio::Render> r)
        : w_(std::move(w)), r_(std::move(r)) {
        // Needs no lock of its own because activate_render() holds the mutex while constructing
        // it; locking here would deadlock.
        ++w_->open_renders;
    }
    ~FakeRender() override {
        std::lock_guard<std::mutex> g(w_->m);
        --w_->open_renders;
        r_->closed = true;
    }
    Status initialize(const WaveFormat& format, int64_t buffer_hns) override {
        {
            std::lock_guard<std::mutex> g(w_->m);
            // Counts the other streams still alive at this moment. If an old stream is destroyed
            // before its successor is initialized this is 0; if both overlap it is 1.
            r_->others_open = w_->open_renders - 1;
        }
        r_->format = format;
        r_->buffer_hns = buffer_hns;
        // Units of 100 ns to frames: 200000 (20 ms) at 48000 Hz gives 200000 * 48000 / 10000000 =
        // 960. The product is 64-bit, and a fraction of a frame is cut off.
        r_->buffer_frames = static_cast<uint32_t>(buffer_hns * format.samples_per_sec / 10000000);
        return kOk;
    }
    Status buffer_size(uint32_t& frames) override {
        frames = r_->buffer_frames;
        return kOk;
    }
    Status padding(uint32_t& frames) override {
        if (failed(r_->fail_padding)) return r_->fail_padding;
        frames = r_->padding;
        return kOk;
    }
    Status latency(uint32_t& frames) override {
        // Shares the failure status of padding(), so one setting makes both calls fail.
        if (failed(r_->fail_padding)) return r_->fail_padding;
        frames = r_->padding + r_->device_latency;
        return kOk;
    }
    Status get_buffer(uint32_t frames, float*& data) override {
        // Refuses more than the free space: with a 960-frame buffer and a padding of 800, 160
        // frames are granted and 161 are not.
        if (r_->padding + frames > r_->buffer_frames) return kInvalidArg;
        // Zeroed each time, so samples the caller leaves unwritten are recorded as silence. A
        // channel count of 0 is taken as 1.
        scratch_.assign(static_cast<size_t>(frames) * std::max<uint16_t>(r_->format.channels, 1),
                        0.0f);
        data = scratch_.data();
        return kOk;
    }
    Status release_buffer(uint32_t frames, bool silent) override {
        const size_t n = static_cast<size_t>(frames) * std::max<uint16_t>(r_->format.channels, 1);
        // Fewer frames than were asked for may be released, but not more. After get_buffer(100) in
        // stereo scratch_ holds 200 floats; releasing 60 records the first 120 and adds 60 to the
        // padding.
        if (n > scratch_.size()) return kInvalidArg;
        if (silent) {
            // Silent frames are written as zeros whatever scratch_ holds, so written keeps its
            // full length in time; silent_frames counts them apart.
            r_->written.insert(r_->written.end(), n, 0.0f);
            r_->silent_frames += frames;
        } else {
            r_->written.insert(r_->written.end(), scratch_.begin(), scratch_.begin() + n);
        }
        r_->padding += frames;
        return kOk;
    }
    Status start() override {
        r_->started = true;
        return kOk;
    }
    Status stop() override {
        r_->started = false;
        return kOk;
    }

  private:
    std::shared_ptr<World> w_;
    std::shared_ptr<FakeAudio::Render> r_;
    std::vector<float> scratch_;
};

// Reads packets that FakeAudio::push() queues in the shared Capture record. An empty queue is 0
// frames to next_packet_size() but kFail to get_buffer(), so callers ask for the size first.
class FakeCapture : public CaptureClient {
  public:
    FakeCapture(std::shared_ptr<World> w, std::shared_ptr<FakeAudio::Capture> c)
        : w_(std::move(w)), c_(std::move(c)) {}
    Status initialize(const WaveFormat&, int64_t) override {
        std::lock_guard<std::mutex> g(w_->m);
        c_->initialized = true;
        return kOk;
    }
    Status set_event(Event* event) override {
        std::lock_guard<std::mutex> g(w_->m);
        c_->event = event;
        return kOk;
    }
    Status start() override {
        std::lock_guard<std::mutex> g(w_->m);
        c_->started = true;
        return kOk;
    }
    Status stop() override {
        std::lock_guard<std::mutex> g(w_->m);
        c_->started = false;
        return kOk;
    }
    Status latency(uint32_t& frames) override {
        std::lock_guard<std::mutex> g(w_->m);
        frames = c_->latency;
        return kOk;
    }
    Status next_packet_size(uint32_t& frames) override {
        std::lock_guard<std::mutex> g(w_->m);
        if (failed(c_->fail_read)) return c_->fail_read;
        frames = c_->packets.empty() ? 0 : c_->packets.front().frames;
        return kOk;
    }
    Status get_buffer(const float*& data, uint32_t& frames, bool& silent) override {
        std::lock_guard<std::mutex> g(w_->m);
        if (failed(c_->fail_read)) return c_->fail_read;
        if (c_->packets.empty()) return kFail;
        // The packet moves out of the queue into this object, so the pointer handed out stays
        // valid until the next get_buffer(), even if push() grows the queue meanwhile. That is why
        // release_buffer() has nothing to do.
        current_ = std::move(c_->packets.front());
        c_->packets.erase(c_->packets.begin());
        // A packet without samples gives null, whether or not it is flagged silent.
        data = current_.data.empty() ? nullptr : current_.data.data();
        frames = current_.frames;
        silent = current_.silent;
        return kOk;
    }
    Status release_buffer(uint32_t) override { return kOk; }

  private:
    std::shared_ptr<World> w_;
    std::shared_ptr<FakeAudio::Capture> c_;
    FakeAudio::Capture::Packet current_;
};

class FakeDevice : public Device {
  public:
    FakeDevice(std::shared_ptr<World> w, std::string id) : w_(std::move(w)), id_(std::move(id)) {}
    ~FakeDevice() override { unwatch_sessions(); }
    std::string id() const override { return id_; }
    Status friendly_name(std::string& out) override {
        std::lock_guard<std::mutex> g(w_->m);
        auto it = w_->outputs.find(id_);
        if (it == w_->outputs.end()) return kNotFound;
        if (failed(it->second.fail_name)) return it->second.fail_name;
        out = it->second.name;
        return kOk;
    }
    Status sessions(std::vector<std::shared_ptr<Session>>& out) override {
        std::lock_guard<std::mutex> g(w_->m);
        out.clear();
        if (!w_->outputs.count(id_)) return kDeviceInvalidated;
        // Makes new view objects on each call, in key order, which is the order the sessions were
        // added. Views of the same session are matched by key(), not by address.
        for (auto& [key, s] : w_->sessions)
            if (s.output == id_) out.push_back(std::make_shared<FakeSession>(w_, key, s.pid));
        return kOk;
    }
    Status watch_sessions(SessionNotification* listener) override {
        std::lock_guard<std::mutex> g(w_->m);
        w_->device_session_listeners[this] = {id_, listener};
        return kOk;
    }
    void unwatch_sessions() override {
        std::lock_guard<std::mutex> g(w_->m);
        w_->device_session_listeners.erase(this);
    }
    Status activate_render(std::unique_ptr<RenderClient>& out) override {
        std::lock_guard<std::mutex> g(w_->m);
        if (failed(w_->fail_render)) return w_->fail_render;
        if (!w_->outputs.count(id_)) return kDeviceInvalidated;
        w_->last_render = std::make_shared<FakeAudio::Render>();
        // The mutex must still be held here, as the FakeRender constructor changes open_renders.
        out = std::make_unique<FakeRender>(w_, w_->last_render);
        return kOk;
    }

  private:
    std::shared_ptr<World> w_;
    std::string id_;
};

class FakeSystem : public AudioSystem {
  public:
    explicit FakeSystem(std::shared_ptr<World> w) : w_(std::move(w)) {}
    ~FakeSystem() override { unwatch_devices(); }
    Status outputs(std::vector<std::shared_ptr<Device>>& out) override {
        std::lock_guard<std::mutex> g(w_->m);
        out.clear();
        for (auto& id : w_->order)
            out.push_back(std::make_shared<FakeDevice>(w_, id));
        return kOk;
    }
    Status default_output(std::shared_ptr<Device>& out) override {
        std::lock_guard<std::mutex> g(w_->m);
        // The default may name an output that does not exist, as set_default() does not check it;
        // that gives kNotFound, just like having no default.
        if (w_->default_id.empty() || !w_->outputs.count(w_->default_id)) return kNotFound;
        out = std::make_shared<FakeDevice>(w_, w_->default_id);
        return kOk;
    }
    Status watch_devices(DeviceNotification* listener) override {
        std::lock_guard<std::mutex> g(w_->m);
        w_->device_listeners[this] = listener;
        return kOk;
    }
    void unwatch_devices() override {
        std::lock_guard<std::mutex> g(w_->m);
        w_->device_listeners.erase(this);
    }
    Status activate_process_loopback(uint32_t pid, bool exclude,
                                     std::shared_ptr<ActivationHandler> handler) override {
        if (!handler) return kInvalidArg;
        std::unique_lock<std::mutex> g(w_->m);
        auto c = std::make_shared<FakeAudio::Capture>();
        c->pid = pid;
        c->exclude = exclude;
        // Recorded in every mode, so a test can check the pid and exclude flag even of an
        // activation that fails or never ends.
        w_->captures.push_back(c);
        auto client = std::make_unique<FakeCapture>(w_, c);
        switch (w_->activations) {
            case FakeAudio::Activations::Never:
                w_->held.push_back({std::move(handler), std::move(client)});
                return kOk;
            case FakeAudio::Activations::Fail: {
                const Status s = w_->activation_fail;
                g.unlock();
                // The failure arrives through the handler and the call itself returns kOk: the
                // activation did start. A failure returned here would mean that the handler is not
                // called.
                handler->completed(s, nullptr);
                return kOk;
            }
            case FakeAudio::Activations::Complete:
                break;
        }
        g.unlock();
        // Runs before this call returns, on the caller's thread, so the caller must not hold a
        // lock that its handler takes.
        handler->completed(kOk, std::move(client));
        return kOk;
    }

  private:
    std::shared_ptr<World> w_;
};

}  // namespace

FakeAudio::FakeAudio() : w_(std::make_shared<World>()) {}
FakeAudio::~FakeAudio() = default;

AudioFactory FakeAudio::factory() {
    // Captures a plain pointer, so the FakeAudio must outlive the factory and any copy of it.
    return [this](std::unique_ptr<AudioSystem>& out) { return connect(out); };
}

Status FakeAudio::connect(std::unique_ptr<AudioSystem>& out) {
    {
        std::lock_guard<std::mutex> g(w_->m);
        if (failed(w_->connect_status)) return w_->connect_status;
    }
    // Done after the mutex is released: replacing a FakeSystem already in out runs its destructor,
    // which takes the mutex.
    out = std::make_unique<FakeSystem>(w_);
    return kOk;
}

void FakeAudio::fail_connect(Status s) {
    std::lock_guard<std::mutex> g(w_->m);
    w_->connect_status = s;
}

namespace {
// Takes over the caller's held lock and returns with it released, so callers make it their last
// step and do not touch the World afterwards.
void notify_devices(World& w, std::unique_lock<std::mutex>& g) {
    std::vector<DeviceNotification*> ls;
    for (auto& [k, l] : w.device_listeners)
        ls.push_back(l);
    g.unlock();
    for (auto* l : ls)
        l->on_devices_changed();
}
}  // namespace

void FakeAudio::add_output(const std::string& id, const std::string& name) {
    std::unique_lock<std::mutex> g(w_->m);
    if (!w_->outputs.count(id)) w_->order.push_back(id);
    // Adding a known id again renames it and clears its name failure, but keeps its place in the
    // order.
    w_->outputs[id] = {name, 0};
    // The first output becomes the default, and so does the next one added after the default was
    // removed.
    if (w_->default_id.empty()) w_->default_id = id;
    notify_devices(*w_, g);
}

void FakeAudio::remove_output(const std::string& id) {
    std::unique_lock<std::mutex> g(w_->m);
    w_->outputs.erase(id);
    w_->order.erase(std::remove(w_->order.begin(), w_->order.end(), id), w_->order.end());
    std::vector<SessionEvents*> gone;
    for (auto it = w_->sessions.begin(); it != w_->sessions.end();) {
        if (it->second.output == id) {
            // Listeners are collected before the session is erased, while its key is still at
            // hand. Their entries stay in the table until unwatch().
            for (auto& [obj, kl] : w_->session_listeners)
                if (kl.first == it->first) gone.push_back(kl.second);
            it = w_->sessions.erase(it);
        } else {
            ++it;
        }
    }
    // No other output is promoted; default_output() gives kNotFound until set_default() or
    // add_output() names one.
    if (w_->default_id == id) w_->default_id.clear();
    std::vector<DeviceNotification*> ls;
    for (auto& [k, l] : w_->device_listeners)
        ls.push_back(l);
    g.unlock();
    // Sessions are reported gone before the device change, so a listener that lists the devices
    // again has already heard of its lost sessions.
    for (auto* l : gone)
        l->on_gone();
    for (auto* l : ls)
        l->on_devices_changed();
}

void FakeAudio::set_default(const std::string& id) {
    std::unique_lock<std::mutex> g(w_->m);
    w_->default_id = id;
    notify_devices(*w_, g);
}

void FakeAudio::fail_name(const std::string& id, Status s) {
    std::lock_guard<std::mutex> g(w_->m);
    w_->outputs[id].fail_name = s;
}

uint64_t FakeAudio::add_session(const std::string& output, uint32_t pid,
                                const std::string& identifier, float level, SessionState state) {
    std::unique_lock<std::mutex> g(w_->m);
    const uint64_t key = w_->next_key++;
    World::Sess s;
    s.output = output;
    s.pid = pid;
    s.identifier = identifier;
    s.level = level;
    s.state = state;
    // Stored before the listeners are told, so they can read its level and identifier at once.
    w_->sessions[key] = s;
    std::vector<SessionNotification*> ls;
    for (auto& [obj, ol] : w_->device_session_listeners)
        if (ol.first == output) ls.push_back(ol.second);
    g.unlock();
    // Each listener gets a view object of its own, and with it its own slot for watch().
    for (auto* l : ls)
        l->on_session_created(std::make_shared<FakeSession>(w_, key, pid));
    return key;
}

// A change made by someone else: listeners hear of it and sets() does not show it, the reverse of
// Session::set_level().
void FakeAudio::user_set_level(uint64_t key, float level) {
    std::unique_lock<std::mutex> g(w_->m);
    auto it = w_->sessions.find(key);
    if (it == w_->sessions.end()) return;
    it->second.level = level;
    std::vector<SessionEvents*> ls;
    for (auto& [obj, kl] : w_->session_listeners)
        if (kl.first == key) ls.push_back(kl.second);
    g.unlock();
    for (auto* l : ls)
        l->on_volume_changed(level);
}

void FakeAudio::expire(uint64_t key) {
    std::unique_lock<std::mutex> g(w_->m);
    // The session is removed first, so a listener that asks from inside on_gone() already sees it
    // as Expired.
    w_->sessions.erase(key);
    std::vector<SessionEvents*> ls;
    for (auto& [obj, kl] : w_->session_listeners)
        if (kl.first == key) ls.push_back(kl.second);
    g.unlock();
    for (auto* l : ls)
        l->on_gone();
}

void FakeAudio::set_state(uint64_t key, SessionState state) {
    std::lock_guard<std::mutex> g(w_->m);
    auto it = w_->sessions.find(key);
    if (it != w_->sessions.end()) it->second.state = state;
}

void FakeAudio::set_description(uint64_t key, const std::string& text) {
    std::lock_guard<std::mutex> g(w_->m);
    auto it = w_->sessions.find(key);
    if (it != w_->sessions.end()) it->second.description = text;
}

void FakeAudio::set_meter(uint64_t key, unsigned channels, float peak) {
    std::lock_guard<std::mutex> g(w_->m);
    auto it = w_->sessions.find(key);
    if (it == w_->sessions.end()) return;
    it->second.has_meter = true;
    it->second.meter_channels = channels;
    it->second.meter_peak = peak;
}

void FakeAudio::fail_set(uint64_t key, Status s) {
    std::lock_guard<std::mutex> g(w_->m);
    auto it = w_->sessions.find(key);
    if (it != w_->sessions.end()) it->second.fail_set = s;
}

float FakeAudio::level(uint64_t key) {
    std::lock_guard<std::mutex> g(w_->m);
    auto it = w_->sessions.find(key);
    // -1 marks a session that is gone; real levels start at 0.
    return it == w_->sessions.end() ? -1.0f : it->second.level;
}

std::vector<std::pair<uint64_t, float>> FakeAudio::sets() {
    std::lock_guard<std::mutex> g(w_->m);
    return w_->sets;
}

void FakeAudio::clear_sets() {
    std::lock_guard<std::mutex> g(w_->m);
    w_->sets.clear();
}

// Tells whether a view still has a listener registered, which can be true after the session itself
// expired.
bool FakeAudio::watched(uint64_t key) {
    std::lock_guard<std::mutex> g(w_->m);
    for (auto& [obj, kl] : w_->session_listeners)
        if (kl.first == key) return true;
    return false;
}

std::shared_ptr<FakeAudio::Render> FakeAudio::render() {
    std::lock_guard<std::mutex> g(w_->m);
    return w_->last_render;
}

void FakeAudio::fail_render(Status s) {
    std::lock_guard<std::mutex> g(w_->m);
    w_->fail_render = s;
}

void FakeAudio::set_activations(Activations how, Status fail_status) {
    std::lock_guard<std::mutex> g(w_->m);
    w_->activations = how;
    w_->activation_fail = fail_status;
}

std::vector<std::shared_ptr<FakeAudio::Capture>> FakeAudio::captures() {
    std::lock_guard<std::mutex> g(w_->m);
    return w_->captures;
}

void FakeAudio::push(const std::shared_ptr<Capture>& c, std::vector<float> data, uint32_t frames,
                     bool silent) {
    Event* e = nullptr;
    {
        std::lock_guard<std::mutex> g(w_->m);
        c->packets.push_back({std::move(data), frames, silent});
        // Copied under the mutex and set after it is released, so a woken reader does not run
        // straight into a held lock. The event must stay alive until then; with none set, the
        // packet is only queued.
        e = c->event;
    }
    if (e) e->set();
}

void FakeAudio::complete_held() {
    std::vector<World::Held> held;
    {
        std::lock_guard<std::mutex> g(w_->m);
        // Taken out in one step, so an activation held while these handlers run waits for the next
        // call. All end with kOk, whatever mode is set by now.
        held.swap(w_->held);
    }
    for (auto& h : held)
        h.handler->completed(kOk, std::move(h.client));
}

}  // namespace sorvil::plat::fake
