// The backend's side of the protection lock. The backend asks it before a settings change
// (checkSetting) and before stopping the filter (checkStop); a change that needs the PIN or the
// wait is refused with BackendException "protected", whose detail is the JSON object
//   {"need", "what", "value", "delayMinutes"[, "dueAt"]}
// ("need" is "pin", "wait", "pin_wait", or "waiting" when this very change already waits).
// The screens then drive the change through the "protect." methods, which the gate carries out
// through the backend's own apply path and publishes the new state of the lock.
//
// Nothing here logs, publishes or puts into an error detail a PIN or the arguments of a
// "protect." call.
#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "protection/protection_core.h"
#include "state/backend.h"
#include "state/memory_backend.h"

namespace sorvil {

class ProtectionGate : public OperationGuard {
  public:
    // Carries out a change the lock allows: "stop" stops the filter, a settings key changes that
    // setting; neither path asks the gate again.
    using Apply = std::function<QCoro::Task<>(QString what, Value value)>;
    // Publishes section() as the feature "protect".
    using Publish = std::function<void()>;
    using Method = MemoryBackend::Method;

    ProtectionGate(std::unique_ptr<ProtectionCore> core, Apply apply, Publish publishFeature);
    ~ProtectionGate() override;

    ProtectionCore& core();
    // The feature "protect".
    ValueMap section();

    // Return when the change may go ahead; throw "protected" otherwise.
    void checkSetting(const QString& key, const Value& value) override;
    void checkStop() override;
    // A new wait is published at once.
    void settingApplied(const QString& key) override;
    // The waiting change that checkSetting used up or dropped for this key comes back, so that
    // a change that was not made costs the user nothing.
    void settingFailed(const QString& key) override;

    // "protect.request", "protect.setPin", "protect.clearPin", "protect.cancel",
    // "protect.confirm", "protect.promptShown". The handlers stop short (without publishing) when
    // the gate is gone while they wait for a change to be carried out.
    std::vector<std::pair<QString, Method>> methods();
    void registerWith(MemoryBackend& backend);

    // The feature's name in AppState.
    static QString featureName() { return QStringLiteral("protect"); }

    struct Impl;

  private:
    std::shared_ptr<Impl> m_impl;
};

// The refusal of a change that needs `needs`; `value` is null for "stop".
BackendException protectedRefusal(ProtectionCore& core, const QString& what, const Value& value,
                                  ProtectNeeds needs);

}  // namespace sorvil
