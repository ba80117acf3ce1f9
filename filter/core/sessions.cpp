/*
 * Holds the audio sessions of other apps at a low floor and remembers the level to give back to
 * each. scan and the new-session notification lead to apply, which filters sessions and passes
 * them to lower or give_back according to mode_; later volume changes arrive in on_volume. The
 * levels map is written to a file as it changes, so a later run can finish a give-back.
 * session_lock_ guards the tracked and output lists, levels_lock_ the map; where both are held,
 * session_lock_ is taken first. start must succeed before scan does anything.
 */
#include "core/sessions.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/audio_util.h"
#include "platform/system.h"
#include "sorvil/atomic_file.h"

namespace sorvil::filter {
namespace {

const char* state_name(plat::SessionState s) {
    switch (s) {
        case plat::SessionState::Inactive:
            return "inactive";
        case plat::SessionState::Active:
            return "active";
        default:
            return "expired";
    }
}

std::string lower_ascii(std::string s) {
    // std::tolower is undefined for negative values other than EOF, so bytes above 0x7F have to go
    // in as unsigned char.
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The code point at p of UTF-8 text, and where the next one starts; a byte that does not begin
// a well-formed sequence reads as U+FFFD.
uint32_t next_code_point(const std::string& s, size_t& p) {
    const auto b = static_cast<unsigned char>(s[p]);
    // Stays 0 for a stray continuation byte and for C0, C1 and F5 to FF, which begin no valid
    // sequence; ok is then false from the start.
    size_t len = 0;
    uint32_t c = 0, min = 0;
    if (b < 0x80) {
        ++p;
        return b;
    } else if (b >= 0xC2 && b <= 0xDF) {
        len = 2, c = b & 0x1Fu, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3, c = b & 0x0Fu, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4, c = b & 0x07u, min = 0x10000;
    }
    bool ok = len > 0 && p + len <= s.size();
    for (size_t i = 1; ok && i < len; ++i) {
        const auto n = static_cast<unsigned char>(s[p + i]);
        ok = (n & 0xC0) == 0x80;
        c = c << 6 | (n & 0x3Fu);
    }
    ok = ok && c >= min && c <= 0x10FFFF && !(c >= 0xD800 && c < 0xE000);
    if (!ok) {
        // Moves on by a single byte, so E2 82 41 reads as U+FFFD, U+FFFD, "A".
        ++p;
        return 0xFFFD;
    }
    p += len;
    return c;
}

// Where a code point sorts among UTF-16 code units: one above U+FFFF begins with a high
// surrogate, below U+E000.
uint32_t utf16_rank(uint32_t c) {
    // The first UTF-16 unit goes above the low ten bits, which hold the second unit's offset.
    // U+1F600 ranks by D83D and so comes before U+E000, although its code point is larger.
    return c < 0x10000 ? c << 10 : (0xD800 + ((c - 0x10000) >> 10)) << 10 | ((c - 0x10000) & 0x3FF);
}

// A stored level must be a real level: 0 (an app the user silenced) up to the sound system's
// highest.
bool usable_level(double v) {
    // The small margin admits a maximum that was rounded up when stored as a float. Infinity,
    // which strtof returns on overflow, and NaN are refused.
    return std::isfinite(v) && v >= 0 && v <= plat::max_app_level() * (1.0 + 0x1p-24);
}

}  // namespace

// Takes the name between the last backslash and the "%b" marker, in lower case: "\Dir\App.exe%b1"
// gives "app.exe". Empty when the marker, the backslash or the name between them is absent.
std::string exe_of(const std::string& identifier) {
    const auto b = identifier.find("%b");
    if (b == std::string::npos || b == 0) return {};
    const auto slash = identifier.rfind('\\', b - 1);
    if (slash == std::string::npos || slash + 1 >= b) return {};
    return lower_ascii(identifier.substr(slash + 1, b - slash - 1));
}

// Sorts UTF-8 texts as their UTF-16 forms would sort, which differs from byte order: U+1F600 comes
// before U+FF5E here, though its first byte F0 is above EF. It has to stay a strict order, with
// equal texts giving false both ways, or a sorted container using it would misbehave.
bool Utf16Less::operator()(const std::string& a, const std::string& b) const {
    // Where the texts first differ in an ASCII byte on both sides (or one ends there and the
    // other goes on with one), the bytes before read alike and that byte decides.
    const size_t n = std::min(a.size(), b.size());
    const size_t k = static_cast<size_t>(
        std::mismatch(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin()).first -
        a.begin());
    auto ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
    // One text is a prefix of the other, or they are equal.
    if (k == n) {
        if (a.size() == b.size()) return false;
        if (ascii((a.size() > b.size() ? a : b)[k])) return a.size() < b.size();
    } else if (ascii(a[k]) && ascii(b[k])) {
        return static_cast<unsigned char>(a[k]) < static_cast<unsigned char>(b[k]);
    }
    // Otherwise code point by code point, in place: no copy of either text.
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const uint32_t ca = next_code_point(a, i), cb = next_code_point(b, j);
        if (ca != cb) return utf16_rank(ca) < utf16_rank(cb);
    }
    // Just one text can have something left here, and the one that ended first sorts first.
    if (i < a.size() || j < b.size()) return j < b.size();
    // Texts that are not UTF-8 read alike once their bad bytes are replaced; their bytes keep
    // them apart, so one app's level is never taken for another's.
    return a < b;
}

bool load_levels(const std::string& path, LevelsMap& out, int* skipped) {
    out.clear();
    if (skipped) *skipped = 0;
    std::ifstream in(path, std::ios::binary);
    // A file that does not exist is a normal first start and counts as success with an empty map;
    // false is for one that exists but cannot be opened.
    if (!in) return !plat::file_exists(path);
    std::ostringstream text;
    text << in.rdbuf();
    parse_levels(text.str(), out, skipped);
    return true;
}

// Reads lines of the form level, tab, identifier. Bad lines are counted and passed over, so the
// good ones still load.
void parse_levels(std::string_view text, LevelsMap& out, int* skipped) {
    out.clear();
    if (skipped) *skipped = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // For a last line without a newline this lands past the end of the text and finishes the
        // loop.
        start = end + 1;
        while (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty()) continue;
        const auto tab = line.find('\t');
        // Needs at least one character on each side of the first tab; further tabs belong to the
        // identifier.
        bool ok = tab != std::string_view::npos && tab > 0 && tab + 1 < line.size();
        double v = 0;
        if (ok) {
            const std::string num(line.substr(0, tab));
            char* e = nullptr;
            // As a float, the type the level is kept in, so what was written reads back exactly.
            v = std::strtof(num.c_str(), &e);
            // The number must fill the whole field, so "0.5x" is refused.
            ok = e == num.c_str() + num.size() && usable_level(v);
        }
        if (!ok) {
            if (skipped) ++*skipped;
            continue;
        }
        // When an identifier occurs twice, the later line wins.
        out[std::string(line.substr(tab + 1))] = static_cast<float>(v);
    }
}

