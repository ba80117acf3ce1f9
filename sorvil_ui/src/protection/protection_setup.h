// Setting the protection lock up on a backend: the store in "protect.json", the core, the gate
// guarding setSetting and stopFilter, the "protect." methods, the feature "protect", and the
// 60-second checkpoint that keeps the waits' anchors fresh while something is pending.
#pragma once

#include <QString>

#include <memory>

#include "protection/protection_clock.h"
#include "protection/protection_core.h"
#include "protection/protection_gate.h"
#include "state/memory_backend.h"

namespace sorvil {

// The store as "protect.json" holds it: an empty object when the file is missing, unreadable,
// too large, nested too deeply, not JSON, or not a JSON object.
Json loadProtectStore(const QString& path);
// Writes the store whole (compact JSON) through "<path>.tmp", readable by the user alone (0600),
// creating the folder first. False when the file could not be written.
bool saveProtectStore(const QString& path, const Json& store);

struct ProtectionSetup {
    // "protect.json"; empty keeps the store in memory.
    QString storePath{};
    // The desktop clock when none is given.
    std::shared_ptr<ProtectionClock> clock{};
    // Rounds of new PIN records.
    int iterations = kPinIterations;
    // How an allowed change is carried out; the backend's applySetting and applyStop when empty.
    ProtectionGate::Apply apply{};
    static constexpr int kCheckpointMs = 60000;
};

// Puts the lock in front of `backend` and publishes its first "protect" feature. The backend
// owns the gate; the reference stays valid as long as the backend (or until another guard is
// set).
ProtectionGate& installProtection(MemoryBackend& backend, ProtectionSetup setup = {});

}  // namespace sorvil
