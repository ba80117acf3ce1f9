// "state.json": the filter's condition for the app, one line rewritten whole every time.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sorvil::filter {

struct State {
    std::string state = "starting";  // "filtering", "failing", "restoring" or "stopped"
    std::string engine = "starting";
    std::string error;
    std::string device;
    int32_t lowered = 0;
    int32_t pending = 0;
    uint32_t leaks = 0;
    uint32_t underruns = 0;
    uint32_t dropped = 0;
    uint64_t cap_frames = 0;
    uint64_t out_frames = 0;
    float cap_peak = 0;
    float out_peak = 0;
    double delay_ms = 0;
    double cpu = 0;
    bool mono = true;
    bool women_singing = false;
    bool bypass = false;
    bool keep_singing = false;
    int32_t captures = -1;
    int32_t silent = 0;
    std::string apps = "[]";  // JSON array, inserted unchanged
};

// The JSON string literal of a UTF-8 text.
std::string json_str(const std::string& text);

// The whole line, ending in a line feed.
std::string state_line(const State& s, uint32_t pid, int64_t t_unix_ms);

// Writes "state.json" in dir (through "state.json.tmp"); the old file stays on failure.
bool write_state(const std::string& dir, const State& s);

// pid and t of "state.json" in dir; each 0 when the file or the key is missing.
void read_state_head(const std::string& dir, uint32_t& pid, int64_t& t);

// An app with an audio session: its executable name, a process of it, and what its stream
// calls it (empty where the platform has no such name).
struct AppEntry {
    std::string exe;
    uint32_t pid = 0;
    std::string description;
    bool operator==(const AppEntry&) const = default;
};

// The display name of an app for the apps list, cached by executable name for the process.
// description: what the app's stream calls it, used before the program's own description.
std::string app_name(uint32_t pid, const std::string& exe, const std::string& description = {});

// [{"exe":E,"name":N},...] of (executable name, process id) pairs.
std::string apps_json(const std::vector<AppEntry>& apps);

// Monotonic milliseconds.
double now_ms();

}  // namespace sorvil::filter