std::string format_levels(const LevelsMap& levels) {
    std::string out;
    char buf[64];
    for (auto& [id, level] : levels) {
        // Six decimals where they give the level back exactly, else as many digits as a float
        // needs to read back the same.
        std::snprintf(buf, sizeof buf, "%.6f", static_cast<double>(level));
        // 0.5 is written as "0.500000" and stays. 1e-7 would become "0.000000" and read back as 0,
        // so it is written again with nine significant digits.
        if (std::strtof(buf, nullptr) != level)
            std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(level));
        std::strcat(buf, "\t");
        out += buf;
        out += id;
        out += '\n';
    }
    return out;
}

struct Sessions::Output {
    std::string id;
    std::shared_ptr<plat::Device> device;
    // Null when the device refused the watch; scan still finds the new sessions of such an output.
    std::unique_ptr<SessionWatch> watch;
};

struct Sessions::Tracked {
    // Null when the session could not be watched. Such an entry never reports itself gone, and the
    // code below treats it as still present.
    std::unique_ptr<Events> events;
    std::shared_ptr<plat::Session> session;
    std::string id;
    uint32_t pid = 0;
};

// Just wakes whoever waits on the event; the new outputs themselves are picked up by add_outputs.
// It holds a reference to the event, so it must be unregistered before the event is destroyed.
class Sessions::DeviceWatch : public plat::DeviceNotification {
  public:
    explicit DeviceWatch(plat::Event& change) : change_(change) {}
    void on_devices_changed() override { change_.set(); }

