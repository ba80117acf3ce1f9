// An in-memory process table for tests.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/process.h"

namespace sorvil::plat::fake {

class FakeProcesses : public Processes {
  public:
    // ---- scripting ----
    void add(uint32_t pid, uint32_t ppid, const std::string& exe, const std::string& image = "");
    void remove(uint32_t pid);
    void set_other_session(uint32_t pid);
    void fail_snapshot(Status s) { snapshot_status_ = s; }
    // spawn() answers this status (and os error) and records the arguments.
    void set_spawn_result(Status s, uint32_t os_error = 0) {
        spawn_status_ = s;
        spawn_error_ = os_error;
    }
    // end_process refuses processes in this set.
    void set_unendable(uint32_t pid) { unendable_.insert(pid); }

    struct Spawned {
        std::vector<std::string> argv;
        bool detached;
        int wait_ms;
    };
    std::vector<Spawned> spawned() const;
    // (pid, exit code) of every process ended.
    std::vector<std::pair<uint32_t, int>> ended() const;

    // ---- Processes ----
    Status snapshot(std::vector<ProcessEntry>& out) override;
    bool same_session(uint32_t pid) override;
    Status image_path(uint32_t pid, std::string& out) override;
    bool end_process(uint32_t pid, int exit_code, int wait_ms) override;
    Status spawn(const std::vector<std::string>& argv, bool detached, int wait_ms,
                 uint32_t* os_error) override;

  private:
    mutable std::mutex m_;
    std::vector<ProcessEntry> table_;
    std::map<uint32_t, std::string> images_;
    std::set<uint32_t> other_session_;
    std::set<uint32_t> unendable_;
    Status snapshot_status_ = 0;
    Status spawn_status_ = 0;
    uint32_t spawn_error_ = 0;
    std::vector<Spawned> spawned_;
    std::vector<std::pair<uint32_t, int>> ended_;
};

}  // namespace sorvil::plat::fake
