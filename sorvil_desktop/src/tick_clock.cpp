/*
 * Measures elapsed milliseconds and pairs them with a boot id that names the count they belong to.
 * Which counter is used is settled once, in init; readings taken under different boot ids have
 * different starting points and cannot be compared.
 */
#include "tick_clock.h"

#include <QDateTime>
#include <QFile>
#include <QRandomGenerator>

#include <time.h>

namespace sorvil {
namespace {

std::int64_t monoMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

bool WindowsTickClock::bootTimeMs(std::int64_t& out) {
    timespec ts{};
    // On Linux this clock also counts time spent suspended, which CLOCK_MONOTONIC in monoMs leaves
    // out.
    if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return false;
    // 12 s and 345678901 ns give 12345; the rest of the millisecond is cut off.
    out = std::int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    return true;
}

WindowsTickClock::WindowsTickClock() : m_counter(&WindowsTickClock::bootTimeMs) {
    init(QStringLiteral("/proc/sys/kernel/random/boot_id"));
}

WindowsTickClock::WindowsTickClock(std::function<bool(std::int64_t&)> counter, QString bootIdFile)
    : m_counter(std::move(counter)) {
    init(std::move(bootIdFile));
}

void WindowsTickClock::init(QString bootIdFile) {
    std::int64_t probe = 0;
    QFile f(bootIdFile);
    QString id;
    if (f.open(QIODevice::ReadOnly)) id = QString::fromLatin1(f.read(256)).trimmed();
    // The counter is usable only together with an id; if either is lacking, the stopwatch below
    // takes over.
    if (m_counter && m_counter(probe) && !id.isEmpty()) {
        m_bootId = id;
        return;
    }
    // The boot id of a stopwatch: when it started and a random number, so no later process
    // shares it.
    m_fallback = true;
    m_fallbackStart = monoMs();
    m_bootId = QString::number(QDateTime::currentMSecsSinceEpoch() * 1000) + QLatin1Char('-') +
               QString::number(QRandomGenerator::system()->generate());
}

std::int64_t WindowsTickClock::elapsedMs() const {
    std::int64_t v = 0;
    if (!m_fallback && m_counter(v)) return v;
    return monoMs() - m_fallbackStart;
}

std::int64_t WindowsTickClock::wallMs() const {
    return QDateTime::currentMSecsSinceEpoch();
}

}  // namespace sorvil