  private:
    plat::Event& change_;
};

// Registered with a device by raw pointer. detach clears the owner, so a notification that comes
// in afterwards returns without touching Sessions.
class Sessions::SessionWatch : public plat::SessionNotification {
  public:
    explicit SessionWatch(Sessions* owner) : owner_(owner) {}
    void detach() { owner_ = nullptr; }
    void on_session_created(std::shared_ptr<plat::Session> session) override {
        Sessions* o = owner_.load();
        if (!o || !session) return;
        // Lowered at once, so the app is heard as little as possible before the next scan.
        o->apply(session, false, true);
        // The session was not tracked above, as track was false; the event asks for a scan, which
        // will do that.
        o->change_->set();
    }

  private:
    std::atomic<Sessions*> owner_;
};

// Carries its own identifier and session, so a volume callback can act without searching tracked_
// or taking session_lock_.
class Sessions::Events : public plat::SessionEvents {
  public:
    Events(Sessions* owner, std::string id, uint32_t pid, std::shared_ptr<plat::Session> s)
        : owner_(owner), id_(std::move(id)), pid_(pid), session_(std::move(s)) {}
    void detach() { owner_ = nullptr; }
    bool gone() const { return gone_; }
    void on_volume_changed(float level) override {
        if (Sessions* o = owner_.load()) o->on_volume(id_, *session_, level);
    }
    void on_gone() override {
        // Set before the event, so a scan woken by it sees the flag. The entry is left for scan to
        // erase: doing it here would destroy this object inside its own callback.
        gone_ = true;
        if (Sessions* o = owner_.load()) o->change_->set();
    }

  private:
    std::atomic<Sessions*> owner_;
    std::string id_;
    uint32_t pid_;
    std::shared_ptr<plat::Session> session_;
    std::atomic<bool> gone_{false};
};

// Stores settings only; the audio system is first reached in start.
Sessions::Sessions(float floor, std::string levels_path, uint32_t own_pid, plat::AudioFactory audio)
    : change_(plat::Event::create(false)),
      floor_(floor),
      levels_path_(std::move(levels_path)),
      own_pid_(own_pid),
      factory_(std::move(audio)) {}

// Levels not yet given back remain in the file for a later run, so restore_all has to come first
// if the apps should get them back now.
Sessions::~Sessions() {
    std::lock_guard<std::recursive_mutex> g(session_lock_);
    // Late volume notifications must change nothing now; no level is set here.
    mode_ = kGiveBack;
    for (auto& t : tracked_)
        detach(*t);
    tracked_.clear();
    for (auto& o : outputs_) {
        if (o->watch) {
            // The owner is cleared first, then the watch is unregistered, and the object is freed
            // by the clear below. Freeing it earlier would leave the device with a dangling
            // pointer.
            o->watch->detach();
            o->device->unwatch_sessions();
        }
    }
    outputs_.clear();
    // device_watch_ is null when its registration failed, so nothing is unregistered that was not
    // registered.
    if (enumerator_ && device_watch_) enumerator_->unwatch_devices();
    device_watch_.reset();
    enumerator_.reset();
}

void Sessions::logf(const char* fmt, ...) {
    if (!log_) return;
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // The text is already formatted and goes through "%s", so a percent sign in an app's
    // identifier is not read as a format.
    log_("%s", buf);
}

// The caller must hold levels_lock_, here and in save_levels_locked.
void Sessions::load_levels_locked() {
    int skipped = 0;
    if (!load_levels(levels_path_, levels_, &skipped)) {
        logf("sessions: the levels file cannot be read; starting without stored levels");
        return;
    }
    if (skipped > 0) {
        // The rest is used and the file rewritten whole, so one bad line costs only itself.
        logf("sessions: %d unreadable line(s) of the levels file skipped", skipped);
        save_levels_locked();
    }
}

