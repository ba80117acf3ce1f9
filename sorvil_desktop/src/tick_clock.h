// The clock the protection lock counts its waits on: milliseconds since boot, suspend included
// (CLOCK_BOOTTIME), and the kernel's id of this boot, so a wait keeps running while the app is
// closed and never ends early across a restart of the computer.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>

namespace sorvil {

class WindowsTickClock {
  public:
    // Reads the boot id once. Without a boot clock or boot id it falls back to a stopwatch
    // started now with an id of its own (only time while the app runs counts then).
    WindowsTickClock();
    // For tests: the counter and the boot id file to use.
    WindowsTickClock(std::function<bool(std::int64_t&)> counter, QString bootIdFile);

    std::int64_t elapsedMs() const;
    std::int64_t wallMs() const;
    QString bootId() const { return m_bootId; }
    bool usesFallback() const { return m_fallback; }

    static bool bootTimeMs(std::int64_t& out);

  private:
    void init(QString bootIdFile);
    std::function<bool(std::int64_t&)> m_counter;
    QString m_bootId;
    bool m_fallback = false;
    std::int64_t m_fallbackStart = 0;
};

}  // namespace sorvil
