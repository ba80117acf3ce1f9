/*
 * Decides whether a change to the protection may happen at once, needs the PIN or must first wait,
 * and keeps the JSON store behind these decisions. A request is normalized, gated against the
 * current setting, compared with the one waiting change and checked by PIN; then it starts a
 * countdown or goes back in `apply` for the caller to carry out. The store holds the PIN record,
 * the count of failures, the pause they cause and the waiting change, and save() hands it to the
 * `saved` callback. After a reboot a countdown resumes from its last anchor, which is why
 * checkpoint() moves the anchors forward.
 */
#include "protection/protection_core.h"

#include <algorithm>
#include <limits>

#include "state/settings.h"

namespace sorvil {
namespace {

constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

// Saturating arithmetic: stored countdowns may be hand-edited to any integer.
std::int64_t subSat(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    // Taking away a negative number can only overflow upwards and a positive one only downwards,
    // so the sign of b picks the limit.
    if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? kI64Max : kI64Min;
    return r;
}
std::int64_t addSat(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    // The mirror case: adding a positive number can only overflow upwards.
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kI64Max : kI64Min;
    return r;
}

// These three are not settings. normalize refuses them, so pin_change and pin_clear start only
// from setPin and clearPin, while request tests for stop itself.
const QString kStop = QStringLiteral("stop");
const QString kPinChange = QStringLiteral("pin_change");
const QString kPinClear = QStringLiteral("pin_clear");
const QString kDelayKey = QStringLiteral("protect_delay_minutes");

// Switches that protect while they are on. keep_singing is left out because it works the other way
// round, and the rules treat it separately.
bool isSwitch(const QString& key) {
    static const QStringList keys = {
        QStringLiteral("blur_on"), QStringLiteral("blur_women"), QStringLiteral("blur_nudity"),
        QStringLiteral("blur_fail_cover"), QStringLiteral("silence_unfilterable"),
        QStringLiteral("hold_silence"), QStringLiteral("mute_women_singing"),
        // Start at login, judged by the desktop backend: off means
        // the filter is gone after the next login.
        QStringLiteral("autostart")};
    return keys.contains(key);
}

bool isAppList(const QString& key) {
    return key == QLatin1String("filter_off_apps") || key == QLatin1String("blur_off_apps");
}

// Used only to word the refusal in request. It has to list the same keys as normalize, or a bad
// value for a real setting is reported as an unknown one.
bool isProtectedKey(const QString& key) {
    return isSwitch(key) || isAppList(key) || key == QLatin1String("keep_singing") ||
           key == QLatin1String("blur_strictness") || key == QLatin1String("gender") ||
           key == kDelayKey;
}

Value valueOf(const Json& j) {
    return Value::fromJson(j);
}

}  // namespace

// ---- Countdown ----

Countdown Countdown::start(std::int64_t ms, ProtectionClock& clock) {
    return {ms, clock.elapsedMs(), clock.bootId()};
}

// Milliseconds left; zero or less means due, and a negative result tells for how long.
std::int64_t Countdown::remainingOn(ProtectionClock& clock) const {
    const std::int64_t now = clock.elapsedMs();
    // The same boot, so the difference is real time: 300000 left at anchor 1000 is 240000 left at
    // 61000.
    if (clock.bootId() == boot && now >= anchor) return subSat(remaining, subSat(now, anchor));
    // Another boot, or a count that went backwards: the anchor means nothing now. Only the time
    // since the new origin is sure to have passed, so 300000 left and a clock at 20000 give
    // 280000. Time spent switched off does not shorten the wait.
    return subSat(remaining, std::max<std::int64_t>(now, 0));
}

// The same countdown anchored at the present moment and boot. A later reboot then loses only the
// progress made since this call, not all of it since the start.
Countdown Countdown::checkpoint(ProtectionClock& clock) const {
    const std::int64_t left = remainingOn(clock);
    return {left, clock.elapsedMs(), clock.bootId()};
}

Json Countdown::toJson() const {
    Json j = Json::object();
    j["remaining"] = remaining;
    j["anchor"] = anchor;
    j["boot"] = boot;
    return j;
}

std::optional<Countdown> Countdown::fromJson(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    const auto r = j.find("remaining");
    const auto a = j.find("anchor");
    const auto b = j.find("boot");
    if (r == j.end() || a == j.end() || b == j.end()) return std::nullopt;
    // is_number_integer also accepts unsigned numbers, hence the two range checks that follow
    // before the signed reads.
    if (!r->is_number_integer() || !a->is_number_integer() || !b->is_string()) return std::nullopt;
    // An unsigned count beyond the signed range is not a countdown this app wrote.
    if (r->is_number_unsigned() && r->get<std::uint64_t>() > std::uint64_t(kI64Max))
        return std::nullopt;
    if (a->is_number_unsigned() && a->get<std::uint64_t>() > std::uint64_t(kI64Max))
        return std::nullopt;
    return Countdown{r->get<std::int64_t>(), a->get<std::int64_t>(), b->get<std::string>()};
}

// ---- ProtectOutcome ----

ValueMap ProtectOutcome::toMap() const {
    // Optional entries appear only when they are set. `apply` is not in the map, so whoever
    // carries out the change must read it from the outcome itself.
    ValueMap m{{QStringLiteral("status"), status}};
    if (dueAt) m.insert(QStringLiteral("dueAt"), *dueAt);
    if (triesLeft) m.insert(QStringLiteral("triesLeft"), *triesLeft);
    if (lockedUntil) m.insert(QStringLiteral("lockedUntil"), *lockedUntil);
    return m;
}

// ---- ProtectionRules ----

QStringList ProtectionRules::csv(const Value& value) {
    // Trims each piece and drops blanks and repeats, keeping the first order: " a, b,,a" gives a
    // and b. Anything but text gives an empty list.
    QStringList out;
    const QString text = value.isText() ? value.toText() : QString();
    for (const QString& piece : text.split(QLatin1Char(','))) {
        const QString t = piece.trimmed();
        if (!t.isEmpty() && !out.contains(t)) out.append(t);
    }
    return out;
}

// The one accepted form of a value, or none for an unknown key or a value the setting cannot take.
// Waiting changes are matched by equality, so equal meanings must give equal values here.
std::optional<Value> ProtectionRules::normalize(const QString& key, const Value& value) {
    if (isSwitch(key) || key == QLatin1String("keep_singing")) {
        if (value.isBool()) return value;
        return std::nullopt;
    }
    if (isAppList(key)) {
        if (!value.isText()) return std::nullopt;
        QStringList items = csv(value);
        // Sorted so that "b,a" and "a,b" are the same value, and asking again in another order
        // still finds the waiting change.
        std::sort(items.begin(), items.end(), utf16Less);
        return Value(items.join(QLatin1Char(',')));
    }
    if (key == QLatin1String("blur_strictness")) {
        if (value.isInt() && value.toInt() >= 0 && value.toInt() <= 2) return value;
        return std::nullopt;
    }
    if (key == QLatin1String("gender")) {
        const QString g = value.toText();
        if (value.isText() &&
            (g.isEmpty() || g == QLatin1String("man") || g == QLatin1String("woman")))
            return value;
        return std::nullopt;
    }
    if (key == kDelayKey) {
        if (value.isInt() && value.toInt() >= 0 && value.toInt() <= 1440) return value;
        return std::nullopt;
    }
    return std::nullopt;
}

// Whether the change lowers the protection. A value that normalize refuses is not a weakening, so
// callers that must reject it have to check that separately.
bool ProtectionRules::isWeakening(const QString& key, const Value& current, const Value& value) {
    const std::optional<Value> next = normalize(key, value);
    if (!next) return false;
    if (isSwitch(key)) return current.isTrue() && !next->isTrue();
    // The reverse of the other switches: turning it on is the weakening.
    if (key == QLatin1String("keep_singing")) return !current.isTrue() && next->isTrue();
    if (isAppList(key)) {
        // Only an added app weakens. From "a,b" to "a" does not, from "a,b" to "a,c" does.
        const QStringList before = csv(current);
        for (const QString& app : csv(*next))
            if (!before.contains(app)) return true;
        return false;
    }
    // A higher number is the weaker level here; a current value that is not an integer never
    // counts as weakened.
    if (key == QLatin1String("blur_strictness"))
        return current.isInt() && next->toInt() > current.toInt();
    // The first choice is free. Once one is set, both changing and clearing it count.
    if (key == QLatin1String("gender"))
        return current.isText() && !current.toText().isEmpty() &&
               next->toText() != current.toText();
    if (key == kDelayKey) return current.isInt() && next->toInt() < current.toInt();
    return false;
}

// The PIN guards weakenings and any change of the delay, while the wait applies to weakenings
// alone. With a PIN set, going from 60 to 240 minutes needs just the PIN; from 60 to 15 needs the
// PIN and the present 60-minute wait.
ProtectNeeds ProtectionRules::gate(const QString& key, const Value& current, const Value& value,
                                   bool pinSet, std::int64_t delayMinutes) {
    const std::optional<Value> next = normalize(key, value);
    if (!next) return {};
    const bool weakening = isWeakening(key, current, *next);
    const bool delayChange = key == kDelayKey && !(*next == current);
    return {pinSet && (weakening || delayChange), weakening && delayMinutes > 0};
}

// ASCII digits only. Digits of other scripts must be mapped first, as mapPinDigits does.
bool ProtectionRules::pinValid(const QString& pin) {
    if (pin.size() < 4 || pin.size() > 8) return false;
    for (QChar c : pin)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    return true;
}

// ---- ProtectionCore ----

ProtectionCore::ProtectionCore(Json store, std::shared_ptr<ProtectionClock> clock, Sources sources,
                               int iterations)
    : m_store(store.is_object() ? std::move(store) : Json::object()),
      m_clock(std::move(clock)),
      m_sources(std::move(sources)),
      m_iterations(iterations) {}

// A missing source or a negative setting counts as no wait.
std::int64_t ProtectionCore::delayMinutes() const {
    return m_sources.delayMinutes ? std::max<std::int64_t>(m_sources.delayMinutes(), 0) : 0;
}

void ProtectionCore::save() {
    if (m_sources.saved) m_sources.saved(m_store);
}

bool ProtectionCore::pinSet() const {
    const auto it = m_store.find("pin");
    return it != m_store.end() && it->is_string();
}

// Not a plain getter: an entry that is damaged or past its confirmation window is removed and the
// store saved. The result is a copy, so it stays usable after the entry is erased.
std::optional<PendingRequest> ProtectionCore::pending() {
    const auto it = m_store.find("pending");
    if (it == m_store.end()) return std::nullopt;
    if (it->is_object()) {
        const std::optional<Countdown> due =
            it->contains("due") ? Countdown::fromJson((*it)["due"]) : std::nullopt;
        const auto what = it->find("what");
        // A due change stays for the length of the confirmation window. Its remainder goes on
        // below zero, and the entry lapses when that reaches -kConfirmWindowMs.
        if (due && what != it->end() && what->is_string() &&
            due->remainingOn(*m_clock) > -kConfirmWindowMs) {
            PendingRequest p;
            p.what = QString::fromStdString(what->get<std::string>());
            p.value = it->contains("value") ? valueOf((*it)["value"]) : Value();
            p.due = *due;
            // Present for a PIN change only: the record of the new PIN, not the PIN.
            const auto pin = it->find("pin");
            if (pin != it->end() && pin->is_string())
                p.pin = QString::fromStdString(pin->get<std::string>());
            return p;
        }
    }
    // Lapsed or damaged.
    m_store.erase("pending");
    save();
    return std::nullopt;
}

std::optional<std::int64_t> ProtectionCore::lockedUntil() {
    const auto it = m_store.find("pin_lock");
    if (it == m_store.end()) return std::nullopt;
    const std::optional<Countdown> lock = Countdown::fromJson(*it);
    if (!lock) return std::nullopt;
    const std::int64_t left = lock->remainingOn(*m_clock);
    // Worked out anew from what is left on each call, so moving the wall clock shifts the time
    // shown but not the pause.
    if (left > 0) return addSat(m_clock->wallMs(), left);
    // Over: the removal reaches the file with the next save.
    m_store.erase("pin_lock");
    return std::nullopt;
}

// Wall time at which the request falls due; it lies in the past once the wait is over.
std::int64_t ProtectionCore::due(const PendingRequest& request) {
    return addSat(m_clock->wallMs(), request.left(*m_clock));
}

void ProtectionCore::clearPending() {
    if (m_store.contains("pending")) {
        m_store.erase("pending");
        save();
    }
}

bool ProtectionCore::cancel() {
    const bool had = m_store.contains("pending");
    clearPending();
    return had;
}

// Stopping has no current value to compare with, so a set PIN and a delay apply to it without
// condition.
ProtectNeeds ProtectionCore::stopNeeds() const {
    return {pinSet(), delayMinutes() > 0};
}

// The core does not write settings. It answers "done" and leaves the change in `apply` for the
// caller.
ProtectOutcome ProtectionCore::doneWith(const QString& what, const Value& value) const {
    ProtectOutcome o{QStringLiteral("done")};
    o.apply = std::make_pair(what, value);
    return o;
}

// None means the PIN was accepted; otherwise the result is the refusal, which callers return as it
// is.
std::optional<ProtectOutcome> ProtectionCore::verify(const std::optional<QString>& pin) {
    // Comes before the PIN is looked at, so during a pause even the right one is refused and wrong
    // ones are not counted.
    if (const auto until = lockedUntil()) {
        ProtectOutcome o{QStringLiteral("locked")};
        o.lockedUntil = until;
        return o;
    }
    // Asking without a PIN is not a failed try.
    if (!pin || pin->isEmpty()) return ProtectOutcome{QStringLiteral("pin_needed")};
    const auto record = m_store.find("pin");
    if (record != m_store.end() && record->is_string() &&
        pinMatches(*pin, QString::fromStdString(record->get<std::string>()))) {
        m_store.erase("pin_fails");
        m_store.erase("pin_lock");
        save();
        return std::nullopt;
    }
    // A hand-edited count that is not a sane integer counts as none.
    std::int64_t fails = 0;
    if (const auto f = m_store.find("pin_fails"); f != m_store.end() && f->is_number_integer()) {
        // The limit keeps the addition below from overflowing, whatever number the file holds.
        fails = f->is_number_unsigned()
                    ? std::int64_t(std::min<std::uint64_t>(f->get<std::uint64_t>(), 1000000000))
                    : std::clamp<std::int64_t>(f->get<std::int64_t>(), 0, 1000000000);
    }
    fails += 1;
    m_store["pin_fails"] = fails;
    // Every fifth failure starts a pause. The count is not reset by the pause, so the next one is
    // longer: failure 5 gives kFirstPauseMs, 10 twice that, 15 four times, up to
    // kPauseDoublingsMax doublings.
    if (fails % 5 == 0) {
        const std::int64_t shift = std::min<std::int64_t>(fails / 5 - 1, kPauseDoublingsMax);
        const std::int64_t pause = kFirstPauseMs << shift;
        m_store["pin_lock"] = Countdown::start(pause, *m_clock).toJson();
        save();
        ProtectOutcome o{QStringLiteral("locked")};
        o.lockedUntil = m_clock->wallMs() + pause;
        return o;
    }
    save();
    ProtectOutcome o{QStringLiteral("pin_wrong")};
    // Tries before the next pause: 2 after the third failure. Multiples of five have returned
    // above, so this is 1 to 4.
    o.triesLeft = 5 - fails % 5;
    return o;
}

// There is one waiting change at a time, so this replaces whatever was waiting. `record` is given
// for a PIN change and stored as null for the rest.
ProtectOutcome ProtectionCore::startWait(const QString& what, const Value& value,
                                         const std::optional<QString>& record) {
    // Minutes to milliseconds: 5 gives 300000.
    const std::int64_t ms = delayMinutes() * 60000;
    Json p = Json::object();
    p["what"] = what.toStdString();
    p["value"] = value.toJson();
    p["pin"] = record ? Json(record->toStdString()) : Json(nullptr);
    p["due"] = Countdown::start(ms, *m_clock).toJson();
    m_store["pending"] = std::move(p);
    save();
    ProtectOutcome o{QStringLiteral("pending")};
    o.dueAt = m_clock->wallMs() + ms;
    return o;
}

ProtectOutcome ProtectionCore::request(const QString& what, const Value& value,
                                       const std::optional<QString>& pin) {
    const bool stop = what == kStop;
    Value normalized;
    if (!stop) {
        const std::optional<Value> n = ProtectionRules::normalize(what, value);
        // The caller's value stays out of the message: it names the setting, or the argument.
        if (!n)
            throw ProtectArgumentError(isProtectedKey(what)
                                           ? what + QStringLiteral(" cannot take this value")
                                           : QStringLiteral("what"));
        normalized = *n;
    }
    // A stop goes straight to its own needs; a setting is judged against its current value.
    const ProtectNeeds needs =
        stop ? stopNeeds()
             : ProtectionRules::gate(what, m_sources.setting ? m_sources.setting(what) : Value(),
                                     normalized, pinSet(), delayMinutes());
    if (!needs.any()) return doneWith(what, normalized);

    // Asking again for the waiting change neither restarts the countdown nor reaches the PIN
    // check. Once it is due, the repeat serves as the confirmation.
    if (const auto p = pending(); p && p->what == what && p->value == normalized) {
        if (p->left(*m_clock) <= 0) return confirm();
        ProtectOutcome o{QStringLiteral("waiting")};
        o.dueAt = due(*p);
        return o;
    }
    // The PIN comes before the wait: a refusal returns here, and another change that was already
    // waiting keeps its place.
    if (needs.pin) {
        if (auto refused = verify(pin)) return *refused;
    }
    if (needs.wait) return startWait(what, normalized, std::nullopt);
    return doneWith(what, normalized);
}

// Carries out the waiting change once its countdown is over. PIN changes are made here in the
// store; others go back to the caller.
ProtectOutcome ProtectionCore::confirm() {
    const std::optional<PendingRequest> p = pending();
    if (!p) return ProtectOutcome{QStringLiteral("none")};
    if (p->left(*m_clock) > 0) {
        ProtectOutcome o{QStringLiteral("waiting")};
        o.dueAt = due(*p);
        return o;
    }
    // Erased first and saved once in each branch, so the entry's removal and the PIN change reach
    // `saved` together. `p` is a copy and outlives the erasure.
    m_store.erase("pending");
    if (p->what == kPinChange) {
        if (p->pin) m_store["pin"] = p->pin->toStdString();
        save();
        return ProtectOutcome{QStringLiteral("done")};
    }
    if (p->what == kPinClear) {
        m_store.erase("pin");
        save();
        return ProtectOutcome{QStringLiteral("done")};
    }
    save();
    return doneWith(p->what, p->value);
}

// The first PIN takes effect at once. Replacing one needs the old PIN and, with a delay set, a
// wait during which the old PIN remains in force.
ProtectOutcome ProtectionCore::setPin(const QString& pin, const std::optional<QString>& oldPin) {
    if (!ProtectionRules::pinValid(pin))
        throw ProtectArgumentError(QStringLiteral("the PIN is 4 to 8 digits"));
    const QString record = pinRecord(pin, m_iterations);
    if (pinSet()) {
        if (auto refused = verify(oldPin)) return *refused;
        if (delayMinutes() > 0) return startWait(kPinChange, Value(), record);
    }
    m_store["pin"] = record.toStdString();
    save();
    return ProtectOutcome{QStringLiteral("done")};
}

// With no PIN set there is nothing to clear, and that counts as done. During a wait the PIN stays
// valid until confirm() removes it.
ProtectOutcome ProtectionCore::clearPin(const std::optional<QString>& pin) {
    if (!pinSet()) return ProtectOutcome{QStringLiteral("done")};
    if (auto refused = verify(pin)) return *refused;
    if (delayMinutes() > 0) return startWait(kPinClear, Value(), std::nullopt);
    m_store.erase("pin");
    save();
    return ProtectOutcome{QStringLiteral("done")};
}

// What writing this value would still need, or none when it may go ahead. It can use up the
// waiting change, so it is not a query to repeat freely.
std::optional<ProtectNeeds> ProtectionCore::check(const QString& key, const Value& value) {
    const Value current = m_sources.setting ? m_sources.setting(key) : Value();
    const ProtectNeeds needs = ProtectionRules::gate(key, current, value, pinSet(), delayMinutes());
    const std::optional<PendingRequest> p = pending();
    const std::optional<Value> normalized = ProtectionRules::normalize(key, value);
    if (needs.any()) {
        // A due change with the same key and value has served its wait. Clearing it makes the
        // permission good for one write; a second one is gated afresh.
        if (needs.wait && p && p->what == key && normalized && p->value == *normalized &&
            p->left(*m_clock) <= 0) {
            clearPending();
            return std::nullopt;
        }
        return needs;
    }
    // A change that needs nothing replaces a waiting change of the same setting; a value the
    // setting cannot take is refused later and must not cost the user the change they waited for.
    if (p && p->what == key && normalized) clearPending();
    return std::nullopt;
}

// The same rule for stopping: a stop that has waited its time is used up and allowed, otherwise
// the needs come back.
std::optional<ProtectNeeds> ProtectionCore::checkStop() {
    const ProtectNeeds needs = stopNeeds();
    if (!needs.any()) return std::nullopt;
    if (needs.wait) {
        if (const auto p = pending(); p && p->what == kStop && p->left(*m_clock) <= 0) {
            clearPending();
            return std::nullopt;
        }
    }
    return needs;
}

ValueMap ProtectionCore::snapshot() {
    const std::optional<PendingRequest> p = pending();
    Value pendingValue;
    if (p) {
        // The wait and the wall clock are each read once, so the two times and the ready flag
        // describe the same moment.
        const std::int64_t left = p->left(*m_clock);
        const std::int64_t wall = m_clock->wallMs();
        pendingValue = ValueMap{
            {QStringLiteral("what"), p->what},
            {QStringLiteral("value"), p->value},
            {QStringLiteral("dueAt"), addSat(wall, left)},
            {QStringLiteral("confirmUntil"), addSat(addSat(left, wall), kConfirmWindowMs)},
            {QStringLiteral("ready"), left <= 0},
        };
    }
    // Asked before the map is built, as it may drop a pause that is over. Without a pause the
    // entry is an empty Value.
    const std::optional<std::int64_t> until = lockedUntil();
    return ValueMap{
        {QStringLiteral("pinSet"), pinSet()},
        {QStringLiteral("delayMinutes"), delayMinutes()},
        {QStringLiteral("pending"), pendingValue},
        {QStringLiteral("lockedUntil"), until ? Value(*until) : Value()},
    };
}

// Rebases the waiting change and the pause to the present. Neither gets longer or shorter by this;
// it limits what a reboot can cost.
void ProtectionCore::checkpoint() {
    bool changed = false;
    // pending() has just dropped a lapsed or damaged entry, so the write below goes into a sound
    // object.
    if (const auto p = pending()) {
        m_store["pending"]["due"] = p->due.checkpoint(*m_clock).toJson();
        changed = true;
    }
    if (const auto it = m_store.find("pin_lock"); it != m_store.end()) {
        if (const auto lock = Countdown::fromJson(*it)) {
            m_store["pin_lock"] = lock->checkpoint(*m_clock).toJson();
            changed = true;
        }
    }
    if (changed) save();
}

// The entry as stored, or null when there is none. Paired with restorePending, it lets a caller
// put back a change that was used up.
Json ProtectionCore::pendingEntry() const {
    const auto it = m_store.find("pending");
    return it == m_store.end() ? Json() : *it;
}

void ProtectionCore::restorePending(const Json& entry) {
    // A change that has started waiting meanwhile wins over the old entry. The restored countdown
    // keeps its own anchor, so the wait does not start over.
    if (entry.is_null() || m_store.contains("pending")) return;
    m_store["pending"] = entry;
    save();
}

}  // namespace sorvil
