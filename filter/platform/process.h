// Processes: the process table, detached start of programs, ending a stuck filter, and the
// current process's own facts and services.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/status.h"

namespace sorvil::plat {

struct ProcessEntry {
    uint32_t pid = 0;
    uint32_t ppid = 0;
    std::string exe;  // executable file name, lower case, no folder
};

// What the filter asks of other processes; a fake stands in for it in tests.
class Processes {
  public:
    virtual ~Processes() = default;
    // Every process the user can see.
    virtual Status snapshot(std::vector<ProcessEntry>& out) = 0;
    // Whether pid runs in the caller's login session (and for its user).
    virtual bool same_session(uint32_t pid) = 0;
    // Full path of the program a process runs.
    virtual Status image_path(uint32_t pid, std::string& out) = 0;
    // Ends a process so that it exits with exit_code (where the platform can impose it), then
    // waits up to wait_ms for it to be gone. True when it was made to end.
    virtual bool end_process(uint32_t pid, int exit_code, int wait_ms) = 0;
    // Starts a program with an argument vector (argv[0] is its path), no console or window and
    // no inherited handles. detached: in a session of its own, outliving the caller. Then waits
    // up to wait_ms for it to end (0: no wait). On failure *os_error is the system's code.
    virtual Status spawn(const std::vector<std::string>& argv, bool detached, int wait_ms,
                         uint32_t* os_error) = 0;
};

// The real process table of this machine.
Processes& processes();

uint32_t current_pid();
// Full path of the running program; empty when unknown.
std::string exe_path();
// Ends the current process at once with the code, running no destructors or handlers.
[[noreturn]] void exit_now(int code);
// Lets another sorvil-filter end this one with exit code 3 (Processes::end_process). Call once,
// early in main.
void allow_end_by_peer();
// Whether this program runs from a packaged install (started by its startup task).
bool is_packaged();
// Kernel plus user time of the process, in milliseconds.
double process_cpu_ms();

// Asks the system to restart the program with these arguments after an update; best effort.
void register_restart(const std::string& args);
void unregister_restart();

// Gives the calling thread the system's class for low-latency audio while it lives.
class ThreadClass {
  public:
    virtual ~ThreadClass() = default;
    // Null when the system has no such class or refuses it.
    static std::unique_ptr<ThreadClass> pro_audio();
};

// The end of the user's session, or the system closing the program.
struct SessionEnd {
    // The system closes this program alone (update or removal) rather than ending the session.
    // Where the two cannot be told apart (Linux: SIGTERM, SIGHUP, SIGINT) this is true, so the
    // filter always gives the levels back.
    bool closing_app = false;
};
// Runs handler on a thread of the layer when the session ends. The handler returns once the
// program is ready to go; it returns false when it did not take the request, and the layer
// then lets the default action happen (Linux: the process ends by that signal). Call once.
void watch_session_end(std::function<bool(const SessionEnd&)> handler);

}  // namespace sorvil::plat