// Writes the whole map each time, so after a failure the next successful save makes up for it.
void Sessions::save_levels_locked() {
    std::string err;
    if (!sorvil::write_file_atomic(levels_path_, format_levels(levels_), &err))
        logf("sessions: the levels file cannot be written (%s); levels kept in memory",
             err.c_str());
}

plat::Status Sessions::start(int mode) {
    std::lock_guard<std::recursive_mutex> g(session_lock_);
    mode_ = mode;
    {
        // Loaded before any session is touched. Otherwise lower would find an app still at the
        // floor from an earlier run, have no entry for it and record full level in place of the
        // real one.
        std::lock_guard<std::mutex> l(levels_lock_);
        load_levels_locked();
    }
    enumerator_.reset();
    const plat::Status s = factory_ ? factory_(enumerator_) : plat::kServiceNotRunning;
    // A success status without an enumerator is also a failure, reported as kFail.
    if (plat::failed(s) || !enumerator_) {
        enumerator_.reset();
        last_error_ = "audio service: " + kd_hr(plat::failed(s) ? s : plat::kFail);
        return plat::failed(s) ? s : plat::kFail;
    }
    device_watch_ = std::make_unique<DeviceWatch>(*change_);
    // Working without device notifications is acceptable, because scan looks for new outputs
    // itself.
    if (plat::failed(enumerator_->watch_devices(device_watch_.get()))) device_watch_.reset();
    add_outputs();
    return plat::kOk;
}

// Called with session_lock_ held. Adds outputs not seen before and applies the current mode to
// their sessions at once, so mode_ must already be set.
void Sessions::add_outputs() {
    std::vector<std::shared_ptr<plat::Device>> devices;
    if (plat::failed(enumerator_->outputs(devices))) return;
    for (auto& d : devices) {
        const std::string id = d->id();
        // A known output is skipped, which keeps it from being watched twice.
        if (std::any_of(outputs_.begin(), outputs_.end(), [&](auto& o) { return o->id == id; }))
            continue;
        auto out = std::make_unique<Output>();
        out->id = id;
        out->device = d;
        out->watch = std::make_unique<SessionWatch>(this);
        // Registered before the sessions are listed, so one created in between is still noticed.
        if (plat::failed(d->watch_sessions(out->watch.get()))) out->watch.reset();
        std::vector<std::shared_ptr<plat::Session>> list;
        if (!plat::failed(d->sessions(list)))
            for (auto& s : list)
                apply(s, true, false);
        outputs_.push_back(std::move(out));
    }
}

bool Sessions::left_alone(const std::string& id) {
    // Names in leave_alone_ must be lower case to match. The leading backslash makes the name
    // match whole: "app.exe" does not match "\myapp.exe%b".
    const std::string low = lower_ascii(id);
    for (auto& name : leave_alone_)
        if (low.find("\\" + name + "%b") != std::string::npos) return true;
    const std::string exe = exe_of(id);
    return !exe.empty() && is_off(exe);
}

bool Sessions::is_off(const std::string& exe) {
    // A lock of its own, because a new-session notification gets here without session_lock_.
    std::lock_guard<std::mutex> g(off_lock_);
    return std::find(off_.begin(), off_.end(), exe) != off_.end();
}

