// The protection lock's logic, without any interface: which changes need the PIN or the wait,
// the waits that survive restarts, the PIN and its wrong-entry pauses, and the one pending change.
// Everything it knows lives in the store, one JSON object kept in "protect.json":
//   "pin"       the PIN record (see pin_record.h); any other type counts as no PIN
//   "pin_fails" wrong entries since the last right one
//   "pin_lock"  the countdown of the pause after too many wrong entries
//   "pending"   {"what", "value", "pin", "due"}: the change that waits
// Other keys are kept untouched.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "protection/pin_record.h"
#include "protection/protection_clock.h"
#include "state/value.h"

namespace sorvil {

using Json = nlohmann::ordered_json;

// A wait that survives restarts: `remaining` ms were left when it was read at `anchor` on the
// clock of boot `boot`. Past its end, remaining() is how long ago it ended (negative).
struct Countdown {
    std::int64_t remaining = 0;
    std::int64_t anchor = 0;
    std::string boot;

    static Countdown start(std::int64_t ms, ProtectionClock& clock);
    // Under another boot, or when the clock went backwards, only the time since the clock's
    // origin counts: a wait may grow across a reboot but never ends early.
    std::int64_t remainingOn(ProtectionClock& clock) const;
    // The same countdown re-anchored at the clock's present reading.
    Countdown checkpoint(ProtectionClock& clock) const;

    Json toJson() const;
    // None for anything but an object with an integer "remaining" and "anchor" and a text "boot".
    static std::optional<Countdown> fromJson(const Json& j);

    bool operator==(const Countdown&) const = default;
};

// The one change that waits.
struct PendingRequest {
    QString what;
    Value value;  // normalized; null for "stop", "pin_change" and "pin_clear"
    Countdown due;
    std::optional<QString> pin;  // the new PIN's record of a "pin_change"
    std::int64_t left(ProtectionClock& clock) const { return due.remainingOn(clock); }
};

// What a change needs before it may happen.
struct ProtectNeeds {
    bool pin = false;
    bool wait = false;
    bool any() const { return pin || wait; }
    bool operator==(const ProtectNeeds&) const = default;
};

// The answer of every protection operation. `apply` is the change the caller carries out now.
struct ProtectOutcome {
    ProtectOutcome() = default;
    explicit ProtectOutcome(QString s) : status(std::move(s)) {}

    QString status;
    std::optional<std::int64_t> dueAt;
    std::optional<std::int64_t> triesLeft;
    std::optional<std::int64_t> lockedUntil;
    std::optional<std::pair<QString, Value>> apply;

    // "status", then "dueAt", "triesLeft", "lockedUntil" when present.
    ValueMap toMap() const;
};

// A call's argument that the lock cannot take. The message never holds a PIN or a value the
// caller gave.
class ProtectArgumentError : public std::invalid_argument {
  public:
    explicit ProtectArgumentError(const QString& message)
        : std::invalid_argument(message.toStdString()), m_message(message) {}
    const QString& message() const { return m_message; }

  private:
    QString m_message;
};

class ProtectionRules {
  public:
    // The pieces of a comma list, trimmed, without empty pieces or repeats (first kept).
    static QStringList csv(const Value& value);
    // The value in its normalized form, or none when `key` is not protected or cannot take it.
    static std::optional<Value> normalize(const QString& key, const Value& value);
    static bool isWeakening(const QString& key, const Value& current, const Value& value);
    // What changing `key` from `current` to `value` needs. A value the key cannot take needs
    // nothing here: validation refuses it.
    static ProtectNeeds gate(const QString& key, const Value& current, const Value& value,
                             bool pinSet, std::int64_t delayMinutes);
    // 4 to 8 ASCII digits.
    static bool pinValid(const QString& pin);
    static bool pinValid(const std::optional<QString>& pin) { return pin && pinValid(*pin); }
};

class ProtectionCore {
  public:
    struct Sources {
        // The current `protect_delay_minutes`; 0 means no wait.
        std::function<std::int64_t()> delayMinutes;
        // The current value of a setting, as the settings map holds it.
        std::function<Value(const QString& key)> setting;
        // Persists the whole store.
        std::function<void(const Json& store)> saved;
    };

    static constexpr std::int64_t kConfirmWindowMs = 900000;
    static constexpr std::int64_t kFirstPauseMs = 30000;
    static constexpr int kPauseDoublingsMax = 12;

    // A store that is not a JSON object counts as empty.
    ProtectionCore(Json store, std::shared_ptr<ProtectionClock> clock, Sources sources,
                   int iterations = kPinIterations);

    const Json& store() const { return m_store; }
    ProtectionClock& clock() { return *m_clock; }
    std::int64_t delayMinutes() const;

    bool pinSet() const;
    // The pending change, or none; drops an entry that lapsed (15 minutes past due) or is damaged.
    std::optional<PendingRequest> pending();
    // When the present pause ends (wall-clock ms), or none.
    std::optional<std::int64_t> lockedUntil();
    std::int64_t due(const PendingRequest& request);

    // Throws ProtectArgumentError when `value` is not acceptable for `what`.
    ProtectOutcome request(const QString& what, const Value& value,
                           const std::optional<QString>& pin);
    ProtectOutcome confirm();
    // Drops the pending change; true when there was one.
    bool cancel();
    // Throws ProtectArgumentError "the PIN is 4 to 8 digits" for an invalid new PIN.
    ProtectOutcome setPin(const QString& pin, const std::optional<QString>& oldPin);
    ProtectOutcome clearPin(const std::optional<QString>& pin);

    // None when the settings change may go ahead, else what blocks it.
    std::optional<ProtectNeeds> check(const QString& key, const Value& value);
    std::optional<ProtectNeeds> checkStop();
    ProtectNeeds stopNeeds() const;

    // The feature "protect": "pinSet", "delayMinutes", "pending", "lockedUntil".
    ValueMap snapshot();
    // Re-anchors the stored countdowns.
    void checkpoint();

    // The raw pending entry, and putting one back when a confirmed change could not be made.
    Json pendingEntry() const;
    void restorePending(const Json& entry);

  private:
    void save();
    void clearPending();
    std::optional<ProtectOutcome> verify(const std::optional<QString>& pin);
    ProtectOutcome startWait(const QString& what, const Value& value,
                             const std::optional<QString>& record);
    ProtectOutcome doneWith(const QString& what, const Value& value) const;

    Json m_store;
    std::shared_ptr<ProtectionClock> m_clock;
    Sources m_sources;
    int m_iterations;
};

}  // namespace sorvil
