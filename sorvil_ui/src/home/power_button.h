#pragma once

#include <QColor>
#include <QQuickPaintedItem>

#include <optional>

namespace sorvil {

// What the round power button looks like at level t (0 off, 0.45 busy, 1 on) and glow pulse p.
struct PowerLook {
    double haloOpacity = 0;  // 0: no halo
    double haloBlur = 0;
    double haloSpread = 0;
    QColor fill;
    std::optional<QColor> ring;  // none once fully on
    QColor symbol;
};

struct PowerColors {
    QColor surface, accent, off, text, onAccent;
};

// The level the button moves to: busy counts as on but only part of the way.
double powerTargetLevel(bool on, bool busy);
// sin(pi * g) while the glow runs, else 0.
double powerPulse(double glow, bool glowRunning);
PowerLook powerLook(double level, double pulse, const PowerColors& colors);

// Paints the halo, the disc, its ring and the power symbol. The disc is centred in the item;
// the item is larger than the disc to leave room for the halo.
class PowerDisc : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(double level READ level WRITE setLevel NOTIFY changed)
    Q_PROPERTY(double pulse READ pulse WRITE setPulse NOTIFY changed)
    Q_PROPERTY(double diameter READ diameter WRITE setDiameter NOTIFY changed)
    Q_PROPERTY(QColor surfaceColor MEMBER surface_ NOTIFY changed)
    Q_PROPERTY(QColor accentColor MEMBER accent_ NOTIFY changed)
    Q_PROPERTY(QColor offColor MEMBER off_ NOTIFY changed)
    Q_PROPERTY(QColor textColor MEMBER text_ NOTIFY changed)
    Q_PROPERTY(QColor inkOnColor MEMBER onAccent_ NOTIFY changed)
    // The touch ripple: its centre in item coordinates, how far it has spread (0..1) and how
    // strongly it shows (0..1); always clipped to the disc.
    Q_PROPERTY(QPointF rippleCentre MEMBER rippleCentre_ NOTIFY changed)
    Q_PROPERTY(double ripple MEMBER ripple_ NOTIFY changed)
    Q_PROPERTY(double rippleOpacity MEMBER rippleOpacity_ NOTIFY changed)

  public:
    static constexpr double kDisc = 168, kRing = 3, kSymbol = 72;

    explicit PowerDisc(QQuickItem* parent = nullptr);

    double level() const { return level_; }
    void setLevel(double v);
    double pulse() const { return pulse_; }
    void setPulse(double v);
    double diameter() const { return diameter_; }
    void setDiameter(double v);

    void paint(QPainter* painter) override;

  signals:
    void changed();

  private:
    double level_ = 0, pulse_ = 0, diameter_ = kDisc;
    QColor surface_, accent_, off_, text_, onAccent_;
    QPointF rippleCentre_;
    double ripple_ = 0, rippleOpacity_ = 0;
};

}  // namespace sorvil
