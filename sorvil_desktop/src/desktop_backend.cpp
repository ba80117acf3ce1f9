/*
 * Assembles the desktop application's backend and keeps its published state in step with a sound
 * filter host, a blur helper, a settings file and a protection gate. open() gathers paths and
 * options, builds the first state, then wires links, notes and protection before the first status
 * read. From then on a timer calls refresh(), while user actions go through act(), which marks the
 * backend busy so that an older reading cannot overwrite their result. State is replaced by
 * publishing changed copies. Coroutines that touch members after a wait hold a QPointer, because
 * the backend may be destroyed while they are suspended.
 */
#include "desktop_backend.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSysInfo>

#include <exception>

#include "filter_engine.h"
#include "linux_engine.h"
#include "protection/protection_setup.h"
#include "shell/texts_source.h"

namespace sorvil {
namespace {

// Used when there is no host, or when the host's version text comes out empty.
const QString kFallbackVersion = QStringLiteral("0.2.21");

// Gives failures found while reading the filter's status one common code; the text is usually the
// host's journal.
BackendMessage serviceFailed(const QString& text) {
    return BackendMessage{QStringLiteral("service_failed"), text};
}

// Drops a trailing ".exe" in either case: "Player.EXE" has ten characters, so left(6) gives
// "Player". Names without that ending come back unchanged.
QString exeLabel(const QString& exe) {
    if (exe.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive)) return exe.left(exe.size() - 4);
    return exe;
}

// The text form of a settings value in the report: texts bare, truth values and numbers as
// written.
QString valueText(const Value& v) {
    switch (v.type()) {
        case Value::Type::Null:
            return QStringLiteral("null");
        case Value::Type::Bool:
            return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        case Value::Type::Int:
            return QString::number(v.toInt());
        case Value::Type::Real:
            return QString::number(v.toReal());
        case Value::Type::Text:
            return v.toText();
        // Types without a case above, such as maps, are written as dump() gives them.
        default:
            return v.dump();
    }
}

// Entry point for the timer, where no caller awaits the task and an exception would have nobody to
// handle it. A standard exception therefore ends as a warning in the log, and the next tick tries
// again.
QCoro::Task<> refreshQuietly(QPointer<DesktopBackend> backend) {
    if (!backend) co_return;
    try {
        auto task = backend->refresh();
        co_await std::move(task);
    } catch (const std::exception& e) {
        qWarning("refresh failed: %s", e.what());
    }
}

// Builds the "fix" feature map. A null host is allowed and gives filterApps false. The labels key
// appears only when the host runs the filter program, so readers must expect it to be absent.
ValueMap fixSectionFor(const FilterHost* host, int count) {
    ValueMap m{{QStringLiteral("filterApps"), host != nullptr}, {QStringLiteral("notes"), count}};
    if (host && host->runsFilterProgram()) {
        ValueMap labels;
        // The first name wins when one program plays several times: "player.exe" named "A" and
        // then "B" is labelled "A".
        for (const PlayingApp& a : host->playingApps())
            if (!labels.contains(a.exe)) labels.insert(a.exe, a.name);
        m.insert(QStringLiteral("labels"), std::move(labels));
    }
    return m;
}

// "available" depends on the host's model alone; "active" also needs the setting to be on and the
// filter to be running. With no host both are false.
ValueMap singingFor(const FilterHost* host, bool keepSinging, bool filtering) {
    const bool available = host && host->hasSingingModel();
    return {{QStringLiteral("available"), available},
            {QStringLiteral("active"), available && keepSinging && filtering}};
}

}  // namespace

QString DesktopBackend::defaultSettingsFile() {
    return SettingsFile::defaultPath();
}

// Gives the notes path for the default settings location. open() derives its own path from the
// settings file it was handed, so the two differ when the options name another settings file.
QString DesktopBackend::defaultNotesFile() {
    return QFileInfo(defaultSettingsFile()).path() + QStringLiteral("/fix_notes.txt");
}

