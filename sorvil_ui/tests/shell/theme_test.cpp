/*
 * Checks the parts of the shell that can be tested without opening a window: the colour tables and
 * their blending, text contrast, animation durations, and the functions behind the power button,
 * status text, progress bar, system preferences and language table. Most tests pass plain values
 * and compare the result, while changes over time are watched through QSignalSpy. A theme is built
 * on the address of a Motion, so the Motion is declared first and outlives it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <QSignalSpy>

#include "home/power_button.h"
#include "shell/app.h"
#include "shell/motion.h"
#include "shell/system_prefs.h"
#include "shell/theme.h"
#include "shell/widgets.h"

using namespace sorvil;

TEST(ShellTheme, ColourTablesAndLerp) {
    const SorvilColors light = SorvilColors::light(), dark = SorvilColors::dark();
    EXPECT_EQ(light.background, QColor("#F6F7F5"));
    EXPECT_EQ(light.accent, QColor("#0D6B5E"));
    EXPECT_EQ(light.codeBackground, QColor("#ECEFEC"));
    EXPECT_EQ(dark.background, QColor("#0F1513"));
    EXPECT_EQ(dark.error, QColor("#F2B8B5"));
    EXPECT_EQ(dark.onAccent, QColor("#00382F"));

    // With no other set to blend towards, lerp gives back its own colours whatever the fraction
    // is.
    EXPECT_EQ(light.lerp(nullptr, 0.7), light);
    EXPECT_EQ(light.lerp(&dark, 0.0), light);
    const SorvilColors end = light.lerp(&dark, 1.0);
    // Blended colours are compared by rgb(), the 8-bit channels. QColor's own equality also looks
    // at the colour spec and 16-bit channels, where a blend can differ without any visible change.
    EXPECT_EQ(end.background.rgb(), dark.background.rgb());
    EXPECT_EQ(end.warningText.rgb(), dark.warningText.rgb());
    // Halfway between #FFFFFF and #18201D, channel by channel.
    const QColor mid = light.lerp(&dark, 0.5).surface;
    // Red is (255 + 24) / 2 = 139 in integer division while the exact half is 139.5, so the
    // tolerance of 1 accepts rounding either way.
    EXPECT_NEAR(mid.red(), (0xFF + 0x18) / 2, 1);
    EXPECT_NEAR(mid.green(), (0xFF + 0x20) / 2, 1);
    EXPECT_NEAR(mid.blue(), (0xFF + 0x1D) / 2, 1);

    EXPECT_EQ(sorvilTheme(Brightness::light).onError, QColor(Qt::white));
    EXPECT_EQ(sorvilTheme(Brightness::dark).onError, QColor("#601410"));
    EXPECT_EQ(sorvilTheme(Brightness::dark).colors, dark);
}

// Relative luminance as WCAG defines it: each sRGB channel is made linear, then weighted. The
// weights add up to 1, so white gives 1 and black 0.
static double luminance(const QColor& c) {
    auto lin = [](double v) {
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
}

// Taking the larger luminance as the numerator makes the order of the arguments irrelevant. The
// result runs from 1 for equal colours to 21 for black on white: (1 + 0.05) / (0 + 0.05).
static double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Every text colour on every background it is drawn on reads at WCAG AA (4.5:1) in both themes,
// and the technical detail box stands apart from the dialog around it.
TEST(ShellTheme, TextContrastAndTheReportBox) {
    using C = QColor SorvilColors::*;
    // The pairs hold pointers to members instead of colours, so one list can be applied to the
    // light set and to the dark one.
    struct Pair {
        const char* what;
        C text, background;
    };
    const std::vector<Pair> pairs = {
        {"text on the window", &SorvilColors::text, &SorvilColors::background},
        {"muted text on the window", &SorvilColors::textMuted, &SorvilColors::background},
        {"text on cards", &SorvilColors::text, &SorvilColors::surface},
        {"muted text on cards", &SorvilColors::textMuted, &SorvilColors::surface},
        {"text on raised surfaces", &SorvilColors::text, &SorvilColors::surfaceHigh},
        {"muted text on raised surfaces", &SorvilColors::textMuted, &SorvilColors::surfaceHigh},
        {"the report", &SorvilColors::text, &SorvilColors::codeBackground},
        {"technical details", &SorvilColors::error, &SorvilColors::codeBackground},
        {"warnings on the window", &SorvilColors::error, &SorvilColors::background},
        {"warnings on cards", &SorvilColors::error, &SorvilColors::surface},
        {"warnings in dialogs", &SorvilColors::error, &SorvilColors::surfaceHigh},
        {"filled buttons", &SorvilColors::onAccent, &SorvilColors::accent},
        {"tonal buttons", &SorvilColors::onAccentContainer, &SorvilColors::accentContainer},
        {"selected navigation label", &SorvilColors::text, &SorvilColors::accentContainer},
        {"text buttons on cards", &SorvilColors::accent, &SorvilColors::surface},
        {"text buttons on the window", &SorvilColors::accent, &SorvilColors::background},
        {"text buttons in dialogs", &SorvilColors::accent, &SorvilColors::surfaceHigh},
        {"note boxes", &SorvilColors::warningText, &SorvilColors::warningBackground},
        {"notices", &SorvilColors::background, &SorvilColors::text},
    };
    for (bool dark : {false, true}) {
        const SorvilColors c = dark ? SorvilColors::dark() : SorvilColors::light();
        for (const Pair& p : pairs)
            EXPECT_GE(contrast(c.*p.text, c.*p.background), 4.5)
                << p.what << (dark ? " (dark)" : " (light)");
        // The dialog background is worked out from the set and the dark flag and is not a field,
        // so it cannot stand in the table above.
        const QColor dialog = dialogBackground(c, dark);
        EXPECT_GE(contrast(c.text, dialog), 4.5);
        EXPECT_GE(contrast(c.textMuted, dialog), 4.5);
        // The report box inside the dialog.
        EXPECT_GE(contrast(c.codeBackground, dialog), 1.15) << dark;
    }
}

TEST(ShellTheme, ReducedMotionMakesEveryDurationZero) {
    Motion motion;
    EXPECT_EQ(motion.of(220), 220);
    EXPECT_EQ(motion.glow(), 1300);
    // The spy has to be attached before the change, because it counts only signals sent after its
    // construction.
    QSignalSpy spy(&motion, &Motion::reducedChanged);
    motion.setReduced(true);
    EXPECT_EQ(spy.count(), 1);
    for (int d : {motion.of(220), motion.pageFade(), motion.level(), motion.glow(), motion.fill(),
                  motion.press()})
        EXPECT_EQ(d, 0);

    // The theme then switches colour sets at once instead of cross-fading.
    SorvilTheme theme(&motion);
    // No event loop runs between this call and the comparison, so the new colours must be in place
    // when setDark returns.
    theme.setDark(true);
    EXPECT_EQ(theme.colors(), SorvilColors::dark());
}

TEST(ShellTheme, ThemeCrossFadesWithMotion) {
    Motion motion;
    SorvilTheme theme(&motion);
    // The dark flag flips at once, while the colours only start to move.
    theme.setDark(true);
    EXPECT_TRUE(theme.dark());
    EXPECT_NE(theme.background(), SorvilColors::dark().background);  // still on its way
    QSignalSpy spy(&theme, &SorvilTheme::colorsChanged);
    // Each wait runs the event loop until the next colour change or for 20 ms, so the loop ends
    // early on arrival and gives up after about two seconds.
    for (int i = 0; i < 100 && theme.colors() != SorvilColors::dark(); ++i)
        spy.wait(20);
    EXPECT_EQ(theme.background().rgb(), SorvilColors::dark().background.rgb());
}

TEST(ShellParts, StatusColourAndProgressClamp) {
    const QColor red(Qt::red), error("#B3261E"), body("#4A5550");
    EXPECT_EQ(statusTextColor(red, true, error, body), red);  // explicit colour ignores warn
    EXPECT_EQ(statusTextColor(std::nullopt, true, error, body), error);
    EXPECT_EQ(statusTextColor(std::nullopt, false, error, body), body);

    EXPECT_EQ(progressValue(1.7), 1.0);
    EXPECT_EQ(progressValue(-0.2), 0.0);
    EXPECT_EQ(progressValue(0.42), 0.42);
    // A missing value stays missing and is not turned into 0, so that a bar without a value can be
    // told from an empty one.
    EXPECT_EQ(progressValue(std::nullopt), std::nullopt);
}

TEST(ShellParts, PowerButtonLook) {
    const PowerColors c{QColor("#FFFFFF"), QColor("#0D6B5E"), QColor("#76817C"), QColor("#17201C"),
                        QColor("#FFFFFF")};
    // The arguments are on and busy: a button that is on but still busy rests at 0.45, between off
    // and fully on.
    EXPECT_EQ(powerTargetLevel(false, false), 0.0);
    EXPECT_EQ(powerTargetLevel(true, false), 1.0);
    EXPECT_EQ(powerTargetLevel(true, true), 0.45);
    EXPECT_EQ(powerPulse(0.5, false), 0.0);
    EXPECT_NEAR(powerPulse(0.5, true), 1.0, 1e-9);

    // powerLook takes the level, the pulse and the colours. The ring is optional, hence the ASSERT
    // before it is dereferenced.
    const PowerLook off = powerLook(0, 0, c);
    EXPECT_EQ(off.haloOpacity, 0.0);
    EXPECT_EQ(off.fill.rgb(), c.surface.rgb());
    ASSERT_TRUE(off.ring);
    EXPECT_EQ(off.ring->rgb(), c.off.rgb());
    EXPECT_EQ(off.symbol.rgb(), c.text.rgb());

    const PowerLook on = powerLook(1, 0, c);
    EXPECT_NEAR(on.haloOpacity, 0.22, 1e-9);
    EXPECT_EQ(on.haloBlur, 28.0);
    EXPECT_EQ(on.haloSpread, 2.0);
    EXPECT_EQ(on.fill.rgb(), c.accent.rgb());
    EXPECT_FALSE(on.ring);

    // The pulse adds to the resting halo: from pulse 0 to 1, opacity goes from 0.22 to 0.50, blur
    // from 28 to 56 and spread from 2 to 12.
    const PowerLook peak = powerLook(1, 1, c);
    EXPECT_NEAR(peak.haloOpacity, 0.50, 1e-9);
    EXPECT_EQ(peak.haloBlur, 56.0);
    EXPECT_EQ(peak.haloSpread, 12.0);

    // At the busy level the halo is still absent and the ring still drawn, but the fill has
    // already left the surface colour without reaching the accent.
    const PowerLook busy = powerLook(0.45, 0, c);
    EXPECT_EQ(busy.haloOpacity, 0.0);
    ASSERT_TRUE(busy.ring);
    EXPECT_NE(busy.fill.rgb(), c.surface.rgb());
    EXPECT_NE(busy.fill.rgb(), c.accent.rgb());
}

TEST(ShellPrefs, PortalColourSchemeAndFake) {
    EXPECT_FALSE(PortalSystemPrefs::darkFromColorScheme(0));
    EXPECT_TRUE(PortalSystemPrefs::darkFromColorScheme(1));
    EXPECT_FALSE(PortalSystemPrefs::darkFromColorScheme(2));

    FakeSystemPrefs prefs;
    QSignalSpy dark(&prefs, &SystemPrefs::darkChanged);
    prefs.setDark(true);
    // Setting the same value again must not send a second signal.
    prefs.setDark(true);
    EXPECT_EQ(dark.count(), 1);
    // Without a session bus the portal reader keeps the defaults and does not block.
    PortalSystemPrefs portal;
    EXPECT_FALSE(portal.reducedMotion());
}

TEST(ShellLanguages, TableDirectionAndNames) {
    EXPECT_EQ(supportedLanguages().size(), 18);
    EXPECT_TRUE(std::is_sorted(supportedLanguages().begin(), supportedLanguages().end()));
    for (const QString& c : supportedLanguages())
        EXPECT_EQ(isRtlLanguage(c), c == "ar" || c == "fa" || c == "ur") << c.toStdString();
    EXPECT_EQ(nativeLanguageName("ur"), QString::fromUtf8("اردو"));
    // A code outside the table comes back as its own name, and its choice index below is -1.
    EXPECT_EQ(nativeLanguageName("pt"), "pt");
    // The chooser has an order of its own, unlike the sorted list above: "so" is last at 17,
    // although "ur" sorts after it.
    EXPECT_EQ(languageChoiceIndex("ar"), 0);
    EXPECT_EQ(languageChoiceIndex("en"), 1);
    EXPECT_EQ(languageChoiceIndex("so"), 17);
    EXPECT_EQ(languageChoiceIndex("pt"), -1);
}
