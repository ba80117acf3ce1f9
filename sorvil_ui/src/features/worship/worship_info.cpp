/*
 * Turns the loosely typed feature map into typed values and picks the texts and choices shown for
 * them. The readers of WorshipInfo look up their key on each call and keep no parsed copy; a value
 * of the wrong type gives none, 0 or an empty list instead of an error. Fields inside list records
 * go through worshipTextForm and cut, which accept more types than the strict top-level text
 * readers. The name functions map an index or id to a catalogue text and have a fallback for
 * values they do not know.
 */
#include "features/worship/worship_info.h"

#include <cmath>
#include <string_view>

namespace sorvil {

namespace {

QString q(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

std::int64_t cut(const Value& v) {
    if (v.isInt()) return v.toInt();
    if (v.isReal()) {
        const double d = v.toReal();
        // NaN and values beyond the integer range read as 0 rather than as undefined behaviour.
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return 0;
        // Rounds toward zero: 3.9 gives 3 and -3.9 gives -3.
        return static_cast<std::int64_t>(std::trunc(d));
    }
    // Texts are not parsed, so the text "12" reads as 0, just like a missing value.
    return 0;
}

}  // namespace

QString worshipTextForm(const Value& v) {
    switch (v.type()) {
        case Value::Type::Null:
            return QString();
        case Value::Type::Text:
            return v.toText();
        case Value::Type::Int:
            return QString::number(v.toInt());
        case Value::Type::Real: {
            const double d = v.toReal();
            // Whole reals lose their fraction part: 7.0 gives "7", while 7.5, NaN and anything
            // from 1e15 up take the form that dump gives.
            if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15)
                return QString::number(static_cast<std::int64_t>(d));
            return v.dump();
        }
        default:
            return v.dump();
    }
}

std::optional<QString> WorshipInfo::s(const char* key) const {
    const Value v = m_.value(QLatin1String(key));
    // An empty text still counts as present, so callers can tell "" from a missing key.
    if (!v.isText()) return std::nullopt;
    return v.toText();
}

std::int64_t WorshipInfo::i(const char* key) const {
    return cut(m_.value(QLatin1String(key)));
}

std::optional<std::int64_t> WorshipInfo::suggestedMethod() const {
    const Value v = m_.value(QStringLiteral("suggestedMethod"));
    // Stricter than cut: 3.0 gives none here. Since 0 is itself a valid method index, it could not
    // also stand for "no suggestion".
    if (!v.isInt()) return std::nullopt;
    return v.toInt();
}

std::optional<WorshipNext> WorshipInfo::next() const {
    const Value v = m_.value(QStringLiteral("next"));
    if (!v.isMap()) return std::nullopt;
    const Value prayer = v.toMap().value(QStringLiteral("prayer"));
    const Value hm = v.toMap().value(QStringLiteral("hm"));
    // Half a record is dropped as a whole, so a caller never gets a prayer without its time.
    if (!prayer.isText() || !hm.isText()) return std::nullopt;
    return WorshipNext{prayer.toText(), hm.toText()};
}

std::optional<std::vector<WorshipTime>> WorshipInfo::times() const {
    const Value v = m_.value(QStringLiteral("times"));
    // None means no list was published; a list without usable records gives an empty vector
    // instead.
    if (!v.isList()) return std::nullopt;
    std::vector<WorshipTime> out;
    for (const Value& e : v.toList()) {
        if (!e.isMap()) continue;
        const ValueMap& m = e.toMap();
        out.push_back({worshipTextForm(m.value(QStringLiteral("name"))),
                       worshipTextForm(m.value(QStringLiteral("hm")))});
    }
    return out;
}

std::vector<WorshipSmsEntry> WorshipInfo::smsLog() const {
    std::vector<WorshipSmsEntry> out;
    const Value v = m_.value(QStringLiteral("smsLog"));
    if (!v.isList()) return out;
    for (const Value& e : v.toList()) {
        if (!e.isMap()) continue;
        const ValueMap& m = e.toMap();
        out.push_back({worshipTextForm(m.value(QStringLiteral("hm"))),
                       worshipTextForm(m.value(QStringLiteral("number")))});
    }
    return out;
}

std::vector<WorshipTone> WorshipInfo::tones() const {
    std::vector<WorshipTone> out;
    const Value v = m_.value(QStringLiteral("tones"));
    if (!v.isList()) return out;
    for (const Value& e : v.toList()) {
        if (!e.isMap()) continue;
        const ValueMap& m = e.toMap();
        // A record with missing fields is kept, with "" for the texts and 0 for the number; only
        // elements that are not maps are left out.
        out.push_back({worshipTextForm(m.value(QStringLiteral("id"))),
                       worshipTextForm(m.value(QStringLiteral("kind"))),
                       cut(m.value(QStringLiteral("number")))});
    }
    return out;
}

bool WorshipInfo::allowed(const QString& kind) const {
    if (kind == QLatin1String("dnd")) return dndAccess();
    if (kind == QLatin1String("exact")) return exactAlarms();
    if (kind == QLatin1String("notifications")) return notifications();
    if (kind == QLatin1String("write")) return writeSettings();
    if (kind == QLatin1String("phone")) return smsPhone();
    if (kind == QLatin1String("sms")) return smsSend();
    if (kind == QLatin1String("location")) return location();
    // An unknown kind, the empty one included, counts as not held.
    return false;
}

// The position is the method's index and has to stay in step with the switch in worshipMethodName:
// index 3 is "umm_al_qura" here and the Umm al-Qura text there.
const char* const kWorshipMethodIds[16] = {
    "mwl",   "isna",      "egypt",  "umm_al_qura", "karachi", "tehran",    "gulf",     "kuwait",
    "qatar", "singapore", "turkey", "france",      "morocco", "indonesia", "malaysia", "dubai"};

QString worshipMethodName(const Texts& texts, std::int64_t index) {
    const auto& t = texts.catalogue();
    switch (index) {
        case 1:
            return q(t.worshipMethodIsna());
        case 2:
            return q(t.worshipMethodEgypt());
        case 3:
            return q(t.worshipMethodUmmAlQura());
        case 4:
            return q(t.worshipMethodKarachi());
        case 5:
            return q(t.worshipMethodTehran());
        case 6:
            return q(t.worshipMethodGulf());
        case 7:
            return q(t.worshipMethodKuwait());
        case 8:
            return q(t.worshipMethodQatar());
        case 9:
            return q(t.worshipMethodSingapore());
        case 10:
            return q(t.worshipMethodTurkey());
        case 11:
            return q(t.worshipMethodFrance());
        case 12:
            return q(t.worshipMethodMorocco());
        case 13:
            return q(t.worshipMethodIndonesia());
        case 14:
            return q(t.worshipMethodMalaysia());
        case 15:
            return q(t.worshipMethodDubai());
        // Index 0 lands here together with anything outside 1 to 15.
        default:
            return q(t.worshipMethodMwl());
    }
}

QString worshipPrayerName(const Texts& texts, const QString& id) {
    const auto& t = texts.catalogue();
    if (id == QLatin1String("fajr")) return q(t.worshipPrayerFajr());
    if (id == QLatin1String("sunrise")) return q(t.worshipPrayerSunrise());
    if (id == QLatin1String("dhuhr")) return q(t.worshipPrayerDhuhr());
    if (id == QLatin1String("asr")) return q(t.worshipPrayerAsr());
    if (id == QLatin1String("maghrib")) return q(t.worshipPrayerMaghrib());
    // Not tested by name: any id other than the five above, even "", reads as Isha.
    return q(t.worshipPrayerIsha());
}

QString worshipAsrName(const Texts& texts, std::int64_t rule) {
    const auto& t = texts.catalogue();
    return rule == 1 ? q(t.worshipAsrHanafi()) : q(t.worshipAsrStandard());
}

const std::vector<int>& worshipSilentMinuteChoices() {
    static const std::vector<int> v{5, 10, 15, 20, 25, 30, 40, 45, 60, 90};
    return v;
}
const std::vector<int>& worshipMuteMinuteChoices() {
    static const std::vector<int> v{1, 2, 3, 5, 10, 15, 20, 30};
    return v;
}
const std::vector<int>& worshipSmsDelayChoices() {
    static const std::vector<int> v{3, 5, 8, 10, 15, 20, 30, 45, 60};
    return v;
}

// Compares in 64 bits, so a large stored value is not cut down to a false match. Among the silence
// choices 20 gives 3, and 12, which is not offered, gives -1.
int worshipChoiceIndex(const std::vector<int>& choices, std::int64_t value) {
    for (std::size_t i = 0; i < choices.size(); ++i)
        if (choices[i] == value) return int(i);
    return -1;
}

}  // namespace sorvil
