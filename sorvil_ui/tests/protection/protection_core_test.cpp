/*
 * Drives the countdown, the rule tables and the protection core without a backend, a settings file
 * or real waiting. Rig hands the core three callbacks and a fake clock, so a test changes the
 * delay, the settings map or the time and reads the result from the returned outcome, the snapshot
 * or the last saved JSON. The core never writes the settings map: an outcome carries the change in
 * apply, and a test that needs a different current value inserts it. Restarts are played by
 * passing the saved JSON to a new core, with or without a new clock.
 */
#include <gtest/gtest.h>

#include <memory>

#include "pin_text.h"
#include "protection/protection_core.h"
#include "state/settings.h"

namespace sorvil {
namespace {

// A core over a fake clock, a settings map and a delay the test sets, with 1-round PIN records.
struct Rig {
    // A default FakeClock reads 1000 ms elapsed on boot "boot-a"; the exact JSON expected in
    // PendingLifeCycle depends on both.
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    ValueMap settings = SorvilSettings{}.toMap();
    std::int64_t delay = 0;
    int saves = 0;
    Json saved = Json::object();
    // Declared last so that it is destroyed first: the callbacks it holds point into the members
    // above.
    std::unique_ptr<ProtectionCore> core;

    explicit Rig(Json store = Json::object()) { reopen(std::move(store)); }