// Fills in missing options, finds the host and the blur helper, builds the first state and wires
// the backend. A missing host is no error here: the backend still opens, with a start_failed
// message in its filter state. An exception from one of the awaited steps at the end does leave
// this method, and no backend is returned.
QCoro::Task<std::unique_ptr<DesktopBackend>> DesktopBackend::open(DesktopOptions o) {
    if (o.appFolder.isEmpty()) o.appFolder = QCoreApplication::applicationDirPath();
    if (o.settingsFile.isEmpty()) o.settingsFile = defaultSettingsFile();
    if (!o.procs) o.procs = std::make_shared<QtProcs>();
    if (!o.wallMs) o.wallMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
    if (!o.monoMs) {
        // The timer is shared with the lambda, so copies of the options keep measuring from the
        // same starting point.
        auto since = std::make_shared<QElapsedTimer>();
        since->start();
        o.monoMs = [since] { return since->elapsed(); };
    }
    if (o.osVersion.isEmpty())
        o.osVersion = QSysInfo::prettyProductName() + QStringLiteral(", ") +
                      QSysInfo::kernelType() + QLatin1Char(' ') + QSysInfo::kernelVersion();

    // 1-3: the notes, the protection file beside them, the settings file.
    const QString folder = QFileInfo(o.settingsFile).path();
    auto notes = std::make_unique<FixNotes>(folder + QStringLiteral("/fix_notes.txt"), 500);
    const QString protectFile = folder + QStringLiteral("/protect.json");
    SettingsFile settingsFile(o.settingsFile);

    // 4: the preferred languages.
    QStringList preferred;
    // A list given in the options replaces the system's languages completely, even when it is
    // empty. Otherwise the system's display languages come first, in their order of preference,
    // and the locale name is a last candidate.
    if (o.preferredLanguages) {
        preferred = *o.preferredLanguages;
    } else {
        preferred = QLocale::system().uiLanguages();
        preferred.push_back(QLocale::system().name());
    }

    // 5-7: the app folder, the licences, the host.
    const QString licences = o.appFolder + QStringLiteral("/licences");
    const QString engineFolder = o.appFolder + QStringLiteral("/engine");
    std::shared_ptr<FilterHost> host;
    // A supplied factory takes the place of the built-in search. Either way a null result means
    // that no filter is available.
    if (o.makeHost) {
        host = o.makeHost(engineFolder);
    } else {
        EngineSetup setup;
        setup.engineFolder = engineFolder;
        setup.stateDir = o.filterStateDir;
        setup.settingsFile = o.settingsFile;
        setup.autostartFolder = o.autostartFolder;
        setup.env = o.env;
        setup.procs = o.procs;
        setup.wallMs = o.wallMs;
        setup.osVersion = o.osVersion;
        host = WindowsEngine::find(std::move(setup));
    }
    // Set exactly when there is no host. It is kept in the backend as well, so that a later
    // attempt to start the filter can show the same reason again.
    std::optional<BackendMessage> startup;
    if (!host)
        startup = BackendMessage{
            QStringLiteral("start_failed"),
            QStringLiteral("The sound filter is missing from this installation "
                           "(engine/sorvil-filter next to the app: ") +
                o.appFolder +
                QStringLiteral(
                    "). Install Sorvil again; an antivirus program may have removed it.")};

    // The blur helper beside the filter.
    std::unique_ptr<LinuxBlur> blur =
        o.makeBlur ? o.makeBlur(engineFolder, o.env) : LinuxBlur::findWindows(engineFolder, o.env);

    // 8-13: settings, link tools, detector, version, language.
    const SettingsFileData stored = settingsFile.read();
    // Link saving needs a host, a finder function in the options and a successful find. The &&
    // order also keeps an empty finder from being called.
    const bool linkTools = host && o.findLinkTools && o.findLinkTools(engineFolder);
    const bool hasDetector = host && host->hasDetector();
    QString version = host ? host->bundledVersion() : QString();
    // Keeps the part before the first hyphen, so "1.4.0-2" becomes "1.4.0". An empty text stays
    // empty and takes the fallback below.
    version = version.section(QLatin1Char('-'), 0, 0);
    if (version.isEmpty()) version = kFallbackVersion;
    // The stored language wins if appLanguageOf knows it. The system's languages are consulted
    // only when the settings hold no entries at all, as on a first run. An existing file with a
    // missing or unknown "lang" therefore goes straight to "ar", whatever the system prefers.
    std::optional<QString> language;
    if (const Value* lang = stored.entries.find(QStringLiteral("lang")); lang && lang->isText())
        language = appLanguageOf(lang->toText());
    if (!language && stored.entries.isEmpty()) {
        for (const QString& tag : preferred) {
            // Assigns and tests in one step: the first tag that maps to an application language
            // ends the search.
            if ((language = appLanguageOf(tag))) break;
        }
    }
    if (!language) language = QStringLiteral("ar");

    // 14-17: the first state.
    FilterInfo filter;
    filter.message = startup;
    Capabilities caps;
    caps.screenPage = blur != nullptr;
    caps.links = host != nullptr;
    // Offered without a host too; with a host it depends on the detector being there.
    caps.muteSinging = !host || hasDetector;
    caps.autostart = host != nullptr;
    caps.blur = blur != nullptr;
    caps.linksPanel = true;
    caps.linkSaving = host && linkTools;
    caps.tray = true;
    Features features;
    // The filter's status has not been read yet, so singing is reported as not active until the
    // first refresh.
    features.insert(QStringLiteral("singing"),
                    singingFor(host.get(), stored.settings.keepSinging, false));
    features.insert(QStringLiteral("fix"), fixSectionFor(host.get(), notes->count()));
    AppStateFields fields;
    fields.platform = QStringLiteral("linux");
    fields.version = version;
    fields.language = *language;
    fields.settings = stored.settings;
    fields.filter = filter;
    fields.blur = blur ? BlurInfo::helperPresent() : BlurInfo::helperMissing();
    fields.hasDetector = hasDetector;
    fields.capabilities = caps;
    fields.features = features;

    // 18: the backend.
    std::unique_ptr<DesktopBackend> b(new DesktopBackend(
        AppState::create(std::move(fields)), std::move(o), host, licences, std::move(blur)));
    b->m_notes = std::move(notes);
    b->m_protectFile = protectFile;
    b->m_startupMessage = startup;
    // Also stored as the refresh message, because emitFilter rebuilds the message from these
    // members and would otherwise drop it. Without a host refresh() returns at once and does not
    // clear it.
    b->m_refreshMessage = startup;

    // 19-21: links, notes, protection.
    // The link operations answer without a link saver too (resolving from the link alone,
    // watching with the filter, no saving).
    if (b->m_options.makeLinks) b->m_links = b->m_options.makeLinks(*b);
    b->initFix();
    // The clock must be set before initProtect, which copies it into the gate's wiring.
    if (!b->m_options.clock) b->m_options.clock = makeDesktopClock();
    b->initProtect();

    // 22-24: the filter's state, levels left from an earlier run.
    auto first = b->refresh();
    co_await std::move(first);
    auto restore = b->restoreLeftLevels();
    co_await std::move(restore);
    auto blurOn = b->applyBlur();
    co_await std::move(blurOn);
    co_return b;
}

// Connects signals and sets up the timers. m_notes and m_protect are still empty at this point;
// open() supplies them before it hands the backend out.
DesktopBackend::DesktopBackend(AppStatePtr state, DesktopOptions options,
                               std::shared_ptr<FilterHost> host, QString licences,
                               std::unique_ptr<LinuxBlur> blur)
    : MemoryBackend(std::move(state)),
      m_options(std::move(options)),
      m_settingsFile(m_options.settingsFile),
      m_licences(std::move(licences)),
      m_host(std::move(host)),
      m_blur(std::move(blur)) {
    if (m_blur) connect(m_blur.get(), &LinuxBlur::reported, this, &DesktopBackend::onBlur);
    // Without a host there is no status to poll, so the refresh timer is not started.
    if (m_host) {
        m_refreshTimer.setInterval(m_options.refreshMs);
        connect(&m_refreshTimer, &QTimer::timeout, this, &DesktopBackend::onRefreshTick);
        m_refreshTimer.start();
    }
    // Configured here but not started, because its handler dereferences m_protect, which
    // initProtect creates later. emitProtect starts it while a change is pending.
    m_protectTimer.setInterval(m_options.protectTickMs);
    connect(&m_protectTimer, &QTimer::timeout, this, [this] {
        m_protect->checkpoint();
        // Publishes the section after the checkpoint, and stops this timer once nothing is pending
        // any more.
        emitProtect();
    });
}

DesktopBackend::~DesktopBackend() {
    m_refreshTimer.stop();
    m_protectTimer.stop();
    // Members are destroyed after this body has run, so the helper must not be able to reach
    // onBlur while it is being torn down.
    if (m_blur) m_blur->disconnect(this);
}

// Sends the helper the blur part of the current settings. The settings must therefore already be
// published when this is called; without a helper it does nothing.
QCoro::Task<> DesktopBackend::applyBlur() {
    if (!m_blur) co_return;
    auto task = m_blur->apply(BlurConfig::of(currentState()->settings()));
    co_await std::move(task);
}

