// Obtaining one permission from the prayer-times service: the user sees why first, then the
// service asks the system, and its answer comes back at once or later in the feature map, under
// the id the request was given.
#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <optional>

#include "shell/action.h"

namespace sorvil {

// How long an answer given later is waited for.
inline constexpr std::chrono::milliseconds kWorshipAskLimit{300000};

// Shows the reason and gives the user's answer: true to go on, false or none to stop.
using WorshipReasonDialog = std::function<QCoro::Task<std::optional<bool>>(QString reason)>;

// True when the permission `kind` ("dnd", "exact", "notifications", "write", "phone", "sms",
// "location") is held at the end. Already held: true, with no dialog and no request.
QCoro::Task<bool> worshipAsk(ActionContext ctx, QString kind, QString reason,
                             WorshipReasonDialog dialog,
                             std::chrono::milliseconds limit = kWorshipAskLimit);

}  // namespace sorvil
