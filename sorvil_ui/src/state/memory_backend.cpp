/*
 * Implements the backend contract over an in-memory state hub: an operation reads the current
 * state, builds a changed copy and publishes it. A setting passes the guard, then validation, then
 * publishing, then the `saved` hook. Screens therefore see a new value before its save has ended,
 * and a failed save is undone by publishing the old value again. Language changes take the same
 * save path without asking the guard. Handlers registered by name answer `invoke`, and several
 * operations that need more than memory fail with "unsupported".
 */
#include "state/memory_backend.h"

#include <QPointer>
#include <QRegularExpression>

#include <exception>

namespace sorvil {
namespace {

BackendException unsupported(const QString& name) {
    return BackendException(QStringLiteral("unsupported"), name);
}

}  // namespace

MemoryBackend::MemoryBackend(AppStatePtr initial, QObject* parent)
    : SorvilBackend(parent), m_hub(std::make_shared<StateHub>(std::move(initial))) {}

MemoryBackend::~MemoryBackend() = default;

void MemoryBackend::publish(AppStatePtr state) {
    m_hub->publish(std::move(state));
}

void MemoryBackend::registerMethod(const QString& name, Method method) {
    // An empty handler is never stored, so `invoke` can call whatever it finds; a name removed
    // this way is answered with "unsupported".
    if (!method) {
        m_methods.remove(name);
        return;
    }
    m_methods.insert(name, std::move(method));
}

void MemoryBackend::unregisterMethod(const QString& name) {
    m_methods.remove(name);
}

StateStream MemoryBackend::states() const {
    return StateStream(m_hub);
}

AppStatePtr MemoryBackend::currentState() const {
    return m_hub->current();
}

QCoro::Task<AppStatePtr> MemoryBackend::getState() {
    co_return currentState();
}

QCoro::Task<StartResult> MemoryBackend::startFilter() {
    const AppStatePtr s = currentState();
    if (isRunning(s->filter().state)) co_return StartResult::alreadyRunning;
    // A fresh FilterInfo replaces the old one whole, so `autostart` is carried over by hand;
    // without that, starting the filter would reset it.
    FilterInfo f;
    f.state = FilterState::filtering;
    f.latencyMs = 40;
    f.autostart = s->filter().autostart;
    publish(s->copyWith({.filter = f}));
    co_return StartResult::started;
}

QCoro::Task<> MemoryBackend::stopFilter() {
    // A refusal thrown here ends the coroutine before applyStop runs, so the filter state stays as
    // it was.
    if (m_guard) m_guard->checkStop();
    auto stop = applyStop();
    co_await std::move(stop);
}

// Publishes a stopped state even when the filter was stopped already. Only `autostart` is kept;
// the latency goes back to FilterInfo's default.
QCoro::Task<> MemoryBackend::applyStop() {
    const AppStatePtr s = currentState();
    FilterInfo f;
    f.state = FilterState::stopped;
    f.autostart = s->filter().autostart;
    publish(s->copyWith({.filter = f}));
    co_return;
}

QCoro::Task<> MemoryBackend::setSetting(QString key, Value value) {
    // The guard comes before validation, as it does on the desktop.
    if (m_guard) m_guard->checkSetting(key, value);
    // This object can be destroyed while the save is pending; the weak pointer tells afterwards
    // whether `m_guard` may still be read. checkSetting stands outside the try, so a refusal by
    // the guard itself is not reported to settingFailed.
    const QPointer<MemoryBackend> alive(this);
    std::exception_ptr failure;
    try {
        // `key` is copied rather than moved because settingFailed needs it after the task has
        // ended.
        auto apply = applySetting(key, std::move(value));
        co_await std::move(apply);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Validation errors and failed saves both arrive here. After a failed save the rollback
        // has already run, so the guard looks at the restored state.
        if (alive && m_guard) m_guard->settingFailed(key);
        std::rethrow_exception(failure);
    }
}

QCoro::Task<> MemoryBackend::applySetting(QString key, Value value) {
    if (auto error = SettingKeys::validate(key, value))
        throw BackendException(QStringLiteral("bad_args"), *error);
    const AppStatePtr before = currentState();
    ValueMap map = before->settings().toMap();
    // Absence is remembered apart from the value: `previous` is then an empty Value, which the
    // rollback must not write back as if it had been set.
    const Value* old = map.find(key);
    const Value previous = old ? *old : Value();
    const bool kept = old != nullptr;
    map.insert(key, value);
    const SorvilSettings next = SorvilSettings::fromMap(map);
    // fromMap may normalise what was given, so the rollback compares with the value read back.
    // Setting `filter_off_apps` to "b, a" stores "a,b"; a comparison with "b, a" would fail and
    // leave the unsaved value showing.
    const Value stored = next.toMap().value(key);
    publish(before->copyWith({.settings = next}));
    // Called after publishing but before the save, so when a save fails under setSetting the guard
    // hears settingApplied first and settingFailed later.
    if (m_guard) m_guard->settingApplied(key);
    // When the file cannot be written the screens must not keep showing a value that the filter,
    // which reads the file, never sees: put this key back, unless another change replaced it.
    const std::function<void()> rollBack = [this, key, previous, stored, kept] {
        if (!kept) return;
        // Starts from the state of this moment, not from `before`, so other settings changed while
        // the save was pending survive.
        const AppStatePtr now = currentState();
        ValueMap m = now->settings().toMap();
        if (!(m.value(key) == stored)) return;
        m.insert(key, previous);
        publish(now->copyWith({.settings = SorvilSettings::fromMap(m)}));
    };
    co_await saveOrRollBack(rollBack);
}

QCoro::Task<> MemoryBackend::setLanguage(QString code) {
    if (!isAppLanguage(code))
        throw BackendException(QStringLiteral("bad_args"),
                               QStringLiteral("language \"") + code + QLatin1Char('"'));
    const AppStatePtr before = currentState();
    const QString previous = before->language();
    publish(before->copyWith({.language = code}));
    // Going from language A to B and then to C, a failed save of B finds C current and leaves it
    // alone.
    const std::function<void()> rollBack = [this, code, previous] {
        const AppStatePtr now = currentState();
        if (now->language() == code) publish(now->copyWith({.language = previous}));
    };
    co_await saveOrRollBack(rollBack);
}

QCoro::Task<> MemoryBackend::saveOrRollBack(const std::function<void()>& rollBack) {
    // `rollBack` uses the backend through its captured `this`, so it may run only if the object
    // outlived the wait for saved().
    const QPointer<MemoryBackend> alive(this);
    std::optional<BackendException> failure;
    try {
        // A BackendException keeps its own code and text; any other exception is turned into
        // "save_failed", with its what() text when it has one.
        co_await saved();
    } catch (const BackendException& e) {
        failure = e;
    } catch (const std::exception& e) {
        failure = BackendException(QStringLiteral("save_failed"), QString::fromUtf8(e.what()));
    } catch (...) {
        failure = BackendException(QStringLiteral("save_failed"));
    }
    // The rollback comes before the throw, so a caller that catches the error already finds the
    // restored state.
    if (failure) {
        if (alive) rollBack();
        throw *failure;
    }
}

QCoro::Task<> MemoryBackend::saved() {
    co_return;
}

QCoro::Task<> MemoryBackend::setAutostart(bool on) {
    const AppStatePtr s = currentState();
    if (!s->capabilities().autostart) throw unsupported(QStringLiteral("setAutostart"));
    FilterInfo f;
    // The running state and latency are copied too; a new FilterInfo holding only `autostart`
    // would show a running filter with default values.
    f.state = s->filter().state;
    f.latencyMs = s->filter().latencyMs;
    f.autostart = on;
    publish(s->copyWith({.filter = f}));
    co_return;
}

QCoro::Task<Value> MemoryBackend::invoke(QString method, ValueMap args) {
    auto it = m_methods.constFind(method);
    if (it == m_methods.constEnd()) throw unsupported(method);
    // The handler is copied into this frame so that replacing it meanwhile cannot end it.
    const Method handler = it.value();
    QCoro::Task<Value> task = handler(std::move(args));
    co_return co_await std::move(task);
}

std::optional<QUrl> MemoryBackend::webLink(const QString& text) const {
    return findWebLink(text);
}

std::optional<QUrl> MemoryBackend::findWebLink(const QString& text) {
    // Unicode properties make \S stop at every white space, a no-break space included.
    static const QRegularExpression pattern(
        QStringLiteral("https?://\\S+"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch m = pattern.match(text.trimmed());
    if (!m.hasMatch()) return std::nullopt;
    // The pattern only finds a candidate; text such as a scheme followed by nothing but slashes
    // matches it and is dropped below for having no host.
    const QUrl url(m.captured(0), QUrl::TolerantMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    return url;
}

QCoro::Task<QString> MemoryBackend::diagnosticsReport() {
    throw unsupported(QStringLiteral("diagnosticsReport"));
    // Never reached, but the co_return makes this function a coroutine: the exception is kept in
    // the task and comes out when it is awaited, not at the call. The operations below that throw
    // rely on the same thing.
    co_return QString();
}

QCoro::Task<Licences> MemoryBackend::getLicences() {
    throw unsupported(QStringLiteral("getLicences"));
    co_return Licences();
}

QCoro::Task<QString> MemoryBackend::getLicenceText(QString) {
    throw unsupported(QStringLiteral("getLicenceText"));
    co_return QString();
}

QCoro::Task<LinkMeta> MemoryBackend::resolveLink(QString) {
    throw unsupported(QStringLiteral("resolveLink"));
    co_return LinkMeta();
}

QCoro::Task<> MemoryBackend::watchLink(QString) {
    throw unsupported(QStringLiteral("watchLink"));
    co_return;
}

QCoro::Task<> MemoryBackend::saveLink(QString) {
    throw unsupported(QStringLiteral("saveLink"));
    co_return;
}

QCoro::Task<> MemoryBackend::showSavedLink() {
    co_return;
}
QCoro::Task<> MemoryBackend::openSavedLink() {
    co_return;
}
QCoro::Task<> MemoryBackend::cancelLinkSave() {
    co_return;
}

QCoro::Task<> MemoryBackend::openLinkScreen() {
    throw unsupported(QStringLiteral("openLinkScreen"));
    co_return;
}

QCoro::Task<> MemoryBackend::openOverlaySettings() {
    throw unsupported(QStringLiteral("openOverlaySettings"));
    co_return;
}

QCoro::Task<> MemoryBackend::sendToSupport() {
    throw unsupported(QStringLiteral("sendToSupport"));
    co_return;
}

QCoro::Task<> MemoryBackend::shareText() {
    throw unsupported(QStringLiteral("shareText"));
    co_return;
}

}  // namespace sorvil