// Turns a helper report into published state. A missing report means there is nothing current to
// show, and then the exit text, if there is one, becomes the message. State and uncovered count go
// back to their defaults in that case.
void DesktopBackend::onBlur(const std::optional<BlurReport>& report) {
    BlurInfo info = BlurInfo::helperPresent();
    if (report) {
        info.state = blurState(*report);
        info.message = blurError(*report);
        info.uncovered = report->uncovered;
    } else if (const std::optional<QString>& why = m_blur->exitText()) {
        info.message = BackendMessage{QStringLiteral("exited"), *why};
    }
    const AppStatePtr s = currentState();
    // Reports that change nothing are dropped, so listeners are not woken for them.
    if (info == s->blur()) return;
    publish(s->copyWith({.blur = info}));
}

void DesktopBackend::onRefreshTick() {
    // A slow status read is never stacked: the tick is skipped while one is out.
    if (m_refreshes > 0) return;
    // The returned task is dropped; a QCoro task starts at once and runs on without being awaited.
    // refreshQuietly takes care of its errors.
    refreshQuietly(QPointer<DesktopBackend>(this));
}

// Writes settings and language together from the current state, so a change has to be published
// before this is called. The write itself does not suspend.
QCoro::Task<> DesktopBackend::saved() {
    const AppStatePtr s = currentState();
    m_settingsFile.write(s->settings(), s->language());
    co_return;
}

// An action's failure outranks a message found by polling, so the next timed refresh cannot hide
// why a start or a setting failed.
std::optional<BackendMessage> DesktopBackend::currentMessage() const {
    return m_actionMessage ? m_actionMessage : m_refreshMessage;
}

void DesktopBackend::clearMessages() {
    m_actionMessage.reset();
    m_refreshMessage.reset();
}

// Publishes the filter state with the message that applies now. An empty autostart keeps the last
// known value, for callers that have not asked the host; an empty problem clears the earlier one.
void DesktopBackend::emitFilter(FilterState state, std::optional<bool> autostart,
                                std::optional<QString> problem) {
    const AppStatePtr s = currentState();
    FilterInfo f;
    f.state = state;
    f.latencyMs = 0;
    f.message = currentMessage();
    f.autostart = autostart ? *autostart : s->filter().autostart;
    f.problem = std::move(problem);
    // The timer passes here again and again, so an unchanged reading ends without a publish.
    if (f == s->filter()) return;
    publish(s->copyWith({.filter = f}));
}

// Keeps state, autostart and problem as they are and picks up a new message. It is used after a
// failed action that left the filter's state alone.
void DesktopBackend::republishFilter() {
    const FilterInfo& f = currentState()->filter();
    emitFilter(f.state, std::nullopt, f.problem);
}

// Replaces one named feature and keeps the others. The contains() test makes a feature's first
// appearance count as a change even if its map is empty.
void DesktopBackend::publishFeature(const QString& name, ValueMap map) {
    const AppStatePtr s = currentState();
    if (s->features().contains(name) && s->features().value(name) == map) return;
    Features features = s->features();
    features.insert(name, std::move(map));
    publish(s->copyWith({.features = std::move(features)}));
}

ValueMap DesktopBackend::singingFeature(bool keepSinging, bool filtering) const {
    return singingFor(m_host.get(), keepSinging, filtering);
}

// Reads the filter state from the published state, so it has to run after emitFilter to see a new
// one.
void DesktopBackend::emitSinging() {
    const AppStatePtr s = currentState();
    publishFeature(
        QStringLiteral("singing"),
        singingFeature(s->settings().keepSinging, s->filter().state == FilterState::filtering));
}

// Reads the host's status and turns it into filter state, message and problem. It does nothing
// without a host or during an action. A reading that an action has overtaken is thrown away, and
// so callers cannot rely on new state having been published when it returns.
QCoro::Task<> DesktopBackend::refresh() {
    const std::shared_ptr<FilterHost> host = m_host;
    if (!host || m_busy) co_return;
    const QPointer<DesktopBackend> alive(this);
    // Comparing this number later also catches an action that both began and ended during the
    // read, which m_busy alone would miss.
    const int actionsBefore = m_actions;
    ++m_refreshes;
    EngineStatus st;
    try {
        auto task = host->status();
        st = co_await std::move(task);
    } catch (...) {
        // The count must drop on failure too; a leftover one would make onRefreshTick skip its
        // reads from then on.
        if (alive) --m_refreshes;
        throw;
    }
    // No member may be touched after this wait until the backend is known to exist.
    if (!alive) co_return;
    --m_refreshes;
    // An action started meanwhile publishes its own state; this reading is older.
    if (m_busy || m_actions != actionsBefore) co_return;
    m_lastStatus = st;

    const SorvilSettings& settings = currentState()->settings();
    FilterState state = FilterState::stopped;
    std::optional<QString> problem;
    if (st.running) {
        if (st.detectorFailed() && settings.muteWomenSinging)
            problem = QStringLiteral("detector_failed");
        // Repeated restarts are reported although the filter counts as running. With 2 restarts
        // the message is cleared, with 3 it is set and carries the host's journal.
        if (st.restarts < 3) {
            m_refreshMessage.reset();
        } else {
            m_refreshMessage = serviceFailed(
                QStringLiteral("the filter restarted ") + QString::number(st.restarts) +
                QStringLiteral(" times in the last minute\n") + host->journal());
        }
        m_startingSince.reset();
        // Remembered so that a later stop that was not requested here shows as stoppedBySystem and
        // not as stopped.
        m_seenRunning = true;
        state = st.modelFailed() ? FilterState::modelFailed : FilterState::filtering;
    } else if (st.activeState == QLatin1String("active") ||
               st.activeState == QLatin1String("activating") ||
               st.activeState == QLatin1String("reloading")) {
        // A service that is restarting stays shown as filtering, so a short restart does not throw
        // the display back to starting.
        state = st.subState == QLatin1String("restarting") ? FilterState::filtering
                                                           : FilterState::starting;
        if (!m_startingSince) m_startingSince = mono();
        // The wait counts from the first reading that found the service not yet running. With a
        // limit of 10000 and a first reading at 5000, 15000 stays quiet and 15001 reports the
        // journal. A message already shown is left in place.
        if (!currentMessage() && mono() - *m_startingSince > m_options.startingLimitMs)
            m_refreshMessage = serviceFailed(host->journal());
    } else {
        m_startingSince.reset();
        // Order matters: a down status wins over the memory of having run. startFilter and stopNow
        // clear m_seenRunning, so a stop requested through them ends as stopped.
        state = st.down()       ? FilterState::silenced
                : m_seenRunning ? FilterState::stoppedBySystem
                                : FilterState::stopped;
        // An existing message is kept, so an action's own reason is not replaced by the journal.
        if (st.activeState == QLatin1String("failed") && !currentMessage())
            m_refreshMessage = serviceFailed(host->journal());
    }
    emitFilter(state, st.autostart, problem);
    emitSinging();
    auto adopt = adoptHostSettings();
    co_await std::move(adopt);
}

