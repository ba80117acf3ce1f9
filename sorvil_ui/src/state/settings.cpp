/*
 * Holds the table of setting keys with their types, defaults and ranges, and converts settings
 * between a loose key-value map and typed fields. There are two ways in: validate refuses a bad
 * value with a message and suits a single change, while fromMap refuses nothing and repairs what
 * it reads, by falling back, cutting or clamping. The helpers look up defaults and bounds in the
 * table, so a range is written once and serves both ways. toMap gives the map form back, with app
 * lists joined into one text.
 */
#include "state/settings.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sorvil {
namespace {

using T = SettingKey::Type;

// Leaves the bounds out: validate and clampTo read them for Int keys only.
SettingKey boolKey(const char* k, bool d) {
    return {QString::fromLatin1(k), T::Bool, d};
}
// Both ends are allowed values: bounds 0 and 2 accept 0, 1 and 2.
SettingKey intKey(const char* k, int d, int lo, int hi) {
    return {QString::fromLatin1(k), T::Int, d, lo, hi};
}
SettingKey textKey(const char* k, const char* d) {
    return {QString::fromLatin1(k), T::Text, QString::fromLatin1(d)};
}

QString quoted(const QString& s) {
    return QLatin1Char('"') + s + QLatin1Char('"');
}

// Counted in UTF-16 units, as QString::size does, so a character outside the basic plane, such as
// most emoji, uses two. The refusal text in validate spells the number out, so the two must change
// together.
constexpr qsizetype kSmsTextMax = 300;

// A number cut toward zero to an integer, saturating at the ends; anything else gives `other`.
std::int64_t intOr(const Value& v, std::int64_t other) {
    // For example 2.9 gives 2 and -2.9 gives -2, while a text gives `other`. NaN is a number by
    // type and so gives 0, not `other`.
    if (v.isInt()) return v.toInt();
    if (!v.isReal()) return other;
    const double d = v.toReal();
    if (std::isnan(d)) return 0;
    // Lies a little below 2^63 (about 9.223e18), the first double too large for the type. Casting
    // a double out of range is undefined behaviour, so infinities and huge numbers must be caught
    // before the cast.
    constexpr double kMax = 9.2e18;
    if (d >= kMax) return std::numeric_limits<std::int64_t>::max();
    if (d <= -kMax) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::trunc(d));
}

// `key` must be in the table, as the result of find is used unchecked. The bounds come from intKey
// as int, so the clamped value fits the narrower type.
int clampTo(const QString& key, std::int64_t v) {
    const SettingKey* k = SettingKeys::find(key);
    return static_cast<int>(std::clamp(v, k->low, k->high));
}

// Only a real bool counts: a number 1 or a text "true" gives the table's default. `key` must be in
// the table.
bool boolOf(const ValueMap& m, const char* key) {
    const QString k = QString::fromLatin1(key);
    const Value v = m.value(k);
    return v.isBool() ? v.isTrue() : SettingKeys::find(k)->defaultValue.isTrue();
}

QString textOf(const ValueMap& m, const char* key) {
    return m.value(QLatin1String(key)).toText();
}

// Integer keys whose wrong types count as 0 before clamping.
int zeroBasedInt(const ValueMap& m, const char* key) {
    // The keys read this way have 0 as both default and lower bound, so a wrong type ends at the
    // default. A `blur_strictness` of 7 becomes 2.
    const QString k = QString::fromLatin1(key);
    return clampTo(k, intOr(m.value(k), 0));
}

// Integer keys whose non-numbers fall back to their defaults before clamping.
int defaultedInt(const ValueMap& m, const char* key) {
    // For `prayer_adhan_minutes` (default 5, range 1 to 30) a text gives 5, 7.8 gives 7 and 45
    // gives 30. A zero is a number, so it is clamped to 1 instead of becoming the default.
    const QString k = QString::fromLatin1(key);
    return clampTo(k, intOr(m.value(k), SettingKeys::find(k)->defaultValue.toInt()));
}

// Without the blanks (spaces and tabs) around it, as the sound filter trims a name.
QString withoutBlanks(const QString& s) {
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    // The kept part is [a, b). For a text of blanks only, `a` runs up to `b`, the second loop does
    // nothing and the result is empty.
    qsizetype a = 0, b = s.size();
    while (a < b && blank(s[a]))
        ++a;
    while (b > a && blank(s[b - 1]))
        --b;
    return s.mid(a, b - a);
}

