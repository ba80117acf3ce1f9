// The contract between the screens and the backend: the state records the screens render, the
// failure records, the language table and the abstract backend.
//
// AppState and every part of it are immutable values. A change builds a new AppState; the parts
// it does not change are shared (std::shared_ptr<const T>) with the state it was made from.
#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "state/settings.h"
#include "state/state_stream.h"
#include "state/value.h"

namespace sorvil {

// ---- enumerations (member order is part of the contract) ----

enum class FilterState {
    stopped,
    starting,
    filtering,
    modelFailed,
    noCapturePermission,
    stoppedBySystem,
    captureFailed,
    silenced,
};

enum class BlurState {
    starting,
    on,
    onCoversVisible,
    failing,
    modelsMissing,
    noCapture,
    noOverlay
};

enum class LinkSavePhase { idle, downloading, filtering, done, failed };

enum class StartResult { started, alreadyRunning, failed };

// The bare member name ("filtering"), as reports use it.
QString enumName(FilterState v);
QString enumName(BlurState v);
QString enumName(LinkSavePhase v);
QString enumName(StartResult v);
// The text form: the enumeration's name, a point and the member ("FilterState.filtering").
QString enumText(FilterState v);
QString enumText(BlurState v);
QString enumText(LinkSavePhase v);
QString enumText(StartResult v);

// "Running" means starting, filtering or modelFailed, everywhere in the app.
inline bool isRunning(FilterState s) {
    return s == FilterState::starting || s == FilterState::filtering ||
           s == FilterState::modelFailed;
}

// ---- failure records ----

// A problem or hint carried in the state.
struct BackendMessage {
    QString code{};
    QString text{};
    bool operator==(const BackendMessage&) const = default;
};

// The one exception type backend operations throw.
class BackendException : public std::exception {
  public:
    BackendException(QString code, QString detail = {});
    const QString& code() const { return m_code; }
    const QString& detail() const { return m_detail; }
    // "code: detail", or the code alone when the detail is empty.
    QString toString() const;
    const char* what() const noexcept override { return m_what.c_str(); }

  private:
    QString m_code;
    QString m_detail;
    std::string m_what;
};

// ---- state parts ----

struct FilterInfo {
    FilterState state = FilterState::stopped;
    // 0 means not known.
    int latencyMs = 0;
    std::optional<BackendMessage> message{};
    bool autostart = false;
    // A problem code shown while filtering ("detector_failed", "too_slow", ...).
    std::optional<QString> problem{};
    bool operator==(const FilterInfo&) const = default;
};

struct BlurInfo {
    // None while blur is off or not yet reported.
    std::optional<BlurState> state{};
    bool ready = false;
    bool canFailCover = false;
    std::optional<BackendMessage> message{};
    int uncovered = 0;
    bool operator==(const BlurInfo&) const = default;

    // The two values published before the helper reports, with and without the helper.
    static BlurInfo helperPresent() { return {std::nullopt, true, true, std::nullopt, 0}; }
    static BlurInfo helperMissing() { return {}; }
};

// Fixed for the life of the backend.
struct Capabilities {
    bool screenPage = false;
    bool links = false;
    bool muteSinging = false;
    bool autostart = false;
    bool blur = false;
    bool linksPanel = true;
    bool linkSaving = false;
    bool tray = true;
    bool operator==(const Capabilities&) const = default;
};

struct LinkSaveInfo {
    LinkSavePhase phase = LinkSavePhase::idle;
    QString title{};
    // 0 to 1; -1 when the amount of work is not known.
    double progress = -1.0;
    bool video = true;
    std::optional<BackendMessage> error{};
    std::optional<QString> path{};
    bool operator==(const LinkSaveInfo&) const = default;
};

struct LinkMeta {
    QString url{};
    QString title{};
    QString site{};
    std::optional<int> durationSeconds{};
    bool live = false;
    bool video = true;
    bool audioOnly = false;
    bool operator==(const LinkMeta&) const = default;
};

struct LicenceDoc {
    QString title{};
    QString file{};
    bool operator==(const LicenceDoc&) const = default;
};

struct Licences {
    QString notice{};
    std::vector<LicenceDoc> docs{};
    bool operator==(const Licences&) const = default;
};

// Set-up steps of phone platforms. The desktop publishes this one fixed value and never changes
// it; no desktop screen reads a field of it.
struct SetupInfo {
    bool operator==(const SetupInfo&) const = default;
};

// Named feature records ("singing", "fix", "protect", ...).
using Features = QMap<QString, ValueMap>;

// ---- the state ----

// Everything a state is built from, with the values a fresh in-memory backend starts with.
struct AppStateFields {
    QString platform = QStringLiteral("windows");
    QString version{};
    QString language = QStringLiteral("ar");
    SorvilSettings settings{};
    FilterInfo filter{};
    SetupInfo setup{};
    BlurInfo blur{};
    bool hasDetector = false;
    Capabilities capabilities{};
    LinkSaveInfo linkSave{};
    Features features{};
};

// The parts copyWith may replace; every part left empty is shared with the original.
struct AppStateChanges {
    std::optional<QString> language{};
    std::optional<SorvilSettings> settings{};
    std::optional<FilterInfo> filter{};
    std::optional<BlurInfo> blur{};
    std::optional<LinkSaveInfo> linkSave{};
    std::optional<Features> features{};
};

class AppState {
  public:
    using Fields = AppStateFields;
    using Changes = AppStateChanges;

