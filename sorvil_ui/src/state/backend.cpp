/*
 * Gives the state records their behaviour: names for the enumerations, the exception's text, the
 * building, copying and comparing of AppState, and the language lookup. A state is built once by
 * create() and from then on only replaced, as copyWith() makes a new one that shares the unchanged
 * parts by pointer. appLanguageOf() reduces a locale tag to a bare code and has isAppLanguage()
 * check it against the one language table.
 */
#include "state/backend.h"

#include <array>

namespace sorvil {
namespace {

template <std::size_t N, typename E>
QString nameOf(const std::array<const char*, N>& names, E v) {
    // The value is the index, so a new enumeration member needs its name at the same place in its
    // table. A value past the end gives an empty string, and so does a negative one, which the
    // cast makes huge.
    const auto i = static_cast<std::size_t>(v);
    return i < N ? QString::fromLatin1(names[i]) : QString();
}

constexpr std::array<const char*, 8> kFilterStates = {
    "stopped",         "starting",      "filtering", "modelFailed", "noCapturePermission",
    "stoppedBySystem", "captureFailed", "silenced"};
constexpr std::array<const char*, 7> kBlurStates = {
    "starting", "on", "onCoversVisible", "failing", "modelsMissing", "noCapture", "noOverlay"};
constexpr std::array<const char*, 5> kLinkSavePhases = {"idle", "downloading", "filtering", "done",
                                                        "failed"};
constexpr std::array<const char*, 3> kStartResults = {"started", "alreadyRunning", "failed"};

}  // namespace

QString enumName(FilterState v) {
    return nameOf(kFilterStates, v);
}
QString enumName(BlurState v) {
    return nameOf(kBlurStates, v);
}
QString enumName(LinkSavePhase v) {
    return nameOf(kLinkSavePhases, v);
}
QString enumName(StartResult v) {
    return nameOf(kStartResults, v);
}
QString enumText(FilterState v) {
    return QStringLiteral("FilterState.") + enumName(v);
}
QString enumText(BlurState v) {
    return QStringLiteral("BlurState.") + enumName(v);
}
QString enumText(LinkSavePhase v) {
    return QStringLiteral("LinkSavePhase.") + enumName(v);
}
QString enumText(StartResult v) {
    return QStringLiteral("StartResult.") + enumName(v);
}

// m_what is built by toString(), which reads the other two fields, so the class must go on
// declaring it after them. Storing the text lets what() return a pointer that stays valid as long
// as the exception.
BackendException::BackendException(QString code, QString detail)
    : m_code(std::move(code)), m_detail(std::move(detail)), m_what(toString().toStdString()) {}

QString BackendException::toString() const {
    return m_detail.isEmpty() ? m_code : m_code + QStringLiteral(": ") + m_detail;
}

AppStatePtr AppState::create(Fields f) {
    // The constructor is private, so std::make_shared cannot reach it. It leaves the part pointers
    // null while the accessors dereference them unchecked, so each part has to be set here.
    auto s = std::shared_ptr<AppState>(new AppState());
    s->m_platform = std::make_shared<const QString>(std::move(f.platform));
    s->m_version = std::make_shared<const QString>(std::move(f.version));
    s->m_language = std::make_shared<const QString>(std::move(f.language));
    s->m_settings = std::make_shared<const SorvilSettings>(std::move(f.settings));
    s->m_filter = std::make_shared<const FilterInfo>(std::move(f.filter));
    s->m_setup = std::make_shared<const SetupInfo>(f.setup);
    s->m_blur = std::make_shared<const BlurInfo>(std::move(f.blur));
    s->m_hasDetector = f.hasDetector;
    s->m_capabilities = std::make_shared<const Capabilities>(f.capabilities);
    s->m_linkSave = std::make_shared<const LinkSaveInfo>(std::move(f.linkSave));
    s->m_features = std::make_shared<const Features>(std::move(f.features));
    return s;
}

AppStatePtr AppState::copyWith(Changes c) const {
    // Copying the state copies its pointers, so a part left empty in c stays the same object. A
    // part that is given gets a new pointer even when its content is equal: a new filterPart()
    // means rebuilt, not necessarily different.
    auto s = std::shared_ptr<AppState>(new AppState(*this));
    if (c.language) s->m_language = std::make_shared<const QString>(std::move(*c.language));
    if (c.settings) s->m_settings = std::make_shared<const SorvilSettings>(std::move(*c.settings));
    if (c.filter) s->m_filter = std::make_shared<const FilterInfo>(std::move(*c.filter));
    if (c.blur) s->m_blur = std::make_shared<const BlurInfo>(std::move(*c.blur));
    if (c.linkSave) s->m_linkSave = std::make_shared<const LinkSaveInfo>(std::move(*c.linkSave));
    if (c.features) s->m_features = std::make_shared<const Features>(std::move(*c.features));
    return s;
}

ValueMap AppState::feature(const QString& name) const {
    auto it = m_features->constFind(name);
    return it == m_features->constEnd() ? ValueMap() : it.value();
}

bool AppState::operator==(const AppState& o) const {
    // Compares contents, not pointers, so two states built apart can be equal. A new part must be
    // added here too, or a change in it goes unseen.
    return platform() == o.platform() && version() == o.version() && language() == o.language() &&
           settings() == o.settings() && filter() == o.filter() && setup() == o.setup() &&
           blur() == o.blur() && hasDetector() == o.hasDetector() &&
           capabilities() == o.capabilities() && linkSave() == o.linkSave() &&
           features() == o.features();
}

const std::vector<AppLanguage>& appLanguages() {
    static const std::vector<AppLanguage> table = {
        {QStringLiteral("ar"), QStringLiteral("العربية")},
        {QStringLiteral("en"), QStringLiteral("English")},
        {QStringLiteral("fr"), QStringLiteral("Français")},
        {QStringLiteral("ur"), QStringLiteral("اردو")},
        {QStringLiteral("id"), QStringLiteral("Bahasa Indonesia")},
        {QStringLiteral("tr"), QStringLiteral("Türkçe")},
        {QStringLiteral("bn"), QStringLiteral("বাংলা")},
        {QStringLiteral("fa"), QStringLiteral("فارسی")},
        {QStringLiteral("ms"), QStringLiteral("Bahasa Melayu")},
        {QStringLiteral("es"), QStringLiteral("Español")},
        {QStringLiteral("nl"), QStringLiteral("Nederlands")},
        {QStringLiteral("de"), QStringLiteral("Deutsch")},
        {QStringLiteral("it"), QStringLiteral("Italiano")},
        {QStringLiteral("ru"), QStringLiteral("Русский")},
        {QStringLiteral("uz"), QStringLiteral("Oʻzbekcha")},
        {QStringLiteral("sw"), QStringLiteral("Kiswahili")},
        {QStringLiteral("ha"), QStringLiteral("Hausa")},
        {QStringLiteral("so"), QStringLiteral("Soomaali")},
    };
    return table;
}

bool isAppLanguage(const QString& code) {
    // The match is exact and case-sensitive, so "EN" is not found; appLanguageOf() lowers the case
    // before it asks.
    for (const AppLanguage& l : appLanguages())
        if (l.code == code) return true;
    return false;
}

std::optional<QString> appLanguageOf(const QString& tag) {
    if (tag.isEmpty()) return std::nullopt;
    // Cuts at the earliest separator of any kind: in "en_GB.UTF-8" the '_' at 2 wins over the '.'
    // at 5 and the '-' at 9, which leaves "en". A tag without a separator is taken whole.
    qsizetype cut = tag.size();
    for (QChar c : {QChar('_'), QChar('.'), QChar('@'), QChar('-')}) {
        const qsizetype i = tag.indexOf(c);
        if (i >= 0 && i < cut) cut = i;
    }
    QString code = tag.left(cut).toLower();
    // "in" is the old code for Indonesian, which the table lists as "id".
    if (code == QLatin1String("in")) code = QStringLiteral("id");
    if (isAppLanguage(code)) return code;
    return std::nullopt;
}

SorvilBackend::~SorvilBackend() = default;

}  // namespace sorvil
