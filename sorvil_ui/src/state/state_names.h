// Other names for fields of the state records.
//
// Some screens were first described with other names for a few fields of AppState. The records in
// backend.h hold the one set of names used in code; this table maps every other name onto it,
// and the functions below let code written against those names read the same field.
//
//   other name                         field in backend.h
//   ---------------------------------  ----------------------------------------------------------
//   Capabilities.screenBlur            Capabilities.screenPage  (the "screen" page is offered)
//   Capabilities.desktopBlur           Capabilities.blur        (set exactly when the blur helper
//                                                               exists, like screenPage)
//   Capabilities.saveLinks             Capabilities.linkSaving
//   Capabilities.singingDetector       Capabilities.muteSinging (no filter host, or the detector
//                                                               is installed)
//   BlurInfo.overlayAllowed            BlurInfo.ready
//   BlurInfo.failCoverAllowed          BlurInfo.canFailCover
//   LinkMeta.seconds                   LinkMeta.durationSeconds
//   LinkSaveInfo.fraction              LinkSaveInfo.progress
//   LinkSaveInfo.message               LinkSaveInfo.error
//   FilterInfo preview flag            no field: the desktop never runs a preview, so it reads as
//   (desktopPreview)                   false and the preview text is never shown
//   FilterState order stopped,         FilterState order stopped, starting, filtering,
//   starting, filtering, silenced,     modelFailed, noCapturePermission, stoppedBySystem,
//   captureFailed, modelFailed, ...    captureFailed, silenced (declared order in backend.h)
//   validation text "not a setting"    "unknown setting \"<key>\"" (SettingKeys::validate)
#pragma once

#include <optional>

#include "state/backend.h"

namespace sorvil::names {

inline bool screenBlur(const Capabilities& c) {
    return c.screenPage;
}
inline bool desktopBlur(const Capabilities& c) {
    return c.blur;
}
inline bool saveLinks(const Capabilities& c) {
    return c.linkSaving;
}
inline bool singingDetector(const Capabilities& c) {
    return c.muteSinging;
}
inline bool overlayAllowed(const BlurInfo& b) {
    return b.ready;
}
inline bool failCoverAllowed(const BlurInfo& b) {
    return b.canFailCover;
}
inline std::optional<int> seconds(const LinkMeta& m) {
    return m.durationSeconds;
}
inline double fraction(const LinkSaveInfo& l) {
    return l.progress;
}
inline const std::optional<BackendMessage>& message(const LinkSaveInfo& l) {
    return l.error;
}
inline bool desktopPreview(const FilterInfo&) {
    return false;
}

}  // namespace sorvil::names
