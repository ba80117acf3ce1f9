/*
 * Draws the interface's icons and its busy spinner with QPainter, and holds two small rules for
 * status colours and progress values. Both items work alike: a setter stores a value that differs
 * and emits changed(), which the constructor has tied to update(), and the scene graph later calls
 * paint(). Icon shapes are given in a 24-unit box that is scaled to the item, so a new icon is one
 * more branch in those units.
 */
#include "shell/widgets.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace sorvil {

QColor statusTextColor(const std::optional<QColor>& explicitColor, bool warn, const QColor& error,
                       const QColor& body) {
    if (explicitColor) return *explicitColor;
    return warn ? error : body;
}

std::optional<double> progressValue(std::optional<double> value) {
    if (!value) return std::nullopt;
    // std::clamp would hand a NaN back unchanged, since comparisons with it are false, so it
    // becomes an empty bar first. Of the other values, 1.7 gives 1.0 and -0.2 gives 0.0.
    if (std::isnan(*value)) return 0.0;
    return std::clamp(*value, 0.0, 1.0);
}

SorvilIcon::SorvilIcon(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    setImplicitSize(24, 24);
    connect(this, &SorvilIcon::changed, this, [this] { update(); });
}

void SorvilIcon::setName(const QString& n) {
    // The three properties share one notify signal, so an emission makes bindings on name, color
    // and filled run again and schedules a repaint; the early return spares both when the value is
    // equal.
    if (n == name_) return;
    name_ = n;
    emit changed();
}

void SorvilIcon::setColor(const QColor& c) {
    if (c == color_) return;
    color_ = c;
    emit changed();
}

void SorvilIcon::setFilled(bool f) {
    if (f == filled_) return;
    filled_ = f;
    emit changed();
}

namespace {

// A gear of eight teeth around a hole, in the 24-unit box.
QPainterPath gearPath() {
    QPainterPath p;
    const int teeth = 8;
    const double outer = 10.0, inner = 7.6;
    // Four points make a tooth, 32 in all, 11.25 degrees apart: two on the outer radius, then two
    // on the inner one. Subtracting a quarter turn puts i = 0 at the top, at (12, 2).
    for (int i = 0; i < teeth * 4; ++i) {
        const double a = (i * 2 * M_PI) / (teeth * 4) - M_PI / 2;
        const double r = (i % 4 == 0 || i % 4 == 1) ? outer : inner;
        const QPointF pt(12 + r * std::cos(a), 12 + r * std::sin(a));
        if (i == 0)
            p.moveTo(pt);
        else
            p.lineTo(pt);
    }
    p.closeSubpath();
    return p;
}

}  // namespace

