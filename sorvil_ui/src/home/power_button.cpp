/*
 * Turns the button's state into colours and halo sizes, then paints them. Two numbers drive the
 * look: a level from off to on, and a pulse that swells the halo. powerLook maps both to plain
 * values, and paint calls it afresh on each repaint, then draws from back to front: halo, shadow,
 * disc, ring, ripple, symbol.
 */
#include "home/power_button.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

#include "shell/theme.h"

namespace sorvil {

double powerTargetLevel(bool on, bool busy) {
    if (busy) return 0.45;
    return on ? 1.0 : 0.0;
}

// Clamping keeps the sine from going negative: a glow of 0.5 gives the peak of 1, and both ends
// give practically 0.
double powerPulse(double glow, bool glowRunning) {
    return glowRunning ? std::sin(M_PI * std::clamp(glow, 0.0, 1.0)) : 0.0;
}

PowerLook powerLook(double level, double pulse, const PowerColors& c) {
    PowerLook look;
    const double t = std::clamp(level, 0.0, 1.0);
    // Tests the raw level, so a level of 0.45 has no halo unless a pulse runs; fully on, the
    // opacity goes from 0.22 at rest to 0.5 at the peak.
    look.haloOpacity = (level >= 1.0 ? 0.22 : 0.0) + 0.28 * pulse;
    look.haloBlur = 28 + 28 * pulse;
    look.haloSpread = 2 + 10 * pulse;
    look.fill = lerpColor(c.surface, c.accent, t);
    if (level < 1.0) look.ring = lerpColor(c.off, c.accent, t);
    look.symbol = lerpColor(c.text, c.onAccent, t);
    return look;
}

PowerDisc::PowerDisc(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    // Properties declared with MEMBER emit changed when written, so this one connection repaints
    // for them as well as for the setters.
    connect(this, &PowerDisc::changed, this, [this] { update(); });
}

void PowerDisc::setLevel(double v) {
    if (v == level_) return;
    level_ = v;
    emit changed();
}

void PowerDisc::setPulse(double v) {
    if (v == pulse_) return;
    pulse_ = v;
    emit changed();
}

void PowerDisc::setDiameter(double v) {
    if (v == diameter_) return;
    diameter_ = v;
    emit changed();
}

void PowerDisc::paint(QPainter* p) {
    p->setRenderHint(QPainter::Antialiasing);
    const PowerLook look = powerLook(level_, pulse_, {surface_, accent_, off_, text_, onAccent_});
    const QPointF c(width() / 2, height() / 2);
    const double r = diameter_ / 2;

    // The halo: a box shadow around a circle is, to the eye, a radial fall-off from the spread
    // edge outwards over the blur radius.
    if (look.haloOpacity > 0) {
        const double inner = r + look.haloSpread;
        const double outer = inner + look.haloBlur;
        QRadialGradient g(c, outer);
        QColor solid = accent_;
        solid.setAlphaF(float(std::clamp(look.haloOpacity, 0.0, 1.0)));
        QColor clear = accent_;
        clear.setAlphaF(0);
        // Share of the gradient radius that stays solid. With a diameter of 168 and no pulse,
        // inner is 86 and outer 114, giving (86 - 14) / 114, about 0.63.
        const double start = std::max(0.0, (inner - look.haloBlur * 0.5) / outer);
        g.setColorAt(0, solid);
        g.setColorAt(start, solid);
        for (int i = 1; i <= 6; ++i) {
            // Gaussian-like tail.
            const double f = double(i) / 6;
            QColor k = accent_;
            k.setAlphaF(float(solid.alphaF() * std::exp(-3.2 * f * f)));
            // The last stop is fully clear because the curve still has about 4% left there, which
            // would show as an edge.
            g.setColorAt(start + (1 - start) * f, i == 6 ? clear : k);
        }
        p->setPen(Qt::NoPen);
        p->setBrush(g);
        p->drawEllipse(c, outer, outer);
    }

    // A faint drop shadow so that the white disc stands off the light background.
    if (level_ < 1.0) {
        QColor sh(0, 0, 0, int(18 * (1 - std::clamp(level_, 0.0, 1.0))));
        p->setPen(Qt::NoPen);
        p->setBrush(sh);
        p->drawEllipse(c + QPointF(0, 2), r + 1, r + 1);
    }

    p->setPen(Qt::NoPen);
    p->setBrush(look.fill);
    p->drawEllipse(c, r, r);
    if (look.ring) {
        p->setPen(QPen(*look.ring, kRing));
        p->setBrush(Qt::NoBrush);
        p->drawEllipse(c, r - kRing / 2, r - kRing / 2);
    }

    if (ripple_ > 0 && rippleOpacity_ > 0) {
        QPainterPath disc;
        disc.addEllipse(c, r, r);
        p->save();
        p->setClipPath(disc);
        QColor ink = look.symbol;
        ink.setAlphaF(float(0.16 * std::clamp(rippleOpacity_, 0.0, 1.0)));
        p->setPen(Qt::NoPen);
        p->setBrush(ink);
        // Twice the radius lets a ripple that starts at the rim still reach the opposite side.
        const double spread = 2 * r * std::clamp(ripple_, 0.0, 1.0);
        p->drawEllipse(rippleCentre_, spread, spread);
        p->restore();
    }

    // The power symbol in a 72 px box, drawn on the 24-unit grid of the icons.
    const double s = kSymbol / 24.0;
    p->save();
    p->translate(c.x() - kSymbol / 2, c.y() - kSymbol / 2);
    p->scale(s, s);
    p->setPen(QPen(look.symbol, 2.0, Qt::SolidLine, Qt::RoundCap));
    p->setBrush(Qt::NoBrush);
    // Qt counts arcs in sixteenths of a degree: from 62° clockwise by 304° to 118°, leaving a 56°
    // gap at the top for the line.
    p->drawArc(QRectF(4, 4.5, 16, 16), 62 * 16, -304 * 16);
    p->drawLine(QPointF(12, 2.5), QPointF(12, 11.5));
    p->restore();
}

}  // namespace sorvil