// Takes over stereo and silence values that differ on the host, publishes them and saves them. The
// host wins over the stored settings here. An empty optional means the host gives no value, and
// the setting stays as it is.
QCoro::Task<> DesktopBackend::adoptHostSettings() {
    const std::shared_ptr<FilterHost> host = m_host;
    if (!host) co_return;
    const std::optional<bool> stereo = host->stereoSet();
    const std::optional<bool> silent = host->keepSilentSet();
    const AppStatePtr s = currentState();
    SorvilSettings next = s->settings();
    bool changed = false;
    if (stereo && *stereo != next.audioStereo) {
        next.audioStereo = *stereo;
        changed = true;
    }
    if (silent && *silent != next.holdSilence) {
        next.holdSilence = *silent;
        changed = true;
    }
    if (!changed) co_return;
    publish(s->copyWith({.settings = next}));
    auto save = saved();
    co_await std::move(save);
}

// Runs once at opening, for levels left by an earlier run. It relies on the status from the first
// refresh and does nothing if that read stored none. The second refresh publishes the state after
// the restore.
QCoro::Task<> DesktopBackend::restoreLeftLevels() {
    const std::shared_ptr<FilterHost> host = m_host;
    if (!host || !host->runsFilterProgram() || !m_lastStatus) co_return;
    if (!WindowsEngine::restoreAtOpen(m_lastStatus->activeState, m_lastStatus->autostart,
                                      currentState()->settings().holdSilence, host->levelsStored()))
        co_return;
    auto restore = host->restoreLevels();
    co_await std::move(restore);
    auto again = refresh();
    co_await std::move(again);
}

// Runs one host action and returns true when it gave no message. The caller must make sure that
// m_host is not null, and has to check its own QPointer afterwards, since false also means that
// the backend is gone. The step is held in this coroutine's frame, which keeps the captures of a
// lambda coroutine valid until it has finished.
QCoro::Task<bool> DesktopBackend::act(StepFn step) {
    const std::shared_ptr<FilterHost> host = m_host;
    const QPointer<DesktopBackend> alive(this);
    // From here until the action ends refresh() returns early; raising m_actions discards a status
    // read that is already out.
    m_busy = true;
    ++m_actions;
    // A failure shown from an earlier action gives way to this one's outcome.
    m_actionMessage.reset();
    std::optional<BackendMessage> msg;
    try {
        auto task = step(*host);
        msg = co_await std::move(task);
    } catch (...) {
        // Cleared before the exception goes on, or refresh() would stay blocked.
        if (alive) m_busy = false;
        throw;
    }
    if (!alive) co_return false;
    if (msg) m_actionMessage = msg;
    m_busy = false;
    co_return !msg;
}

// Passes the singing choice on only where it has meaning: turning it on needs the model, turning
// it off needs a stored value of true. An unset value does not equal true, so nothing is sent for
// it. Doing nothing returns no message and counts as success.
HostStep DesktopBackend::setKeepSinging(std::shared_ptr<FilterHost> host, bool on) {
    LinuxEngine* service = host->linuxEngine();
    if (!service) co_return std::nullopt;
    if ((on && service->hasSingingModel()) || (!on && service->keepSingingSet() == true)) {
        auto task = service->setKeepSinging(on);
        co_return co_await std::move(task);
    }
    co_return std::nullopt;
}

// Applies the current settings to the host and starts it. "started" means that the steps gave no
// message; whether the filter already runs is told by the state that refresh() publishes.
QCoro::Task<StartResult> DesktopBackend::startFilter() {
    const std::shared_ptr<FilterHost> host = m_host;
    const QPointer<DesktopBackend> alive(this);
    if (!host) {
        // Nothing can be started, so the reason found at opening is shown again.
        if (m_startupMessage) {
            m_refreshMessage = m_startupMessage;
            emitFilter(FilterState::stopped);
            co_return StartResult::failed;
        }
        auto task = MemoryBackend::startFilter();
        co_return co_await std::move(task);
    }
    // Checked before the messages are cleared, so a repeated start leaves the state untouched.
    if (isRunning(currentState()->filter().state)) co_return StartResult::alreadyRunning;
    clearMessages();
    m_startingSince.reset();
    m_seenRunning = false;
    emitFilter(FilterState::starting);
    writeNotice();

    // The values are copied before the first wait, so a setting changed meanwhile does not alter a
    // start that is under way.
    const SorvilSettings s = currentState()->settings();
    const bool detector = host->hasDetector() && s.muteWomenSinging;
    const bool stereo = s.audioStereo;
    const bool keep = s.keepSinging;
    const bool silent = s.holdSilence;
    // A message from one step ends the chain: if setStereo fails, neither the later settings nor
    // start() run, and act() returns false. start() comes last so that the filter begins with its
    // settings in place.
    StepFn steps = [host, detector, stereo, keep, silent](FilterHost& h) -> HostStep {
        if (auto m = co_await h.preflight()) co_return m;
        if (auto m = co_await h.installIfNeeded()) co_return m;
        if (auto m = co_await h.setDetector(detector)) co_return m;
        if (auto m = co_await h.setStereo(stereo)) co_return m;
        auto singing = setKeepSinging(host, keep);
        if (auto m = co_await std::move(singing)) co_return m;
        if (auto m = co_await h.setKeepSilent(silent)) co_return m;
        co_return co_await h.start();
    };
    auto run = act(std::move(steps));
    const bool ok = co_await std::move(run);
    if (!alive) co_return StartResult::failed;
    if (ok) {
        auto again = refresh();
        co_await std::move(again);
        co_return StartResult::started;
    }
    // The refresh is left out on failure, so the "starting" state published above has to be taken
    // back here. The action's message goes out with it.
    emitFilter(FilterState::stopped);
    co_return StartResult::failed;
}

// The request made by the user, which the gate judges first. Nothing is read back from checkStop,
// so an exception is its way to hold the stop back.
QCoro::Task<> DesktopBackend::stopFilter() {
    m_protect->checkStop();
    auto task = stopNow();
    co_await std::move(task);
}