    static AppStatePtr create(Fields fields = {});
    // A new state with the given parts replaced, e.g. state->copyWith({.filter = f}).
    AppStatePtr copyWith(Changes changes) const;

    const QString& platform() const { return *m_platform; }
    const QString& version() const { return *m_version; }
    const QString& language() const { return *m_language; }
    const SorvilSettings& settings() const { return *m_settings; }
    const FilterInfo& filter() const { return *m_filter; }
    const SetupInfo& setup() const { return *m_setup; }
    const BlurInfo& blur() const { return *m_blur; }
    bool hasDetector() const { return m_hasDetector; }
    const Capabilities& capabilities() const { return *m_capabilities; }
    const LinkSaveInfo& linkSave() const { return *m_linkSave; }
    const Features& features() const { return *m_features; }
    // The named record, or an empty map when there is none.
    ValueMap feature(const QString& name) const;

    // The shared parts themselves, to tell a kept part from a rebuilt one.
    const std::shared_ptr<const SorvilSettings>& settingsPart() const { return m_settings; }
    const std::shared_ptr<const FilterInfo>& filterPart() const { return m_filter; }
    const std::shared_ptr<const BlurInfo>& blurPart() const { return m_blur; }
    const std::shared_ptr<const Capabilities>& capabilitiesPart() const { return m_capabilities; }
    const std::shared_ptr<const LinkSaveInfo>& linkSavePart() const { return m_linkSave; }
    const std::shared_ptr<const Features>& featuresPart() const { return m_features; }

    // Equal content, part by part.
    bool operator==(const AppState& other) const;

  private:
    AppState() = default;

    std::shared_ptr<const QString> m_platform;
    std::shared_ptr<const QString> m_version;
    std::shared_ptr<const QString> m_language;
    std::shared_ptr<const SorvilSettings> m_settings;
    std::shared_ptr<const FilterInfo> m_filter;
    std::shared_ptr<const SetupInfo> m_setup;
    std::shared_ptr<const BlurInfo> m_blur;
    bool m_hasDetector = false;
    std::shared_ptr<const Capabilities> m_capabilities;
    std::shared_ptr<const LinkSaveInfo> m_linkSave;
    std::shared_ptr<const Features> m_features;
};

// ---- languages ----

struct AppLanguage {
    QString code{};
    QString nativeName{};
};

// The 18 interface languages in their fixed order (ar, en, fr, ur, ...).
const std::vector<AppLanguage>& appLanguages();
bool isAppLanguage(const QString& code);
// A supported language code for a locale tag ("en-GB", "en_GB.UTF-8", "IN"), or none.
std::optional<QString> appLanguageOf(const QString& tag);

// ---- the contract ----

// Every operation but webLink is asynchronous. Failures arrive as BackendException through the
// task (never thrown synchronously, never another type). Arguments are taken by value because the
// coroutine may outlive the caller's temporaries.
class SorvilBackend : public QObject {
    Q_OBJECT
  public:
    explicit SorvilBackend(QObject* parent = nullptr) : QObject(parent) {}
    ~SorvilBackend() override;

    virtual StateStream states() const = 0;
    // The current state at once; getState() is its asynchronous form.
    virtual AppStatePtr currentState() const = 0;
    virtual QCoro::Task<AppStatePtr> getState() = 0;

    virtual QCoro::Task<StartResult> startFilter() = 0;
    virtual QCoro::Task<> stopFilter() = 0;
    virtual QCoro::Task<> setSetting(QString key, Value value) = 0;
    virtual QCoro::Task<> setLanguage(QString code) = 0;
    virtual QCoro::Task<> setAutostart(bool on) = 0;
    virtual QCoro::Task<Value> invoke(QString method, ValueMap args = {}) = 0;
    // Immediate and stateless: the web address found in `text`, or none.
    virtual std::optional<QUrl> webLink(const QString& text) const = 0;

    virtual QCoro::Task<QString> diagnosticsReport() = 0;
    virtual QCoro::Task<Licences> getLicences() = 0;
    virtual QCoro::Task<QString> getLicenceText(QString file) = 0;

    virtual QCoro::Task<LinkMeta> resolveLink(QString link) = 0;
    virtual QCoro::Task<> watchLink(QString link) = 0;
    virtual QCoro::Task<> saveLink(QString link) = 0;
    virtual QCoro::Task<> showSavedLink() = 0;
    virtual QCoro::Task<> openSavedLink() = 0;
    virtual QCoro::Task<> cancelLinkSave() = 0;

    // Phone facilities; the desktop throws "unsupported" with the operation's name.
    virtual QCoro::Task<> openLinkScreen() = 0;
    virtual QCoro::Task<> openOverlaySettings() = 0;
    virtual QCoro::Task<> sendToSupport() = 0;
    virtual QCoro::Task<> shareText() = 0;
};

}  // namespace sorvil
