/*
 * Drives the links page: a typed or pasted address is checked by the backend, resolved into a
 * result card, and watched or saved from there. Free functions turn link data and app state into
 * plain view structs; refresh rebuilds these and emits the signal that most of the page's
 * properties depend on, so fields are changed first and refresh is called after. Backend calls run
 * as coroutines started through the app, and those that touch the model afterwards go through a
 * guarded pointer, as it may be gone by then. The progress of a save comes back through the app's
 * state, not from the save call.
 */
#include "features/links/links_model.h"

#include <QClipboard>
#include <QGuiApplication>

#include <string_view>

#include "state/state_names.h"

namespace sorvil {

namespace {

QString q(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// Awaits a page operation: its refusal, or none when it went through. Other failures are not
// the page's to show.
QCoro::Task<std::optional<BackendException>> refusalOf(QCoro::Task<> operation) {
    try {
        co_await std::move(operation);
    } catch (const BackendException& e) {
        co_return e;
    } catch (...) {
    }
    // Also reached after a failure of another type, so callers cannot tell that from success.
    co_return std::nullopt;
}

bool saving(const LinkSaveInfo& s) {
    return s.phase == LinkSavePhase::downloading || s.phase == LinkSavePhase::filtering;
}

}  // namespace

// A code not listed gets the general message; "failed" itself is such a code, and showFailure adds
// the backend's detail to it.
QString linkErrorText(const Texts& texts, const QString& code) {
    const auto& t = texts.catalogue();
    if (code == QLatin1String("invalid_url")) return q(t.linkInvalid());
    if (code == QLatin1String("login")) return q(t.linkLogin());
    if (code == QLatin1String("limited")) return q(t.linkLimited());
    if (code == QLatin1String("unsupported_site")) return q(t.linkUnsupported());
    if (code == QLatin1String("playlist")) return q(t.linkPlaylist());
    if (code == QLatin1String("no_format")) return q(t.linkNoFormat());
    if (code == QLatin1String("live")) return q(t.linkLive());
    if (code == QLatin1String("busy")) return q(t.linkBusy());
    if (code == QLatin1String("filter_failed")) return q(t.linkFilterFailed());
    if (code == QLatin1String("cancelled")) return q(t.linkCancelled());
    if (code == QLatin1String("export_failed")) return q(t.linkExportFailed());
    return q(t.linkFailed());
}

// A negative length counts as zero, and the leading unit is not padded: 0 gives "0:00", 65 gives
// "1:05", and 3725 gives "1:02:05" (1 hour, 62 % 60 = 2 minutes, 5 seconds).
QString linkDuration(int seconds) {
    const int s = std::max(0, seconds);
    const QString ss = QStringLiteral("%1").arg(s % 60, 2, 10, QLatin1Char('0'));
    if (s < 3600) return QStringLiteral("%1:%2").arg(s / 60).arg(ss);
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg((s / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(ss);
}

bool savesMuteSinging(const AppState& state) {
    const SorvilSettings& s = state.settings();
    return s.gender == QLatin1String("man") && s.muteWomenSinging &&
           names::singingDetector(state.capabilities());
}

LinkResultView linkResultView(const Texts& texts, const LinkMeta& meta, const AppState& state) {
    const auto& t = texts.catalogue();
    LinkResultView v;
    v.title = meta.title.isEmpty() ? meta.site : meta.title;
    QString metaLine;
    const auto seconds = names::seconds(meta);
    // Site and length share a line only when both are known. Without a length the site stands
    // alone, and may be empty; without a site the length does.
    if (seconds && !meta.site.isEmpty())
        metaLine = QString::fromStdString(
            t.linkMeta(meta.site.toStdString(), linkDuration(*seconds).toStdString()));
    else if (!seconds)
        metaLine = meta.site;
    else
        metaLine = linkDuration(*seconds);
    QStringList lines;
    // An empty line is left out, so the body never starts with a blank row.
    if (!metaLine.isEmpty()) lines << metaLine;
    if (meta.audioOnly) lines << q(t.linkAudioOnly());
    v.body = lines.join(QLatin1Char('\n'));
    v.watchLabel = meta.video ? q(t.linkWatch()) : q(t.linkListen());
    v.showSave = names::saveLinks(state.capabilities());
    // A running save blocks the button whichever link it belongs to, as the state holds a single
    // save.
    v.saveEnabled = !saving(state.linkSave());
    v.singingNote = savesMuteSinging(state);
    return v;
}

LinkSaveView linkSaveView(const Texts& texts, const AppState& state) {
    const auto& t = texts.catalogue();
    const LinkSaveInfo& s = state.linkSave();
    LinkSaveView v;
    v.visible = names::saveLinks(state.capabilities()) && s.phase != LinkSavePhase::idle;
    // The defaults go back untouched, so nothing of an earlier save remains in a hidden card.
    if (!v.visible) return v;
    v.title = s.title;
    const auto& message = names::message(s);
    switch (s.phase) {
        case LinkSavePhase::idle:
            break;
        case LinkSavePhase::downloading:
            v.status = q(t.linkDownloading());
            break;
        case LinkSavePhase::filtering:
            v.status = q(t.linkFiltering());
            break;
        case LinkSavePhase::done:
            v.status = q(t.linkSaved()) + QLatin1Char('\n') +
                       (s.video ? q(t.linkSavedVideoDesktop()) : q(t.linkSavedAudioDesktop()));
            v.canOpen = s.path.has_value();
            break;
        case LinkSavePhase::failed:
            v.failed = true;
            // Without a message, or with the general code, the card says that the export failed
            // and puts the backend's own text, if there is one, in the detail. A more specific
            // code has its own sentence and needs no detail.
            if (!message || message->code == QLatin1String("failed")) {
                v.status = q(t.linkExportFailed());
                if (message) v.detail = message->text;
            } else {
                v.status = linkErrorText(texts, message->code);
            }
            break;
    }
    v.running = saving(s);
    // A negative fraction means there is no measure yet and leaves progress empty, which differs
    // from 0. Values above 1 are capped, so 1.02 shows as 1.0.
    if (v.running && names::fraction(s) >= 0) v.progress = std::min(1.0, names::fraction(s));
    return v;
}

LinksModel::LinksModel(QObject* parent) : QObject(parent) {}

void LinksModel::setApp(SorvilApp* app) {
    if (app == app_) return;
    // The old app is disconnected first, or its signals would go on refreshing this model after
    // the change.
    if (app_) disconnect(app_, nullptr, this, nullptr);
    app_ = app;
    if (app_) {
        connect(app_, &SorvilApp::stateChanged, this, &LinksModel::refresh);
        // The views hold translated text, so a change of language has to rebuild them just as a
        // change of state does.
        connect(app_, &SorvilApp::languageChanged, this, &LinksModel::refresh);
    }
    emit appChanged();
    refresh();
}

// Ignoring an equal text also keeps a two-way binding with the field from looping. A result
// already shown stays while the text is edited.
void LinksModel::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    emit textChanged();
}

QString LinksModel::entryBody() const {
    SorvilApp* const app = app_.data();
    if (!app) return {};
    const auto& t = app->texts().catalogue();
    const AppStatePtr state = app->state();
    // Until the first state arrives the page shows the text for watching only, since nothing yet
    // says that saving is possible.
    const bool saves = state && names::saveLinks(state->capabilities());
    return saves ? q(t.linkEntryBodyDesktop()) : q(t.linkEntryBodyWatch());
}

// An invalid QVariant reaches QML as undefined, so the page can tell "not measurable" from a
// progress of 0.
QVariant LinksModel::saveProgress() const {
    return saveView_.progress ? QVariant(*saveView_.progress) : QVariant();
}

// Without an app the labels keep their last values, and without an app or a state the views do.
// The signal is still sent, because properties such as resolving and errorLine are read straight
// from fields.
void LinksModel::refresh() {
    SorvilApp* const app = app_.data();
    if (app) {
        const auto& c = app->texts().catalogue();
        labels_ = {
            {"linkEntryTitle", q(c.linkEntryTitle())},
            {"linkFieldLabel", q(c.linkFieldLabel())},
            {"linkHint", q(c.linkHint())},
            {"linkPaste", q(c.linkPaste())},
            {"linkOpen", q(c.linkOpen())},
            {"linkResolving", q(c.linkResolving())},
            {"linkSave", q(c.linkSave())},
            {"linkWatchNoteDesktop", q(c.linkWatchNoteDesktop())},
            {"linkSingingNote", q(c.linkSingingNote())},
            {"linkCancel", q(c.linkCancel())},
            {"linkPlay", q(c.linkPlay())},
            {"linkShowInFolder", q(c.linkShowInFolder())},
            {"linkShareNote", q(c.linkShareNote())},
            {"stateStarting", q(c.stateStarting())},
        };
    }
    const AppStatePtr state = app ? app->state() : nullptr;
    if (app && state) {
        const Texts& t = app->texts();
        // With no result the view is reset, so the texts of the last link do not linger.
        resultView_ = result_ ? linkResultView(t, *result_, *state) : LinkResultView{};
        saveView_ = linkSaveView(t, *state);
    }
    emit refreshed();
}

// Sets the fields only; the caller has to call refresh for the page to see them.
void LinksModel::showFailure(const BackendException& e) {
    SorvilApp* const app = app_.data();
    if (!app) return;
    error_ = linkErrorText(app->texts(), e.code());
    if (e.code() == QLatin1String("failed") && !e.detail().isEmpty())
        detail_ = e.detail();
    else
        detail_.reset();
}

void LinksModel::open() {
    SorvilApp* const app = app_.data();
    SorvilBackend* const backend = app ? app->backend() : nullptr;
    if (!backend) return;
    const auto link = backend->webLink(text_);
    // A text that is no web link is answered at once, without a request, and takes the old result
    // card with it.
    if (!link) {
        error_ = linkErrorText(app->texts(), QStringLiteral("invalid_url"));
        detail_.reset();
        result_.reset();
        refresh();
        return;
    }
    // Numbers the request so that a late reply can be recognised. If link A opens as 1 and link B
    // as 2, A's reply finds request_ at 2 and leaves without touching the result, the error or the
    // resolving flag, which by then belong to B.
    const int request = ++request_;
    resolving_ = true;
    error_.reset();
    detail_.reset();
    result_.reset();
    refresh();
    const QString url = link->toString();
    QPointer<LinksModel> self(this);
    app->start(this, [self, request, url](ActionContext ctx) -> QCoro::Task<> {
        std::optional<LinkMeta> meta;
        std::optional<BackendException> refused;
        try {
            auto t = ctx.backend->resolveLink(url);
            meta = co_await std::move(t);
        } catch (const BackendException& e) {
            refused = e;
        } catch (...) {
            // Shown nowhere; the page only stops resolving.
        }
        LinksModel* const me = self.data();
        if (!me || me->request_ != request) co_return;
        if (meta) me->result_ = *meta;
        if (refused) me->showFailure(*refused);
        // Cleared after a result, a refusal or any other failure alike, or the page would go on
        // resolving.
        me->resolving_ = false;
        me->refresh();
    });
}

void LinksModel::paste() {
    SorvilApp* const app = app_.data();
    SorvilBackend* const backend = app ? app->backend() : nullptr;
    if (!backend) return;
    const QClipboard* clipboard = QGuiApplication::clipboard();
    const QString pasted = clipboard ? clipboard->text() : QString();
    const auto link = backend->webLink(pasted);
    // A clipboard without a link leaves the field and the result as they were and only sets the
    // error.
    if (!link) {
        error_ = linkErrorText(app->texts(), QStringLiteral("invalid_url"));
        refresh();
        return;
    }
    // The field gets the backend's form of the link, not the raw clipboard text. open then reads
    // that text and has it checked again.
    setText(link->toString());
    open();
}

void LinksModel::watch() {
    SorvilApp* const app = app_.data();
    // watching_ turns away a second call until the first has ended.
    if (!app || !result_ || watching_) return;
    watching_ = true;
    error_.reset();
    refresh();
    // Copied now, because result_ may be replaced or cleared while the call runs.
    const QString url = result_->url;
    QPointer<LinksModel> self(this);
    app->start(this, [self, url](ActionContext ctx) -> QCoro::Task<> {
        auto t = refusalOf(ctx.backend->watchLink(url));
        const std::optional<BackendException> refused = co_await std::move(t);
        LinksModel* const me = self.data();
        if (!me) co_return;
        if (refused) me->showFailure(*refused);
        // refusalOf returns after every kind of exception, so this line is reached and the page
        // can watch again.
        me->watching_ = false;
        me->refresh();
    });
}

void LinksModel::save() {
    SorvilApp* const app = app_.data();
    if (!app || !result_) return;
    // A live stream is refused here without asking the backend, but through the same path as a
    // backend refusal, so the message is the same.
    if (result_->live) {
        showFailure(BackendException(QStringLiteral("live")));
        refresh();
        return;
    }
    error_.reset();
    refresh();
    const QString url = result_->url;
    QPointer<LinksModel> self(this);
    app->start(this, [self, url](ActionContext ctx) -> QCoro::Task<> {
        auto t = refusalOf(ctx.backend->saveLink(url));
        const std::optional<BackendException> refused = co_await std::move(t);
        LinksModel* const me = self.data();
        // Success changes nothing here: the save card follows the app's state, whose change signal
        // calls refresh.
        if (!me || !refused) co_return;
        me->showFailure(*refused);
        me->refresh();
    });
}

// Touches no field of this model, so the task needs no guarded pointer; the card changes once the
// state does.
void LinksModel::cancel() {
    SorvilApp* const app = app_.data();
    if (!app) return;
    app->start(this, [](ActionContext ctx) -> QCoro::Task<> {
        std::function<QCoro::Task<>(SorvilBackend&)> op = [](SorvilBackend& b) {
            return b.cancelLinkSave();
        };
        co_await runAction<void>(ctx, std::move(op));
    });
}

void LinksModel::play() {
    SorvilApp* const app = app_.data();
    if (!app) return;
    // Nothing to report: the file may be gone, the opener may not start.
    app->start(this, [](ActionContext ctx) -> QCoro::Task<> {
        auto t = refusalOf(ctx.backend->openSavedLink());
        // The answer is dropped on purpose; refusalOf serves here to keep an exception from
        // leaving the task.
        co_await std::move(t);
    });
}

// Works like play with another backend call. Neither passes a path, so the backend decides which
// saved file is meant.
void LinksModel::show() {
    SorvilApp* const app = app_.data();
    if (!app) return;
    // Nothing to report: the file may be gone, the opener may not start.
    app->start(this, [](ActionContext ctx) -> QCoro::Task<> {
        auto t = refusalOf(ctx.backend->showSavedLink());
        co_await std::move(t);
    });
}

}  // namespace sorvil