// Stops without asking the gate, for stopFilter after its check and for applyAllowed. The state is
// read back even after a failed stop, because the filter may still be running.
QCoro::Task<> DesktopBackend::stopNow() {
    const std::shared_ptr<FilterHost> host = m_host;
    if (!host) {
        auto task = MemoryBackend::applyStop();
        co_await std::move(task);
        co_return;
    }
    const QPointer<DesktopBackend> alive(this);
    clearMessages();
    // Cleared before the stop, so the refresh that follows does not take it for a stop by the
    // system.
    m_seenRunning = false;
    StepFn step = [](FilterHost& h) { return h.stop(); };
    auto run = act(std::move(step));
    co_await std::move(run);
    if (!alive) co_return;
    auto again = refresh();
    co_await std::move(again);
}

// Carries out a change that the gate has let through. It uses the variants without a check, since
// the public ones would ask the gate again. Names other than "stop" and "autostart" are taken as
// setting keys.
QCoro::Task<> DesktopBackend::applyAllowed(QString what, Value value) {
    if (what == QLatin1String("stop")) {
        auto task = stopNow();
        co_await std::move(task);
        co_return;
    }
    if (what == QLatin1String("autostart")) {
        auto task = setAutostartNow(value.isTrue());
        co_await std::move(task);
        co_return;
    }
    auto task = applySetting(std::move(what), std::move(value));
    co_await std::move(task);
}

// Validates, asks the gate and then applies, in that order, so a refused change leaves settings
// and host untouched.
QCoro::Task<> DesktopBackend::setSetting(QString key, Value value) {
    // A value of the wrong kind never reaches the lock, which would judge it as harmless.
    if (auto error = SettingKeys::validate(key, value))
        throw BackendException(QStringLiteral("bad_args"), *error);
    m_protect->checkSetting(key, value);
    const QPointer<DesktopBackend> alive(this);
    std::exception_ptr failure;
    try {
        auto task = applySetting(key, std::move(value));
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The gate has already seen this change in checkSetting, so it is told that the change did
        // not go through. The caller still receives the original exception.
        if (alive) m_protect->settingFailed(key);
        std::rethrow_exception(failure);
    }
}

// Updates the stored setting first and then carries it to the blur helper or the host. A host
// failure does not take the setting back: it shows as a message on the filter state. Keys that
// need neither end after the update.
QCoro::Task<> DesktopBackend::applySetting(QString key, Value value) {
    const QPointer<DesktopBackend> alive(this);
    // Taken before the first wait, so the decision to restart rests on the state at the time of
    // the request.
    const bool running = isRunning(currentState()->filter().state);
    const bool on = value.isTrue();
    auto set = MemoryBackend::applySetting(key, value);
    co_await std::move(set);
    if (!alive) co_return;

    // The section is published again because the gate reads its delay from this setting.
    if (key == QLatin1String("protect_delay_minutes")) emitProtect();
    if (key == QLatin1String("blur_on") || key == QLatin1String("blur_women") ||
        key == QLatin1String("blur_nudity") || key == QLatin1String("blur_strictness") ||
        key == QLatin1String("blur_fail_cover")) {
        // Blur settings do not concern the sound filter, so they end here and also work without a
        // host.
        auto blur = applyBlur();
        co_await std::move(blur);
        co_return;
    }
    const std::shared_ptr<FilterHost> host = m_host;
    if (key == QLatin1String("filter_off_apps") && host && host->linuxEngine())
        host->linuxEngine()->writeFilterOffApps(currentState()->settings().filterOffApps);
    if (!host) co_return;

    StepFn step;
    bool refreshAfter = true;
    if (key == QLatin1String("hold_silence")) {
        step = [on](FilterHost& h) { return h.setKeepSilent(on); };
        // Silence is set without a restart, and the status read after it is left out.
        refreshAfter = false;
    } else if (key == QLatin1String("keep_singing")) {
        step = [host, on, running](FilterHost& h) -> HostStep {
            auto singing = setKeepSinging(host, on);
            auto m = co_await std::move(singing);
            // A restart follows only if the change succeeded and the filter was running; a stopped
            // filter takes the value at its next start.
            if (!m && running) m = co_await h.restart();
            co_return m;
        };
    } else if (key == QLatin1String("audio_stereo")) {
        step = [on, running](FilterHost& h) -> HostStep {
            auto m = co_await h.setStereo(on);
            if (!m && running) m = co_await h.restart();
            co_return m;
        };
    } else if (key == QLatin1String("mute_women_singing") && host->hasDetector()) {
        // Without a detector this key falls through to the last branch, where it stays a stored
        // setting with no host action.
        step = [on, running](FilterHost& h) -> HostStep {
            auto m = co_await h.setDetector(on);
            if (!m && running) m = co_await h.restart();
            co_return m;
        };
    } else {
        co_return;
    }
    auto run = act(std::move(step));
    const bool ok = co_await std::move(run);
    if (!alive) co_return;
    // Needed above all for hold_silence, where no refresh follows that would publish the failure.
    if (!ok) republishFilter();
    if (!refreshAfter) co_return;
    auto again = refresh();
    co_await std::move(again);
    if (!alive) co_return;
    // refresh() may have returned early, for instance because another action began, so the singing
    // feature is published here as well.
    if (key == QLatin1String("keep_singing")) emitSinging();
}

QCoro::Task<> DesktopBackend::setLanguage(QString code) {
    const QPointer<DesktopBackend> alive(this);
    auto task = MemoryBackend::setLanguage(std::move(code));
    co_await std::move(task);
    // The notice text handed to the host is in the old language until it is written again.
    if (alive) writeNotice();
}

void DesktopBackend::writeNotice() {
    if (!m_host) return;
    const Texts& texts = textsFor(currentState()->language());
    m_host->writeNotice(texts.notifStoppedTitle(), texts.notifStoppedText());
}

QCoro::Task<> DesktopBackend::setAutostart(bool on) {
    const std::shared_ptr<FilterHost> host = m_host;
    if (!host) {
        auto task = MemoryBackend::setAutostart(on);
        co_await std::move(task);
        co_return;
    }
    // Without start at login the filter is off after the next login: as weakening as a stop.
    if (!on && currentState()->filter().autostart) m_protect->checkAutostartOff();
    auto task = setAutostartNow(on);
    co_await std::move(task);
}

