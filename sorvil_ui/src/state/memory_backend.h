// The whole backend contract in memory: state holding and publishing, settings and language,
// the generic method table behind invoke, and a filter that starts and stops in memory.
// DesktopBackend builds on it and replaces the filter operations and the `saved` hook.
#pragma once

#include <QMap>

#include <functional>

#include "state/backend.h"

namespace sorvil {

// A check that stands before the backend's plain operations (the protection lock): it refuses a
// settings change or a stop by throwing BackendException, and hears of every applied setting.
class OperationGuard {
  public:
    virtual ~OperationGuard() = default;
    virtual void checkSetting(const QString& key, const Value& value) = 0;
    virtual void checkStop() = 0;
    virtual void settingApplied(const QString& key) { (void)key; }
    // A change that checkSetting let through could not be made.
    virtual void settingFailed(const QString& key) { (void)key; }
};

class MemoryBackend : public SorvilBackend {
    Q_OBJECT
  public:
    explicit MemoryBackend(AppStatePtr initial = AppState::create(), QObject* parent = nullptr);
    ~MemoryBackend() override;

    // Makes `state` the current one and queues it for every listener. Immediate.
    void publish(AppStatePtr state);

    // A generic action: it gets the argument map and gives any value.
    using Method = std::function<QCoro::Task<Value>(ValueMap args)>;
    // Adds or replaces the handler of `name` (an empty handler removes it).
    void registerMethod(const QString& name, Method method);
    void unregisterMethod(const QString& name);
    bool hasMethod(const QString& name) const { return m_methods.contains(name); }

    // setSetting and stopFilter ask the guard first; none by default.
    void setGuard(std::shared_ptr<OperationGuard> guard) { m_guard = std::move(guard); }
    OperationGuard* guard() const { return m_guard.get(); }

    // The plain operations behind the guard, for the guard's own way of carrying out a change it
    // has allowed: validate, publish and save a setting; stop the filter in memory.
    QCoro::Task<> applySetting(QString key, Value value);
    QCoro::Task<> applyStop();

    StateStream states() const override;
    AppStatePtr currentState() const override;
    QCoro::Task<AppStatePtr> getState() override;

    QCoro::Task<StartResult> startFilter() override;
    QCoro::Task<> stopFilter() override;
    QCoro::Task<> setSetting(QString key, Value value) override;
    QCoro::Task<> setLanguage(QString code) override;
    QCoro::Task<> setAutostart(bool on) override;
    QCoro::Task<Value> invoke(QString method, ValueMap args = {}) override;
    std::optional<QUrl> webLink(const QString& text) const override;

    // Not served in memory: "unsupported" with the operation's name.
    QCoro::Task<QString> diagnosticsReport() override;
    QCoro::Task<Licences> getLicences() override;
    QCoro::Task<QString> getLicenceText(QString file) override;
    QCoro::Task<LinkMeta> resolveLink(QString link) override;
    QCoro::Task<> watchLink(QString link) override;
    QCoro::Task<> saveLink(QString link) override;
    // Without a link saver there is nothing to show, open or cancel: these do nothing.
    QCoro::Task<> showSavedLink() override;
    QCoro::Task<> openSavedLink() override;
    QCoro::Task<> cancelLinkSave() override;

    QCoro::Task<> openLinkScreen() override;
    QCoro::Task<> openOverlaySettings() override;
    QCoro::Task<> sendToSupport() override;
    QCoro::Task<> shareText() override;

    // The link finder behind webLink: the first "https?://" run up to Unicode white space in the
    // trimmed text, kept when it parses with a host.
    static std::optional<QUrl> findWebLink(const QString& text);

  protected:
    // Awaited after every change of a setting or of the language; DesktopBackend writes the
    // settings file here. Any failure rolls the change back (see setSetting) and reaches the
    // caller as BackendException "save_failed".
    virtual QCoro::Task<> saved();

  private:
    // `rollBack` is a local of the awaiting caller, so a reference is safe here.
    QCoro::Task<> saveOrRollBack(const std::function<void()>& rollBack);

    std::shared_ptr<StateHub> m_hub;
    QMap<QString, Method> m_methods;
    std::shared_ptr<OperationGuard> m_guard;
};

}  // namespace sorvil
