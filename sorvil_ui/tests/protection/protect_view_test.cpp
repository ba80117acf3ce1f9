/*
 * Checks the wording and the small decisions behind the protection card and the PIN dialog by
 * comparing finished texts. The current time is passed in as `now` and not read from the clock, so
 * the results do not depend on when the tests run. For the card, a feature map goes through
 * ProtectInfo::from() into protectCardView(), whose delay, lock and pending fields are then read.
 * The other tests call the formatting and input functions directly.
 */
#include <gtest/gtest.h>

#include "protection/protect_view.h"

namespace sorvil {
namespace {

// Returning a reference is sound because textsFor() keeps each catalogue until the process ends.
const Texts& en() {
    return textsFor("en");
}

TEST(ProtectView, TimesTodayTomorrowAndLater) {
    // Late in the evening, so that calendar days and hours apart give different answers. 00:05 is
    // under two hours away yet counts as tomorrow, while 08:00 on the 12th, less than 34 hours
    // away, gets a full date. A day already past gets one too.
    const QDateTime now(QDate(2026, 3, 10), QTime(22, 15));
    struct Case {
        QDateTime time;
        bool use24h;
        QString expected;
    };
    const Case cases[] = {
        {QDateTime(QDate(2026, 3, 10), QTime(23, 40)), true, "23:40"},
        {QDateTime(QDate(2026, 3, 10), QTime(23, 40)), false, "11:40\u202fPM"},
        {QDateTime(QDate(2026, 3, 11), QTime(0, 5)), true, "tomorrow at 00:05"},
        // A pause or a confirm window that ends two days on is not "tomorrow".
        {QDateTime(QDate(2026, 3, 12), QTime(8, 0)), true, "3/12/26 08:00"},
        {QDateTime(QDate(2026, 3, 9), QTime(8, 0)), true, "3/9/26 08:00"},
    };
    for (const Case& c : cases) {
        const QString got = protectTime(en(), "en", c.time, now, c.use24h);
        // Qt's English short time may use a plain or a narrow space before PM.
        QString normalized = got;
        normalized.replace(QChar(0x202f), QChar(' '));
        QString want = c.expected;
        want.replace(QChar(0x202f), QChar(' '));
        EXPECT_EQ(normalized, want) << c.time.toString().toStdString();
    }
    // Arabic keeps its own digits and wording around the time.
    const QString ar =
        protectTime(textsFor("ar"), "ar", QDateTime(QDate(2026, 3, 11), QTime(9, 30)), now, true);
    EXPECT_TRUE(ar.startsWith(QString::fromUtf8("الغد الساعة"))) << ar.toStdString();
}

TEST(ProtectView, NamesOfChangesAndWaits) {
    // Each entry is matched by position with a line of `expected`, so the two lists must grow
    // together. The value matters as well as the key: 240 minutes reads as 4 hours, and a delay
    // that is not a number reads as None, the same as 0. A key without wording of its own, or an
    // empty one, falls back to "Change a setting".
    const std::pair<QString, Value> whats[] = {
        {"stop", Value()},
        {"pin_change", Value()},
        {"pin_clear", Value()},
        {"blur_strictness", 2},
        {"gender", ""},
        {"protect_delay_minutes", 0},
        {"protect_delay_minutes", 240},
        {"protect_delay_minutes", "x"},
        {"keep_singing", true},
        {"filter_off_apps", "a"},
        {"blur_on", false},
        {"hold_silence", false},
        {"audio_stereo", false},
        {"", Value()},
    };
    const QStringList expected = {
        "Stop the filter",
        "Change the PIN",
        "Remove the PIN",
        "Make the blur less strict",
        "Change who uses Sorvil",
        "Change the wait before turning off to: None",
        "Change the wait before turning off to: 4 hours",
        "Change the wait before turning off to: None",
        "Turn on: Keep singing (test)",
        "Add an app to: Apps heard unfiltered",
        "Turn off: Screen blur",
        "Turn off: Keep apps silent if filtering stops by itself",
        "Change a setting",
        "Change a setting",
    };
    for (std::size_t i = 0; i < std::size(whats); ++i)
        EXPECT_EQ(protectWhat(en(), whats[i].first, whats[i].second), expected[qsizetype(i)])
            << whats[i].first.toStdString();
    EXPECT_EQ(protectWhat(en(), "blur_women", false), "Turn off: Blur images of women");

    QStringList labels;
    for (int m : protectDelayChoices())
        labels << protectDelayLabel(en(), m);
    EXPECT_EQ(labels, QStringList({"None", "1 minute", "5 minutes", "15 minutes", "30 minutes",
                                   "1 hour", "4 hours", "24 hours"}));
    // Only whole hours are shown as hours: 60 gives "1 hour", but 90 stays in minutes. The value
    // need not be one of the offered choices to get a label.
    EXPECT_EQ(protectDelayLabel(en(), 90), "90 minutes");
}

TEST(ProtectView, PinEntryMapsDigitsAndChecksTheFields) {
    // Decimal digits of any of these scripts become ASCII digits, everything else is dropped, and
    // the result stops at 8. A superscript two has a numeric value in Unicode without being a
    // decimal digit, so a test for numeric value alone would let it in.
    const std::pair<QString, QString> typed[] = {
        {"12a4", "124"},
        {QString::fromUtf8("١٢٣٤"), "1234"},  // Arabic-Indic
        {QString::fromUtf8("۵۶۷۸"), "5678"},  // Persian
        {QString::fromUtf8("৯০১২"), "9012"},  // Bengali
        {QString::fromUtf8("1٢3۴"), "1234"},  // mixed as typed
        {"123456789", "12345678"},            // at most 8
        {" -1.5e3", "153"},
        {QString::fromUtf8("²½Ⅷ"), ""},  // numbers that are not decimal digits
    };
    for (const auto& [in, out] : typed)
        EXPECT_EQ(mapPinDigits(in), out) << in.toStdString();

    using F = PinField;
    // `fields` and `texts` run in parallel: the text at a position belongs to the field at that
    // position.
    struct Case {
        QList<PinField> fields;
        QStringList texts;
        std::optional<QString> error;
    };
    // Length is checked before equality: "1234" and "12" differ too, but the answer is the one
    // about 4 to 8 digits. The current PIN is held to the same length and is not compared with the
    // new one. No value means that the dialog may go on.
    const Case cases[] = {
        {{F::current}, {"1234"}, std::nullopt},
        {{F::current}, {"123"}, "Use 4 to 8 digits."},
        {{F::current}, {""}, "Use 4 to 8 digits."},
        {{F::newPin, F::again}, {"1234", "1235"}, "The two new PINs are not the same."},
        {{F::newPin, F::again}, {"1234", "12"}, "Use 4 to 8 digits."},
        {{F::newPin, F::again}, {"12345678", "12345678"}, std::nullopt},
        {{F::current, F::newPin, F::again}, {"12", "5678", "5678"}, "Use 4 to 8 digits."},
        {{F::current, F::newPin, F::again}, {"1234", "5678", "5678"}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pinDialogError(en(), c.fields, c.texts), c.error)
            << c.texts.join(",").toStdString();
}

TEST(ProtectView, CardLines) {
    const QDateTime now(QDate(2026, 3, 10), QTime(12, 0));
    // The offsets below are in milliseconds from noon: 600000 makes the change due at 12:10,
    // 1500000 ends the confirm window at 12:25, and the lock ends at 12:00:30, shown as 12:00
    // because seconds are left out.
    const qint64 ms = now.toMSecsSinceEpoch();
    ValueMap feature{
        {"pinSet", true},
        {"delayMinutes", 30},
        {"pending", ValueMap{{"what", "stop"},
                             {"value", Value()},
                             {"dueAt", ms + 600000},
                             {"confirmUntil", ms + 1500000},
                             {"ready", false}}},
        {"lockedUntil", ms + 30000},
    };
    ProtectCardView v = protectCardView(en(), "en", ProtectInfo::from(feature), "linux", now, true);
    EXPECT_EQ(v.delayText, "Wait before turning off: 30 minutes");
    EXPECT_TRUE(v.pinSet);
    EXPECT_EQ(v.lockedText, "Too many wrong tries. Try again at 12:00.");
    EXPECT_EQ(
        v.pendingText,
        QString::fromUtf8("Stop the filter: waiting until 12:10. Then confirm it in “Settings”."));
    EXPECT_FALSE(v.pendingReady);
    EXPECT_TRUE(v.limitsText.contains("sorvil command")) << v.limitsText.toStdString();

    // The due time passing between two states makes it ready on its own.
    v = protectCardView(en(), "en", ProtectInfo::from(feature), "windows", now.addSecs(600), true);
    // 600 seconds later is exactly the due time, so the boundary itself counts as ready, although
    // the map still says `ready` is false.
    EXPECT_TRUE(v.pendingReady);
    EXPECT_TRUE(v.lockedText.isEmpty()) << "the pause is over";
    EXPECT_TRUE(v.pendingText.contains("Press “Confirm” before 12:25"))
        << v.pendingText.toStdString();
    // The limits text depends on the platform argument: the Linux one names the sorvil command,
    // the Windows one the filter program.
    EXPECT_TRUE(v.limitsText.contains("sorvil-filter.exe"));

    // A missing feature reads as no PIN, no wait, nothing pending.
    v = protectCardView(en(), "en", ProtectInfo::from({}), "linux", now, true);
    EXPECT_FALSE(v.pinSet);
    EXPECT_EQ(v.delayText, "Wait before turning off: None");
    EXPECT_FALSE(v.pendingShown);
}

}  // namespace
}  // namespace sorvil