// Changes autostart without asking the gate. Turning it off goes straight to the host, while
// turning it on first makes sure that there is an installed filter to start.
QCoro::Task<> DesktopBackend::setAutostartNow(bool on) {
    const std::shared_ptr<FilterHost> host = m_host;
    if (!host) {
        auto task = MemoryBackend::setAutostart(on);
        co_await std::move(task);
        co_return;
    }
    const QPointer<DesktopBackend> alive(this);
    const bool running = isRunning(currentState()->filter().state);
    StepFn step = [on, running](FilterHost& h) -> HostStep {
        if (!on) co_return co_await h.setAutostart(false);
        if (auto m = co_await h.preflight()) co_return m;
        // The install step is left out only when the filter runs and a version is installed, so
        // switching autostart on does not disturb a running filter. If either is missing,
        // installIfNeeded decides.
        if (!(running && h.installedVersion())) {
            if (auto m = co_await h.installIfNeeded()) co_return m;
        }
        co_return co_await h.setAutostart(true);
    };
    auto run = act(std::move(step));
    const bool ok = co_await std::move(run);
    if (!alive) co_return;
    if (!ok) republishFilter();
    auto again = refresh();
    co_await std::move(again);
}

// ---- protection ----

void DesktopBackend::initProtect() {
    // The gate reaches the backend through these callbacks. They capture this, so the gate must
    // not call them after the backend is gone.
    ProtectionWiring w;
    w.storePath = m_protectFile;
    w.clock = m_options.clock;
    // Read at each call, so a changed delay counts without wiring the gate again.
    w.delayMinutes = [this] {
        return std::int64_t(currentState()->settings().protectDelayMinutes);
    };
    w.setting = [this](const QString& key) {
        // Autostart is no entry of the settings; it is the host's state, last published with the
        // filter.
        if (key == QLatin1String("autostart")) return Value(currentState()->filter().autostart);
        return currentState()->settings().toMap().value(key);
    };
    // The gate gets no result from saving. The failure is noted in a member, and runProtectMethod
    // turns it into an error for the caller.
    w.save = [this](const Json& store) {
        if (!saveProtectStore(m_protectFile, store))
            m_protectSaveError = m_protectFile + QStringLiteral(" could not be written");
    };
    w.apply = [this](QString what, Value value) {
        return applyAllowed(std::move(what), std::move(value));
    };
    w.publishSection = [this] { emitProtect(); };
    // The wiring is passed without a move, because the built-in gate needs it if the factory
    // returns null.
    if (m_options.makeProtection) m_protect = m_options.makeProtection(w);
    if (!m_protect) m_protect = makeProtectionGate(std::move(w));
    for (auto& [name, method] : m_protect->methods()) {
        // A store that could not be written must not look saved: the call fails with the
        // reason (the change still holds until the app ends).
        Method wrapped = [this, method](ValueMap args) -> QCoro::Task<Value> {
            return runProtectMethod(method, std::move(args));
        };
        registerMethod(name, std::move(wrapped));
    }
    emitProtect();
}

QCoro::Task<Value> DesktopBackend::runProtectMethod(Method method, ValueMap args) {
    const QPointer<DesktopBackend> alive(this);
    // Cleared first, so a write that failed earlier, such as during a timer checkpoint, is not
    // blamed on this call.
    m_protectSaveError.reset();
    auto task = method(std::move(args));
    Value result = co_await std::move(task);
    if (alive && m_protectSaveError) {
        const QString why = *m_protectSaveError;
        m_protectSaveError.reset();
        throw BackendException(QStringLiteral("save_failed"), why);
    }
    co_return result;
}

// Publishes the gate's section and lets the protection timer run exactly while "pending" holds a
// map. The isActive() test matters, since starting a running timer again would push its next tick
// back.
void DesktopBackend::emitProtect() {
    const ValueMap section = m_protect->section();
    const bool pending = section.value(QStringLiteral("pending")).isMap();
    publishFeature(QStringLiteral("protect"), section);
    if (!pending) {
        m_protectTimer.stop();
    } else if (!m_protectTimer.isActive()) {
        m_protectTimer.start();
    }
}

// ---- mistake notes ----

void DesktopBackend::initFix() {
    // Hands the stored list to the engine at opening; later changes reach it through applySetting.
    if (m_host && m_host->linuxEngine())
        m_host->linuxEngine()->writeFilterOffApps(currentState()->settings().filterOffApps);
    registerMethod(QStringLiteral("fix.clearNotes"),
                   [this](ValueMap args) { return fixClearNotes(std::move(args)); });
    registerMethod(QStringLiteral("fix.notes"),
                   [this](ValueMap args) { return fixNotes(std::move(args)); });
    registerMethod(QStringLiteral("fix.note"),
                   [this](ValueMap args) { return fixNote(std::move(args)); });
    registerMethod(QStringLiteral("fix.apps"),
                   [this](ValueMap args) { return fixApps(std::move(args)); });
}

ValueMap DesktopBackend::fixSection(int count) const {
    return fixSectionFor(m_host.get(), count);
}

void DesktopBackend::emitFix(int count) {
    publishFeature(QStringLiteral("fix"), fixSection(count));
}

QString DesktopBackend::notesTitle() const {
    return QStringLiteral("Sorvil ") + currentState()->version() +
           QStringLiteral(": wrong-detection notes (kept on this computer only)");
}

// The filter part of a note: the state's name, then the settings that affect what is muted. With
// two apps switched off it ends in ", unfiltered apps: a, b".
QString DesktopBackend::noteFilterText() const {
    const AppStatePtr s = currentState();
    QString t = enumName(s->filter().state);
    if (s->settings().muteWomenSinging) t += QStringLiteral(", women's singing muted");
    if (!s->settings().filterOffApps.isEmpty())
        t += QStringLiteral(", unfiltered apps: ") + s->settings().filterOffApps.join(", ");
    return t;
}

// The blur part of a note. "off" stands for a missing state, and ", switched off" is added when
// the setting itself is off, so the two cases can be told apart. Strictness is written in either
// case.
QString DesktopBackend::noteBlurText() const {
    const AppStatePtr s = currentState();
    const SorvilSettings& st = s->settings();
    QString t = s->blur().state ? enumName(*s->blur().state) : QStringLiteral("off");
    if (!st.blurOn) t += QStringLiteral(", switched off");
    if (st.blurWomen) t += QStringLiteral(", women");
    if (st.blurNudity) t += QStringLiteral(", nudity");
    t += QStringLiteral(", strictness ") + QString::number(st.blurStrictness);
    return t;
}

QString DesktopBackend::noteModelsText() const {
    const AppStatePtr s = currentState();
    QString t = QStringLiteral("Sorvil ") + s->version() + QStringLiteral(" (") + s->platform() +
                QStringLiteral("); engine ") +
                (m_host ? m_host->bundledVersion() : QStringLiteral("none"));
    if (m_host && m_host->hasDetector()) t += QStringLiteral(", detector");
    return t;
}