// The one entry point for a session found by a scan or announced by the system. Expired sessions,
// our own process, unidentifiable sessions and those left alone are passed over; the rest are
// lowered or given back. track is false for a notification, which leaves the bookkeeping to the
// next scan.
void Sessions::apply(const std::shared_ptr<plat::Session>& s, bool track, bool from_notification) {
    const plat::SessionState st = s->state();
    if (st == plat::SessionState::Expired) return;
    if (s->pid() == own_pid_) return;
    std::string id;
    if (plat::failed(s->identifier(id))) return;
    if (left_alone(id)) return;
    bool to_track = false;
    if (track) {
        std::lock_guard<std::recursive_mutex> g(session_lock_);
        // Each scan meets the same sessions again; comparing key() keeps them to one entry each.
        to_track = std::none_of(tracked_.begin(), tracked_.end(),
                                [&](auto& t) { return t->session->key() == s->key(); });
    }
    float x = 1.0f;
    // A level that cannot be read is taken as full.
    if (plat::failed(s->level(x))) x = 1.0f;
    if (mode_ == kGiveBack) {
        give_back(*s, id, x);
        return;
    }
    lower(*s, id, x, from_notification);
    // mode_ is read again, since it may have changed while lower ran; a session is not tracked
    // once giving back has begun.
    if (to_track && mode_ == kLower) {
        std::lock_guard<std::recursive_mutex> g(session_lock_);
        auto t = std::make_unique<Tracked>();
        t->session = s;
        t->id = id;
        t->pid = s->pid();
        t->events = std::make_unique<Events>(this, id, t->pid, s);
        if (plat::failed(s->watch(t->events.get()))) t->events.reset();
        tracked_.push_back(std::move(t));
    }
}

// Sets the session to floor_ times the user's level. With a floor of 0.01 and an app found at 0.8,
// 0.8 is stored and 0.008 set; the next scan finds 0.008 and changes nothing.
void Sessions::lower(plat::Session& s, const std::string& id, float x, bool from_notification) {
    // The levels lock is held through the change, so a give-back that begins meanwhile waits
    // and then sees the level this sets (and gives the stored one back after it).
    std::lock_guard<std::mutex> g(levels_lock_);
    if (mode_ != kLower) return;
    float u;
    auto it = levels_.find(id);
    if (it != levels_.end()) {
        // A stored level wins over the one found, so a new stream that starts at 1.0 under a known
        // identifier still goes to the floor of the stored level.
        u = it->second;
    } else {
        // Already at the floor: left so by an earlier run that could not give it back.
        u = (x > 0 && x <= floor_ * 1.01f) ? 1.0f : x;
        // Saved before the level is changed: if the process ends between the two steps, the file
        // already knows what to give back.
        levels_[id] = u;
        save_levels_locked();
    }
    const float t = floor_ * u;
    // Within one percent counts as done, which avoids needless changes and log lines. The 1e-9
    // covers a target of 0, where one percent is nothing.
    if (std::fabs(static_cast<double>(x) - t) <= 0.01 * t + 1e-9) return;
    const plat::Status r = s.set_level(t);
    logf("sessions: pid %lu %s, level %.4f -> %.6f (user %.4f)%s%s",
         static_cast<unsigned long>(s.pid()), state_name(s.state()), static_cast<double>(x),
         static_cast<double>(t), static_cast<double>(u),
         from_notification ? ", from the notification" : "",
         plat::failed(r) ? kd_hr(r).c_str() : "");
}

// Sets the stored level on this session and on others with the same identifier, and drops the
// entry once all of that has worked. state replaces the session's own state in the log line when
// given.
void Sessions::give_back(plat::Session& s, const std::string& id, float x, const char* state) {
    float u;
    {
        std::lock_guard<std::mutex> g(levels_lock_);
        auto it = levels_.find(id);
        // No entry means there is no level to return, so the session is left as it is.
        if (it == levels_.end()) return;
        u = it->second;
    }
    auto set_one = [&](plat::Session& one, float found, const char* st) {
        const plat::Status r = one.set_level(u);
        logf("sessions: pid %lu %s, level %.4f -> %.4f: %s", static_cast<unsigned long>(one.pid()),
             st ? st : state_name(one.state()), static_cast<double>(found), static_cast<double>(u),
             plat::failed(r) ? kd_hr(r).c_str() : "given back");
        return !plat::failed(r);
    };
    bool ok = set_one(s, x, state);
    // An app may play several streams under one identifier: each gets the level back before
    // the entry goes, or the others would stay at the floor with nothing left to restore them.
    if (enumerator_) {
        std::vector<std::shared_ptr<plat::Device>> devices;
        if (!plat::failed(enumerator_->outputs(devices))) {
            for (auto& d : devices) {
                std::vector<std::shared_ptr<plat::Session>> list;
                if (plat::failed(d->sessions(list))) continue;
                for (auto& other : list) {
                    if (other->key() == s.key() || other->pid() == own_pid_) continue;
                    if (other->state() == plat::SessionState::Expired) continue;
                    std::string oid;
                    if (plat::failed(other->identifier(oid)) || oid != id) continue;
                    float ox = 1.0f;
                    if (plat::failed(other->level(ox))) ox = 1.0f;
                    // Already at the stored level, so there is nothing to do for this stream.
                    if (std::fabs(static_cast<double>(ox) - u) <= 1e-6 * u) continue;
                    // The call stands on the left of &&, so the remaining streams are still set
                    // after one has failed.
                    ok = set_one(*other, ox, nullptr) && ok;
                }
            }
        }
    }
    // After a failure the entry stays, and a later scan in this mode or a later run can try again.
    if (!ok) return;
    std::lock_guard<std::mutex> g(levels_lock_);
    // Saves only if the entry was still there, as another give-back may have removed it meanwhile.
    if (levels_.erase(id)) save_levels_locked();
}

