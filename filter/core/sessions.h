// Keeps every app's audio session lowered to the floor level while the filter runs, remembers
// each session's own level in the levels file, and gives the levels back.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/state_file.h"
#include "platform/audio.h"
#include "platform/sync.h"

namespace sorvil::filter {

// The executable name inside a session identifier: the text between the last "\" before the
// first "%b" and that "%b", lower case; empty when there is none.
std::string exe_of(const std::string& identifier);

// Orders identifiers by their UTF-16 code units (the order of the levels file).
struct Utf16Less {
    bool operator()(const std::string& a, const std::string& b) const;
};
using LevelsMap = std::map<std::string, float, Utf16Less>;

// Reads a levels file: "%.6f\t%s\n" lines. Lines that cannot be used are skipped and counted
// in *skipped; a later line for an identifier replaces an earlier one. False when the file
// cannot be read (a missing file gives an empty map and true).
bool load_levels(const std::string& path, LevelsMap& out, int* skipped);
// The same for the text of a levels file.
void parse_levels(std::string_view text, LevelsMap& out, int* skipped);
std::string format_levels(const LevelsMap& levels);

class Sessions {
  public:
    enum Mode { kLower = 0, kGiveBack = 1 };
    using LogFn = void (*)(const char* fmt, ...);

    Sessions(float floor, std::string levels_path, uint32_t own_pid,
             plat::AudioFactory audio = plat::platform_audio());
    ~Sessions();
    Sessions(const Sessions&) = delete;
    Sessions& operator=(const Sessions&) = delete;

    void set_log(LogFn log) { log_ = log; }
    // Lower-case executable names never touched (set before start).
    void set_leave_alone(std::vector<std::string> names) { leave_alone_ = std::move(names); }

    // Loads the levels file, connects to the sound system, and applies every session in the
    // mode. A failure status leaves last_error() saying why.
    plat::Status start(int mode);
    void scan();
    void restore_all();
    void lower_all();
    void set_off(std::vector<std::string> names);
    bool is_off(const std::string& exe);

    std::vector<uint32_t> pids();
    std::vector<AppEntry> apps();
    int lowered();
    int pending();
    std::string meters();
    std::string last_error() const { return last_error_; }
    // Set whenever sessions or devices change; the audio path sets it to ask for a scan.
    plat::Event& change_event() { return *change_; }

    // The audio system of this object (after start), for tests and diagnostics.
    plat::AudioSystem* audio() { return enumerator_.get(); }

  private:
    struct Output;
    struct Tracked;
    class DeviceWatch;
    class SessionWatch;
    class Events;

    void logf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void add_outputs();
    void apply(const std::shared_ptr<plat::Session>& s, bool track, bool from_notification);
    bool left_alone(const std::string& id);
    void lower(plat::Session& s, const std::string& id, float x, bool from_notification);
    // state: the state name to log (null: the session's own).
    void give_back(plat::Session& s, const std::string& id, float x, const char* state = nullptr);
    void on_volume(const std::string& id, plat::Session& s, float x);
    void on_gone();
    void detach(Tracked& t);
    void save_levels_locked();
    void load_levels_locked();

    std::unique_ptr<plat::Event> change_;
    std::vector<std::string> leave_alone_;
    LogFn log_ = nullptr;
    float floor_;
    std::string levels_path_;
    uint32_t own_pid_;
    plat::AudioFactory factory_;
    std::atomic<int> mode_{kLower};
    std::recursive_mutex session_lock_;
    std::mutex levels_lock_;
    std::mutex off_lock_;
    std::vector<std::string> off_;
    std::unique_ptr<plat::AudioSystem> enumerator_;
    std::unique_ptr<DeviceWatch> device_watch_;
    std::vector<std::unique_ptr<Output>> outputs_;
    std::vector<std::unique_ptr<Tracked>> tracked_;
    LevelsMap levels_;
    std::string last_error_;
};

}  // namespace sorvil::filter