void SorvilIcon::paint(QPainter* painter) {
    // The shorter side sets the scale and the spare length is split evenly: a 48 by 24 item gives
    // s = 1 and a shift of 12 to the right. The shift is in item units, so it has to come before
    // scale().
    const double s = std::min(width(), height()) / 24.0;
    painter->setRenderHint(QPainter::Antialiasing);
    painter->translate((width() - 24 * s) / 2, (height() - 24 * s) / 2);
    painter->scale(s, s);
    QPen pen(color_, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);

    // A name with no branch here draws nothing and reports nothing. Only "build" and "settings"
    // look at filled_.
    if (name_ == "equalizer") {
        const double xs[] = {5, 9.67, 14.33, 19};
        const double tops[] = {11, 5, 9, 14};
        for (int i = 0; i < 4; ++i)
            painter->drawLine(QPointF(xs[i], 20), QPointF(xs[i], tops[i]));
    } else if (name_ == "blur") {
        painter->setPen(Qt::NoPen);
        painter->setBrush(color_);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 5; ++x) {
                const double dx = x - 2, dy = y - 2;
                const double dist = std::sqrt(dx * dx + dy * dy);
                // Dots shrink with their distance from the middle one: 1.7 there, 0.8 two steps
                // along a row, and in the corners 1.7 - 2.83 * 0.45 = 0.43, which the floor lifts
                // to 0.5.
                const double r = std::max(0.5, 1.7 - dist * 0.45);
                painter->drawEllipse(QPointF(4 + x * 4, 4 + y * 4), r, r);
            }
    } else if (name_ == "link") {
        painter->drawRoundedRect(QRectF(2.5, 8, 10, 8), 4, 4);
        painter->drawRoundedRect(QRectF(11.5, 8, 10, 8), 4, 4);
        painter->setPen(QPen(color_, 2.0, Qt::SolidLine, Qt::RoundCap));
        painter->drawLine(QPointF(8, 12), QPointF(16, 12));
    } else if (name_ == "build") {
        painter->drawEllipse(QPointF(12, 12), 10, 10);
        if (filled_) {
            painter->setBrush(color_);
            painter->drawEllipse(QPointF(12, 12), 10, 10);
            pen.setColor(Qt::transparent);
        }
        QPen inner(filled_ ? QColor(Qt::white) : color_, 1.8, Qt::SolidLine, Qt::RoundCap);
        if (filled_) {
            // Clear erases whatever the strokes cover, so they show as a transparent cut through
            // the disc and the pen's colour does not count.
            painter->setCompositionMode(QPainter::CompositionMode_Clear);
        }
        painter->setPen(inner);
        painter->setBrush(Qt::NoBrush);
        painter->drawLine(QPointF(8, 16), QPointF(13, 11));
        // drawArc counts in sixteenths of a degree, anticlockwise from three o'clock. This arc
        // runs from 200 to 450 degrees, which leaves it open at the upper left.
        painter->drawArc(QRectF(11.5, 6.5, 6, 6), 200 * 16, 250 * 16);
        painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    } else if (name_ == "settings") {
        QPainterPath gear = gearPath();
        if (filled_) {
            // The hole is cut out of the path rather than painted over, so the background shows
            // through it.
            QPainterPath hole;
            hole.addEllipse(QPointF(12, 12), 3.2, 3.2);
            painter->setPen(QPen(color_, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter->setBrush(color_);
            painter->drawPath(gear.subtracted(hole));
        } else {
            painter->setPen(QPen(color_, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter->drawPath(gear);
            painter->drawEllipse(QPointF(12, 12), 3.2, 3.2);
        }
    } else if (name_ == "power") {
        // A negative span runs clockwise: 304 degrees on from 62 ends at 118, which leaves a
        // 56-degree gap centred on the top, where the upright line passes.
        painter->drawArc(QRectF(4, 4.5, 16, 16), 62 * 16, -304 * 16);
        painter->drawLine(QPointF(12, 2.5), QPointF(12, 11.5));
    } else if (name_ == "language") {
        pen.setWidthF(1.6);
        // The painter holds its own copy of the pen, so the new width counts only once it is set
        // again.
        painter->setPen(pen);
        painter->drawEllipse(QPointF(12, 12), 9.5, 9.5);
        painter->drawEllipse(QRectF(8, 2.5, 8, 19));
        painter->drawLine(QPointF(2.5, 12), QPointF(21.5, 12));
        painter->drawLine(QPointF(4, 7.5), QPointF(20, 7.5));
        painter->drawLine(QPointF(4, 16.5), QPointF(20, 16.5));
    } else if (name_ == "expand_more" || name_ == "expand_less") {
        const bool up = name_ == "expand_less";
        QPainterPath p;
        p.moveTo(6, up ? 15 : 9);
        p.lineTo(12, up ? 9 : 15);
        p.lineTo(18, up ? 15 : 9);
        painter->drawPath(p);
    } else if (name_ == "radio_on" || name_ == "radio_off") {
        painter->drawEllipse(QPointF(12, 12), 9, 9);
        if (name_ == "radio_on") {
            painter->setPen(Qt::NoPen);
            painter->setBrush(color_);
            painter->drawEllipse(QPointF(12, 12), 5, 5);
        }
    } else if (name_ == "paste") {
        painter->drawRoundedRect(QRectF(5, 4.5, 14, 17), 2, 2);
        painter->drawRoundedRect(QRectF(9, 2.5, 6, 4), 1, 1);
        painter->drawLine(QPointF(9, 12), QPointF(15, 12));
        painter->drawLine(QPointF(9, 16), QPointF(13, 16));
    } else if (name_ == "browser") {
        painter->drawRoundedRect(QRectF(3, 4, 18, 16), 2, 2);
        painter->drawLine(QPointF(3, 8.5), QPointF(21, 8.5));
        painter->drawPolyline(QPolygonF({QPointF(10, 14), QPointF(12, 12), QPointF(14, 14)}));
        painter->drawLine(QPointF(12, 12), QPointF(12, 17.5));
    } else if (name_ == "download") {
        painter->drawLine(QPointF(12, 3.5), QPointF(12, 15));
        painter->drawPolyline(QPolygonF({QPointF(7, 10.5), QPointF(12, 15.5), QPointF(17, 10.5)}));
        painter->drawLine(QPointF(5, 20), QPointF(19, 20));
    } else if (name_ == "play") {
        painter->setBrush(color_);
        painter->drawPolygon(QPolygonF({QPointF(8, 5), QPointF(19, 12), QPointF(8, 19)}));
    } else if (name_ == "folder") {
        painter->drawPolygon(QPolygonF({QPointF(3, 6), QPointF(9, 6), QPointF(11, 8.5),
                                        QPointF(21, 8.5), QPointF(21, 19), QPointF(3, 19)}));
    } else if (name_ == "copy") {
        painter->drawRoundedRect(QRectF(8, 8, 12, 13), 2, 2);
        painter->drawPolyline(QPolygonF(
            {QPointF(5, 16), QPointF(4, 16), QPointF(4, 3.5), QPointF(15, 3.5), QPointF(15, 5)}));
    } else if (name_ == "location") {
        // A cross-hair: the device's own position.
        painter->drawEllipse(QPointF(12, 12), 7, 7);
        painter->setBrush(color_);
        painter->drawEllipse(QPointF(12, 12), 2.5, 2.5);
        painter->drawLine(QPointF(12, 1.5), QPointF(12, 5));
        painter->drawLine(QPointF(12, 19), QPointF(12, 22.5));
        painter->drawLine(QPointF(1.5, 12), QPointF(5, 12));
        painter->drawLine(QPointF(19, 12), QPointF(22.5, 12));
    } else if (name_ == "search") {
        painter->drawEllipse(QPointF(10, 10), 6, 6);
        painter->drawLine(QPointF(14.5, 14.5), QPointF(20, 20));
    } else if (name_ == "add") {
        painter->drawLine(QPointF(12, 5), QPointF(12, 19));
        painter->drawLine(QPointF(5, 12), QPointF(19, 12));
    }
}

SorvilSpinner::SorvilSpinner(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    setImplicitSize(16, 16);
    connect(this, &SorvilSpinner::changed, this, [this] { update(); });
}

void SorvilSpinner::setColor(const QColor& c) {
    if (c == color_) return;
    color_ = c;
    emit changed();
}

void SorvilSpinner::setPhase(double p) {
    if (p == phase_) return;
    phase_ = p;
    emit changed();
}

void SorvilSpinner::setStroke(double s) {
    if (s == stroke_) return;
    stroke_ = s;
    emit changed();
}

void SorvilSpinner::paint(QPainter* painter) {
    painter->setRenderHint(QPainter::Antialiasing);
    // Half the stroke falls outside the arc's rectangle, so one stroke width is taken off the
    // side: a 16 by 16 item with stroke 2 gets a square from 1 to 15, and the line is not clipped
    // at the edge.
    const double side = std::min(width(), height()) - stroke_;
    const QRectF r((width() - side) / 2, (height() - side) / 2, side, side);
    painter->setPen(QPen(color_, stroke_, Qt::SolidLine, Qt::RoundCap));
    // A 270-degree arc that turns with the phase.
    const int start = int(-phase_ * 360.0 * 16) % (360 * 16);
    // One unit of phase is a whole turn, and the minus sign makes a growing phase turn clockwise:
    // 0.25 gives -1440, which starts at six o'clock. The remainder keeps start within one turn, so
    // 1.25 gives -1440 too.
    painter->drawArc(r, start, 270 * 16);
}

}  // namespace sorvil