// Tells a real change from a level near the floor. With a floor of 0.01 the limit is 0.015: a
// report of 0.6 is stored and the session set to 0.006, while a report of 0.006 leaves the stored
// 0.6 alone and sets 0.006 again.
void Sessions::on_volume(const std::string& id, plat::Session& s, float x) {
    std::lock_guard<std::mutex> g(levels_lock_);
    // Checked under the lock: a give-back that has begun must not be undone by a late change.
    if (mode_ == kGiveBack) return;
    float u;
    if (x > floor_ * 1.5f) {
        u = x;  // the user or the app turned it up: that is what they get back later
        levels_[id] = u;
    } else {
        auto it = levels_.find(id);
        // Nothing is known about this app, so full level is assumed as what it gets back.
        if (it == levels_.end()) it = levels_.emplace(id, 1.0f).first;
        u = it->second;
    }
    save_levels_locked();
    s.set_level(floor_ * u);
}

// The order matters: the owner is cleared so that a late callback does nothing, the session is
// unwatched, and then the object it pointed to is freed.
void Sessions::detach(Tracked& t) {
    if (t.events) {
        t.events->detach();
        t.session->unwatch();
    }
    t.events.reset();
}

void Sessions::scan() {
    std::lock_guard<std::recursive_mutex> g(session_lock_);
    // Null until start has succeeded; scanning is then a no-op.
    if (!enumerator_) return;
    // Ended sessions go first, so their keys do not stop apply from tracking a session anew.
    for (auto it = tracked_.begin(); it != tracked_.end();) {
        if ((*it)->events && (*it)->events->gone()) {
            detach(**it);
            it = tracked_.erase(it);
        } else {
            ++it;
        }
    }
    add_outputs();
    for (size_t i = 0; i < outputs_.size(); ++i) {
        std::vector<std::shared_ptr<plat::Session>> list;
        if (plat::failed(outputs_[i]->device->sessions(list))) continue;
        for (auto& s : list)
            apply(s, true, false);
    }
}

// Returns the stored levels and stops tracking. Volume notifications keep arriving meanwhile,
// which is why the mode changes first: on_volume and a waiting lower then both back out.
void Sessions::restore_all() {
    std::lock_guard<std::recursive_mutex> g(session_lock_);
    mode_ = kGiveBack;
    for (auto& t : tracked_) {
        // A session that has ended cannot take a level; its entry stays stored unless another
        // session with the same identifier receives it.
        if (t->events && t->events->gone()) continue;
        float x = 1.0f;
        if (plat::failed(t->session->level(x))) x = 1.0f;
        give_back(*t->session, t->id, x, "active");
    }
    for (auto& t : tracked_)
        detach(*t);
    tracked_.clear();
    // Reaches sessions that were not tracked but have a stored level. In this mode apply gives
    // back and tracks nothing.
    scan();
}

// The counterpart of restore_all: as that emptied tracked_, the scan both lowers the sessions and
// tracks them again.
void Sessions::lower_all() {
    std::lock_guard<std::recursive_mutex> g(session_lock_);
    mode_ = kLower;
    scan();
}