// Brings an app list to one form, whether it comes as comma-joined text or as a list: no empty
// names, sorted, no duplicates. The text "b, a,,b" gives "a" and "b". A value of another type
// gives an empty list.
QStringList appList(const Value& v) {
    QStringList items;
    if (v.isText()) {
        for (const QString& piece : v.toText().split(QLatin1Char(','))) {
            const QString t = withoutBlanks(piece);
            if (!t.isEmpty()) items.append(t);
        }
    } else if (v.isList()) {
        // The file keeps a list as one comma-joined text, which the app and the sound filter both
        // split at every comma: a name holding a comma cannot be stored, and would come back as
        // two names (one of them possibly another app), so it is left out.
        for (const Value& e : v.toList()) {
            const QString t = e.toText();
            if (e.isText() && !t.isEmpty() && !t.contains(QLatin1Char(','))) items.append(t);
        }
    }
    // std::unique drops only neighbours that are equal, so the sort has to come first. The fixed
    // order also makes two lists of the same names join to the same text.
    std::sort(items.begin(), items.end(), utf16Less);
    items.erase(std::unique(items.begin(), items.end()), items.end());
    return items;
}

}  // namespace

// Compares code units, without locale or case rules, so the order is the same on every machine. It
// differs from code point order: U+1F600 starts with the unit D83D and sorts before U+FF21. A text
// that is the beginning of another sorts first.
bool utf16Less(const QString& a, const QString& b) {
    return std::lexicographical_compare(a.utf16(), a.utf16() + a.size(), b.utf16(),
                                        b.utf16() + b.size(),
                                        [](char16_t x, char16_t y) { return x < y; });
}

// Built on first use and never changed afterwards, so the pointers that find hands out stay valid.
// A default must lie within its own range, since defaultedInt clamps it like any other value.
const std::vector<SettingKey>& SettingKeys::all() {
    static const std::vector<SettingKey> table = {
        textKey("gender", ""),
        boolKey("mute_women_singing", false),
        boolKey("silence_unfilterable", true),
        boolKey("blur_on", true),
        boolKey("blur_women", false),
        boolKey("blur_nudity", false),
        boolKey("blur_fail_cover", true),
        intKey("blur_strictness", 0, 0, 2),
        boolKey("audio_stereo", false),
        boolKey("hold_silence", true),
        boolKey("simple_mode", false),
        textKey("simple_channel", "alarm"),
        textKey("filter_off_apps", ""),
        textKey("blur_off_apps", ""),
        boolKey("keep_singing", false),
        boolKey("show_notification_text", false),
        boolKey("prayer_silent", false),
        intKey("prayer_silent_minutes", 20, 5, 90),
        boolKey("prayer_adhan_mute", false),
        intKey("prayer_adhan_minutes", 5, 1, 30),
        textKey("prayer_place", ""),
        intKey("prayer_method", 0, 0, 15),
        intKey("prayer_asr", 0, 0, 1),
        boolKey("prayer_sms_reply", false),
        intKey("prayer_sms_delay_seconds", 5, 3, 60),
        textKey("prayer_sms_text", ""),
        intKey("protect_delay_minutes", 0, 0, 1440),
    };
    return table;
}

// Gives null for an unknown key; validate turns that into a message, while the reading helpers
// count on their keys being present.
const SettingKey* SettingKeys::find(const QString& key) {
    for (const SettingKey& k : all())
        if (k.key == key) return &k;
    return nullptr;
}

const ValueMap& SettingKeys::defaults() {
    // Filled from the table, so a default changed there shows up here without a second edit.
    static const ValueMap map = [] {
        ValueMap m;
        for (const SettingKey& k : all())
            m.insert(k.key, k.defaultValue);
        return m;
    }();
    return map;
}

// Gives nothing when the value is accepted, otherwise the reason as text, which applySetting
// throws as "bad_args".
std::optional<QString> SettingKeys::validate(const QString& key, const Value& value) {
    const SettingKey* k = find(key);
    if (!k) return QStringLiteral("unknown setting ") + quoted(key);
    switch (k->type) {
        case T::Bool:
            if (!value.isBool()) return quoted(key) + QStringLiteral(" takes a bool");
            return std::nullopt;
        case T::Int:
            // The type is tested before toInt is used. A real is refused even when whole, although
            // fromMap would cut it to an integer. A `prayer_silent_minutes` of 4 is answered with
            // "takes 5 to 90".
            if (!value.isInt() || value.toInt() < k->low || value.toInt() > k->high)
                return quoted(key) + QStringLiteral(" takes %1 to %2").arg(k->low).arg(k->high);
            return std::nullopt;
        case T::Text: {
            if (!value.isText()) return quoted(key) + QStringLiteral(" takes a string");
            const QString s = value.toText();
            // Text keys without a rule of their own here accept any string. An empty `gender` is
            // allowed, but an empty `simple_channel` is not.
            if (key == QLatin1String("gender") && !s.isEmpty() && s != QLatin1String("man") &&
                s != QLatin1String("woman"))
                return QStringLiteral("gender is \"\", \"man\" or \"woman\"");
            if (key == QLatin1String("simple_channel") && s != QLatin1String("alarm") &&
                s != QLatin1String("notification"))
                return QStringLiteral("simple_channel is \"alarm\" or \"notification\"");
            if (key == QLatin1String("prayer_sms_text") && s.size() > kSmsTextMax)
                return QStringLiteral("\"prayer_sms_text\" takes at most 300 characters");
            return std::nullopt;
        }
    }
    // Every case above returns, so this is reached only by a type that has no case.
    return std::nullopt;
}

