#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

namespace sorvil::runner {

// Where the main window opens: the origin and size scaled (truncated toward zero), then kept
// inside the work area when there is one: left and top edges moved in first, then the width
// and height cut at the right and bottom edges.
QRect initialRect(QPoint origin, QSize size, double scale, std::optional<QRect> workArea);

inline constexpr QPoint kWindowOrigin{10, 10};
inline constexpr QSize kWindowSize{520, 860};

}  // namespace sorvil::runner