// Replaces the whole list. The names must be lower case, because exe_of returns them so.
void Sessions::set_off(std::vector<std::string> names) {
    std::lock_guard<std::recursive_mutex> g(session_lock_);
    {
        // Released before the loop: left_alone takes this lock itself, and a std::mutex cannot be
        // taken twice by one thread.
        std::lock_guard<std::mutex> l(off_lock_);
        off_ = std::move(names);
    }
    for (auto it = tracked_.begin(); it != tracked_.end();) {
        Tracked& t = **it;
        if (!left_alone(t.id)) {
            ++it;
            continue;
        }
        if (mode_ == kLower && !(t.events && t.events->gone())) {
            float x = 1.0f;
            if (plat::failed(t.session->level(x))) x = 1.0f;
            give_back(*t.session, t.id, x);
        }
        detach(t);
        it = tracked_.erase(it);
    }
    // Picks up the apps that are no longer on the list and so were untracked until now.
    scan();
}

// The processes being held down, each once even if it has several sessions. Empty while giving
// back.
std::vector<uint32_t> Sessions::pids() {
    std::lock_guard<std::recursive_mutex> g(session_lock_);
    std::vector<uint32_t> out;
    if (mode_ == kGiveBack) return out;
    for (auto& t : tracked_) {
        if (t->pid == 0 || (t->events && t->events->gone())) continue;
        if (std::find(out.begin(), out.end(), t->pid) == out.end()) out.push_back(t->pid);
    }
    return out;
}

// Reads the outputs instead of tracked_, so apps that are switched off or left alone are listed
// too. The first session found for an executable supplies its pid and description.
std::vector<AppEntry> Sessions::apps() {
    std::lock_guard<std::recursive_mutex> g(session_lock_);
    std::vector<AppEntry> out;
    for (auto& o : outputs_) {
        std::vector<std::shared_ptr<plat::Session>> list;
        if (plat::failed(o->device->sessions(list))) continue;
        for (auto& s : list) {
            if (s->state() == plat::SessionState::Expired) continue;
            const uint32_t pid = s->pid();
            if (pid == 0 || pid == own_pid_) continue;
            std::string id;
            if (plat::failed(s->identifier(id))) continue;
            const std::string exe = exe_of(id);
            if (exe.empty()) continue;
            if (std::none_of(out.begin(), out.end(), [&](auto& p) { return p.exe == exe; }))
                out.push_back({exe, pid, s->app_description()});
        }
    }
    return out;
}

// Counts sessions, not apps: one app with two streams counts twice.
int Sessions::lowered() {
    std::lock_guard<std::recursive_mutex> g(session_lock_);
    if (mode_ == kGiveBack) return 0;
    return static_cast<int>(std::count_if(tracked_.begin(), tracked_.end(), [](auto& t) {
        return !(t->events && t->events->gone());
    }));
}

// The number of identifiers whose level is still stored, that is, not yet given back.
int Sessions::pending() {
    std::lock_guard<std::mutex> g(levels_lock_);
    return static_cast<int>(levels_.size());
}

// One text for the log, such as "pid 42 active 2ch peak 0.250000, pid 57 inactive 0ch peak
// -1.000000".
std::string Sessions::meters() {
    std::lock_guard<std::recursive_mutex> g(session_lock_);
    std::string out;
    char buf[160];
    bool first = true;
    for (auto& t : tracked_) {
        if (t->events && t->events->gone()) continue;
        unsigned ch = 0;
        float peak = -1;
        // The values are reset in case the failed call had changed them; a peak of -1 marks a
        // missing reading, while 0 would mean silence.
        if (!t->session->meter(ch, peak)) {
            ch = 0;
            peak = -1;
        }
        std::snprintf(buf, sizeof buf, "%spid %lu %s %uch peak %.6f", first ? "" : ", ",
                      static_cast<unsigned long>(t->pid), state_name(t->session->state()), ch,
                      static_cast<double>(peak));
        out += buf;
        first = false;
    }
    return out;
}

}  // namespace sorvil::filter
