/*
 * Puts the protection core and gate behind the ProtectionAccess interface. The constructor builds
 * the core over the loaded store and hands it to the gate, which owns it from then on; the calls
 * are then passed on to the gate, or through it to the core.
 */
#include "protection_access.h"

#include "protection/protection_gate.h"
#include "protection/protection_setup.h"

namespace sorvil {
namespace {

class GateProtection : public ProtectionAccess {
  public:
    explicit GateProtection(ProtectionWiring w) {
        ProtectionCore::Sources sources;
        sources.delayMinutes = w.delayMinutes;
        sources.setting = w.setting;
        sources.saved = w.save;
        // The sources must be filled in before this line, which moves them into the core.
        auto core = std::make_unique<ProtectionCore>(loadProtectStore(w.storePath), w.clock,
                                                     std::move(sources), kPinIterations);
        m_gate = std::make_shared<ProtectionGate>(std::move(core), std::move(w.apply),
                                                  std::move(w.publishSection));
    }
    void checkSetting(const QString& key, const Value& value) override {
        m_gate->checkSetting(key, value);
    }
    void checkStop() override { m_gate->checkStop(); }
    void checkAutostartOff() override {
        // The value is the one being changed to, so false asks whether the switch may go off. The
        // key must match the one the wiring's setting and apply functions know.
        m_gate->checkSetting(QStringLiteral("autostart"), Value(false));
    }
    void settingFailed(const QString& key) override { m_gate->settingFailed(key); }
    ValueMap section() override { return m_gate->section(); }
    void checkpoint() override { m_gate->core().checkpoint(); }
    std::vector<std::pair<QString, MemoryBackend::Method>> methods() override {
        return m_gate->methods();
    }

  private:
    std::shared_ptr<ProtectionGate> m_gate;
};

}  // namespace

ProtectionAccess::~ProtectionAccess() = default;

std::unique_ptr<ProtectionAccess> makeProtectionGate(ProtectionWiring wiring) {
    return std::make_unique<GateProtection>(std::move(wiring));
}

}  // namespace sorvil
