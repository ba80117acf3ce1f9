#include "window_rect.h"

#include <algorithm>

namespace sorvil::runner {

QRect initialRect(QPoint origin, QSize size, double scale, std::optional<QRect> workArea) {
    int x = int(origin.x() * scale);
    int y = int(origin.y() * scale);
    int w = int(size.width() * scale);
    int h = int(size.height() * scale);
    if (workArea) {
        // Right and bottom as exclusive edges, as a work area's rectangle gives them.
        const int left = workArea->x(), top = workArea->y();
        const int right = left + workArea->width(), bottom = top + workArea->height();
        x = std::max(x, left);
        y = std::max(y, top);
        h = std::min(h, bottom - y);
        w = std::min(w, right - x);
    }
    return QRect(x, y, w, h);
}

}  // namespace sorvil::runner
