// The prayer-times card, its dialogs and sections over a scripted prayer-times service.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>

#include <qcoro/qcorotimer.h>
#include <chrono>
#include <map>

#include "features/worship/worship_ask.h"
#include "features/worship/worship_card.h"
#include "harness.h"
#include "home/home.h"
#include "shots.h"
#include "test_support.h"

namespace sorvil {
namespace {

using test::ShellHarness;

// Supplies the texts that expectations are built from. englishFields() puts the app in the same
// language, so the card's wording and the expected wording come from one catalogue and most tests
// need not repeat sentences.
const Texts& en() {
    return textsFor("en");
}

// Plays the service's side of one request. The parameters are taken by value because they must
// live in the coroutine frame across the pause. With a delay of 0 nothing suspends, so fn runs
// inside the call itself. An exception thrown by fn travels in the task and reaches whoever awaits
// it, which the custom place test uses for a refusal.
QCoro::Task<Value> answerWith(std::function<Value(ValueMap)> fn, ValueMap args, int delayMs) {
    if (delayMs > 0) {
        auto pause = QCoro::sleepFor(std::chrono::milliseconds(delayMs));
        co_await std::move(pause);
    }
    co_return fn(std::move(args));
}

// The prayer-times service as the tests script it: handlers for "worship." actions that record
// their calls, and the feature map it publishes.
class FakeWorship {
  public:
    // Only a reference is kept, so the harness that owns the backend must be created before this
    // object and outlive it.
    explicit FakeWorship(test::RecordingBackend& b) : b_(b) {}

    // One entry per request in order of arrival, as the action name, a space and the arguments as
    // JSON, for example worship.setTone {"id":"r1"}.
    QStringList calls;

    void on(const QString& name, std::function<Value(ValueMap)> fn, int delayMs = 0) {
        // The handler keeps this along with its own copies of name, fn and delayMs, so a
        // FakeWorship has to exist for as long as requests may come in. Calling on() again with
        // the same name puts a new handler in place of the old one.
        b_.registerMethod(name, [this, name, fn, delayMs](ValueMap args) {
            // Recorded before the answer is made, so a test can see that a request has arrived
            // while its delayed answer is still pending. It also has to happen before args is
            // moved away in the next statement.
            calls << name + " " + Value(args).dump();
            return answerWith(fn, std::move(args), delayMs);
        });
    }
    void publish(ValueMap map) {
        // Works on a copy of the current features, so that only the "worship" entry is replaced
        // and the other features stay in the published state.
        Features f = b_.currentState()->features();
        f.insert(QStringLiteral("worship"), std::move(map));
        b_.publish(b_.currentState()->copyWith({.features = f}));
    }
    // The map with one key replaced.
    void update(const QString& key, Value value) {
        // Starts from the map in the current state, not from a stored copy, so several updates in
        // a row build on each other. Each call publishes one state of its own.
        ValueMap m = b_.currentState()->feature(QStringLiteral("worship"));
        m.insert(key, std::move(value));
        publish(m);
    }

