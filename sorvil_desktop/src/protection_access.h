// What the desktop backend needs of the protection lock: the checks in front of weakening
// changes, the published section, the countdown checkpoint and the "protect." methods.
#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "memory_backend.h"
#include "tick_clock.h"
#include "value.h"

namespace sorvil {

class ProtectionAccess {
  public:
    virtual ~ProtectionAccess();
    // Each returns when the change may go ahead and throws BackendException "protected"
    // otherwise.
    virtual void checkSetting(const QString& key, const Value& value) = 0;
    virtual void checkStop() = 0;
    // Turning start at login off: the filter no longer starts after the next login.
    virtual void checkAutostartOff() = 0;
    // The feature "protect".
    virtual ValueMap section() const = 0;
    // Re-anchors the waits on the clock.
    virtual void checkpoint() = 0;
    virtual std::vector<std::pair<QString, MemoryBackend::Method>> methods() = 0;
};

// What the backend hands the lock when it sets it up.
struct ProtectionWiring {
    // The store read from "protect.json" (empty when missing or damaged).
    ValueMap store;
    std::shared_ptr<WindowsTickClock> clock;
    std::function<int()> delayMinutes;
    // A setting's current value, by key, as the settings map holds it.
    std::function<Value(const QString&)> setting;
    // Persists the store; the reason when it could not be written.
    std::function<std::optional<QString>(const ValueMap&)> save;
    // Carries out an allowed change: "stop" or a settings key with its value.
    std::function<QCoro::Task<>(QString what, Value value)> apply;
    // Publishes the section.
    std::function<void()> publishSection;
};

// No lock: every change goes ahead.
class OpenProtection : public ProtectionAccess {
  public:
    void checkSetting(const QString&, const Value&) override {}
    void checkStop() override {}
    void checkAutostartOff() override {}
    ValueMap section() const override { return {}; }
    void checkpoint() override {}
    std::vector<std::pair<QString, MemoryBackend::Method>> methods() override { return {}; }
};

// "protect.json": one compact JSON object.
ValueMap readProtectFile(const QString& path);
// Creates the folder and writes the file whole; the reason on failure.
std::optional<QString> writeProtectFile(const QString& path, const ValueMap& store);

}  // namespace sorvil
