#pragma once

#include <QColor>
#include <QObject>
#include <QVariantAnimation>

class Motion;

// The app's fifteen colours; one table for light and one for dark.
struct SorvilColors {
    QColor background, surface, surfaceHigh, outline, text, textMuted, accent, onAccent,
        accentContainer, onAccentContainer, off, warningBackground, warningText, error,
        codeBackground;

    static SorvilColors light();
    static SorvilColors dark();

    // Colour by colour between this set and `other` at t; this set itself without `other`.
    SorvilColors lerp(const SorvilColors* other, double t) const;

    bool operator==(const SorvilColors&) const = default;
};

QColor lerpColor(const QColor& a, const QColor& b, double t);

// The background of dialogs: surface when light, surfaceHigh (raised) when dark.
QColor dialogBackground(const SorvilColors& colors, bool dark);

enum class Brightness { light, dark };

struct TextStyle {
    int size = 14;
    int weight = 400;
    double lineHeight = 1.0;  // proportional; 1.0 is the font's own
    bool muted = false;       // drawn in textMuted instead of text
};

// The settings every control takes from the theme.
struct SorvilThemeData {
    Brightness brightness = Brightness::light;
    SorvilColors colors;
    QColor onError;
    TextStyle headline{28, 500, 1.0, false};
    TextStyle titleLarge{20, 500, 1.0, false};
    TextStyle titleMedium{18, 500, 1.0, false};
    TextStyle bodyLarge{16, 400, 1.4, false};
    TextStyle bodyMedium{14, 400, 1.4, true};
    TextStyle headlineSmall{24, 400, 1.0, false};
    TextStyle bodySmall{12, 400, 1.0, false};
    int cardRadius = 20;
    int cardTopMargin = 16;
    int cardBorder = 1;
    int textButtonMinWidth = 48, textButtonMinHeight = 48, textButtonRadius = 24;
    int textButtonPadH = 18, textButtonPadV = 10;
    int outlinedButtonMinWidth = 64, outlinedButtonMinHeight = 48, outlinedButtonRadius = 24;
    int noticeRadius = 16, noticeTextSize = 14;
    int progressHeight = 6;
    int navLabelSize = 12, navSelectedWeight = 600, navWeight = 500;
    int dividerSpace = 32;
};

SorvilThemeData sorvilTheme(Brightness brightness);

// The live theme the views bind to: follows the desktop's light or dark preference and
// cross-fades between the two colour sets.
class SorvilTheme : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool dark READ dark NOTIFY darkChanged)
    Q_PROPERTY(QColor background READ background NOTIFY colorsChanged)
    Q_PROPERTY(QColor surface READ surface NOTIFY colorsChanged)
    Q_PROPERTY(QColor surfaceHigh READ surfaceHigh NOTIFY colorsChanged)
    Q_PROPERTY(QColor outline READ outline NOTIFY colorsChanged)
    Q_PROPERTY(QColor text READ text NOTIFY colorsChanged)
    Q_PROPERTY(QColor textMuted READ textMuted NOTIFY colorsChanged)
    Q_PROPERTY(QColor accent READ accent NOTIFY colorsChanged)
    Q_PROPERTY(QColor onAccent READ onAccent NOTIFY colorsChanged)
    Q_PROPERTY(QColor accentContainer READ accentContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor onAccentContainer READ onAccentContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor off READ off NOTIFY colorsChanged)
    Q_PROPERTY(QColor warningBackground READ warningBackground NOTIFY colorsChanged)
    Q_PROPERTY(QColor warningText READ warningText NOTIFY colorsChanged)
    Q_PROPERTY(QColor error READ error NOTIFY colorsChanged)
    Q_PROPERTY(QColor onError READ onError NOTIFY colorsChanged)
    Q_PROPERTY(QColor codeBackground READ codeBackground NOTIFY colorsChanged)
    Q_PROPERTY(QColor dialog READ dialog NOTIFY colorsChanged)
    Q_PROPERTY(QString fontFamily READ fontFamily NOTIFY fontChanged)
    Q_PROPERTY(QString monoFamily READ monoFamily CONSTANT)

  public:
    static constexpr int kAnimationMs = 200;

    SorvilTheme(Motion* motion, QObject* parent = nullptr);

    void setDark(bool dark);
    bool dark() const { return dark_; }
    const SorvilColors& colors() const { return current_; }
    const SorvilThemeData& data() const { return target_; }

    QColor background() const { return current_.background; }
    QColor surface() const { return current_.surface; }
    QColor surfaceHigh() const { return current_.surfaceHigh; }
    QColor outline() const { return current_.outline; }
    QColor text() const { return current_.text; }
    QColor textMuted() const { return current_.textMuted; }
    QColor accent() const { return current_.accent; }
    QColor onAccent() const { return current_.onAccent; }
    QColor accentContainer() const { return current_.accentContainer; }
    QColor onAccentContainer() const { return current_.onAccentContainer; }
    QColor off() const { return current_.off; }
    QColor warningBackground() const { return current_.warningBackground; }
    QColor warningText() const { return current_.warningText; }
    QColor error() const { return current_.error; }
    QColor onError() const { return target_.onError; }
    QColor codeBackground() const { return current_.codeBackground; }
    QColor dialog() const { return dialogBackground(current_, dark_); }
    QString fontFamily() const { return fontFamily_; }
    QString monoFamily() const;
    // The text font of an interface language.
    static QString fontFamilyFor(const QString& language);
    void setLanguage(const QString& language);

    Q_INVOKABLE QColor mix(const QColor& a, const QColor& b, double t) const {
        return lerpColor(a, b, t);
    }
    // StatusText's colour (statusTextColor); a transparent explicit colour counts as none. The
    // views pass the error and body colours so that their bindings follow the theme.
    Q_INVOKABLE QColor statusColor(const QColor& explicitColor, bool warn, const QColor& error,
                                   const QColor& body) const;

  signals:
    void darkChanged();
    void colorsChanged();
    void fontChanged();

  private:
    Motion* motion_;
    bool dark_ = false;
    QString fontFamily_ = fontFamilyFor(QString());
    SorvilThemeData target_;
    SorvilColors from_, current_;
    QVariantAnimation animation_;
};
