// What the desktop backend needs of the protection lock: the checks in front of weakening
// changes, the published section, the countdown checkpoint and the "protect." methods.
#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "protection/protection_clock.h"
#include "protection/protection_core.h"
#include "state/memory_backend.h"
#include "state/value.h"

namespace sorvil {

class ProtectionAccess {
  public:
    virtual ~ProtectionAccess();
    // Each returns when the change may go ahead and throws BackendException "protected"
    // otherwise.
    virtual void checkSetting(const QString& key, const Value& value) = 0;
    virtual void checkStop() = 0;
    // Turning start at login off: the filter no longer starts after the next login. It is
    // judged as the switch "autostart" going from on to off.
    virtual void checkAutostartOff() = 0;
    // A settings change that checkSetting let through could not be made: a waiting change that
    // the check used up or dropped comes back.
    virtual void settingFailed(const QString& key) { (void)key; }
    // The feature "protect".
    virtual ValueMap section() = 0;
    // Re-anchors the waits on the clock.
    virtual void checkpoint() = 0;
    virtual std::vector<std::pair<QString, MemoryBackend::Method>> methods() = 0;
};

// What the backend hands the lock when it sets it up.
struct ProtectionWiring {
    // "protect.json".
    QString storePath{};
    std::shared_ptr<ProtectionClock> clock{};
    std::function<std::int64_t()> delayMinutes{};
    // A setting's current value, by key, as the settings map holds it ("autostart": whether
    // start at login is on).
    std::function<Value(const QString&)> setting{};
    // Persists the store.
    std::function<void(const Json&)> save{};
    // Carries out an allowed change: "stop", "autostart" or a settings key with its value.
    std::function<QCoro::Task<>(QString what, Value value)> apply{};
    // Publishes the section.
    std::function<void()> publishSection{};
};

// The lock of this build: the protection core and gate over the store in "protect.json".
std::unique_ptr<ProtectionAccess> makeProtectionGate(ProtectionWiring wiring);

}  // namespace sorvil
