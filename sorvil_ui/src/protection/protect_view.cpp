/*
 * Turns the protection state into the texts the user reads, without touching a window or keeping
 * state. ProtectInfo::from reads the feature map into typed fields, and protectCardView builds the
 * card's lines from them through the naming and time helpers. The current time, the language and
 * the clock style come in as arguments, so the lines of one card all describe the same moment. The
 * PIN helpers at the end clean typed digits and decide whether a dialog may close.
 */
#include "protection/protect_view.h"

#include <QLocale>

#include <string>

#include "protection/protection_core.h"

namespace sorvil {
namespace {

using protect_text::q;
using protect_text::Utf8;

// The title of a setting, or an empty string for a key without one here; protectWhat relies on the
// empty result to fall back to a general wording.
QString settingName(const Texts& t, const QString& key) {
    const auto& c = t.catalogue();
    if (key == QLatin1String("blur_on")) return q(c.blurTitle());
    if (key == QLatin1String("blur_women")) return q(c.blurWomenTitle());
    if (key == QLatin1String("blur_nudity")) return q(c.blurNudityTitle());
    if (key == QLatin1String("blur_fail_cover")) return q(c.blurFailTitle());
    if (key == QLatin1String("silence_unfilterable")) return q(c.settingSilenceTitle());
    if (key == QLatin1String("hold_silence")) return q(c.settingHoldSilenceTitle());
    if (key == QLatin1String("mute_women_singing")) return q(c.settingSingingTitle());
    if (key == QLatin1String("keep_singing")) return q(c.singingKeepTitle());
    if (key == QLatin1String("filter_off_apps")) return q(c.fixFilterAppsTitle());
    if (key == QLatin1String("blur_off_apps")) return q(c.fixBlurAppsTitle());
    return {};
}

// A value that is not a number becomes the epoch, which ProtectPending::ready takes as a time
// already past. A real number loses its fraction.
QDateTime localOf(const Value& v) {
    if (!v.isNumber()) return QDateTime::fromMSecsSinceEpoch(0);
    return QDateTime::fromMSecsSinceEpoch(v.isInt() ? v.toInt()
                                                    : static_cast<std::int64_t>(v.toReal()));
}

// The language's short time, turned to a 24-hour clock when the system asks for one.
QString timeOfDay(const QLocale& locale, const QTime& time, bool use24h) {
    // Qt writes the am/pm marker in a time format with the letter a, in either case, so "h:mm AP"
    // counts as a 12-hour format. A language that already uses 24 hours keeps its own format and
    // separators.
    QString format = locale.timeFormat(QLocale::ShortFormat);
    const bool twelve = format.contains(QLatin1Char('a'), Qt::CaseInsensitive);
    if (use24h && twelve) format = QStringLiteral("HH:mm");
    return locale.toString(time, format);
}

}  // namespace

// The list is built once and lives as long as the program, so the reference stays valid.
const QList<int>& protectDelayChoices() {
    static const QList<int> choices = {0, 1, 5, 15, 30, 60, 240, 1440};
    return choices;
}

// Each offered wait has its own text. The setting accepts any whole number from 0 to 1440, so a
// value such as 90 has to be worded from its number by the default case.
QString protectDelayLabel(const Texts& t, std::int64_t minutes) {
    const auto& c = t.catalogue();
    switch (minutes) {
        case 0:
            return q(c.protectDelayOff());
        case 1:
            return q(c.protectDelay1m());
        case 5:
            return q(c.protectDelay5m());
        case 15:
            return q(c.protectDelay15m());
        case 30:
            return q(c.protectDelay30m());
        case 60:
            return q(c.protectDelay1h());
        case 240:
            return q(c.protectDelay4h());
        case 1440:
            return q(c.protectDelay24h());
        default:
            return q(c.protectDelayOther(minutes));
    }
}

// The kinds with their own wording are tested first; what is left is named by its title as
// something being switched off.
QString protectWhat(const Texts& t, const QString& what, const Value& value) {
    const auto& c = t.catalogue();
    if (what == QLatin1String("stop")) return q(c.protectWhatStop());
    if (what == QLatin1String("pin_change")) return q(c.protectWhatPinChange());
    if (what == QLatin1String("pin_clear")) return q(c.protectWhatPinClear());
    if (what == QLatin1String("blur_strictness")) return q(c.protectWhatStrictness());
    if (what == QLatin1String("gender")) return q(c.protectWhatGender());
    if (what == QLatin1String("protect_delay_minutes"))
        return q(c.protectWhatDelay(Utf8(protectDelayLabel(t, value.isInt() ? value.toInt() : 0))));
    // For this setting it is switching on that weakens the protection, so the text says "on" where
    // the other switches say "off".
    if (what == QLatin1String("keep_singing"))
        return q(c.protectWhatOn(Utf8(q(c.singingKeepTitle()))));
    // Must come before the general lookup below: settingName knows these two keys as well, and
    // they would be worded as switched off.
    if (what == QLatin1String("filter_off_apps") || what == QLatin1String("blur_off_apps"))
        return q(c.protectWhatApps(Utf8(settingName(t, what))));
    const QString name = settingName(t, what);
    if (!name.isEmpty()) return q(c.protectWhatOff(Utf8(name)));
    return q(c.protectWhatSetting());
}

QString protectTime(const Texts& t, const QString& language, const QDateTime& time,
                    const QDateTime& now, bool use24h) {
    // Both times are turned to local time before their dates are compared, so the day changes at
    // the user's midnight. With now at 23:50, a wait that ends at 00:20 is worded as tomorrow.
    const QLocale locale(language);
    const QDateTime local = time.toLocalTime();
    const QDate today = now.toLocalTime().date();
    const QString clock = timeOfDay(locale, local.time(), use24h);
    if (local.date() == today) return clock;
    if (local.date() == today.addDays(1)) return q(t.catalogue().protectTomorrow(Utf8(clock)));
    return locale.toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ') + clock;
}

bool systemUses24h() {
    return !QLocale::system()
                .timeFormat(QLocale::ShortFormat)
                .contains(QLatin1Char('a'), Qt::CaseInsensitive);
}

// Reads the keys that ProtectionCore::snapshot writes. With no change waiting, `pending` there is
// not a map, so info.pending stays empty.
ProtectInfo ProtectInfo::from(const ValueMap& feature) {
    ProtectInfo info;
    info.pinSet = feature.value(QStringLiteral("pinSet")).isTrue();
    const Value delay = feature.value(QStringLiteral("delayMinutes"));
    info.delayMinutes = delay.isInt() ? delay.toInt() : static_cast<std::int64_t>(delay.toReal());
    const Value pending = feature.value(QStringLiteral("pending"));
    if (pending.isMap()) {
        const ValueMap& p = pending.toMap();
        ProtectPending pp;
        pp.what = p.value(QStringLiteral("what")).toText();
        pp.value = p.value(QStringLiteral("value"));
        pp.dueAt = localOf(p.value(QStringLiteral("dueAt")));
        pp.confirmUntil = localOf(p.value(QStringLiteral("confirmUntil")));
        pp.readyFlag = p.value(QStringLiteral("ready")).isTrue();
        info.pending = pp;
    }
    const Value locked = feature.value(QStringLiteral("lockedUntil"));
    // Unlike the times of a pending change, a missing lock end stays unset instead of becoming the
    // epoch.
    if (locked.isNumber()) info.lockedUntil = localOf(locked);
    const Value prompt = feature.value(QStringLiteral("prompt"));
    if (prompt.isMap()) info.prompt = prompt.toMap();
    return info;
}

ProtectCardView protectCardView(const Texts& t, const QString& language, const ProtectInfo& info,
                                const QString& platform, const QDateTime& now, bool use24h) {
    const auto& c = t.catalogue();
    ProtectCardView v;
    v.delayText = q(c.protectDelay(Utf8(protectDelayLabel(t, info.delayMinutes))));
    v.pinSet = info.pinSet;
    // Compared with `now` again, so a pause that ended after `info` was read is no longer shown.
    if (info.lockedUntil && *info.lockedUntil > now)
        v.lockedText =
            q(c.protectLocked(Utf8(protectTime(t, language, *info.lockedUntil, now, use24h))));
    if (info.pending) {
        const ProtectPending& p = *info.pending;
        const QString name = protectWhat(t, p.what, p.value);
        v.pendingShown = true;
        // The state decides which time is shown: a ready change names the end of its confirmation
        // window, a waiting one the moment it falls due.
        v.pendingReady = p.ready(now);
        v.pendingText =
            v.pendingReady
                ? q(c.protectReady(Utf8(protectTime(t, language, p.confirmUntil, now, use24h)),
                                   Utf8(name)))
                : q(c.protectPending(Utf8(protectTime(t, language, p.dueAt, now, use24h)),
                                     Utf8(name)));
    }
    // Platforms other than these two share the desktop text, unknown names included.
    if (platform == QLatin1String("android"))
        v.limitsText = q(c.protectLimits());
    else if (platform == QLatin1String("windows"))
        v.limitsText = q(c.protectLimitsWindows());
    else
        v.limitsText = q(c.protectLimitsDesktop());
    return v;
}

// Typing "12-34" gives "1234": the limit counts the digits kept, not the characters typed.
QString mapPinDigits(const QString& typed) {
    QString out;
    for (QChar ch : typed) {
        if (out.size() >= 8) break;
        const int d = ch.digitValue();
        // The category test is needed because digitValue also gives a number for characters such
        // as a superscript two, which are not decimal digits.
        if (ch.category() == QChar::Number_DecimalDigit && d >= 0 && d <= 9)
            out.append(QLatin1Char(char('0' + d)));
    }
    return out;
}

// Fixed names that do not change with the language; pinFieldLabel gives the text for the user.
QString pinFieldName(PinField f) {
    switch (f) {
        case PinField::current:
            return QStringLiteral("current");
        case PinField::newPin:
            return QStringLiteral("newPin");
        case PinField::again:
            return QStringLiteral("again");
    }
    return {};
}

QString pinFieldLabel(const Texts& t, PinField f) {
    const auto& c = t.catalogue();
    switch (f) {
        case PinField::current:
            return q(c.protectPinCurrent());
        case PinField::newPin:
            return q(c.protectPinNew());
        case PinField::again:
            return q(c.protectPinAgain());
    }
    return {};
}

std::optional<QString> pinDialogError(const Texts& t, const QList<PinField>& fields,
                                      const QStringList& texts) {
    // Each field needs a valid PIN, and a field without a text counts as a bad one. Passing this
    // loop also proves that texts[n] and texts[a] below are in range.
    for (qsizetype i = 0; i < fields.size(); ++i)
        if (i >= texts.size() || !ProtectionRules::pinValid(texts[i]))
            return q(t.catalogue().protectPinBad());
    const qsizetype n = fields.indexOf(PinField::newPin);
    const qsizetype a = fields.indexOf(PinField::again);
    // Compared only when the dialog has both fields, so one that asks just for the current PIN
    // skips this.
    if (n >= 0 && a >= 0 && texts[n] != texts[a]) return q(t.catalogue().protectPinDiffer());
    return std::nullopt;
}

}  // namespace sorvil