  private:
    test::RecordingBackend& b_;
};

// The base map for most tests: a usable place with the do-not-disturb, exact alarm and
// notification permissions held. The keys for SMS support, the SMS permissions, changing system
// settings and location are absent, which reads as not supported or not allowed. Tests that need
// them insert them, and tests of a refusal overwrite single keys.
ValueMap validPlace() {
    return ValueMap{{"supported", true},
                    {"placeSet", true},
                    {"placeValid", true},
                    {"placeLabel", "Casablanca"},
                    {"zone", "Africa/Casablanca"},
                    {"times", ValueList{ValueMap{{"name", "fajr"}, {"hm", "05:12"}, {"at", 1}},
                                        ValueMap{{"name", "dhuhr"}, {"hm", "13:30"}}}},
                    {"dndAccess", true},
                    {"exactAlarms", true},
                    {"notifications", true}};
}

// Sets the language because the start value is Arabic, and the gender; all other fields keep their
// start values.
AppState::Fields englishFields() {
    AppState::Fields f;
    f.language = "en";
    f.settings.gender = "man";
    return f;
}

// A card model over the harness's app, outside any window.
struct Card {
    // The limits and the search delay are shortened before setApp(), so flows that run into a
    // timeout end after 300 ms. The final settle() turns the event loop, without which the model
    // would not yet have received the published state.
    explicit Card(ShellHarness& h) : model(new WorshipCardModel) {
        model->askLimit = std::chrono::milliseconds(300);
        model->locateLimit = std::chrono::milliseconds(300);
        model->searchDelayMs = 40;
        model->setApp(h.app.get());
        h.settle();
    }
    // Deleting the model here is how the disposal test ends a card in the middle of a flow. The
    // QPointer turns null if the model was deleted earlier, and deleting null does nothing.
    ~Card() { delete model.data(); }
    QPointer<WorshipCardModel> model;
    WorshipDialogs* dialogs() { return model->dialogs(); }
};

// Gives each row a name that can be compared: its key or, for rows without one, the kind and the
// first 24 characters of the text, as in "status:Choose a place first.".
QStringList keys(const std::vector<WorshipRow>& rows) {
    QStringList out;
    for (const WorshipRow& r : rows)
        out << (r.key.isEmpty() ? r.kind + ":" + r.text.left(24) : r.key);
    return out;
}

// Returns the first row with this key, or null if there is none. The pointer aims into the vector
// passed in, so it can be used only as long as that vector lives and is not changed.
const WorshipRow* row(const std::vector<WorshipRow>& rows, const QString& key) {
    for (const WorshipRow& r : rows)
        if (r.key == key) return &r;
    return nullptr;
}

// Picks the setting writes out of all recorded backend calls. "setSetting" has 10 letters and one
// more character follows it, so mid(11) leaves just the "key=value" part, such as
// "prayer_silent=true".
QStringList settingCalls(const test::RecordingBackend& b) {
    QStringList out;
    for (const QString& c : b.calls)
        if (c.startsWith("setSetting")) out << c.mid(11);
    return out;
}

// ---- the reader ----

TEST(WorshipInfo, ReadsOnlyValuesOfTheirType) {
    struct Case {
        Value value;
        bool flag;
        std::optional<QString> text;
        std::int64_t number;
    };
    // Each row gives one value and what the three kinds of reader make of it. Reals are cut
    // towards zero for a number, so 1.9 gives 1 and -1.9 gives -1, and a NaN gives 0. Neither the
    // text "true" nor the integer 1 counts as a set flag.
    const Case cases[] = {
        {true, true, std::nullopt, 0},
        {"true", false, QString("true"), 0},
        {1, false, std::nullopt, 1},
        {1.9, false, std::nullopt, 1},
        {-1.9, false, std::nullopt, -1},
        {"x", false, QString("x"), 0},
        {Value(), false, std::nullopt, 0},
        {ValueList{1}, false, std::nullopt, 0},
        {std::nan(""), false, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        // The same value goes under a boolean key, three text keys and a number key at once, so
        // one row tests every reader against a kind it may not expect.
        const WorshipInfo info(ValueMap{{"supported", c.value},
                                        {"placeLabel", c.value},
                                        {"silentUntil", c.value},
                                        {"ringtone", c.value},
                                        {"notificationTone", c.value}});
        SCOPED_TRACE(c.value.dump().toStdString());
        EXPECT_EQ(info.supported(), c.flag);
        EXPECT_EQ(info.placeLabel(), c.text);
        EXPECT_EQ(info.ringtone(), c.text);
        EXPECT_EQ(info.notificationTone(), c.text);
        EXPECT_EQ(info.silentUntil(), c.number);
    }
    // The suggested method is read more strictly than silentUntil: the integer 4 is accepted, but
    // the real 4.0 counts as no suggestion.
    EXPECT_EQ(WorshipInfo(ValueMap{{"suggestedMethod", 4}}).suggestedMethod(), 4);
    EXPECT_EQ(WorshipInfo(ValueMap{{"suggestedMethod", 4.0}}).suggestedMethod(), std::nullopt);
    EXPECT_FALSE(WorshipInfo().supported());
}

TEST(WorshipInfo, ListsAndRecords) {
    // Entries that are not maps (7, "x" and true) are skipped without disturbing their neighbours.
    // Inside an entry a missing or mistyped field falls back instead of dropping the entry: a tone
    // with only the id 5 becomes "5" with no kind and number 0, and 2.7 as a number becomes 2.
    const WorshipInfo info(ValueMap{
        {"times", ValueList{ValueMap{{"name", "fajr"}, {"hm", "05:12"}, {"at", 1767150000}}, 7,
                            ValueMap{{"name", 3}, {"hm", 5.0}}, ValueMap{{"hm", 5.5}}}},
        {"smsLog", ValueList{"x", ValueMap{{"hm", "10:01"}, {"number", 212600}}}},
        {"tones", ValueList{ValueMap{{"id", "r1"}, {"kind", "ring"}, {"number", 2.7}},
                            ValueMap{{"id", 5}}, true}},
        {"next", ValueMap{{"prayer", "asr"}, {"hm", 1530}}}});
    // Stops the test here if there is no list, because the next check dereferences the optional.
    ASSERT_TRUE(info.times());
    // Non-text values: nothing gives "", an integer (or a whole real) its plain digits.
    EXPECT_EQ(*info.times(),
              (std::vector<WorshipTime>{{"fajr", "05:12"}, {"3", "5"}, {"", "5.5"}}));
    EXPECT_EQ(info.smsLog(), (std::vector<WorshipSmsEntry>{{"10:01", "212600"}}));
    EXPECT_EQ(info.tones(), (std::vector<WorshipTone>{{"r1", "ring", 2}, {"5", "", 0}}));
    // A numeric time: no next prayer.
    EXPECT_EQ(info.next(), std::nullopt);
    // A value that is not a list gives no times at all, while an empty list gives an empty vector.
    // The card tells the two apart: it shows a status line for the first and a table without
    // entries for the second.
    EXPECT_EQ(WorshipInfo(ValueMap{{"times", "none"}}).times(), std::nullopt);
    EXPECT_EQ(WorshipInfo(ValueMap{{"times", ValueList{}}}).times(), std::vector<WorshipTime>{});
    EXPECT_TRUE(WorshipInfo(ValueMap{{"smsLog", ValueMap{}}}).smsLog().empty());
    EXPECT_EQ(WorshipInfo(ValueMap{{"next", ValueMap{{"prayer", "asr"}, {"hm", "15:30"}}}}).next(),
              (WorshipNext{"asr", "15:30"}));
}

TEST(WorshipInfo, PermissionsAndNames) {
    // Pairs the short name used when asking for a permission with the key under which the service
    // reports it. Most of them differ, for example "phone" and smsPhone.
    const std::pair<const char*, const char*> kinds[] = {
        {"dnd", "dndAccess"},       {"exact", "exactAlarms"}, {"notifications", "notifications"},
        {"write", "writeSettings"}, {"phone", "smsPhone"},    {"sms", "smsSend"},
        {"location", "location"}};
    for (const auto& [kind, key] : kinds) {
        EXPECT_TRUE(WorshipInfo(ValueMap{{key, true}}).allowed(kind)) << kind;
        // Only a real true grants a permission; the integer 1 does not.
        EXPECT_FALSE(WorshipInfo(ValueMap{{key, 1}}).allowed(kind)) << kind;
    }
    // A name outside the table is refused even when the map has a true value under that very key.
    EXPECT_FALSE(WorshipInfo(ValueMap{{"other", true}}).allowed("other"));
    // Numbers without a method of their own, such as 17 and -1, fall back to the name of method 0.
    // In the same way an unknown prayer takes the name of isha.
    EXPECT_EQ(worshipMethodName(en(), 17), worshipMethodName(en(), 0));
    EXPECT_EQ(worshipMethodName(en(), -1), worshipMethodName(en(), 0));
    EXPECT_NE(worshipMethodName(en(), 15), worshipMethodName(en(), 0));
    EXPECT_EQ(worshipPrayerName(en(), "unknown"), worshipPrayerName(en(), "isha"));
    EXPECT_NE(worshipPrayerName(en(), "fajr"), worshipPrayerName(en(), "isha"));
    // The result is a position in the list of choices, not a number of minutes: 7 is not offered
    // for silence and gives -1, while 5 stands at position 3 of the mute choices.
    EXPECT_EQ(worshipChoiceIndex(worshipSilentMinuteChoices(), 7), -1);
    EXPECT_EQ(worshipChoiceIndex(worshipMuteMinuteChoices(), 5), 3);
}

// ---- what the card shows ----

TEST(WorshipCardView, RowsByMapAndSettings) {
    // An empty keys list stands for a card that is not shown at all. The order of the keys is the
    // order expected on screen.
    struct Case {
        const char* name;
        ValueMap map;
        SorvilSettings settings;
        QString marker;
        QStringList keys;
    };
    SorvilSettings silent;
    silent.prayerSilent = true;
    silent.prayerSilentMinutes = 7;
    SorvilSettings method17;
    method17.prayerMethod = 17;
    // The map has a suggested method as well as the habous flag, and the expected rows have
    // worship_habous but no line about the suggestion.
    ValueMap habous = validPlace();
    habous.insert("habous", true);
    habous.insert("suggestedMethod", 12);
    ValueMap suggested = validPlace();
    suggested.insert("suggestedMethod", 12);
    // With the "times" key gone entirely, a status line takes the place of the times table.
    suggested.remove("times");
    ValueMap running = validPlace();
    // A real above zero is enough for the silence to count as running, since the reader cuts 1.5
    // to 1. The line shown takes its time from silentUntilHm.
    running.insert("silentUntil", 1.5);
    running.insert("silentUntilHm", "13:50");
    running.insert("muteUntil", 3);  // no muteUntilHm: no line
    running.insert("next", ValueMap{{"prayer", "asr"}, {"hm", "15:30"}});
    running.insert("dndAccess", false);
    // The text "true" does not grant the permission, so the notifications row is expected for this
    // map.
    running.insert("notifications", "true");
    const QString tones = "heading:Plain ringtone and notif";
    // The marker "dnd" is given to two cases with different results. With the silence setting off
    // it adds worship_missing as the last row; with the setting on and access refused the
    // worship_dnd row is expected and worship_missing is not. A place that is set but not valid
    // keeps the place row and adds a status line below it.
    const Case cases[] = {
        {"unsupported", ValueMap{{"supported", "true"}, {"placeValid", true}}, {}, "", {}},
        {"no place",
         ValueMap{{"supported", true}},
         {},
         "",
         {"worship_place", "worship_use_location", "worship_silent", "worship_mute",
          "status:Choose a place first."}},
        {"place invalid",
         ValueMap{{"supported", true}, {"placeSet", true}, {"placeLabel", "Nowhere"}},
         {},
         "dnd",
         {"worship_place", "status:This place cannot be use", "worship_silent", "worship_mute",
          "status:Choose a place first.", "worship_missing"}},
        {"valid, habous",
         habous,
         method17,
         "",
         {"worship_place", "worship_method", "worship_habous", "worship_asr", "worship_times",
          "worship_silent", "worship_mute"}},
        {"suggested method, no times",
         suggested,
         {},
         "",
         {"worship_place", "worship_method", "small:Chosen from the city's c", "worship_asr",
          "status:No prayer times here tod", "worship_silent", "worship_mute"}},
        {"silence running",
         running,
         silent,
         "dnd",
         {"worship_place", "worship_method", "worship_asr", "worship_times", "worship_silent",
          "worship_silent_minutes", "worship_mute", "line:Silent until 13:50", "worship_next",
          "worship_dnd", "worship_notifications"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The view is computed straight from a map, the settings and a marker, so no model,
        // backend or event loop is involved.
        const WorshipCardView v = worshipCardView(en(), WorshipInfo(c.map), c.settings, c.marker);
        EXPECT_EQ(v.visible, !c.keys.isEmpty());
        if (!v.visible) {
            EXPECT_TRUE(v.rows.empty());
            continue;
        }
        QStringList shown = keys(v.rows);
        // Texts beyond 24 characters are not part of the comparison.
        for (QString& k : shown)
            if (k.contains(':')) k = k.left(k.indexOf(':') + 1) + k.mid(k.indexOf(':') + 1);
        QStringList expected = c.keys;
        // A wrong count is reported without ending the loop, so the smaller of the two sizes keeps
        // the index inside both lists and the common rows are still compared.
        EXPECT_EQ(shown.size(), expected.size()) << shown.join(", ").toStdString();
        for (int i = 0; i < std::min(shown.size(), expected.size()); ++i)
            EXPECT_TRUE(shown[i].startsWith(expected[i].left(24)))
                << shown[i].toStdString() << " vs " << expected[i].toStdString();
        EXPECT_FALSE(v.smsShown);
        // The tones section begins with its heading in each visible case, although none of the
        // maps lists a tone.
        EXPECT_EQ(keys(v.tones).first(), tones);
    }
}

TEST(WorshipCardView, TextsAndSwitchStates) {
    const WorshipCardView none =
        worshipCardView(en(), WorshipInfo(ValueMap{{"supported", true}}), {}, "");
    const WorshipRow* place = row(none.rows, "worship_place");
    ASSERT_TRUE(place);
    EXPECT_EQ(place->text, "Place: not chosen");
    EXPECT_EQ(place->button, "Choose");
    // With no place chosen neither switch can be turned on, as there are no times to act on.
    EXPECT_FALSE(row(none.rows, "worship_silent")->enabled);
    EXPECT_FALSE(row(none.rows, "worship_mute")->enabled);

    // A switch already on stays enabled without a place, so that it can be turned off.
    SorvilSettings on;
    on.prayerAdhanMute = true;
    // 7 minutes is shown as stored, and the row for it appears because the mute is on.
    on.prayerAdhanMinutes = 7;
    const WorshipCardView muted =
        worshipCardView(en(), WorshipInfo(ValueMap{{"supported", true}}), on, "");
    EXPECT_TRUE(row(muted.rows, "worship_mute")->enabled);
    EXPECT_TRUE(row(muted.rows, "worship_mute")->value);
    EXPECT_TRUE(row(muted.rows, "worship_mute_minutes")->text.contains("7"));

    ValueMap near = validPlace();
    // The place row has to name this nearby place, which differs from the label "Casablanca" in
    // the base map.
    near.insert("placeNear", "Rabat");
    SorvilSettings method;
    method.prayerMethod = 17;
    method.prayerAsr = 1;
    const WorshipCardView v = worshipCardView(en(), WorshipInfo(near), method, "");
    EXPECT_TRUE(row(v.rows, "worship_place")->text.contains("Rabat"));
    EXPECT_EQ(row(v.rows, "worship_place")->button, "Change");
    EXPECT_TRUE(row(v.rows, "worship_method")->text.contains(worshipMethodName(en(), 0)));
    EXPECT_TRUE(row(v.rows, "worship_asr")->text.contains(worshipAsrName(en(), 1)));
    const WorshipRow* times = row(v.rows, "worship_times");
    ASSERT_TRUE(times);
    // Names and times are parallel lists in the order the service sent them, so entry 0 of both
    // belongs to fajr.
    EXPECT_EQ(times->names,
              QStringList({worshipPrayerName(en(), "fajr"), worshipPrayerName(en(), "dhuhr")}));
    EXPECT_EQ(times->hms, QStringList({"05:12", "13:30"}));
    ValueMap empty = validPlace();
    empty.insert("times", ValueList{});
    const WorshipCardView emptyView = worshipCardView(en(), WorshipInfo(empty), {}, "");
    const WorshipRow* emptyTimes = row(emptyView.rows, "worship_times");
    ASSERT_TRUE(emptyTimes);
    EXPECT_TRUE(emptyTimes->names.isEmpty());
}

// ---- the SMS section ----

TEST(WorshipSmsSection, RowsByState) {
    // The field missing is the marker left by the last refused request. The fields phone and send
    // are the permissions held at the moment, and log is the number of log entries to create.
    struct Case {
        const char* name;
        bool valid, on;
        QString missing;
        bool phone, send, roaming;
        int log;
        QStringList keys;
        QString warning;  // the text of the permission line, when there is one
    };
    // While the switch is off, the marker decides which permission the line names. Once it is on,
    // the permissions held decide, with the phone first: the case with both missing names the
    // phone although its marker says "sms". With only sending missing, the line names SMS.
    const Case cases[] = {
        {"no place, off", false, false, "", false, false, false, 0, {"worship_sms_switch"}, ""},
        {"off, sms refused",
         true,
         false,
         "sms",
         false,
         false,
         false,
         0,
         {"worship_sms_switch", "worship_sms_missing"},
         "worshipMissingSms"},
        {"off, phone refused",
         true,
         false,
         "phone",
         false,
         false,
         false,
         0,
         {"worship_sms_switch", "worship_sms_missing"},
         "worshipMissingPhone"},
        {"on, sending missing",
         true,
         true,
         "",
         true,
         false,
         false,
         0,
         {"worship_sms_switch", "worship_sms_delay", "worship_sms_text", "worship_sms_permission",
          "worship_sms_cost"},
         "worshipMissingSms"},
        {"on, both missing, roaming, log",
         false,
         true,
         "sms",
         false,
         false,
         true,
         12,
         {"worship_sms_switch", "worship_sms_delay", "worship_sms_text", "worship_sms_permission",
          "worship_sms_cost", "worship_sms_log"},
         "worshipMissingPhone"},
        {"on, all held",
         true,
         true,
         "",
         true,
         true,
         false,
         0,
         {"worship_sms_switch", "worship_sms_delay", "worship_sms_text", "worship_sms_cost"},
         ""},
    };
    const auto& t = en().catalogue();
    // Passes the size along because a string_view need not end in a zero byte.
    auto text = [](std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Entries are numbered from 0 with the minutes padded to two digits, so 12 of them run
        // from 10:00 to 10:11.
        ValueList log;
        for (int i = 0; i < c.log; ++i)
            log.push_back(ValueMap{{"hm", QString("10:%1").arg(i, 2, 10, QChar('0'))},
                                   {"number", "+2126000000" + QString::number(i)}});
        const WorshipInfo info(ValueMap{{"placeValid", c.valid},
                                        {"smsPhone", c.phone},
                                        {"smsSend", c.send},
                                        {"smsRoaming", c.roaming},
                                        {"smsLog", log}});
        SorvilSettings s;
        s.prayerSmsReply = c.on;
        const auto rows = worshipSmsRows(en(), info, s, c.missing);
        EXPECT_EQ(keys(rows), c.keys);
        // A switch that is already on stays enabled without a valid place, as in the fifth case,
        // so that the user can still turn it off.
        EXPECT_EQ(rows[0].enabled, c.valid || c.on);
        // The same warning has one key while the switch is on and another while it is off. Both
        // offer the action sms_retry.
        const WorshipRow* warning =
            row(rows, c.on ? "worship_sms_permission" : "worship_sms_missing");
        if (c.warning.isEmpty()) {
            EXPECT_FALSE(warning);
        } else {
            ASSERT_TRUE(warning);
            EXPECT_EQ(warning->text, c.warning == "worshipMissingSms"
                                         ? text(t.worshipMissingSms())
                                         : text(t.worshipMissingPhone()));
            EXPECT_EQ(warning->action, "sms_retry");
        }
        if (const WorshipRow* cost = row(rows, "worship_sms_cost")) {
            // The cost line is there whenever replies are on. Roaming changes its wording and
            // marks it as a warning.
            EXPECT_EQ(cost->warn, c.roaming);
            EXPECT_EQ(cost->text,
                      c.roaming ? text(t.worshipSmsRoaming()) : text(t.worshipSmsCost()));
        }
        if (const WorshipRow* shown = row(rows, "worship_sms_log")) {
            // Of the 12 entries the first 10 are shown, beginning with the first in the list.
            ASSERT_EQ(shown->names.size(), 10);
            EXPECT_EQ(shown->names[0], "10:00   +21260000000");
        }
    }
    // Replies are on with a delay of 7 seconds and no stored text. The row for the text then shows
    // the default reply.
    SorvilSettings s;
    s.prayerSmsReply = true;
    s.prayerSmsDelaySeconds = 7;
    const auto rows = worshipSmsRows(en(), WorshipInfo(), s, "");
    EXPECT_TRUE(row(rows, "worship_sms_delay")->text.contains("7"));
    EXPECT_TRUE(row(rows, "worship_sms_text")->text.contains(text(t.worshipSmsDefault())));
}

TEST(WorshipSmsSection, TextCapCountsUtf16Units) {
    const QString plain(310, 'a');
    EXPECT_EQ(WorshipCardModel::capSmsText(plain).size(), 300);
    // 150 emoji are 300 units; one more would go over, and half of one is never kept.
    QString emoji;
    // Each emoji takes two UTF-16 units, so 151 of them make 302 and the cap removes exactly one
    // whole emoji.
    for (int i = 0; i < 151; ++i)
        emoji += QString::fromUtf8("\xF0\x9F\x98\x80");
    EXPECT_EQ(WorshipCardModel::capSmsText(emoji).size(), 300);
    // The leading "a" shifts the pairs by one unit. A cut at 300 would fall between the halves of
    // the 150th emoji, so the result stops at 299 units: "a" and 149 whole emoji.
    QString odd = "a" + emoji;
    const QString capped = WorshipCardModel::capSmsText(odd);
    EXPECT_EQ(capped.size(), 299);
    EXPECT_FALSE(capped.back().isHighSurrogate());
    EXPECT_EQ(WorshipCardModel::capSmsText("short"), "short");
}

// ---- the tones section ----

TEST(WorshipTonesSection, InUseComparesByKind) {
    // Only "ring" tones are compared with the ringtone; other kinds, including "alert", are
    // compared with the notification tone.
    const WorshipInfo info(ValueMap{
        {"tones", ValueList{ValueMap{{"id", "r1"}, {"kind", "ring"}, {"number", 1}},
                            ValueMap{{"id", "r2"}, {"kind", "ring"}, {"number", 2}},
                            ValueMap{{"id", "r2b"}, {"kind", "alert"}, {"number", 3}},
                            ValueMap{{"id", "n1"}, {"kind", "notification"}, {"number", 1}}}},
        {"ringtone", "r2"},
        {"notificationTone", "n1"}});
    // A notification tone whose id equals the ringtone's is still compared with the
    // notification tone only.
    ValueMap m = info.map();
    // r2b is now the ringtone's id, but its kind is "alert", so it must not appear as in use. Its
    // row keeps the key worship_use_r2b that lets the user pick it.
    m.insert("ringtone", "r2b");
    m.insert("notificationTone", "n1");
    const auto rows = worshipToneRows(en(), WorshipInfo(m));
    // Two rows come before the tones, so the four tones stand at positions 2 to 5.
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[2].key, "worship_use_r1");
    EXPECT_EQ(rows[4].key, "worship_use_r2b");
    EXPECT_TRUE(rows[5].value);
    // A tone in use has no key for choosing it, as there is nothing left to choose.
    EXPECT_EQ(rows[5].key, "");

    const auto second = worshipToneRows(en(), info);
    EXPECT_FALSE(second[2].value);
    EXPECT_TRUE(second[3].value);
    EXPECT_EQ(second[3].subtitle, "In use");
    EXPECT_EQ(second[3].testId, "worship_play_r2");
    EXPECT_TRUE(second[2].text.contains("1"));
    // Without any tones the two leading rows remain.
    EXPECT_EQ(worshipToneRows(en(), WorshipInfo()).size(), 2u);
}

// ---- numbers of the custom place ----

TEST(WorshipPlace, Numbers) {
    // A comma serves as the decimal sign, spaces around the number are dropped, and the
    // typographic minus sign works like "-". The text must be a finite decimal number from end to
    // end, which rules out "12abc", "0x10", "inf" and a doubled sign. The literal after \x92 is
    // split because a hex escape takes every hex digit that follows, and the 7 would become part
    // of it.
    const std::pair<const char*, std::optional<double>> cases[] = {{"33,57", 33.57},
                                                                   {"\xE2\x88\x92"
                                                                    "7.59",
                                                                    -7.59},
                                                                   {" 1e2 ", 100.0},
                                                                   {"+5", 5.0},
                                                                   {"-0.5", -0.5},
                                                                   {"abc", std::nullopt},
                                                                   {"", std::nullopt},
                                                                   {"inf", std::nullopt},
                                                                   {"nan", std::nullopt},
                                                                   {"1.2.3", std::nullopt},
                                                                   {"0x10", std::nullopt},
                                                                   {"12abc", std::nullopt},
                                                                   {"+-5", std::nullopt},
                                                                   {"+", std::nullopt}};
    for (const auto& [text, value] : cases)
        EXPECT_EQ(worshipNumber(QString::fromUtf8(text)), value) << text;
}

// ---- the permission protocol ----

struct AskCase {
    const char* name;
    ValueMap map;                                   // the feature map at the start
    // True agrees, false is the cancel button, and no value means that the dialog was closed
    // without an answer. The last two both end the request.
    std::optional<bool> dialog;                     // the user's answer to the reason
    std::function<Value(ValueMap)> reply;           // worship.askPermission, null: not served
    std::function<void(FakeWorship&)> afterInvoke;  // what the service publishes next
    bool expected;
    // Counts the requests that reached the service. It stays 0 when the user declines or when no
    // handler is registered.
    int invokes;
};

TEST(WorshipAsk, Flows) {
    // The cases follow the protocol step by step. A permission already held ends it without a
    // dialog. Otherwise the user sees the reason, and after a yes the service is asked. A reply
    // with done decides at once; a reply with an id means waiting for an "ask" record with that id
    // and done set. A reply with neither, or one that is no map, counts as refused.
    const AskCase cases[] = {
        {"already allowed", ValueMap{{"dndAccess", true}}, std::nullopt, nullptr, nullptr, true, 0},
        {"dialog cancelled",
         {},
         false,
         [](ValueMap) {
             return Value(ValueMap{{"id", 1}});
         },
         nullptr,
         false,
         0},
        {"dialog dismissed",
         {},
         std::nullopt,
         [](ValueMap) { return Value(ValueMap{}); },
         nullptr,
         false,
         0},
        {"answered at once",
         {},
         true,
         [](ValueMap a) {
             EXPECT_EQ(a.value("name"), Value("dnd"));
             return Value(ValueMap{{"done", true}, {"granted", true}});
         },
         nullptr,
         true,
         1},
        {"late answer matched by id, stale one ignored",
         ValueMap{{"ask", ValueMap{{"id", 6}, {"done", true}, {"granted", true}}}}, true,
         [](ValueMap) {
             return Value(ValueMap{{"id", 7}});
         },
         [](FakeWorship& w) {
             // Record 6 was granted and is published once more, while this request has the id 7.
             // Taking any finished record would give true; the expected false comes only from the
             // record with the right id, 30 ms later.
             w.update("ask", ValueMap{{"id", 6}, {"done", true}, {"granted", true}});
             QTimer::singleShot(30, [&w] {
                 w.update("ask", ValueMap{{"id", 7}, {"done", true}, {"granted", false}});
             });
         },
         false, 1},
        {"late answer granted",
         {},
         true,
         [](ValueMap) {
             // The id is text here, so it has to be compared as a value and not read as a number.
             return Value(ValueMap{{"id", "a"}});
         },
         [](FakeWorship& w) {
             QTimer::singleShot(30, [&w] {
                 // A record with the right id but done still false must not end the wait. The
                 // finished one follows straight after it.
                 w.update("ask", ValueMap{{"id", "a"}, {"done", false}});
                 w.update("ask", ValueMap{{"id", "a"}, {"done", true}, {"granted", true}});
             });
         },
         true,
         1},
        {"nothing within the limit",
         {},
         true,
         [](ValueMap) {
             // An id is promised but no record ever follows, so the wait ends at the 400 ms limit
             // and counts as a refusal.
             return Value(ValueMap{{"id", 9}});
         },
         nullptr,
         false,
         1},
        {"neither done nor id",
         {},
         true,
         [](ValueMap) { return Value(ValueMap{}); },
         nullptr,
         false,
         1},
        {"not a map", {}, true, [](ValueMap) { return Value(true); }, nullptr, false, 1},
        {"unsupported", {}, true, nullptr, nullptr, false, 0},
    };
    for (const AskCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new harness for each case keeps the notices, the recorded calls and the feature map of
        // one case out of the next.
        ShellHarness h(englishFields());
        FakeWorship w(h.backend);
        w.publish(c.map);
        if (c.reply)
            w.on("worship.askPermission", [&w, &c](ValueMap a) {
                // The follow-up is started before the reply is returned, so whatever it publishes
                // at once is out before the caller knows its id.
                Value v = c.reply(a);
                if (c.afterInvoke) c.afterInvoke(w);
                return v;
            });
        int dialogs = 0;
        // Stands in for the real dialog: it counts how often it is shown, checks that the reason
        // arrives unchanged and gives the scripted answer without waiting.
        WorshipReasonDialog dialog = [&](QString reason) -> QCoro::Task<std::optional<bool>> {
            ++dialogs;
            EXPECT_EQ(reason, "why");
            co_return c.dialog;
        };
        ActionContext ctx = h.app->actionContext(h.app.get());
        const bool granted =
            test::run(worshipAsk(ctx, "dnd", "why", dialog, std::chrono::milliseconds(400)));
        EXPECT_EQ(granted, c.expected);
        EXPECT_EQ(dialogs, c.map.contains("dndAccess") ? 0 : 1);
        EXPECT_EQ(int(w.calls.size()), c.invokes);
        // Only a user who agreed gets as far as the request. With no handler for it, the failure
        // is shown as a notice naming the action.
        if (!c.reply && c.dialog && *c.dialog) {
            EXPECT_TRUE(h.notice().contains("worship.askPermission")) << h.notice().toStdString();
        }
    }
}

TEST(WorshipAsk, AnswerBeforeTheIdNeedsNoWait) {
    ShellHarness h(englishFields());
    FakeWorship w(h.backend);
    w.publish(ValueMap{});
    // The answer is published while the request is still running, before its id is returned.
    w.on(
        "worship.askPermission",
        [&w](ValueMap) {
            return Value(ValueMap{{"id", 3}});
        },
        50);
    // In time order the request starts at 0 ms, its answer is published at 10, the record is
    // cleared at 30 and the id is returned at 50. By then the current state holds no answer, so
    // the flow must have listened from before the request and kept the records it saw.
    QTimer::singleShot(10, [&w] {
        w.update("ask", ValueMap{{"id", 3}, {"done", true}, {"granted", true}});
    });
    // Then a later state drops the answer again: only the subscription has seen it.
    QTimer::singleShot(30, [&w] { w.update("ask", Value()); });
    WorshipReasonDialog dialog = [](QString) -> QCoro::Task<std::optional<bool>> {
        co_return true;
    };
    QElapsedTimer clock;
    clock.start();
    // The limit is 60 seconds, so finishing in under 30 shows that the stored answer was used at
    // once and the flow did not sit through the wait. The wide margin keeps slow machines from
    // failing the test.
    const bool granted = test::run(worshipAsk(h.app->actionContext(h.app.get()), "sms", "why",
                                              dialog, std::chrono::seconds(60)));
    EXPECT_TRUE(granted);
    EXPECT_LT(clock.elapsed(), 30000);
}

// ---- the card's flows ----

TEST(WorshipCardFlows, SilentTurnOnAsksThenWrites) {
    ShellHarness h(englishFields());
    FakeWorship w(h.backend);
    ValueMap m = validPlace();
    // Both permissions used by the silence are missing. Do-not-disturb access is required before
    // the setting is written, while exact alarms are asked for only afterwards.
    m.insert("dndAccess", false);
    m.insert("exactAlarms", false);
    w.publish(m);
    w.on("worship.askPermission", [](ValueMap a) {
        // Refuses do-not-disturb access and grants any other name.
        return Value(ValueMap{{"done", true}, {"granted", a.value("name") != Value("dnd")}});
    });
    Card card(h);
    // Refused: the marker line, nothing written.
    card.model->toggle("silent", true);
    ASSERT_TRUE(h.waitFor([&] { return card.dialogs()->kind() == "ask"; }));
    card.dialogs()->answer(true);
    ASSERT_TRUE(h.waitFor([&] { return card.model->marker() == "dnd"; }));
    EXPECT_TRUE(row(card.model->view().rows, "worship_missing"));
    EXPECT_TRUE(settingCalls(h.backend).isEmpty());

    // Granted on the second try: the marker goes, the setting is written, then the extras.
    w.on("worship.askPermission", [](ValueMap) {
        return Value(ValueMap{{"done", true}, {"granted", true}});
    });
    // The retry action of the marker line runs the same flow again, beginning with the reason
    // dialog.
    card.model->press("silent_retry");
    ASSERT_TRUE(h.waitFor([&] { return card.dialogs()->kind() == "ask"; }));
    card.dialogs()->answer(true);
    // Checking the dialog kind alone would not do, as the first reason dialog is of kind "ask"
    // too. The written setting shows that the flow has moved on to the next question.
    ASSERT_TRUE(h.waitFor(
        [&] { return card.dialogs()->kind() == "ask" && settingCalls(h.backend).size() == 1; }));
    EXPECT_EQ(settingCalls(h.backend), QStringList({"prayer_silent=true"}));
    EXPECT_EQ(card.model->marker(), "");
    card.dialogs()->answer(true);  // exact
    // The three requests are the refused one, the granted one and the one for exact alarms.
    // Notifications are already allowed in the base map, so they are not asked about.
    ASSERT_TRUE(h.waitFor([&] { return w.calls.size() == 3 && card.dialogs()->kind().isEmpty(); }));
    EXPECT_TRUE(w.calls.last().contains("exact"));
}

TEST(WorshipCardFlows, SmsPhoneRefusedStopsBeforeSms) {
    ShellHarness h(englishFields());
    FakeWorship w(h.backend);
    ValueMap m = validPlace();
    // The base map holds neither of the two SMS permissions, so the flow would have to ask for
    // both. The phone comes first.
    m.insert("smsSupported", true);
    w.publish(m);
    w.on("worship.askPermission", [](ValueMap) {
        return Value(ValueMap{{"done", true}, {"granted", false}});
    });
    Card card(h);
    card.model->toggle("sms", true);
    ASSERT_TRUE(h.waitFor([&] { return card.dialogs()->kind() == "ask"; }));
    EXPECT_EQ(card.dialogs()->message(),
              QString::fromUtf8(en().catalogue().worshipWhyPhone().data()));
    card.dialogs()->answer(true);
    ASSERT_TRUE(h.waitFor([&] { return card.model->marker() == "phone"; }));
    h.settle();
    // One request only: after the refusal of the phone permission the flow ends without asking
    // about sending, and the reply setting stays unwritten.
    EXPECT_EQ(w.calls.size(), 1);
    EXPECT_TRUE(settingCalls(h.backend).isEmpty());
    const WorshipRow* missing = row(card.model->view().sms, "worship_sms_missing");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->text, QString::fromUtf8(en().catalogue().worshipMissingPhone().data()));
}

TEST(WorshipCardFlows, MuteWritesFirstAndChoosersWriteOfferedValues) {
    ShellHarness h(englishFields());
    FakeWorship w(h.backend);
    ValueMap m = validPlace();
    // The mute works without this permission, so the setting is written first and the question
    // follows as an extra.
    m.insert("notifications", false);
    w.publish(m);
    w.on("worship.askPermission", [](ValueMap) {
        return Value(ValueMap{{"done", true}, {"granted", false}});
    });
    Card card(h);
    card.model->toggle("mute", true);
    ASSERT_TRUE(h.waitFor([&] { return card.dialogs()->kind() == "ask"; }));
    EXPECT_EQ(settingCalls(h.backend), QStringList({"prayer_adhan_mute=true"}));
    // Closing the dialog does not undo the mute that has already been written.
    card.dialogs()->dismiss();
    ASSERT_TRUE(h.waitFor([&] { return card.dialogs()->kind().isEmpty(); }));
    // The mute is on and the notifications line stays.
    ASSERT_TRUE(h.waitFor([&] { return row(card.model->view().rows, "worship_notifications"); }));

    // 7 minutes of silence: shown, nothing marked, a choice writes an offered value.
    h.backend.calls.clear();
    // Written directly to the backend to get a value the chooser does not offer. The calls are
    // cleared afterwards because this write is recorded as well.
    test::run(h.backend.setSetting("prayer_silent_minutes", 7));
    h.settle();
    h.backend.calls.clear();
    card.model->press("silent_minutes");
    ASSERT_TRUE(h.waitFor([&] { return card.dialogs()->kind() == "choose"; }));
    // The stored 7 matches none of the ten choices, so no entry is marked.
    EXPECT_EQ(card.dialogs()->marked(), -1);
    EXPECT_EQ(card.dialogs()->options().size(), 10);
    // The answer is a position: entry 2 of the choices is 15 minutes, and the minutes are what
    // gets written.
    card.dialogs()->answer(2);
    ASSERT_TRUE(h.waitFor([&] { return !settingCalls(h.backend).isEmpty(); }));
    EXPECT_EQ(settingCalls(h.backend), QStringList({"prayer_silent_minutes=15"}));

    // Method 17: nothing marked; the Asr chooser marks the stored rule.
    test::run(h.backend.setSetting("prayer_method", 15));
    h.settle();
    h.backend.calls.clear();
    card.model->press("method");
    ASSERT_TRUE(h.waitFor([&] { return card.dialogs()->kind() == "choose"; }));
    // The list has 16 entries whose positions equal the method numbers, so method 15 is the last
    // one.
    EXPECT_EQ(card.dialogs()->marked(), 15);
    EXPECT_EQ(card.dialogs()->options().size(), 16);
    // Closing a chooser must leave the setting as it was.
    card.dialogs()->dismiss();
    h.settle();
    EXPECT_TRUE(settingCalls(h.backend).isEmpty());
    card.model->press("sms_delay");
    ASSERT_TRUE(h.waitFor([&] { return card.dialogs()->kind() == "choose"; }));
    EXPECT_EQ(card.dialogs()->marked(), 1);  // 5 seconds
    // Position 8 of the delay choices stands for 60 seconds.
    card.dialogs()->answer(8);
    ASSERT_TRUE(h.waitFor([&] { return !settingCalls(h.backend).isEmpty(); }));
    EXPECT_EQ(settingCalls(h.backend), QStringList({"prayer_sms_delay_seconds=60"}));
}

TEST(WorshipCardFlows, SmsTextDialog) {
    ShellHarness h(englishFields());
    FakeWorship w(h.backend);
    w.publish(validPlace());
    Card card(h);
    // The answer is trimmed before it is written, so three spaces and an empty field both store an
    // empty text, and " Busy, at prayer " loses its outer spaces only.
    const std::pair<QVariant, QString> cases[] = {
        {QVariant(QString("   ")), "prayer_sms_text="},
        {QVariant(QString(" Busy, at prayer ")), "prayer_sms_text=Busy, at prayer"},
        {QVariant(QString("")), "prayer_sms_text="}};
    for (const auto& [answer, written] : cases) {
        h.backend.calls.clear();
        card.model->press("sms_text");
        ASSERT_TRUE(h.waitFor([&] { return card.dialogs()->kind() == "text"; }));
        // The field opens with the text stored at that moment, which from the second round on is
        // the result of the round before.
        EXPECT_EQ(card.dialogs()->text(), h.backend.currentState()->settings().prayerSmsText);
        card.dialogs()->answer(answer);
        ASSERT_TRUE(h.waitFor([&] { return !settingCalls(h.backend).isEmpty(); }));
        EXPECT_EQ(settingCalls(h.backend), QStringList({written}));
    }
    // Cancel writes nothing.
    h.backend.calls.clear();
    card.model->press("sms_text");
    ASSERT_TRUE(h.waitFor([&] { return card.dialogs()->kind() == "text"; }));
    // A dismissed dialog is not the same as an empty answer: the first writes nothing, the second
    // clears the stored text.
    card.dialogs()->dismiss();
    h.settle(60);
    EXPECT_TRUE(settingCalls(h.backend).isEmpty());
}

TEST(WorshipCardFlows, ToneResults) {
    struct Case {
        const char* name;
        bool write;
        Value result;
        QString notice;
        bool failedDialog;
    };
    const auto& t = en().catalogue();
    auto text = [](std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); };
    // The service answers with a word. "set" and "needs_permission" each have their own notice,
    // "failed" opens a dialog that leads to the sound settings, and anything else, such as the
    // number 5, is passed over in silence. The last case lacks the permission to change settings
    // and must obtain it first.
    const Case cases[] = {
        {"set", true, "set", text(t.worshipToneDone()), false},
        {"needs permission", true, "needs_permission", text(t.worshipTonePermission()), false},
        {"failed", true, "failed", "", true},
        {"other", true, 5, "", false},
        {"write asked first", false, "set", text(t.worshipToneDone()), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShellHarness h(englishFields());
        FakeWorship w(h.backend);
        ValueMap m = validPlace();
        m.insert("writeSettings", c.write);
        w.publish(m);
        w.on("worship.setTone", [&c](ValueMap) { return c.result; });
        w.on("worship.askPermission", [](ValueMap) {
            return Value(ValueMap{{"done", true}, {"granted", true}});
        });
        w.on("worship.openSoundSettings", [](ValueMap) { return Value(); });
        Card card(h);
        // The part after the colon is the tone's id, which goes to the service unchanged.
        card.model->press("use:r1");
        if (!c.write) {
            ASSERT_TRUE(h.waitFor([&] { return card.dialogs()->kind() == "ask"; }));
            card.dialogs()->answer(true);
        }
        if (c.failedDialog) {
            ASSERT_TRUE(h.waitFor([&] { return card.dialogs()->kind() == "confirm"; }));
            EXPECT_EQ(card.dialogs()->text(), "worship_open_sound");
            card.dialogs()->answer(true);
            ASSERT_TRUE(h.waitFor([&] { return w.calls.last().startsWith("worship.openSound"); }));
        } else {
            ASSERT_TRUE(
                h.waitFor([&] { return w.calls.contains("worship.setTone {\"id\":\"r1\"}"); }));
            h.settle(60);
            // The notice text is read only while the notice is visible, so a hidden one compares
            // equal to the empty text expected for the case "other".
            EXPECT_EQ(h.app->notices()->visible() ? h.notice() : QString(), c.notice);
        }
        // One request sets the tone, one more comes before it if the permission had to be asked
        // for, and one more follows when the sound settings are opened. That makes 2 for "failed"
        // as well as for "write asked first".
        EXPECT_EQ(w.calls.size(), (c.write ? 1 : 2) + (c.failedDialog ? 1 : 0));
    }
}

TEST(WorshipCardFlows, ToneSetWithoutNoticeAreaShowsNothing) {
    ShellHarness h(englishFields());
    FakeWorship w(h.backend);
    ValueMap m = validPlace();
    m.insert("writeSettings", true);
    w.publish(m);
    w.on("worship.setTone", [](ValueMap) { return Value("set"); });
    ActionContext ctx = h.app->actionContext(h.app.get());
    // The flow must cope with a context that has no notice area: the tone is still requested and
    // the result is not reported. The app's own notice area is checked below to show that it is
    // not used in its place.
    ctx.notices = nullptr;
    auto* model = new WorshipCardModel;
    model->setApp(h.app.get());
    // Calls the flow directly rather than through press(), because only then can the test choose
    // the context.
    test::run(WorshipCardModel::setTone(model, ctx, "r1"));
    EXPECT_EQ(w.calls.size(), 1);
    EXPECT_FALSE(h.app->notices()->visible());
    delete model;
}

// Every wait of a flow with its card disposed meanwhile: nothing more is written or shown, and
// nothing of the card is touched (ASan would report it).
TEST(WorshipCardFlows, CardDisposedDuringEachWait) {
    // Each case starts one flow and names the point at which the card is to go. The waiting
    // function is polled, so in two cases it also answers the reason dialog on the way to that
    // point.
    struct Case {
        const char* name;
        std::function<void(WorshipCardModel&)> start;
        // Before disposal: the flow is waiting here.
        std::function<bool(Card&, FakeWorship&)> waiting;
        QString askReply;  // "late": answered 80 ms later, "": at once
    };
    const Case cases[] = {
        {"reason dialog", [](WorshipCardModel& m) { m.toggle("silent", true); },
         [](Card& c, FakeWorship&) { return c.dialogs()->kind() == "ask"; }, ""},
        {"ask answered late", [](WorshipCardModel& m) { m.toggle("sms", true); },
         [](Card& c, FakeWorship& w) {
             if (c.dialogs()->kind() == "ask") c.dialogs()->answer(true);
             // The request is recorded as soon as it arrives, while its answer is still 80 ms
             // away, so the card is deleted between the two.
             return !w.calls.isEmpty();
         },
         "late"},
        {"chooser", [](WorshipCardModel& m) { m.press("method"); },
         [](Card& c, FakeWorship&) { return c.dialogs()->kind() == "choose"; }, ""},
        {"tone result", [](WorshipCardModel& m) { m.press("use:r1"); },
         [](Card&, FakeWorship& w) { return !w.calls.isEmpty(); }, ""},
        {"place dialog", [](WorshipCardModel& m) { m.press("place"); },
         [](Card& c, FakeWorship&) { return c.dialogs()->kind() == "place"; }, ""},
        {"locating", [](WorshipCardModel& m) { m.press("locate"); },
         [](Card& c, FakeWorship&) {
             if (c.dialogs()->kind() == "ask") c.dialogs()->answer(true);
             return c.dialogs()->kind() == "locating";
         },
         ""},
        {"sms text", [](WorshipCardModel& m) { m.press("sms_text"); },
         [](Card& c, FakeWorship&) { return c.dialogs()->kind() == "text"; }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShellHarness h(englishFields());
        FakeWorship w(h.backend);
        ValueMap m = validPlace();
        // Missing access makes the silence flow stop at its reason dialog. The permission to
        // change settings, added next, lets the tone flow go straight to its request.
        m.insert("dndAccess", false);
        m.insert("writeSettings", true);
        w.publish(m);
        const int delay = c.askReply == "late" ? 80 : 0;
        w.on(
            "worship.askPermission",
            [](ValueMap) {
                return Value(ValueMap{{"done", true}, {"granted", true}});
            },
            delay);
        w.on(
            "worship.setTone", [](ValueMap) { return Value("failed"); }, 80);
        w.on(
            "worship.cities",
            [](ValueMap) {
                return Value(ValueList{ValueMap{{"id", 1}}});
            },
            80);
        // Promises a record that never comes, which keeps the locating dialog open until the card
        // is deleted.
        w.on("worship.locate", [](ValueMap) { return Value(ValueMap{{"id", 1}}); });
        {
            // The block ends while the flow is suspended, and with it the card and its model. The
            // harness and the service live on, so pending answers still arrive for a flow whose
            // model is gone.
            Card card(h);
            c.start(*card.model);
            ASSERT_TRUE(h.waitFor([&] { return c.waiting(card, w); }));
        }
        // Clears what happened before the disposal, so the checks below see only what a flow does
        // afterwards.
        h.backend.calls.clear();
        h.app->notices()->hide();
        // 250 ms is well past the 80 ms of the slowest answers, so each flow has had its chance to
        // resume.
        h.settle(250);
        EXPECT_TRUE(settingCalls(h.backend).isEmpty());
        EXPECT_FALSE(h.app->notices()->visible()) << h.notice().toStdString();
    }
}

// ---- the place chooser ----

TEST(WorshipPlaceChooser, SearchDebouncesAndDropsLateAnswers) {
    ShellHarness h(englishFields());
    FakeWorship w(h.backend);
    w.publish(validPlace());
    int searches = 0;
    w.on(
        "worship.cities",
        [&](ValueMap a) {
            ++searches;
            const QString query = a.value("query").toText();
            EXPECT_EQ(a.value("limit"), Value(60));
            // The list holds two cities and a stray 7 between them. The 7 is skipped, which is why
            // two results are expected.
            return Value(ValueList{
                ValueMap{{"id", 1},
                         {"name", "City " + query},
                         {"en", "City " + query},
                         {"ar", "مدينة"},
                         {"cc", "MA"},
                         {"method", 4}},
                7,
                ValueMap{
                    {"id", "x2"}, {"name", "Same"}, {"en", "Same"}, {"ar", "Same"}, {"cc", "EG"}}});
        },
        0);
    Card card(h);
    card.model->press("place");
    ASSERT_TRUE(h.waitFor([&] { return card.dialogs()->kind() == "place"; }));
    // Opening searches with "" at once.
    ASSERT_TRUE(h.waitFor([&] { return card.dialogs()->results().size() == 2; }));
    EXPECT_EQ(w.calls.first(), "worship.cities {\"query\":\"\",\"limit\":60}");
    // Three keystrokes under the delay send one search with all of them, untrimmed.
    card.dialogs()->edited("C");
    card.dialogs()->edited("Ca");
    card.dialogs()->edited("Ca ");
    ASSERT_TRUE(h.waitFor([&] { return searches == 2; }));
    // Three times the delay, enough for a surplus search to show up in the count.
    h.settle(120);
    EXPECT_EQ(searches, 2);
    EXPECT_EQ(w.calls.last(), "worship.cities {\"query\":\"Ca \",\"limit\":60}");
    ASSERT_TRUE(h.waitFor(
        [&] { return card.dialogs()->results().value(0).toMap().value("title") == "City Ca "; }));
    const QVariantMap first = card.dialogs()->results()[0].toMap();
    EXPECT_EQ(first.value("key"), "worship_city_1");
    // The subtitle joins the Arabic name and the country code when that name differs from the
    // title. For "Same" the names are equal, so only "EG" is left.
    EXPECT_EQ(first.value("subtitle"), QString::fromUtf8("مدينة · MA"));
    EXPECT_EQ(card.dialogs()->results()[1].toMap().value("subtitle"), "EG");

    // A slow earlier search answering after a later one is dropped.
    w.on(
        "worship.cities",
        [](ValueMap a) {
            return Value(ValueList{ValueMap{{"id", a.value("query")}, {"name", a.value("query")}}});
        },
        0);
    w.on(
        "worship.cities",
        [](ValueMap a) {
            const int delay = a.value("query") == Value("slow") ? 1 : 0;
            (void)delay;
            return Value(ValueList{ValueMap{{"id", a.value("query")}, {"name", a.value("query")}}});
        },
        0);
    // The handler is replaced with one whose first answer comes late.
    int n = 0;
    // Registered on the backend directly, so these requests are not recorded in w.calls. The first
    // one is answered after 200 ms and later ones at once, which makes the answer to "slow" arrive
    // after the one to "fast".
    h.backend.registerMethod("worship.cities", [&n](ValueMap a) {
        const int delay = n++ == 0 ? 200 : 0;
        return answerWith(
            [](ValueMap b) {
                return Value(
                    ValueList{ValueMap{{"id", b.value("query")}, {"name", b.value("query")}}});
            },
            a, delay);
    });
    card.dialogs()->edited("slow");
    // Longer than the search delay, so "slow" has really been sent before "fast" replaces it.
    h.settle(80);
    card.dialogs()->edited("fast");
    ASSERT_TRUE(h.waitFor(
        [&] { return card.dialogs()->results().value(0).toMap().value("title") == "fast"; }));
    // Waits past the 200 ms of the first answer. If late answers were accepted, the title would
    // have turned back to "slow" by now.
    h.settle(300);
    EXPECT_EQ(card.dialogs()->results().value(0).toMap().value("title"), "fast");
    card.dialogs()->dismiss();
}

TEST(WorshipPlaceChooser, CityMethodSetsAsr) {
    struct Case {
        Value method;
        QStringList written;
    };
    // A city's method is written together with its Asr rule: method 4 brings rule 1 and method 12
    // brings rule 0. Without a method only the place is written, and the real 4.0 counts as none
    // because it is not an integer.
    const Case cases[] = {{4, {"prayer_place=7", "prayer_method=4", "prayer_asr=1"}},
                          {12, {"prayer_place=7", "prayer_method=12", "prayer_asr=0"}},
                          {Value(), {"prayer_place=7"}},
                          {4.0, {"prayer_place=7"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method.dump().toStdString());
        ShellHarness h(englishFields());
        FakeWorship w(h.backend);
        w.publish(validPlace());
        w.on("worship.cities", [&c](ValueMap) {
            ValueMap city{
                {"id", 7}, {"name", "Rabat"}, {"en", "Rabat"}, {"ar", "الرباط"}, {"cc", "MA"}};
            // Leaves the key out altogether for a null method, as a service that knows no method
            // for the city would.
            if (!c.method.isNull()) city.insert("method", c.method);
            return Value(ValueList{city});
        });
        Card card(h);
        card.model->press("place");
        ASSERT_TRUE(h.waitFor([&] { return card.dialogs()->results().size() == 1; }));
        card.dialogs()->answer(0);
        ASSERT_TRUE(h.waitFor([&] { return settingCalls(h.backend).size() == c.written.size(); }));
        // The wait above ends as soon as the count fits; this pause lets any surplus write appear
        // before the exact comparison.
        h.settle(60);
        EXPECT_EQ(settingCalls(h.backend), c.written);
    }
}

TEST(WorshipPlaceChooser, Locating) {
    struct Case {
        const char* name;
        // What the service publishes after worship.locate has answered.
        std::vector<ValueMap> records;
        Value locateReply;
        bool chooser;
        std::optional<int> methodPick;  // none: the method list is dismissed
        QStringList written;
        QString last;  // the dialog left at the end: "tell", "confirm" or none
    };
    // Only a "found" record with the id of this request and a text setting changes the place. With
    // habous the method is written at once without a list or an Asr rule. Otherwise the user picks
    // a method, and dismissing the list takes the suggested one. The Asr rule follows the
    // suggestion and not the pick: with 4 suggested and 0 picked, rule 1 is written.
    const Case cases[] = {
        {"habous",
         {ValueMap{
             {"id", 2}, {"state", "found"}, {"setting", "p1"}, {"method", 12}, {"habous", true}}},
         ValueMap{{"id", 2}},
         false,
         std::nullopt,
         {"prayer_place=p1", "prayer_method=12"},
         ""},
        {"picked 0, Karachi suggested",
         {ValueMap{{"id", 1}, {"state", "denied"}}, ValueMap{{"id", 2}, {"state", "working"}},
          ValueMap{{"id", 2}, {"state", "found"}, {"setting", "p2"}, {"method", 4}}},
         ValueMap{{"id", 2}},
         true,
         0,
         {"prayer_place=p2", "prayer_method=0", "prayer_asr=1"},
         ""},
        {"list dismissed",
         {ValueMap{{"id", 2}, {"state", "found"}, {"setting", "p3"}, {"method", 5}}},
         ValueMap{{"id", 2}},
         true,
         std::nullopt,
         {"prayer_place=p3", "prayer_method=5", "prayer_asr=0"},
         ""},
        {"found without a text setting",
         {ValueMap{{"id", 2}, {"state", "found"}, {"setting", 3}}},
         ValueMap{{"id", 2}},
         false,
         std::nullopt,
         {},
         ""},
        {"another request's record",
         {ValueMap{{"id", 1}, {"state", "found"}, {"setting", "old"}}},
         ValueMap{{"id", 2}},
         false,
         std::nullopt,
         {},
         "tell"},
        {"no id",
         {ValueMap{{"id", 2}, {"state", "found"}, {"setting", "p"}}},
         ValueMap{},
         false,
         std::nullopt,
         {},
         "tell"},
        {"off",
         {ValueMap{{"id", 2}, {"state", "off"}}},
         ValueMap{{"id", 2}},
         false,
         std::nullopt,
         {},
         "confirm"},
        {"denied",
         {ValueMap{{"id", 2}, {"state", "denied"}}},
         ValueMap{{"id", 2}},
         false,
         std::nullopt,
         {},
         "tell"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShellHarness h(englishFields());
        FakeWorship w(h.backend);
        ValueMap m = validPlace();
        m.insert("location", true);
        w.publish(m);
        w.on("worship.locate", [&](ValueMap) {
            // The records come 20 ms after the reply, when the flow already knows its id and is
            // waiting.
            QTimer::singleShot(20, [&] {
                for (const ValueMap& r : c.records)
                    w.update("locate", r);
            });
            return c.locateReply;
        });
        w.on("worship.openLocationSettings", [](ValueMap) { return Value(); });
        Card card(h);
        card.model->press("locate");
        ASSERT_TRUE(h.waitFor([&] { return card.dialogs()->kind() == "locating"; }));
        if (c.chooser) {
            ASSERT_TRUE(h.waitFor([&] { return card.dialogs()->kind() == "choose"; }));
            // The list opens with the suggested method marked, which is the one in the last
            // record.
            EXPECT_EQ(card.dialogs()->marked(), int(c.records.back().value("method").toInt()));
            if (c.methodPick)
                card.dialogs()->answer(*c.methodPick);
            else
                card.dialogs()->dismiss();
        }
        ASSERT_TRUE(h.waitFor([&] { return settingCalls(h.backend).size() == c.written.size(); }));
        // Past the locating limit.
        h.settle(500);
        EXPECT_EQ(card.dialogs()->kind(), c.last);
        EXPECT_EQ(settingCalls(h.backend), c.written);
        if (c.last == "confirm") {
            EXPECT_EQ(card.dialogs()->text(), "worship_location_settings");
            card.dialogs()->answer(true);
            ASSERT_TRUE(
                h.waitFor([&] { return w.calls.last().startsWith("worship.openLocation"); }));
        } else if (c.last == "tell") {
            // A refusal by the service has its own text; the other failures that end in a message
            // share one.
            EXPECT_EQ(card.dialogs()->message(),
                      QString::fromUtf8(c.name == std::string("denied")
                                            ? en().catalogue().worshipLocationDenied().data()
                                            : en().catalogue().worshipLocationFailed().data()));
            card.dialogs()->answer(true);
        }
    }
}

TEST(WorshipPlaceChooser, LocatingCancelledAndPermissionDenied) {
    ShellHarness h(englishFields());
    FakeWorship w(h.backend);
    w.publish(validPlace());
    w.on("worship.askPermission", [](ValueMap) {
        return Value(ValueMap{{"done", true}, {"granted", false}});
    });
    w.on("worship.locate", [](ValueMap) { return Value(ValueMap{{"id", 1}}); });
    Card card(h);
    card.model->press("locate");
    ASSERT_TRUE(h.waitFor([&] { return card.dialogs()->kind() == "ask"; }));
    card.dialogs()->answer(true);
    ASSERT_TRUE(h.waitFor([&] { return card.dialogs()->kind() == "tell"; }));
    EXPECT_EQ(card.dialogs()->message(),
              QString::fromUtf8(en().catalogue().worshipLocationDenied().data()));
    card.dialogs()->answer(true);
    // A refused permission ends the flow before the service is asked for a position. Searching the
    // joined calls works because the recorded permission request contains "location" but not
    // "worship.locate".
    EXPECT_FALSE(w.calls.join(" ").contains("worship.locate"));

    // Cancel in the locating dialog: no message, no change.
    w.update("location", true);
    card.model->press("locate");
    ASSERT_TRUE(h.waitFor([&] { return card.dialogs()->kind() == "locating"; }));
    card.dialogs()->dismiss();
    // Longer than the 300 ms limit, so a cancelled flow that went on waiting would have shown its
    // failure message by now.
    h.settle(400);
    EXPECT_EQ(card.dialogs()->kind(), "");
    EXPECT_TRUE(settingCalls(h.backend).isEmpty());
}

TEST(WorshipPlaceChooser, CustomPlace) {
    ShellHarness h(englishFields());
    FakeWorship w(h.backend);
    ValueMap m = validPlace();
    // With no zone stored for the place, the custom dialog offers the zone of the device.
    m.remove("zone");
    m.insert("deviceZone", "Europe/Paris");
    w.publish(m);
    w.on("worship.cities", [](ValueMap) { return Value(ValueList{}); });
    int customCalls = 0;
    // Scripts three outcomes: a latitude above 90 is refused with an exception, the zone "none"
    // gets an answer that is not text, and anything else gets a setting built from the arguments.
    w.on("worship.customPlace", [&](ValueMap a) -> Value {
        ++customCalls;
        if (a.value("lat").toReal() > 90) throw BackendException("bad_args", "lat");
        if (a.value("tz") == Value("none")) return Value(5);
        return Value("custom:" + Value(a).dump());
    });
    Card card(h);
    card.model->press("place");
    ASSERT_TRUE(h.waitFor([&] { return card.dialogs()->kind() == "place"; }));
    // The answer "custom" does not pick a city; it leads from the list to the dialog for
    // coordinates.
    card.dialogs()->answer("custom");
    ASSERT_TRUE(h.waitFor([&] { return card.dialogs()->kind() == "custom"; }));
    EXPECT_EQ(card.dialogs()->text(), "Europe/Paris");
    // Letters: invalid, and no call.
    card.dialogs()->custom("abc", "1", "x");
    ASSERT_TRUE(h.waitFor([&] { return card.dialogs()->invalid(); }));
    // The numbers are checked in the dialog first, so "abc" never reaches the service.
    EXPECT_EQ(customCalls, 0);
    // A refusal keeps the dialog open; a non-text answer leaves it as it is.
    card.dialogs()->custom("91", "1", "x");
    ASSERT_TRUE(h.waitFor([&] { return customCalls == 1; }));
    card.dialogs()->custom("1", "1", "none");
    ASSERT_TRUE(h.waitFor([&] { return customCalls == 2; }));
    h.settle(60);
    EXPECT_EQ(card.dialogs()->kind(), "custom");
    // The mark comes from the refusal of 91. The answer 5 neither clears it nor closes the dialog.
    EXPECT_TRUE(card.dialogs()->invalid());
    // Now everything is acceptable: the comma and the typographic minus sign are understood and
    // the spaces around the zone are dropped, after which the service's text is written as the
    // place.
    card.dialogs()->custom("33,57",
                           QString::fromUtf8("\xE2\x88\x92"
                                             "7.59"),
                           "  Africa/Casablanca ");
    ASSERT_TRUE(h.waitFor([&] { return settingCalls(h.backend).size() == 1; }));
    const QString written = settingCalls(h.backend).first().remove('\\');
    EXPECT_EQ(written, "prayer_place=custom:{lat:33.57,lon:-7.59,tz:Africa/Casablanca}");
}

// ---- in the window ----

TEST(WorshipCardWindow, SettingsPageShowsTheCardOnlyWithTheService) {
    ShellHarness h(englishFields());
    h.view->rootObject()->findChild<HomeModel*>()->go("settings");
    ASSERT_TRUE(h.waitForItem("page_settings"));
    // The false makes find() return the item even though it is not shown. The card exists on the
    // page from the start and is only hidden.
    QQuickItem* card = h.find("worship_card", false);
    ASSERT_TRUE(card);
    EXPECT_FALSE(card->isVisible());
    EXPECT_FALSE(h.find("worship_place"));

    // The service appears while the page is already open, so the card has to follow the published
    // state without the page being reopened.
    FakeWorship w(h.backend);
    ValueMap m = validPlace();
    m.insert("smsSupported", true);
    w.publish(m);
    ASSERT_TRUE(h.waitForItem("worship_place"));
    EXPECT_TRUE(h.find("worship_card"));
    EXPECT_TRUE(h.find("switch_worship_silent"));
    EXPECT_TRUE(h.find("switch_worship_sms"));
    EXPECT_TRUE(h.find("worship_tones"));
    // The card stands between the general settings and the protection card.
    QQuickItem* protect = h.find("protect_card");
    ASSERT_TRUE(protect);
    // Only the order relative to the protection card below is checked.
    EXPECT_LT(h.find("worship_card")->y(), protect->y());
}

// In a right-to-left language the dialogs' empty fields start at the right, where their hint
// stands and where typed text begins.
TEST(WorshipCardWindow, FieldsStartAtTheRightInArabic) {
    AppState::Fields f = englishFields();
    f.language = "ar";
    // Turns on the reply setting, which the row for the reply text depends on.
    f.settings.prayerSmsReply = true;
    ShellHarness h(f);
    FakeWorship w(h.backend);
    ValueMap m = validPlace();
    m.insert("smsSupported", true);
    w.publish(m);
    w.on("worship.cities", [](ValueMap) { return Value(ValueList{}); });
    h.view->rootObject()->findChild<HomeModel*>()->go("settings");
    ASSERT_TRUE(h.waitForItem("page_settings"));
    QQuickItem* card = h.waitForItem("worship_card");
    ASSERT_TRUE(card);
    // The model belongs to the card in the window, so it is fetched from the item's property and
    // not created here. The flows are then driven through it without any taps.
    auto* model = qobject_cast<WorshipCardModel*>(card->property("model").value<QObject*>());
    ASSERT_TRUE(model);
    // Returns a result that carries the field's name and measurements, so a failure says which
    // field was wrong and by how much.
    const auto startsRight = [&](const char* name) {
        QQuickItem* field = h.waitForItem(name);
        if (!field) return ::testing::AssertionFailure() << name << " not shown";
        // Before layout the width is 0 and the comparison with its half would mean nothing.
        h.waitFor([&] { return field->width() > 0; });
        h.settle(100);
        const QRectF cursor = field->property("cursorRectangle").toRectF();
        const int align = field->property("effectiveHorizontalAlignment").toInt();
        // Both conditions are needed: the cursor stands in the right half, and the effective
        // alignment includes the right flag, tested as a bit because alignment is a set of flags.
        if (cursor.x() > field->width() / 2 && (align & Qt::AlignRight))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << name << ": cursor at " << cursor.x() << " of "
                                             << field->width() << ", alignment " << align;
    };
    model->press("place");
    EXPECT_TRUE(startsRight("worship_place_search"));
    model->dialogs()->answer("custom");
    ASSERT_TRUE(h.waitFor([&] { return model->dialogs()->kind() == "custom"; }));
    for (const char* name : {"worship_lat", "worship_lon"})
        EXPECT_TRUE(startsRight(name));
    model->dialogs()->dismiss();
    // Gives the closing dialog time to go before the next flow opens its own.
    h.settle(300);
    model->press("sms_text");
    EXPECT_TRUE(startsRight("worship_sms_text_field"));
    model->dialogs()->dismiss();
    h.settle(300);
}

// Pictures of the card and the place chooser, for checking by eye; each of its size, drawn, and
// not the same in the other theme.
TEST(WorshipCardWindow, Screenshots) {
    test::Shots shots;
    // Two languages by two themes make four rounds, each with its own window and service.
    for (const char* lang : {"en", "ar"}) {
        for (bool dark : {false, true}) {
            AppState::Fields f = englishFields();
            f.language = lang;
            f.settings.prayerSilent = true;
            f.settings.prayerSmsReply = true;
            ShellHarness h(f, {.dark = dark});
            FakeWorship w(h.backend);
            ValueMap m = validPlace();
            // lang is a C string, so one side is turned into a QString to compare the text and not
            // the pointers.
            m.insert("placeNear", lang == QString("ar") ? "الدار البيضاء" : "Casablanca");
            m.insert("times", ValueList{ValueMap{{"name", "fajr"}, {"hm", "06:41"}},
                                        ValueMap{{"name", "sunrise"}, {"hm", "08:09"}},
                                        ValueMap{{"name", "dhuhr"}, {"hm", "13:31"}},
                                        ValueMap{{"name", "asr"}, {"hm", "16:12"}},
                                        ValueMap{{"name", "maghrib"}, {"hm", "18:45"}},
                                        ValueMap{{"name", "isha"}, {"hm", "20:05"}}});
            m.insert("next", ValueMap{{"prayer", "asr"}, {"hm", "16:12"}});
            m.insert("smsSupported", true);
            m.insert("smsPhone", true);
            m.insert("smsSend", true);
            m.insert("smsLog",
                     ValueList{ValueMap{{"hm", "13:40"}, {"number", "+212 600 000 001"}}});
            m.insert("tones", ValueList{ValueMap{{"id", "r1"}, {"kind", "ring"}, {"number", 1}},
                                        ValueMap{{"id", "n1"}, {"kind", "note"}, {"number", 1}}});
            m.insert("ringtone", "r1");
            w.publish(m);
            w.on("worship.cities", [](ValueMap) {
                return Value(ValueList{ValueMap{{"id", 1},
                                                {"name", "Casablanca"},
                                                {"en", "Casablanca"},
                                                {"ar", "الدار البيضاء"},
                                                {"cc", "MA"}},
                                       ValueMap{{"id", 2},
                                                {"name", "Cairo"},
                                                {"en", "Cairo"},
                                                {"ar", "القاهرة"},
                                                {"cc", "EG"}}});
            });
            h.view->rootObject()->findChild<HomeModel*>()->go("settings");
            QQuickItem* page = h.waitForItem("page_settings");
            ASSERT_TRUE(page);
            QQuickItem* card = h.waitForItem("worship_card");
            ASSERT_TRUE(card);
            h.settle(100);
            // The card's position is mapped into the scrolled content, because contentY is
            // measured there. Scrolling to 16 less leaves a small margin above the card in the
            // picture.
            const double top =
                card->mapToItem(page->property("contentItem").value<QQuickItem*>(), QPointF(0, 0))
                    .y();
            page->setProperty("contentY", top - 16);
            // Lets the scrolled page be laid out and drawn before the picture is taken.
            h.settle(100);
            shots.take(h, "worship_card", lang, dark);
            QQuickItem* sms = h.find("worship_sms");
            ASSERT_TRUE(sms);
            const double smsTop =
                sms->mapToItem(page->property("contentItem").value<QQuickItem*>(), QPointF(0, 0))
                    .y();
            // Near the end of the page the wanted position may lie past the last one that can be
            // scrolled to, so it is limited to the content height less the visible height.
            page->setProperty(
                "contentY",
                std::min(smsTop - 16, page->property("contentHeight").toDouble() - page->height()));
            h.settle(100);
            shots.take(h, "worship_sms_tones", lang, dark);
            // Scrolls back up, because the place button must be in view to be tapped.
            page->setProperty("contentY", top - 16);
            h.settle(60);
            ASSERT_TRUE(h.tap("worship_place"));
            // The second city appears only once the search has been answered, so the picture shows
            // a filled list.
            ASSERT_TRUE(h.waitForItem("worship_city_2"));
            h.settle(100);
            shots.take(h, "worship_place", lang, dark);
            // Closed, so that its flow ends before the window goes.
            auto* model =
                qobject_cast<WorshipCardModel*>(card->property("model").value<QObject*>());
            ASSERT_TRUE(model);
            model->dialogs()->dismiss();
            h.settle(60);
        }
    }
    // Runs after the loops because it needs the pictures of both themes.
    shots.checkThemesDiffer();
}

}  // namespace
}  // namespace sorvil
