/*
 * Keeps a scripted process table in memory and answers the Processes calls from it. A process is
 * held twice: as a row of table_, which snapshot() copies out, and as an entry of images_, which
 * the other queries take as proof that it exists. Adding, removing and ending therefore change
 * both under m_. Ended and spawned processes are also recorded for the test, which gets copies of
 * the records.
 */
#include "platform/fake/fake_processes.h"

#include <algorithm>

namespace sorvil::plat::fake {

void FakeProcesses::add(uint32_t pid, uint32_t ppid, const std::string& exe,
                        const std::string& image) {
    std::lock_guard<std::mutex> g(m_);
    table_.push_back({pid, ppid, exe});
    images_[pid] = image.empty() ? "/usr/bin/" + exe : image;
}

void FakeProcesses::remove(uint32_t pid) {
    std::lock_guard<std::mutex> g(m_);
    table_.erase(std::remove_if(table_.begin(), table_.end(),
                                [&](const ProcessEntry& e) { return e.pid == pid; }),
                 table_.end());
    images_.erase(pid);
}

void FakeProcesses::set_other_session(uint32_t pid) {
    std::lock_guard<std::mutex> g(m_);
    // The mark outlives remove(), so a pid added again is still in the other session.
    other_session_.insert(pid);
}

std::vector<FakeProcesses::Spawned> FakeProcesses::spawned() const {
    std::lock_guard<std::mutex> g(m_);
    return spawned_;
}

std::vector<std::pair<uint32_t, int>> FakeProcesses::ended() const {
    std::lock_guard<std::mutex> g(m_);
    return ended_;
}

Status FakeProcesses::snapshot(std::vector<ProcessEntry>& out) {
    std::lock_guard<std::mutex> g(m_);
    out.clear();
    // out is already empty when a scripted failure is returned.
    if (failed(snapshot_status_)) return snapshot_status_;
    out = table_;
    return kOk;
}

bool FakeProcesses::same_session(uint32_t pid) {
    std::lock_guard<std::mutex> g(m_);
    return images_.count(pid) && !other_session_.count(pid);
}

Status FakeProcesses::image_path(uint32_t pid, std::string& out) {
    std::lock_guard<std::mutex> g(m_);
    auto it = images_.find(pid);
    if (it == images_.end()) return kNotFound;
    out = it->second;
    return kOk;
}

bool FakeProcesses::end_process(uint32_t pid, int exit_code, int /*wait_ms*/) {
    std::lock_guard<std::mutex> g(m_);
    // An unknown or refused pid changes nothing and is not recorded in ended_.
    if (!images_.count(pid) || unendable_.count(pid)) return false;
    ended_.push_back({pid, exit_code});
    table_.erase(std::remove_if(table_.begin(), table_.end(),
                                [&](const ProcessEntry& e) { return e.pid == pid; }),
                 table_.end());
    images_.erase(pid);
    return true;
}

Status FakeProcesses::spawn(const std::vector<std::string>& argv, bool detached, int wait_ms,
                            uint32_t* os_error) {
    std::lock_guard<std::mutex> g(m_);
    // Recorded whatever the scripted status, so a failing spawn shows up in spawned() too.
    spawned_.push_back({argv, detached, wait_ms});
    if (os_error) *os_error = spawn_error_;
    return spawn_status_;
}

}  // namespace sorvil::plat::fake
