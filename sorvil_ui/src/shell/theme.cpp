#include "shell/theme.h"

#include <QFont>
#include <QStringList>

#include <algorithm>
#include <cmath>

#include "shell/motion.h"
#include "shell/widgets.h"

namespace {
QColor hex(const char* s) {
    return QColor(QString::fromLatin1(s));
}
}  // namespace

SorvilColors SorvilColors::light() {
    return {hex("#F6F7F5"), hex("#FFFFFF"), hex("#ECEFEC"), hex("#C9CFCB"), hex("#17201C"),
            hex("#4A5550"), hex("#0D6B5E"), hex("#FFFFFF"), hex("#D3EFE8"), hex("#053D35"),
            hex("#76817C"), hex("#FFF1D6"), hex("#5A3B00"), hex("#B3261E"), hex("#ECEFEC")};
}

SorvilColors SorvilColors::dark() {
    return {hex("#0F1513"), hex("#18201D"), hex("#232D29"), hex("#3D4A45"), hex("#E6ECE9"),
            hex("#AAB6B1"), hex("#7AD8C6"), hex("#00382F"), hex("#0E4E44"), hex("#C8F2E9"),
            // The technical detail box: lighter than the dialogs (surfaceHigh) it sits in.
            hex("#6F7A76"), hex("#4A3407"), hex("#FFE3B0"), hex("#F2B8B5"), hex("#2E3A35")};
}

QColor lerpColor(const QColor& a, const QColor& b, double t) {
    auto mix = [t](double x, double y) { return x + (y - x) * t; };
    QColor c;
    c.setRgbF(float(mix(a.redF(), b.redF())), float(mix(a.greenF(), b.greenF())),
              float(mix(a.blueF(), b.blueF())), float(mix(a.alphaF(), b.alphaF())));
    return c;
}

QColor dialogBackground(const SorvilColors& colors, bool dark) {
    return dark ? colors.surfaceHigh : colors.surface;
}

SorvilColors SorvilColors::lerp(const SorvilColors* other, double t) const {
    if (!other) return *this;
    const SorvilColors& o = *other;
    return {lerpColor(background, o.background, t),
            lerpColor(surface, o.surface, t),
            lerpColor(surfaceHigh, o.surfaceHigh, t),
            lerpColor(outline, o.outline, t),
            lerpColor(text, o.text, t),
            lerpColor(textMuted, o.textMuted, t),
            lerpColor(accent, o.accent, t),
            lerpColor(onAccent, o.onAccent, t),
            lerpColor(accentContainer, o.accentContainer, t),
            lerpColor(onAccentContainer, o.onAccentContainer, t),
            lerpColor(off, o.off, t),
            lerpColor(warningBackground, o.warningBackground, t),
            lerpColor(warningText, o.warningText, t),
            lerpColor(error, o.error, t),
            lerpColor(codeBackground, o.codeBackground, t)};
}

SorvilThemeData sorvilTheme(Brightness brightness) {
    SorvilThemeData d;
    d.brightness = brightness;
    const bool dark = brightness == Brightness::dark;
    d.colors = dark ? SorvilColors::dark() : SorvilColors::light();
    d.onError = dark ? hex("#601410") : QColor(Qt::white);
    return d;
}

namespace {
// The interface font has no Arabic or Bengali letters. Without a choice of ours the system's
// fallback decides, and it can pick a face that has the Urdu letters but not their joined
// forms (heh goal then stands alone, like a Latin o). Name the faces that shape these scripts.
void preferScriptFaces() {
    static const bool done = [] {
        QFont::insertSubstitutions(
            QStringLiteral("Noto Sans"),
            {QStringLiteral("Noto Sans Arabic"), QStringLiteral("Noto Sans Bengali")});
        return true;
    }();
    (void)done;
}
}  // namespace

SorvilTheme::SorvilTheme(Motion* motion, QObject* parent)
    : QObject(parent), motion_(motion), target_(sorvilTheme(Brightness::light)) {
    preferScriptFaces();
    from_ = current_ = target_.colors;
    animation_.setStartValue(0.0);
    animation_.setEndValue(1.0);
    animation_.setEasingCurve(QEasingCurve::Linear);
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        current_ = from_.lerp(&target_.colors, v.toDouble());
        emit colorsChanged();
    });
}

void SorvilTheme::setDark(bool dark) {
    if (dark == dark_) return;
    dark_ = dark;
    animation_.stop();
    from_ = current_;
    target_ = sorvilTheme(dark ? Brightness::dark : Brightness::light);
    emit darkChanged();
    const int ms = motion_ ? motion_->of(kAnimationMs) : kAnimationMs;
    if (ms <= 0) {
        current_ = target_.colors;
        emit colorsChanged();
        return;
    }
    animation_.setDuration(ms);
    animation_.start();
}

QString SorvilTheme::fontFamilyFor(const QString& language) {
    // Urdu's own letters (ہ ے ں) are missing from the fonts Arabic script falls back to, and a
    // word whose letters come from two fonts does not join: Urdu takes a font that has them all.
    if (language == QLatin1String("ur")) return QStringLiteral("Noto Sans Arabic");
    return QStringLiteral("Noto Sans");
}

void SorvilTheme::setLanguage(const QString& language) {
    const QString family = fontFamilyFor(language);
    if (family == fontFamily_) return;
    fontFamily_ = family;
    emit fontChanged();
}
QString SorvilTheme::monoFamily() const {
    return QStringLiteral("Noto Sans Mono");
}

QColor SorvilTheme::statusColor(const QColor& explicitColor, bool warn, const QColor& error,
                                const QColor& body) const {
    const std::optional<QColor> given = explicitColor.isValid() && explicitColor.alpha() > 0
                                            ? std::optional(explicitColor)
                                            : std::nullopt;
    return sorvil::statusTextColor(given, warn, error, body);
}
