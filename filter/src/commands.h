// The commands around a run: stop, status and autostart, and the ending of a stuck filter.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "cli.h"
#include "platform/process.h"

namespace sorvil::filter {

// What the commands ask of the system; tests hand in fakes and a quick sleep.
struct CommandEnv {
    plat::Processes* processes = nullptr;                  // null: the real process table
    std::function<void(int ms)> sleep_ms;                  // null: a real sleep
    std::function<int64_t()> wall_ms;                      // null: the wall clock
    std::function<bool(const std::string&)> lock_exists;   // null: NamedMutex::exists
    std::function<bool(const std::string&)> signal_event;  // null: NamedEvent::signal
    uint32_t own_pid = 0;                                  // 0: the current process
    std::string exe;                                       // empty: this program
};

// Whether a state line written at t (wall-clock ms) is fresh at now: at most 4999 ms old and
// not from the future.
bool state_fresh(int64_t now, int64_t t);

// Ends one filter process (exit code 3) of the same login; false for pid 0, the own pid, a
// process of another login, or a program that is not the filter.
bool end_filter_pid(CommandEnv& env, uint32_t pid);
// Ends a filter that holds the lock but has not written its state for 5 s. True when it ended
// one.
bool end_stuck(CommandEnv& env, const std::string& dir);

int cmd_stop(CommandEnv& env, const Paths& paths);
// "process: running|none\n" followed by the state line, or "{}\n".
std::string status_text(bool running, const std::string& state_bytes);
int cmd_status(CommandEnv& env, const Paths& paths, std::string& out);
// What the logon start does: gives stored levels back when the autostart marker is missing,
// else starts the app in the tray and runs the filter. `run` runs the filter (restore or not)
// and gives its exit code.
int cmd_autostart(CommandEnv& env, const Paths& paths, const std::function<int(bool)>& run);

}  // namespace sorvil::filter
