/*
 * Decides from one state snapshot and the text catalogue what the blur controls say and which can
 * be used, and runs the sequence that turns the blur on. The predicates build on blurConfigured:
 * when it is false, the blur is neither active, busy nor in need of setup. The status functions
 * test in order of priority and the first match wins, so moving a check changes the text shown.
 * Apart from the turning-on steps, the functions only compute a result from their arguments.
 */
#include "features/blur/blur_view.h"

#include <string_view>

#include "state/state_names.h"

namespace sorvil {

namespace {

QString q(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

bool desktopKind(const AppState& s) {
    return names::desktopBlur(s.capabilities());
}

// Gives an empty string when there is no message, so callers need not tell a missing message from
// an empty one.
QString detailOf(const BlurInfo& b) {
    return b.message ? b.message->text : QString();
}

// Puts the detail on a second line; with an empty detail no line break is left hanging.
QString withDetail(std::string_view text, const QString& detail) {
    return detail.isEmpty() ? q(text) : q(text) + QLatin1Char('\n') + detail;
}

// The settings come by value because a coroutine copies such parameters into its own frame, where
// they last across the waits. The backend is only pointed to and must live until the last step
// ends. Each call is awaited before the next, so the settings are written in the order listed.
QCoro::Task<> turnOnSteps(SorvilBackend* b, SorvilSettings settings, bool needOverlay) {
    if (!settings.blurOn) {
        auto t = b->setSetting(QStringLiteral("blur_on"), Value(true));
        co_await std::move(t);
    }
    // A single chosen kind is left as it is: with women on and nudity off nothing is written here.
    // With both off, blurConfigured would stay false even with the main switch on.
    if (!settings.blurWomen && !settings.blurNudity) {
        auto women = b->setSetting(QStringLiteral("blur_women"), Value(true));
        co_await std::move(women);
        auto nudity = b->setSetting(QStringLiteral("blur_nudity"), Value(true));
        co_await std::move(nudity);
    }
    if (needOverlay) {
        auto t = b->openOverlaySettings();
        co_await std::move(t);
    }
}

}  // namespace

bool blurConfigured(const AppState& s) {
    const SorvilSettings& st = s.settings();
    return st.blurOn && (st.blurWomen || st.blurNudity);
}

bool blurActive(const AppState& s) {
    return blurConfigured(s) && (desktopKind(s) || isRunning(s.filter().state));
}

bool blurNeedsSetup(const AppState& s) {
    return !desktopKind(s) && blurConfigured(s) && !names::overlayAllowed(s.blur());
}

bool blurBusy(const AppState& s) {
    return !desktopKind(s) && blurConfigured(s) && s.filter().state == FilterState::starting;
}

std::optional<BlurStatus> desktopBlurStatus(const Texts& texts, const AppState& s) {
    const auto& t = texts.catalogue();
    if (!blurConfigured(s)) return std::nullopt;
    const BlurInfo& b = s.blur();
    const QString detail = detailOf(b);
    const QString code = b.message ? b.message->code : QString();
    // Tested before the state, so an exit is reported even while the state still reads as on.
    if (code == QLatin1String("exited"))
        return BlurStatus{QString::fromStdString(t.blurStatusExited(detail.toStdString())), true};
    const bool on = b.state == BlurState::on || b.state == BlurState::onCoversVisible;
    // With the state on, an uncovered count of 1 gives this warning, while 0 falls through to the
    // plain text in the switch.
    if (on && b.uncovered >= 1) return BlurStatus{q(t.blurStatusUncovered()), true};
    // An absent state counts as starting. This check also makes it valid to dereference the state
    // in the switch below.
    if (!b.state || *b.state == BlurState::starting) {
        if (code == QLatin1String("share_dialog"))
            return BlurStatus{q(t.blurStatusShareDialog()), false};
        return BlurStatus{q(t.blurStatusStarting()), false};
    }
    switch (*b.state) {
        case BlurState::on:
            return BlurStatus{q(t.blurStatusOn()), false};
        case BlurState::onCoversVisible:
            return BlurStatus{q(t.blurStatusOnVisibleDesktop()), false};
        case BlurState::modelsMissing:
            return BlurStatus{withDetail(t.blurStatusModelsMissingDesktop(), detail), true};
        case BlurState::failing:
            return BlurStatus{withDetail(t.blurStatusFailing(), detail), true};
        case BlurState::noOverlay:
            return BlurStatus{
                QString::fromStdString(t.blurStatusNoOverlayDesktop(detail.toStdString())), true};
        case BlurState::noCapture:
            return BlurStatus{QString::fromStdString(t.blurStatusNoCapture(detail.toStdString())),
                              true};
        case BlurState::starting:
            break;
    }
    return std::nullopt;
}

std::optional<BlurStatus> blurStatus(const Texts& texts, const AppState& s) {
    if (desktopKind(s)) return desktopBlurStatus(texts, s);
    const auto& t = texts.catalogue();
    if (!blurConfigured(s)) return std::nullopt;
    // Comes before the filter check, so the missing permission is reported even while the filter
    // is stopped.
    if (blurNeedsSetup(s)) return BlurStatus{q(t.blurStatusNeedsOverlay()), true};
    if (!isRunning(s.filter().state)) return std::nullopt;
    const BlurInfo& b = s.blur();
    if (!b.state || *b.state == BlurState::starting)
        return BlurStatus{q(t.blurStatusStarting()), false};
    switch (*b.state) {
        case BlurState::on:
            return BlurStatus{q(t.blurStatusOn()), false};
        case BlurState::onCoversVisible:
            return BlurStatus{q(t.blurStatusOnVisible()), false};
        case BlurState::modelsMissing:
            return BlurStatus{q(t.blurStatusModels()), true};
        case BlurState::failing:
            return BlurStatus{q(t.blurStatusFailing()), true};
        case BlurState::noOverlay:
            return BlurStatus{q(t.blurStatusNoOverlay()), true};
        case BlurState::noCapture:
            return BlurStatus{
                QString::fromStdString(t.blurStatusNoCapture(detailOf(b).toStdString())), true};
        case BlurState::starting:
            break;
    }
    return std::nullopt;
}

BlurStatus blurStateLine(const Texts& texts, const AppState& s) {
    const auto& t = texts.catalogue();
    const bool active = blurActive(s);
    if (!active && !blurConfigured(s))
        return {desktopKind(s) ? q(t.stateOffDetail()) : q(t.blurOffDetail()), false};
    // On a phone with the blur configured, the overlay allowed and the filter stopped there is no
    // status and the blur is not active, so the off text at the end is used.
    if (auto status = blurStatus(texts, s)) return *status;
    if (active) return {};
    return {desktopKind(s) ? q(t.stateOffDetail()) : q(t.blurOffDetail()), false};
}

BlurCardView blurCardView(const Texts& texts, const AppState& s) {
    const auto& t = texts.catalogue();
    const SorvilSettings& st = s.settings();
    BlurCardView v;
    v.women = st.blurWomen;
    v.nudity = st.blurNudity;
    // Keeps the index into shorts in range whatever is stored: 5 becomes 2 and -1 becomes 0.
    v.strictness = std::clamp(st.blurStrictness, 0, 2);
    const std::string_view shorts[] = {t.blurStrict0Short(), t.blurStrict1Short(),
                                       t.blurStrict2Short()};
    v.strictLabel = QString::fromStdString(t.blurStrictValue(shorts[v.strictness]));
    v.failEnabled = names::failCoverAllowed(s.blur());
    // A switch that cannot be used is shown as off; the stored setting is not changed by this.
    v.failValue = v.failEnabled && st.blurFailCover;
    v.failSubtitle = desktopKind(s) ? q(t.blurFailBodyDesktop()) : q(t.blurFailBody());
    v.showFailNote = !v.failEnabled && !desktopKind(s);
    return v;
}

QCoro::Task<> turnOnBlur(ActionContext ctx, AppStatePtr s,
                         std::function<QCoro::Task<>(ActionContext)> startFiltering) {
    const bool phone = !desktopKind(*s);
    // Decided once from the state at the press and not read again after the steps. When the
    // overlay was missing, the run ends after opening its settings, and it takes another press,
    // with the overlay allowed, to start the filter.
    const bool needOverlay = phone && !names::overlayAllowed(s->blur());
    const SorvilSettings settings = s->settings();
    // This lambda is not a coroutine itself. It passes copies on to turnOnSteps, so the running
    // steps do not read the lambda's captures.
    std::function<QCoro::Task<>(SorvilBackend&)> op = [settings, needOverlay](SorvilBackend& b) {
        return turnOnSteps(&b, settings, needOverlay);
    };
    auto steps = runAction<void>(ctx, std::move(op));
    co_await std::move(steps);
    // The desktop never starts the sound filter from here.
    if (needOverlay || !phone || isRunning(s->filter().state)) co_return;
    // Looked at only after the steps, since things may have changed during the wait. An empty
    // attached function does not stop the sequence.
    if (ctx.attached && !ctx.attached()) co_return;
    auto start = startFiltering(ctx);
    co_await std::move(start);
}

}  // namespace sorvil