// applySetting edits this map by key and passes it to fromMap, so a key must be spelled the same
// in both, or its change is lost on the way.
ValueMap SorvilSettings::toMap() const {
    const QString comma = QStringLiteral(",");
    return ValueMap{
        {"gender", gender},
        {"mute_women_singing", muteWomenSinging},
        {"silence_unfilterable", silenceUnfilterable},
        {"blur_on", blurOn},
        {"blur_women", blurWomen},
        {"blur_nudity", blurNudity},
        {"blur_fail_cover", blurFailCover},
        {"blur_strictness", blurStrictness},
        {"audio_stereo", audioStereo},
        {"hold_silence", holdSilence},
        {"simple_mode", simpleMode},
        {"simple_channel", simpleChannel},
        {"filter_off_apps", filterOffApps.join(comma)},
        {"blur_off_apps", blurOffApps.join(comma)},
        {"keep_singing", keepSinging},
        {"prayer_silent", prayerSilent},
        {"prayer_silent_minutes", prayerSilentMinutes},
        {"prayer_adhan_mute", prayerAdhanMute},
        {"prayer_adhan_minutes", prayerAdhanMinutes},
        {"prayer_place", prayerPlace},
        {"prayer_method", prayerMethod},
        {"prayer_asr", prayerAsr},
        {"prayer_sms_reply", prayerSmsReply},
        {"prayer_sms_delay_seconds", prayerSmsDelaySeconds},
        {"prayer_sms_text", prayerSmsText},
        {"protect_delay_minutes", protectDelayMinutes},
    };
}

// Starts from an arbitrary map, such as one with missing keys or wrong types. Keys it does not
// read are ignored and so do not come back from toMap.
SorvilSettings SorvilSettings::fromMap(const ValueMap& m) {
    SorvilSettings s;
    s.gender = textOf(m, "gender");
    s.muteWomenSinging = boolOf(m, "mute_women_singing");
    s.silenceUnfilterable = boolOf(m, "silence_unfilterable");
    s.blurOn = boolOf(m, "blur_on");
    s.blurWomen = boolOf(m, "blur_women");
    s.blurNudity = boolOf(m, "blur_nudity");
    s.blurFailCover = boolOf(m, "blur_fail_cover");
    s.blurStrictness = zeroBasedInt(m, "blur_strictness");
    s.audioStereo = boolOf(m, "audio_stereo");
    s.holdSilence = boolOf(m, "hold_silence");
    s.simpleMode = boolOf(m, "simple_mode");
    // Anything but the exact text "notification" becomes "alarm", including a missing value or
    // different letter case, so the field holds one of the two words validate accepts.
    s.simpleChannel =
        m.value(QStringLiteral("simple_channel")).toText() == QLatin1String("notification")
            ? QStringLiteral("notification")
            : QStringLiteral("alarm");
    s.filterOffApps = appList(m.value(QStringLiteral("filter_off_apps")));
    s.blurOffApps = appList(m.value(QStringLiteral("blur_off_apps")));
    s.keepSinging = boolOf(m, "keep_singing");
    s.prayerSilent = boolOf(m, "prayer_silent");
    // The fields read with defaultedInt have a lower bound above 0. Read as zero-based, a wrong
    // type would land on that bound: 5 minutes here instead of the default 20.
    s.prayerSilentMinutes = defaultedInt(m, "prayer_silent_minutes");
    s.prayerAdhanMute = boolOf(m, "prayer_adhan_mute");
    s.prayerAdhanMinutes = defaultedInt(m, "prayer_adhan_minutes");
    s.prayerPlace = textOf(m, "prayer_place");
    s.prayerMethod = zeroBasedInt(m, "prayer_method");
    s.prayerAsr = zeroBasedInt(m, "prayer_asr");
    s.prayerSmsReply = boolOf(m, "prayer_sms_reply");
    s.prayerSmsDelaySeconds = defaultedInt(m, "prayer_sms_delay_seconds");
    s.prayerSmsText = textOf(m, "prayer_sms_text");
    s.protectDelayMinutes = zeroBasedInt(m, "protect_delay_minutes");
    return s;
}

}  // namespace sorvil
