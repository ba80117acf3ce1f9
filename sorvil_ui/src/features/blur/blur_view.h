// What the screen page's blur controls show, decided from the app state alone, and the
// turning-on sequence of its power button.
#pragma once

#include <QString>

#include <functional>
#include <optional>

#include "shell/action.h"
#include "shell/texts_source.h"
#include "state/backend.h"

namespace sorvil {

// A status line: its text and whether it is a warning.
struct BlurStatus {
    QString text;
    bool warn = false;
    bool operator==(const BlurStatus&) const = default;
};

// The main switch is on and there is something to cover.
bool blurConfigured(const AppState& s);
// The blur counts as on: configured, and on the desktop or while the sound filter runs.
bool blurActive(const AppState& s);
// Phone only: configured, and drawing over other apps is not allowed yet.
bool blurNeedsSetup(const AppState& s);
// Phone only: configured while the sound filter is starting.
bool blurBusy(const AppState& s);

// The status of the blur, or none; on the desktop the desktop table.
std::optional<BlurStatus> blurStatus(const Texts& t, const AppState& s);
std::optional<BlurStatus> desktopBlurStatus(const Texts& t, const AppState& s);
// The line under the power section's title; an empty text means no line.
BlurStatus blurStateLine(const Texts& t, const AppState& s);

// The "What to blur" card.
struct BlurCardView {
    bool women = false;
    bool nudity = false;
    int strictness = 0;
    QString strictLabel;
    // The fail-cover switch: its value, whether it can be changed, its subtitle.
    bool failValue = false;
    bool failEnabled = false;
    QString failSubtitle;
    bool showFailNote = false;
    bool operator==(const BlurCardView&) const = default;
};
BlurCardView blurCardView(const Texts& t, const AppState& s);

// Turning the blur on from the state `s` current at the press: the missing settings in one
// action (the main switch; both kinds when neither is chosen; the overlay permission on the
// phone), then on the phone the sound filter unless it runs.
QCoro::Task<> turnOnBlur(ActionContext ctx, AppStatePtr s,
                         std::function<QCoro::Task<>(ActionContext)> startFiltering);

}  // namespace sorvil
