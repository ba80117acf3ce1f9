/*
 * Reads the system clocks behind the protection waits and picks the one to use. makeDesktopClock
 * tries for the boot clock, whose count goes on between runs of the app, and falls back to a
 * stopwatch that starts with the process.
 */
#include "protection/protection_clock.h"

#include <time.h>

#include <cstdint>
#include <fstream>

#include "protection/pin_record.h"

namespace sorvil {
namespace {

// Whole milliseconds, with the rest cut off: 12 s and 345678901 ns give 12345.
std::int64_t msOf(clockid_t id) {
    timespec ts{};
    ::clock_gettime(id, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::int64_t wallNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

ProcessClock::ProcessClock() : m_start(std::chrono::steady_clock::now()) {
    std::uint8_t r[4];
    secureRandomBytes(r, sizeof r);
    const std::uint32_t n = (std::uint32_t(r[0]) << 24) | (std::uint32_t(r[1]) << 16) |
                            (std::uint32_t(r[2]) << 8) | std::uint32_t(r[3]);
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    m_bootId = std::to_string(us) + "-" + std::to_string(n);
}

// Starts near 0 in each new clock, which is why the boot id has to differ too.
std::int64_t ProcessClock::elapsedMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 m_start)
        .count();
}

std::int64_t ProcessClock::wallMs() {
    return wallNowMs();
}

std::int64_t BootClock::elapsedMs() {
    return msOf(CLOCK_BOOTTIME);
}

std::int64_t BootClock::wallMs() {
    return wallNowMs();
}

std::shared_ptr<ProtectionClock> makeDesktopClock(const std::string& bootIdFile) {
    std::ifstream in(bootIdFile);
    std::string id;
    std::getline(in, id);
    // getline has already taken the line feed; this drops a carriage return or trailing blanks.
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r' || id.back() == ' '))
        id.pop_back();
    timespec ts{};
    // A file that cannot be opened or read leaves the stream failed. The trial read settles that
    // CLOCK_BOOTTIME works before a BootClock depends on it.
    if (in.fail() || id.empty() || ::clock_gettime(CLOCK_BOOTTIME, &ts) != 0)
        return std::make_shared<ProcessClock>();
    return std::make_shared<BootClock>(id);
}

}  // namespace sorvil
