/*
 * Pins the settings at two levels: the key table, with its order, defaults and strict validation,
 * and the typed record that is read from and written to a loosely typed map. Validation answers a
 * bad value with an exact message, whereas reading a map repairs what it finds by clamping,
 * dropping or falling back to a default. Most checks are rows of a case table walked by one loop,
 * which prints the row's value or name when it fails. The last test joins the two levels by
 * writing a record in table order and reading it back.
 */
#include <gtest/gtest.h>

#include "state/settings.h"

namespace sorvil {
namespace {

QString repeat(const QString& s, int n) {
    return s.repeated(n);
}

TEST(SettingKeys, TableHas27KeysInOrder) {
    QStringList keys;
    for (const SettingKey& k : SettingKeys::all())
        keys << k.key;
    // Joining the keys into one string makes a missing, extra or moved key fail this one
    // comparison, so a new setting has to be entered here at its exact place.
    EXPECT_EQ(keys.join(","),
              "gender,mute_women_singing,silence_unfilterable,blur_on,blur_women,blur_nudity,"
              "blur_fail_cover,blur_strictness,audio_stereo,hold_silence,simple_mode,"
              "simple_channel,filter_off_apps,blur_off_apps,keep_singing,show_notification_text,"
              "prayer_silent,prayer_silent_minutes,prayer_adhan_mute,prayer_adhan_minutes,"
              "prayer_place,prayer_method,prayer_asr,prayer_sms_reply,prayer_sms_delay_seconds,"
              "prayer_sms_text,protect_delay_minutes");
    // The record's defaults are the table's defaults.
    const ValueMap defaults = SettingKeys::defaults();
    const ValueMap fromRecord = SorvilSettings().toMap();
    // The loop walks the record's map and not the table, because the record leaves out
    // show_notification_text; that key's default is therefore not compared.
    for (const auto& [key, value] : fromRecord)
        EXPECT_EQ(defaults.value(key), value) << key.toStdString();
}

TEST(SettingKeys, Validate) {
    const QString emoji = QString::fromUtf8("😀");  // two UTF-16 code units
    struct Case {
        QString key;
        Value value;
        // std::nullopt means the value is accepted. Otherwise the whole message is compared, so
        // rewording one breaks its row.
        std::optional<QString> error;
    };
    // Nothing is converted: 5.0 is refused where 5 passes, and true or "5" gets the same range
    // message as a number out of range. Bounds are tried on both sides, such as 4 and 5, then 90
    // and 91. The 300 character limit counts UTF-16 units: 150 emoji make exactly 300 and pass,
    // and one more "x" makes 301.
    const std::vector<Case> cases = {
        {"volume", 3, R"(unknown setting "volume")"},
        {"", true, R"(unknown setting "")"},
        {"blur_on", false, std::nullopt},
        {"blur_on", 1, R"("blur_on" takes a bool)"},
        {"blur_on", "true", R"("blur_on" takes a bool)"},
        {"show_notification_text", true, std::nullopt},
        {"blur_strictness", 0, std::nullopt},
        {"blur_strictness", 2, std::nullopt},
        {"blur_strictness", -1, R"("blur_strictness" takes 0 to 2)"},
        {"blur_strictness", 3, R"("blur_strictness" takes 0 to 2)"},
        {"prayer_silent_minutes", 5.0, R"("prayer_silent_minutes" takes 5 to 90)"},
        {"prayer_silent_minutes", 5, std::nullopt},
        {"prayer_silent_minutes", 4, R"("prayer_silent_minutes" takes 5 to 90)"},
        {"prayer_silent_minutes", 90, std::nullopt},
        {"prayer_silent_minutes", 91, R"("prayer_silent_minutes" takes 5 to 90)"},
        {"protect_delay_minutes", 1440, std::nullopt},
        {"protect_delay_minutes", 1441, R"("protect_delay_minutes" takes 0 to 1440)"},
        {"protect_delay_minutes", true, R"("protect_delay_minutes" takes 0 to 1440)"},
        {"protect_delay_minutes", "5", R"("protect_delay_minutes" takes 0 to 1440)"},
        {"gender", "", std::nullopt},
        {"gender", "woman", std::nullopt},
        {"gender", "Man", R"(gender is "", "man" or "woman")"},
        {"gender", 1, R"("gender" takes a string)"},
        {"simple_channel", "notification", std::nullopt},
        {"simple_channel", "", R"(simple_channel is "alarm" or "notification")"},
        {"filter_off_apps", " a, b ,,a", std::nullopt},
        {"filter_off_apps", ValueList{"a"}, R"("filter_off_apps" takes a string)"},
        {"prayer_place", Value(), R"("prayer_place" takes a string)"},
        {"prayer_sms_text", repeat("x", 300), std::nullopt},
        {"prayer_sms_text", repeat("x", 301), R"("prayer_sms_text" takes at most 300 characters)"},
        {"prayer_sms_text", repeat(emoji, 150), std::nullopt},
        {"prayer_sms_text", repeat(emoji, 150) + "x",
         R"("prayer_sms_text" takes at most 300 characters)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SettingKeys::validate(c.key, c.value), c.error)
            << c.key.toStdString() << " = " << c.value.dump().toStdString();
}

TEST(SorvilSettings, FromMap) {
    struct Case {
        ValueMap in;
        // A predicate rather than a whole expected record, so that a row looks only at the fields
        // it is about.
        std::function<bool(const SorvilSettings&)> check;
        const char* what;
    };
    const QString fullA = QString::fromUtf8("\uFF21");  // one unit, 0xFF21
    const QString emoji = QString::fromUtf8("😀");       // units 0xD83D 0xDE00
    // Numbers follow two rules when the value is text: blur_strictness takes it as 0, while
    // prayer_silent_minutes takes its default of 20, not its lower bound of 5. Casting 1e300 or
    // NaN straight to an int is undefined in C++, so those rows require the reader to handle them
    // before any cast. For switches, 0 and "false" leave blur_on and hold_silence on, since only a
    // boolean can change them.
    const std::vector<Case> cases = {
        {{}, [](const SorvilSettings& s) { return s == SorvilSettings(); }, "empty map: defaults"},
        {{{"blur_strictness", 7}},
         [](const SorvilSettings& s) { return s.blurStrictness == 2; },
         "clamped high"},
        {{{"blur_strictness", -3}},
         [](const SorvilSettings& s) { return s.blurStrictness == 0; },
         "clamped low"},
        {{{"blur_strictness", 1.9}},
         [](const SorvilSettings& s) { return s.blurStrictness == 1; },
         "real cut to an integer"},
        {{{"blur_strictness", "2"}},
         [](const SorvilSettings& s) { return s.blurStrictness == 0; },
         "text counts as 0"},
        {{{"protect_delay_minutes", 1e300}},
         [](const SorvilSettings& s) { return s.protectDelayMinutes == 1440; },
         "huge real"},
        {{{"prayer_method", std::nan("")}},
         [](const SorvilSettings& s) { return s.prayerMethod == 0; },
         "NaN"},
        {{{"prayer_silent_minutes", "x"}},
         [](const SorvilSettings& s) { return s.prayerSilentMinutes == 20; },
         "non-number gives the default"},
        {{{"prayer_silent_minutes", 1}},
         [](const SorvilSettings& s) { return s.prayerSilentMinutes == 5; },
         "number clamped"},
        {{{"prayer_adhan_minutes", true}},
         [](const SorvilSettings& s) { return s.prayerAdhanMinutes == 5; },
         "bool is no number"},
        {{{"prayer_sms_delay_seconds", 99.5}},
         [](const SorvilSettings& s) { return s.prayerSmsDelaySeconds == 60; },
         "real clamped"},
        {{{"blur_on", 0}, {"hold_silence", "false"}, {"keep_singing", true}},
         [](const SorvilSettings& s) { return s.blurOn && s.holdSilence && s.keepSinging; },
         "truth values only from booleans"},
        {{{"gender", 5}, {"prayer_place", " Mecca "}},
         [](const SorvilSettings& s) { return s.gender == "" && s.prayerPlace == " Mecca "; },
         "texts taken as they are"},
        {{{"simple_channel", "NOTIFICATION"}},
         [](const SorvilSettings& s) { return s.simpleChannel == "alarm"; },
         "channel exact"},
        {{{"simple_channel", "notification"}},
         [](const SorvilSettings& s) { return s.simpleChannel == "notification"; },
         "channel"},
        {{{"filter_off_apps", " b.exe, a.exe ,,b.exe, ,c"}},
         [](const SorvilSettings& s) {
             // Text is split at commas, each name is trimmed, empty names and the second b.exe go,
             // and the rest is sorted.
             return s.filterOffApps == QStringList{"a.exe", "b.exe", "c"};
         },
         "list from text"},
        {{{"blur_off_apps", ValueList{"z", 3, "a", "z", Value(), " m ", ""}}},
         [](const SorvilSettings& s) {
             // Array entries keep their blanks, unlike names split from text: " m " stays and
             // sorts first because a space comes before the letters. The number, the null and the
             // empty string are dropped.
             return s.blurOffApps == QStringList{" m ", "a", "z"};
         },
         "list from an array"},
        {{{"filter_off_apps", ValueList{"x,firefox.exe", "b.exe", ",", "a.exe"}}},
         [](const SorvilSettings& s) {
             // Stored as "a.exe,b.exe": the record must read back as itself, and a picked
             // name with a comma must not unfilter another app.
             return s.filterOffApps == QStringList{"a.exe", "b.exe"} &&
                    SorvilSettings::fromMap(s.toMap()) == s;
         },
         "array names holding a comma dropped"},
        {{{"filter_off_apps", 5}},
         [](const SorvilSettings& s) { return s.filterOffApps.isEmpty(); },
         "list from anything else"},
        {{{"filter_off_apps", fullA + "," + emoji + ",B,a"}},
         [=](const SorvilSettings& s) {
             // The emoji comes before the full-width letter because its first unit, 0xD83D, is
             // below 0xFF21. Sorting by code point would swap them, as the emoji's code point lies
             // above 0xFFFF.
             return s.filterOffApps == QStringList{"B", "a", emoji, fullA};
         },
         "sorted by UTF-16 code unit"},
        {{{"show_notification_text", true}},
         [](const SorvilSettings& s) { return !s.toMap().contains("show_notification_text"); },
         "show_notification_text dropped"},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(c.check(SorvilSettings::fromMap(c.in))) << c.what;
}

TEST(SorvilSettings, ToMapIsTableOrderWithJoinedLists) {
    SorvilSettings s;
    s.filterOffApps = {"a.exe", "b.exe"};
    s.gender = "man";
    const ValueMap m = s.toMap();
    ASSERT_EQ(m.size(), 26u);
    std::vector<QString> expected;
    // The expected order is taken from the table, so the first test stays the only place that
    // spells it out.
    for (const SettingKey& k : SettingKeys::all())
        if (k.key != "show_notification_text") expected.push_back(k.key);
    EXPECT_EQ(m.keys(), expected);
    EXPECT_EQ(m.value("filter_off_apps"), Value("a.exe,b.exe"));
    // An empty list is written as an empty text, not left out, which keeps the number of keys the
    // same for every record.
    EXPECT_EQ(m.value("blur_off_apps"), Value(""));
    EXPECT_TRUE(m.value("blur_strictness").isInt());
    EXPECT_TRUE(s.isMan());
    EXPECT_EQ(SorvilSettings::fromMap(m), s);
}

}  // namespace
}  // namespace sorvil