// Records a mistake together with the filter, blur and version state at that moment, and returns
// the new number of notes. The kind must be "missed" or "wrong", and is checked before anything is
// stored. A missing or non-text "where" becomes "app".
QCoro::Task<Value> DesktopBackend::fixNote(ValueMap args) {
    const Value kind = args.value(QStringLiteral("kind"));
    if (!kind.isText() ||
        (kind.toText() != QLatin1String("missed") && kind.toText() != QLatin1String("wrong")))
        throw BackendException(QStringLiteral("bad_args"), QStringLiteral("kind"));
    const Value where = args.value(QStringLiteral("where"));
    FixNote note;
    note.kind = kind.toText();
    note.where = where.isText() ? where.toText() : QStringLiteral("app");
    note.filter = noteFilterText();
    note.blur = noteBlurText();
    note.models = noteModelsText();
    note.time = QDateTime::currentDateTime();
    const int count = m_notes->add(note);
    // Publishes the count that add() returned, so the feature and the caller's answer agree.
    emitFix(count);
    co_return Value(count);
}

QCoro::Task<Value> DesktopBackend::fixNotes(ValueMap) {
    co_return Value(m_notes->text(notesTitle()));
}

QCoro::Task<Value> DesktopBackend::fixClearNotes(ValueMap) {
    m_notes->clear();
    emitFix(0);
    co_return Value();
}

// Lists apps as package and label pairs: those playing now, then those switched off in the
// settings. The latter are included so that an app stays in the answer while it is silent. Without
// a usable host the settings alone fill the list.
QCoro::Task<Value> DesktopBackend::fixApps(ValueMap) {
    const std::shared_ptr<FilterHost> host = m_host;
    const QPointer<DesktopBackend> alive(this);
    ValueList out;
    QStringList listed;
    auto add = [&out, &listed](const QString& package, const QString& label) {
        listed.push_back(package);
        out.push_back(
            ValueMap{{QStringLiteral("package"), package}, {QStringLiteral("label"), label}});
    };
    if (host && host->linuxEngine()) {
        auto task = host->linuxEngine()->playingApps();
        const QStringList names = co_await std::move(task);
        // The code after the loop reads m_notes and the current state, so a destroyed backend ends
        // the call here with an empty list.
        if (!alive) co_return Value(out);
        for (const QString& n : names)
            add(n, n);
    } else if (host && host->runsFilterProgram()) {
        std::vector<PlayingApp> apps;
        for (const PlayingApp& a : host->playingApps()) {
            const bool seen = std::any_of(apps.begin(), apps.end(),
                                          [&a](const PlayingApp& b) { return b.exe == a.exe; });
            // One entry for each program, even if it plays several streams; the first one supplies
            // the name.
            if (!seen) apps.push_back(a);
        }
        // Rebuilds the labels in the "fix" feature too, so they follow the programs playing now.
        emitFix(m_notes->count());
        // A name that only repeats the program's name is no display name.
        for (const PlayingApp& a : apps)
            add(a.exe, !a.name.isEmpty() && a.name != a.exe ? a.name : exeLabel(a.exe));
        for (const QString& e : currentState()->settings().filterOffApps)
            if (!listed.contains(e)) add(e, exeLabel(e));
        co_return Value(out);
    }
    for (const QString& e : currentState()->settings().filterOffApps)
        if (!listed.contains(e)) add(e, e);
    emitFix(m_notes->count());
    co_return Value(out);
}

// ---- diagnostics and licences ----

