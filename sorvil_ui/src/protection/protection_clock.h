// The clocks the protection lock measures its waits on. Waits run on `elapsedMs`, a monotonic
// count whose differences mean something only under one `bootId`; `wallMs` only turns a wait's end
// into a time of day for the user, so moving the wall clock never shortens a wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace sorvil {

class ProtectionClock {
  public:
    virtual ~ProtectionClock() = default;
    // Milliseconds on a monotonic clock.
    virtual std::int64_t elapsedMs() = 0;
    // Milliseconds since the Unix epoch.
    virtual std::int64_t wallMs() = 0;
    // Changes whenever the origin of elapsedMs may have changed.
    virtual std::string bootId() = 0;
};

// The clock of last resort: a stopwatch started with the clock, so only time while this process
// runs counts. Its boot id is new in every process: the wall time in microseconds, "-", and a
// secure random number.
class ProcessClock : public ProtectionClock {
  public:
    ProcessClock();
    std::int64_t elapsedMs() override;
    std::int64_t wallMs() override;
    std::string bootId() override { return m_bootId; }

  private:
    std::chrono::steady_clock::time_point m_start;
    std::string m_bootId;
};

// Time since the machine booted, suspend included (CLOCK_BOOTTIME), under the kernel's boot id:
// a wait keeps running while the app is closed or the machine sleeps, and a reboot is seen.
class BootClock : public ProtectionClock {
  public:
    // `bootId` as the kernel gives it (/proc/sys/kernel/random/boot_id).
    explicit BootClock(std::string bootId) : m_bootId(std::move(bootId)) {}
    std::int64_t elapsedMs() override;
    std::int64_t wallMs() override;
    std::string bootId() override { return m_bootId; }

  private:
    std::string m_bootId;
};

// The desktop's clock: a BootClock when the kernel gives a boot id, else a ProcessClock.
std::shared_ptr<ProtectionClock> makeDesktopClock(
    const std::string& bootIdFile = "/proc/sys/kernel/random/boot_id");

// A clock the tests set by hand.
class FakeClock : public ProtectionClock {
  public:
    explicit FakeClock(std::int64_t elapsed = 1000, std::int64_t wall = 1767225600000,
                       std::string boot = "boot-a")
        : elapsed_(elapsed), wall_(wall), boot_(std::move(boot)) {}
    std::int64_t elapsedMs() override { return elapsed_; }
    std::int64_t wallMs() override { return wall_; }
    std::string bootId() override { return boot_; }

    // Time passes: both clocks move on.
    void advance(std::int64_t ms) {
        elapsed_ += ms;
        wall_ += ms;
    }

    std::int64_t elapsed_;
    std::int64_t wall_;
    std::string boot_;
};

}  // namespace sorvil