    // The callbacks capture this, so a Rig must stay where it was built. The clock pointer is
    // copied here, which means a test that swaps rig.clock must call reopen before the core sees
    // the new one.
    void reopen(Json store) {
        ProtectionCore::Sources s;
        s.delayMinutes = [this] { return delay; };
        s.setting = [this](const QString& k) { return settings.value(k); };
        // Counts the saves and keeps a copy of the latest store, so tests can tell an extra write
        // from a changed one.
        s.saved = [this](const Json& j) {
            ++saves;
            saved = j;
        };
        core = std::make_unique<ProtectionCore>(std::move(store), clock, std::move(s), 1);
    }
    // ASSERT_EQ leaves only this helper when it fails, and the calling test carries on.
    void setPin(const QString& pin) { ASSERT_EQ(core->setPin(pin, std::nullopt).status, "done"); }
};

constexpr std::int64_t kMinute = 60000;

TEST(Countdown, RemainingAcrossClocksAndBoots) {
    struct Case {
        const char* name;
        std::int64_t remaining, anchor;
        const char* boot;
        std::int64_t now;
        const char* nowBoot;
        std::int64_t expected;
    };
    // On the same boot with a later reading, the time used is now minus anchor: 60000 - (21000 -
    // 1000) = 40000. When the reading is below the anchor or the boot differs, the anchor means
    // nothing, so the whole reading counts: 60000 - 20000 = 40000 and 60000 - 5000 = 55000. A
    // result below zero is kept, since it tells how long ago the wait ended. The last row would
    // overflow in plain subtraction.
    const Case cases[] = {
        {"same boot, later", 60000, 1000, "a", 21000, "a", 40000},
        {"same boot, at the anchor", 60000, 1000, "a", 1000, "a", 60000},
        {"past its end", 60000, 1000, "a", 71000, "a", -10000},
        {"same boot, clock went backwards", 60000, 50000, "a", 20000, "a", 40000},
        {"another boot: only time since it counts", 60000, 900000, "a", 5000, "b", 55000},
        {"another boot, negative reading counts as 0", 60000, 900000, "a", -300, "b", 60000},
        {"hand-edited extremes saturate", INT64_MIN + 5, 0, "a", 1000, "a", INT64_MIN},
    };
    for (const Case& c : cases) {
        // The arguments are the elapsed reading, the wall time and the boot id; the wall time is 0
        // because it must not matter.
        FakeClock clock(c.now, 0, c.nowBoot);
        EXPECT_EQ((Countdown{c.remaining, c.anchor, c.boot}.remainingOn(clock)), c.expected)
            << c.name;
    }
}

TEST(Countdown, WallClockChangesNeverMoveAWait) {
    FakeClock clock;
    const Countdown c = Countdown::start(10 * kMinute, clock);
    clock.wall_ += 24 * 60 * kMinute;  // set forward a day
    EXPECT_EQ(c.remainingOn(clock), 10 * kMinute);
    clock.wall_ -= 48 * 60 * kMinute;  // and back two
    EXPECT_EQ(c.remainingOn(clock), 10 * kMinute);
    // Only the elapsed reading uses up the wait: one minute here takes ten down to nine.
    clock.elapsed_ += kMinute;
    EXPECT_EQ(c.remainingOn(clock), 9 * kMinute);
}

TEST(Countdown, CheckpointAndJson) {
    FakeClock clock(5000, 0, "a");
    const Countdown c = Countdown::start(kMinute, clock);
    clock.elapsed_ = 15000;
    // A checkpoint books the time used so far and moves the anchor: 15000 - 5000 = 10000 ms gone,
    // 50000 left from 15000. Without it a reboot would give that time back, because on a new boot
    // the old anchor is ignored.
    const Countdown k = c.checkpoint(clock);
    EXPECT_EQ(k, (Countdown{kMinute - 10000, 15000, "a"}));
    EXPECT_EQ(k.toJson().dump(), R"({"remaining":50000,"anchor":15000,"boot":"a"})");
    EXPECT_EQ(Countdown::fromJson(k.toJson()), k);
    // Each entry has one flaw: a fraction, a string anchor, a numeric boot, a missing boot, a
    // number too large for a signed 64-bit integer, or no object at all. fromJson must answer with
    // an empty result and not throw, as the store file can be edited by hand.
    for (const char* bad :
         {R"({"remaining":1.5,"anchor":1,"boot":"a"})",
          R"({"remaining":1,"anchor":"1","boot":"a"})", R"({"remaining":1,"anchor":1,"boot":3})",
          R"({"remaining":1,"anchor":1})",
          R"({"remaining":18446744073709551615,"anchor":1,"boot":"a"})", "[1,2,3]", "null"})
        EXPECT_FALSE(Countdown::fromJson(Json::parse(bad))) << bad;
}

TEST(ProtectionRules, CsvNormalizeAndWeakening) {
    // csv trims, drops empty and repeated entries and keeps the order of first appearance. Sorting
    // is left to normalize, which turns the same text into "a,b" so that equal sets compare equal.
    EXPECT_EQ(ProtectionRules::csv(" b, a,, a"), QStringList({"b", "a"}));
    EXPECT_EQ(ProtectionRules::csv(5), QStringList());
    EXPECT_EQ(ProtectionRules::normalize("filter_off_apps", " b, a,, a"), Value("a,b"));
    EXPECT_EQ(ProtectionRules::normalize("blur_strictness", 3), std::nullopt);
    // Types are strict: 1.0 is not taken for the integer 1, just as 0 is not taken for false
    // below.
    EXPECT_EQ(ProtectionRules::normalize("blur_strictness", 1.0), std::nullopt);
    EXPECT_EQ(ProtectionRules::normalize("gender", "x"), std::nullopt);
    EXPECT_EQ(ProtectionRules::normalize("protect_delay_minutes", 1441), std::nullopt);
    EXPECT_EQ(ProtectionRules::normalize("audio_stereo", false), std::nullopt);  // not protected
    EXPECT_EQ(ProtectionRules::normalize("blur_on", 0), std::nullopt);

    struct Case {
        const char* key;
        Value current, next;
        bool weakening;
    };
    // The direction depends on the key. Most switches weaken when turned off, but keep_singing
    // weakens when turned on. For app lists only an added app weakens; removing or reordering does
    // not. A higher blur_strictness number is the weaker one. Choosing a gender for the first time
    // is free, while changing or clearing it is a weakening.
    const Case cases[] = {
        {"blur_on", true, false, true},
        {"blur_on", false, true, false},
        {"hold_silence", true, false, true},
        {"mute_women_singing", true, true, false},
        {"blur_on", true, "false", false},  // not a value blur_on takes
        {"keep_singing", false, true, true},
        {"keep_singing", true, false, false},
        {"filter_off_apps", "a,b", "b", false},
        {"filter_off_apps", "a,b", "b, a", false},
        {"filter_off_apps", "a,b", "a,b,c", true},
        {"blur_off_apps", "", "x", true},
        {"blur_strictness", 0, 1, true},
        {"blur_strictness", 2, 0, false},
        {"gender", "", "man", false},
        {"gender", "man", "", true},
        {"gender", "man", "woman", true},
        {"protect_delay_minutes", 30, 0, true},
        {"protect_delay_minutes", 30, 60, false},
        {"audio_stereo", true, false, false},
        {"prayer_silent", true, false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProtectionRules::isWeakening(c.key, c.current, c.next), c.weakening)
            << c.key << " " << c.current.dump().toStdString() << " -> "
            << c.next.dump().toStdString();
}

TEST(ProtectionRules, GateAndPinValidity) {
    struct Case {
        const char* key;
        Value current, next;
        bool pinSet;
        int delay;
        ProtectNeeds needs;
    };
    // The needs read {PIN, wait}. A weakening asks for whichever of the two is set up, and other
    // changes ask for neither, apart from the delay key described below.
    const Case cases[] = {
        {"blur_on", true, false, false, 0, {false, false}},
        {"blur_on", true, false, true, 0, {true, false}},
        {"blur_on", true, false, false, 30, {false, true}},
        {"blur_on", true, false, true, 30, {true, true}},
        {"blur_on", false, true, true, 30, {false, false}},
        // The wait: lowering it waits; with a PIN any change of it asks for the PIN.
        {"protect_delay_minutes", 30, 0, false, 30, {false, true}},
        {"protect_delay_minutes", 30, 60, false, 30, {false, false}},
        {"protect_delay_minutes", 30, 60, true, 30, {true, false}},
        {"protect_delay_minutes", 30, 30, true, 30, {false, false}},
        // A value the key cannot take needs nothing here; validation refuses it.
        {"protect_delay_minutes", 30, "x", true, 30, {false, false}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProtectionRules::gate(c.key, c.current, c.next, c.pinSet, c.delay), c.needs)
            << c.key << " " << c.next.dump().toStdString();

    for (const char* ok : {"1234", "00000000", "5678123"})
        EXPECT_TRUE(ProtectionRules::pinValid(QString(ok))) << ok;
    // Three and nine digits lie just outside the range, and spaces are refused, not trimmed.
    for (const char* bad : {"", "123", "123456789", "12a4", " 1234", "1234 ", "-123"})
        EXPECT_FALSE(ProtectionRules::pinValid(QString(bad))) << bad;
    // These characters are digits in Unicode, so a general digit test would let them through.
    EXPECT_FALSE(ProtectionRules::pinValid(QString::fromUtf8("١٢٣٤")));  // not ASCII
    EXPECT_FALSE(ProtectionRules::pinValid(std::optional<QString>()));
}

TEST(ProtectionCore, WrongPinWalkToTheCap) {
    Rig rig;
    rig.setPin("1234");
    ProtectionCore& core = *rig.core;
    // A null pointer stands for a call without a PIN, which differs from the empty string tried
    // below.
    auto stop = [&](const char* pin) {
        return core.request("stop", Value(), pin ? std::optional<QString>(pin) : std::nullopt);
    };

    // No PIN, or an empty one: asked for, not counted.
    EXPECT_EQ(stop(nullptr).status, "pin_needed");
    EXPECT_EQ(stop("").status, "pin_needed");
    // The first four wrong entries answer 4, 3, 2 and 1 tries left; the fifth locks and reports no
    // tries.
    for (int tries = 4; tries >= 1; --tries) {
        const ProtectOutcome o = stop("9999");
        EXPECT_EQ(o.status, "pin_wrong");
        EXPECT_EQ(o.triesLeft, tries);
    }
    ProtectOutcome o = stop("9999");
    EXPECT_EQ(o.status, "locked");
    EXPECT_EQ(o.lockedUntil, rig.clock->wall_ + 30000);
    EXPECT_EQ(o.toMap(),
              (ValueMap{{"status", "locked"}, {"lockedUntil", rig.clock->wall_ + 30000}}));
    // During the pause even the right PIN is not tried, and nothing is counted.
    rig.clock->advance(29999);
    EXPECT_EQ(stop("1234").status, "locked");
    // Still 5 after the refused attempt, so trying during the pause cannot lengthen it.
    EXPECT_EQ(rig.saved["pin_fails"], 5);
    rig.clock->advance(1);
    // The sixth failure opens a new group of five, hence four tries left again.
    EXPECT_EQ(stop("9999").triesLeft, 4);

    // Every fifth wrong entry doubles the pause, up to 30 s << 12 from the 65th on.
    std::int64_t pauses[15] = {};
    // Must stay equal to the core's own count: five failures before the pause and one after it.
    int fails = 6;
    for (int n = 2; n <= 14; ++n) {
        // Stops one short of a multiple of five. From 6, three entries bring the count to 9, and
        // the entry after the loop is the tenth, which locks for pauses[2].
        while (fails % 5 != 4) {
            stop("9999");
            ++fails;
        }
        o = stop("9999");
        ++fails;
        ASSERT_EQ(o.status, "locked") << fails;
        pauses[n] = *o.lockedUntil - rig.clock->wall_;
        // The pause has to run out before the next entry. Otherwise the core would answer "locked"
        // without counting, and fails would drift from its count. After the last round this also
        // lets the right PIN be tried.
        rig.clock->advance(pauses[n]);
    }
    EXPECT_EQ(pauses[2], 60000);
    EXPECT_EQ(pauses[3], 120000);
    // Pause n is 30000 << (n - 1), so the thirteenth is the first to reach the shift of 12.
    EXPECT_EQ(pauses[13], 30000LL << 12);  // the 65th
    EXPECT_EQ(pauses[14], 30000LL << 12);  // and after
    EXPECT_EQ(30000LL << 12, 122880000);

    // The right PIN clears the count and any pause.
    o = stop("1234");
    EXPECT_EQ(o.status, "done");
    // Both keys leave the store altogether instead of being set to zero.
    EXPECT_FALSE(rig.saved.contains("pin_fails"));
    EXPECT_FALSE(rig.saved.contains("pin_lock"));
}

TEST(ProtectionCore, HandEditedFailCountsStaySane) {
    for (const char* fails : {"-7", "\"x\"", "18446744073709551615", "4.5"}) {
        Json store = Json::object();
        store["pin_fails"] = Json::parse(fails);
        Rig rig(store);
        rig.setPin("1234");
        const ProtectOutcome o = rig.core->request("stop", Value(), QString("0000"));
        // Either answer will do, since a damaged count may be read as any number of failures. What
        // matters is that the core neither throws nor takes the wrong PIN.
        EXPECT_TRUE(o.status == "pin_wrong" || o.status == "locked") << fails;
        if (o.triesLeft) {
            // "Wrong" with zero tries left would contradict itself, because running out of tries
            // is reported as "locked".
            EXPECT_GE(*o.triesLeft, 1) << fails;
        }
    }
}

TEST(ProtectionCore, PendingLifeCycle) {
    Rig rig;
    rig.delay = 30;
    ProtectionCore& core = *rig.core;

    ProtectOutcome o = core.request("blur_on", false, std::nullopt);
    EXPECT_EQ(o.status, "pending");
    // dueAt is wall time for display. The wait itself is stored as remaining time and an elapsed
    // anchor, as the JSON below shows.
    EXPECT_EQ(o.dueAt, rig.clock->wall_ + 30 * kMinute);
    EXPECT_FALSE(o.apply);
    EXPECT_EQ(
        rig.saved["pending"].dump(),
        R"({"what":"blur_on","value":false,"pin":null,"due":{"remaining":1800000,"anchor":1000,"boot":"boot-a"}})");

    rig.clock->advance(10 * kMinute);
    o = core.request("blur_on", false, std::nullopt);
    EXPECT_EQ(o.status, "waiting");
    // Asking again does not restart the wait: 10 of the 30 minutes are gone, so 20 remain.
    EXPECT_EQ(o.dueAt, rig.clock->wall_ + 20 * kMinute);
    EXPECT_EQ(core.confirm().status, "waiting");

    // Due: the same request confirms and hands the change over.
    rig.clock->advance(20 * kMinute);
    ValueMap snap = core.snapshot();
    // Becoming due changes nothing by itself; the entry stays pending and is marked ready until
    // someone confirms it.
    EXPECT_EQ(snap.value("pending").toMap().value("ready"), Value(true));
    // The settings map still says true, so this counts as the same weakening request and not as a
    // change already made.
    o = core.request("blur_on", false, std::nullopt);
    EXPECT_EQ(o.status, "done");
    ASSERT_TRUE(o.apply);
    EXPECT_EQ(o.apply->first, "blur_on");
    EXPECT_EQ(o.apply->second, Value(false));
    EXPECT_FALSE(core.pending());
    EXPECT_EQ(core.confirm().status, "none");

    // The confirm window: 899999 ms past due still confirms, 900000 has lapsed.
    for (std::int64_t past : {899999LL, 900000LL}) {
        core.request("blur_women", false, std::nullopt);
        // Turning blur_women off is a weakening only while the map holds true, so the request
        // after this line is the one that is sure to be waiting. If the earlier one already waits,
        // no time has passed and its end stays the same.
        rig.settings.insert("blur_women", true);
        core.request("blur_women", false, std::nullopt);
        rig.clock->advance(30 * kMinute + past);
        o = core.confirm();
        EXPECT_EQ(o.status, past < 900000 ? "done" : "none") << past;
        // The entry leaves the store whether it was confirmed or had lapsed, so a late confirm
        // cannot be repeated.
        EXPECT_FALSE(rig.saved.contains("pending")) << past;
    }

    // Another weakening change replaces the waiting one and starts its own full wait.
    rig.settings.insert("blur_nudity", true);
    core.request("blur_on", false, std::nullopt);
    rig.clock->advance(29 * kMinute);
    o = core.request("blur_nudity", false, std::nullopt);
    EXPECT_EQ(o.status, "pending");
    EXPECT_EQ(core.pending()->what, "blur_nudity");
    // The 29 minutes already spent on blur_on are not carried over to the new change.
    EXPECT_EQ(core.pending()->left(*rig.clock), 30 * kMinute);
    EXPECT_TRUE(core.cancel());
    EXPECT_FALSE(rig.saved.contains("pending"));
    // cancel returns whether there was something to drop.
    EXPECT_FALSE(core.cancel());

    // Strengthening changes and unprotected keys go ahead at once, with the change attached.
    o = core.request("blur_on", true, std::nullopt);
    EXPECT_EQ(o.status, "done");
    EXPECT_TRUE(o.apply);
    // A value the key cannot take and a key outside the protected set both throw, so no outcome
    // comes back that a caller could mistake for leave.
    EXPECT_THROW(core.request("gender", "x", std::nullopt), ProtectArgumentError);
    EXPECT_THROW(core.request("audio_stereo", true, std::nullopt), ProtectArgumentError);
}

TEST(ProtectionCore, PinChangesWithAndWithoutAWait) {
    Rig rig;
    rig.delay = 5;
    ProtectionCore& core = *rig.core;
    // A first PIN never waits.
    EXPECT_EQ(core.setPin("1234", std::nullopt).status, "done");
    EXPECT_TRUE(core.pinSet());
    // Caught by hand because the text matters too: it states the rule and must not repeat the
    // digits that were entered.
    try {
        core.setPin("12a4", QString("1234"));
        ADD_FAILURE() << "an invalid PIN was taken";
    } catch (const ProtectArgumentError& e) {
        EXPECT_EQ(e.message(), "the PIN is 4 to 8 digits");
    }

    EXPECT_EQ(core.setPin("5678", QString("0000")).status, "pin_wrong");
    ProtectOutcome o = core.setPin("5678", QString("1234"));
    EXPECT_EQ(o.status, "pending");
    EXPECT_EQ(core.pending()->what, "pin_change");
    // This is the finished record of the new PIN and not its digits, so the change can be applied
    // later without asking again.
    EXPECT_TRUE(core.pending()->pin);
    // The record that waits is published nowhere, and no PIN is in the store.
    EXPECT_FALSE(Value(core.snapshot()).dump().contains(*core.pending()->pin));
    // Records are long hex strings in which "1234" can turn up by chance, so they are taken out
    // before the search.
    const QString stored = test::withoutPinRecords(QString::fromStdString(rig.saved.dump()));
    EXPECT_FALSE(stored.contains("5678"));
    EXPECT_FALSE(stored.contains("1234"));

    rig.clock->advance(5 * kMinute);
    EXPECT_EQ(core.confirm().status, "done");
    EXPECT_EQ(core.request("stop", Value(), QString("1234")).status, "pin_wrong");
    // With the five-minute delay the right PIN gives "pending", not "done". That waiting stop is
    // then replaced by the clearPin below.
    EXPECT_NE(core.request("stop", Value(), QString("5678")).status, "pin_wrong");

    o = core.clearPin(QString("5678"));
    EXPECT_EQ(o.status, "pending");
    EXPECT_EQ(core.pending()->what, "pin_clear");
    rig.clock->advance(5 * kMinute);
    EXPECT_EQ(core.confirm().status, "done");
    EXPECT_FALSE(core.pinSet());
    // With no PIN set there is nothing to weaken, so clearing is done at once despite the delay.
    EXPECT_EQ(core.clearPin(std::nullopt).status, "done");

    // Without a wait both happen at once.
    rig.delay = 0;
    rig.setPin("1111");
    EXPECT_EQ(core.setPin("2222", QString("1111")).status, "done");
    EXPECT_EQ(core.clearPin(QString("2222")).status, "done");
    EXPECT_FALSE(core.pinSet());
}

TEST(ProtectionCore, CheckAndCheckStop) {
    Rig rig;
    ProtectionCore& core = *rig.core;
    // An empty result means go ahead; a value lists what the caller must supply first.
    EXPECT_FALSE(core.checkStop());
    EXPECT_FALSE(core.check("blur_on", false));

    rig.delay = 30;
    // The delay reaches the core by two ways: the delayMinutes callback decides whether a wait is
    // needed, and this entry is the current value that a new protect_delay_minutes is compared
    // with.
    rig.settings.insert("protect_delay_minutes", 30);
    EXPECT_EQ(core.check("blur_on", false), (ProtectNeeds{false, true}));
    EXPECT_EQ(core.checkStop(), (ProtectNeeds{false, true}));
    EXPECT_FALSE(core.check("blur_on", true));
    EXPECT_FALSE(core.check("protect_delay_minutes", 60));
    EXPECT_EQ(core.check("protect_delay_minutes", 0), (ProtectNeeds{false, true}));

    // A due stop goes ahead once and is used up.
    core.request("stop", Value(), std::nullopt);
    EXPECT_TRUE(core.checkStop());
    rig.clock->advance(30 * kMinute);
    // check and checkStop are not plain queries: letting a due change through also removes it, so
    // the next call is refused again.
    EXPECT_FALSE(core.checkStop());
    EXPECT_FALSE(core.pending());
    EXPECT_TRUE(core.checkStop());

    // A due setting change goes ahead through its own screen too.
    core.request("blur_on", false, std::nullopt);
    rig.clock->advance(30 * kMinute);
    EXPECT_EQ(core.check("blur_on", true), std::nullopt) << "turning it back on needs nothing";
    EXPECT_FALSE(core.pending()) << "and drops the change that waited";

    core.request("blur_on", false, std::nullopt);
    rig.clock->advance(30 * kMinute);
    EXPECT_EQ(core.check("blur_on", false), std::nullopt);
    EXPECT_FALSE(core.pending());

    // With a PIN and no wait, a plain stop is always refused.
    rig.delay = 0;
    rig.setPin("1234");
    EXPECT_EQ(core.checkStop(), (ProtectNeeds{true, false}));
}

TEST(ProtectionCore, ARejectedValueKeepsTheWaitedChange) {
    Rig rig;
    rig.delay = 30;
    ProtectionCore& core = *rig.core;
    core.request("blur_on", false, std::nullopt);
    rig.clock->advance(30 * kMinute);
    // Values blur_on cannot take need nothing here (validation refuses them next) and must not
    // cost the user the change they waited for.
    for (const Value& bad : {Value("false"), Value(0), Value(), Value(ValueList{})}) {
        // A value is judged before the waiting entry is touched. If any call that needs nothing
        // dropped the entry, as turning blur_on back on does, a malformed value would cost the
        // whole wait.
        EXPECT_EQ(core.check("blur_on", bad), std::nullopt) << bad.dump().toStdString();
        ASSERT_TRUE(core.pending()) << bad.dump().toStdString();
    }
    EXPECT_EQ(core.confirm().status, "done");
}

TEST(ProtectionCore, SnapshotAndCheckpoint) {
    Rig rig;
    rig.delay = 15;
    ProtectionCore& core = *rig.core;
    EXPECT_EQ(Value(core.snapshot()).dump(),
              R"({"pinSet":false,"delayMinutes":15,"pending":null,"lockedUntil":null})");
    rig.setPin("1234");
    core.request("stop", Value(), QString("1234"));
    rig.clock->advance(kMinute);
    // Read after the advance: one of the 15 minutes is gone, so the end lies 14 minutes from here
    // and the confirm window closes 900000 ms later.
    const std::int64_t wall = rig.clock->wall_;
    EXPECT_EQ(
        Value(core.snapshot()).dump(),
        QString(
            R"({"pinSet":true,"delayMinutes":15,"pending":{"what":"stop","value":null,"dueAt":%1,"confirmUntil":%2,"ready":false},"lockedUntil":null})")
            .arg(wall + 14 * kMinute)
            .arg(wall + 14 * kMinute + 900000));

    const int saves = rig.saves;
    core.checkpoint();
    EXPECT_EQ(rig.saves, saves + 1);
    EXPECT_EQ(rig.saved["pending"]["due"].dump(),
              QString(R"({"remaining":%1,"anchor":%2,"boot":"boot-a"})")
                  .arg(14 * kMinute)
                  .arg(rig.clock->elapsed_)
                  .toStdString());
    core.cancel();
    // Counted after cancel, which may save on its own account.
    const int after = rig.saves;
    core.checkpoint();
    EXPECT_EQ(rig.saves, after) << "nothing to re-anchor, nothing saved";
}

TEST(ProtectionCore, PersistsAcrossANewCore) {
    Json store = Json::parse(R"({"theme":{"keep":[1,2]},"pin":7,"pending":{"what":5}})");
    Rig rig(store);
    EXPECT_FALSE(rig.core->pinSet()) << "a PIN that is not a string counts as none";
    EXPECT_FALSE(rig.core->pending()) << "a damaged entry is dropped";
    // saved starts as an empty object, so finding the theme here shows that the cleaned store was
    // written back while the core was loading, with a key it does not know left intact.
    EXPECT_EQ(rig.saved["theme"].dump(), R"({"keep":[1,2]})");

    rig.delay = 1;
    rig.setPin("4321");
    rig.core->request("stop", Value(), QString("4321"));
    rig.clock->advance(20000);
    rig.core->checkpoint();

    // The app closes for an unknown time; the machine restarts; only time since then counts.
    rig.clock = std::make_shared<FakeClock>(5000, rig.clock->wall_ + 3600000, "boot-b");
    rig.reopen(rig.saved);
    EXPECT_TRUE(rig.core->pinSet());
    ASSERT_TRUE(rig.core->pending());
    EXPECT_EQ(rig.core->pending()->left(*rig.clock), 40000 - 5000);
    // A request that matches the waiting one is answered without trying the PIN, because the right
    // one was given when the wait began. The wrong PIN here is therefore not reported.
    EXPECT_EQ(rig.core->request("stop", Value(), QString("1111")).status, "waiting");
    EXPECT_EQ(rig.saved["theme"].dump(), R"({"keep":[1,2]})");

    // A real process clock: a new process, a new boot id, the downtime lost and nothing else.
    auto process = std::make_shared<ProcessClock>();
    EXPECT_NE(process->bootId(), ProcessClock().bootId());
    // Empty sources are enough here: the waiting entry comes from the store and its time from the
    // clock.
    ProtectionCore fresh(rig.saved, process, {});
    ASSERT_TRUE(fresh.pending());
    const std::int64_t left = fresh.pending()->left(*process);
    EXPECT_LE(left, 40000);
    // The bound is loose so that a slow machine passes, yet it fails if the machine's uptime or
    // the wall clock were counted.
    EXPECT_GT(left, 40000 - 60000) << "only this process's few ms went by";
}

TEST(ProtectionClocks, DesktopClockReadsTheBootId) {
    const auto clock = makeDesktopClock();
    const std::string id = clock->bootId();
    EXPECT_FALSE(id.empty());
    const std::int64_t a = clock->elapsedMs();
    EXPECT_GE(clock->elapsedMs(), a);
    // Two clock objects must agree on the id, or a restart of the app on the same boot would look
    // like a reboot and lose the time in between.
    EXPECT_EQ(clock->bootId(), makeDesktopClock()->bootId()) << "one boot, one id";
    // Without the kernel's file the process clock stands in.
    const auto fallback = makeDesktopClock("/nonexistent/boot_id");
    // Each fallback clock has its own id, so a countdown saved under one is never measured against
    // the anchor of another.
    EXPECT_NE(fallback->bootId(), makeDesktopClock("/nonexistent/boot_id")->bootId());
    EXPECT_LT(fallback->elapsedMs(), 60000);
}

}  // namespace
}  // namespace sorvil