QCoro::Task<QString> DesktopBackend::diagnosticsReport() {
    const std::shared_ptr<FilterHost> host = m_host;
    const QPointer<DesktopBackend> alive(this);
    std::optional<EngineStatus> status = m_lastStatus;
    if (host && !status) {
        auto task = host->status();
        status = co_await std::move(task);
        if (!alive) co_return QString();
    }
    const AppStatePtr s = currentState();
    QStringList lines;
    lines << QStringLiteral("Sorvil ") + s->version() + QStringLiteral(" (") + s->platform() +
                 QStringLiteral(", ") + m_options.osVersion + QLatin1Char(')');
    QStringList session;
    // The values come from the environment given in the options. An unset name still appears, with
    // nothing after the equals sign.
    for (const char* name :
         {"XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "WAYLAND_DISPLAY", "DISPLAY"})
        session << QString::fromLatin1(name) + QLatin1Char('=') +
                       m_options.env.value(QString::fromLatin1(name));
    lines << QStringLiteral("Session: ") + session.join(QLatin1Char(' '));
    QStringList pairs;
    for (const auto& [key, value] : s->settings().toMap())
        pairs << key + QStringLiteral(": ") + valueText(value);
    lines << QStringLiteral("Settings: {") + pairs.join(QStringLiteral(", ")) + QLatin1Char('}');

    const FilterInfo& f = s->filter();
    QString filter = QStringLiteral("Filter: ") + enumName(f.state);
    if (f.problem) filter += QStringLiteral(", ") + *f.problem;
    if (f.message) filter += QStringLiteral(", error ") + f.message->code;
    lines << filter;

    const BlurInfo& b = s->blur();
    QString blur =
        QStringLiteral("Blur: ") + (b.state ? enumName(*b.state) : QStringLiteral("off"));
    if (b.message)
        blur += QStringLiteral(", ") + b.message->code + QStringLiteral(": ") + b.message->text;
    if (b.uncovered >= 1)
        blur += QStringLiteral(", ") + QString::number(b.uncovered) +
                QStringLiteral(" monitor(s) not covered");
    lines << blur;

    const Capabilities& c = s->capabilities();
    QString links = QStringLiteral("Links: ") + (c.linkSaving ? QStringLiteral("watch and save")
                                                 : c.links    ? QStringLiteral("watch only")
                                                              : QStringLiteral("off"));
    const LinkSaveInfo& ls = s->linkSave();
    if (ls.phase != LinkSavePhase::idle)
        links += QStringLiteral(", last save ") + enumName(ls.phase);
    if (ls.error)
        links += QStringLiteral(" (") + ls.error->code + QStringLiteral(": ") + ls.error->text +
                 QLatin1Char(')');
    lines << links;

    if (m_blur) {
        // These figures come from the helper's latest report and are left out while there is none.
        // Times and CPU load are rounded to whole numbers, so 12.6 is written as 13.
        if (const std::optional<BlurReport>& r = m_blur->latest()) {
            QString helper = QStringLiteral("Blur helper: backend ") + r->backend +
                             QStringLiteral(", covers ") + QString::number(r->covers);
            if (r->ms)
                helper += QStringLiteral(", ") + QString::number(*r->ms, 'f', 0) +
                          QStringLiteral(" ms per frame, ") +
                          QString::number(r->cpu.value_or(0), 'f', 0) + QStringLiteral("% CPU");
            lines << helper;
        }
        if (const std::optional<QString>& why = m_blur->exitText())
            lines << QStringLiteral("Blur helper exited: ") + *why;
        if (const QStringList missing = m_blur->missingModels(); !missing.isEmpty())
            lines << QStringLiteral("Blur models missing: ") + missing.join(QStringLiteral(", "));
    }

    if (!host) {
        lines << QStringLiteral("Engine: not in this build (preview)");
    } else {
        const std::optional<QString> installed = host->installedVersion();
        lines << QStringLiteral("Engine: bundled ") + host->bundledVersion() +
                     QStringLiteral(", installed ") +
                     (installed ? *installed : QStringLiteral("no")) +
                     QStringLiteral(", service ") + status->activeState;
        // The empty text before each heading becomes a blank line when the lines are joined.
        lines << QString() << QStringLiteral("sorvil status:") << status->raw;
        lines << QString() << QStringLiteral("Service log:") << host->journal(20);
        lines << QString() << QStringLiteral("Filter log (end):") << host->filterLogTail(3000);
    }
    co_return lines.join(QLatin1Char('\n')).trimmed();
}

// The first two documents are listed whether or not their files exist; readLicence gives a
// substitute text for a missing one. The optional ones appear only when their file is in the
// licences folder, so the list fits the parts that were installed.
std::vector<LicenceDoc> DesktopBackend::licenceDocs() const {
    std::vector<LicenceDoc> docs{
        {QStringLiteral("Sorvil"), QStringLiteral("LICENSE.txt")},
        {QStringLiteral("Third-party components, models and training data"),
         QStringLiteral("THIRD_PARTY_LICENSES.txt")}};
    static const std::vector<LicenceDoc> optional{
        {QStringLiteral("ONNX Runtime (MIT)"), QStringLiteral("onnxruntime-LICENSE.txt")},
        {QStringLiteral("ONNX Runtime third-party notices"),
         QStringLiteral("onnxruntime-ThirdPartyNotices.txt")},
        {QStringLiteral("DeepFilterNet (MIT; also available under Apache-2.0)"),
         QStringLiteral("DeepFilterNet-LICENSE-MIT.txt")},
        {QStringLiteral("EfficientAT detector backbone (MIT)"),
         QStringLiteral("EfficientAT-LICENSE.txt")},
        {QStringLiteral("YOLOX person detector (Apache-2.0)"), QStringLiteral("YOLOX-LICENSE.txt")},
        {QStringLiteral("Marqo nudity classifier (Apache-2.0)"),
         QStringLiteral("Marqo-nsfw-image-detection-384-NOTICE.txt")},
        {QStringLiteral("Apache License 2.0 (YOLOX and Marqo models)"),
         QStringLiteral("Apache-2.0-LICENSE.txt")},
        {QStringLiteral("yt-dlp (Unlicense)"), QStringLiteral("yt-dlp-LICENSE.txt")},
        {QStringLiteral("yt-dlp: the parts inside its program"),
         QStringLiteral("yt-dlp-THIRD_PARTY_LICENSES.txt")},
        {QStringLiteral("QuickJS-ng (MIT)"), QStringLiteral("QuickJS-ng-LICENSE.txt")},
        {QStringLiteral("FFmpeg (LGPL 2.1 or later)"), QStringLiteral("ffmpeg-LGPL-2.1.txt")},
        {QStringLiteral("FFmpeg: source and build"), QStringLiteral("ffmpeg-SOURCE.txt")},
    };
    for (const LicenceDoc& d : optional)
        if (QFileInfo(m_licences + QLatin1Char('/') + d.file).isFile()) docs.push_back(d);
    return docs;
}

// Returns the file as UTF-8 text. A file that cannot be opened gives an explanation in place of an
// exception, so the licence page has something to show.
QString DesktopBackend::readLicence(const QString& file) const {
    QFile f(m_licences + QLatin1Char('/') + file);
    if (f.open(QIODevice::ReadOnly)) return QString::fromUtf8(f.readAll());
    return QStringLiteral(
        "This text is not in this installation; Sorvil's licence and the licence texts of the "
        "parts it contains are published with its source code.");
}

QCoro::Task<Licences> DesktopBackend::getLicences() {
    Licences l;
    l.notice = readLicence(QStringLiteral("NOTICE.txt"));
    l.docs = licenceDocs();
    co_return l;
}

// The name must equal one in the current list before it is joined to the folder; other names end
// as bad_args. NOTICE.txt is not in that list and is delivered by getLicences.
QCoro::Task<QString> DesktopBackend::getLicenceText(QString file) {
    for (const LicenceDoc& d : licenceDocs())
        if (d.file == file) co_return readLicence(file);
    throw BackendException(QStringLiteral("bad_args"), QStringLiteral("licence file ") + file);
}

// ---- links ----

QCoro::Task<LinkMeta> DesktopBackend::resolveLink(QString link) {
    // The local copy keeps the link operations alive while the call is suspended, even if the
    // backend goes away. The other link methods do the same.
    const std::shared_ptr<LinkOperations> links = m_links;
    if (!links) {
        auto task = MemoryBackend::resolveLink(std::move(link));
        co_return co_await std::move(task);
    }
    auto task = links->resolveLink(std::move(link));
    co_return co_await std::move(task);
}

QCoro::Task<> DesktopBackend::watchLink(QString link) {
    const std::shared_ptr<LinkOperations> links = m_links;
    // Only the chosen branch is evaluated, so the link is moved once.
    auto task =
        links ? links->watchLink(std::move(link)) : MemoryBackend::watchLink(std::move(link));
    co_await std::move(task);
}

QCoro::Task<> DesktopBackend::saveLink(QString link) {
    const std::shared_ptr<LinkOperations> links = m_links;
    auto task = links ? links->saveLink(std::move(link)) : MemoryBackend::saveLink(std::move(link));
    co_await std::move(task);
}

QCoro::Task<> DesktopBackend::showSavedLink() {
    const std::shared_ptr<LinkOperations> links = m_links;
    auto task = links ? links->showSavedLink() : MemoryBackend::showSavedLink();
    co_await std::move(task);
}

QCoro::Task<> DesktopBackend::openSavedLink() {
    const std::shared_ptr<LinkOperations> links = m_links;
    auto task = links ? links->openSavedLink() : MemoryBackend::openSavedLink();
    co_await std::move(task);
}

QCoro::Task<> DesktopBackend::cancelLinkSave() {
    const std::shared_ptr<LinkOperations> links = m_links;
    auto task = links ? links->cancelLinkSave() : MemoryBackend::cancelLinkSave();
    co_await std::move(task);
}

LinkOperations::~LinkOperations() = default;

}  // namespace sorvil
