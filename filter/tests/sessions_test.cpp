// Sessions on the in-memory sound system: lowering, give-back, user changes, the levels file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "core/sessions.h"
#include "platform/fake/fake_audio.h"
#include "platform/system.h"
#include "tests/test_dir.h"

namespace sorvil::filter {
namespace {

using plat::SessionState;
using plat::fake::FakeAudio;

// A lowered app plays at its user level times this: 0.5 becomes 0.00005. An app at full level
// therefore ends up exactly at the floor.
constexpr float kFloor = 1e-4f;
// Handed to Sessions as the filter's own pid; a session carrying it must stay untouched.
constexpr uint32_t kOwnPid = 4242;

// Global because capture_log is a plain function with no object to write to. The lines outlive a
// test, so SetUp clears them.
std::mutex g_log_m;
std::vector<std::string> g_log;
// Formats before taking the lock. A line longer than 1023 characters is cut, which would make a
// comparison with the whole line fail.
void capture_log(const char* fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    std::lock_guard<std::mutex> g(g_log_m);
    g_log.push_back(buf);
}
bool logged(const std::string& part) {
    std::lock_guard<std::mutex> g(g_log_m);
    for (auto& l : g_log)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

// Builds identifiers in the form exe_of reads: id_of("app") is pulse\app%bg, whose program name is
// "app". Sessions with equal exe and group share an identifier, and so one entry in the levels
// file.
std::string id_of(const std::string& exe, const std::string& group = "g") {
    return "pulse\\" + exe + "%b" + group;
}

// A Sessions from make() uses the fixture's audio and levels file. It is a local of the test body
// and so is gone before these members are destroyed.
class SessionsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        {
            std::lock_guard<std::mutex> g(g_log_m);
            g_log.clear();
        }
        audio.add_output("spk", "Speakers");
    }
    // The log and the exceptions are set before start, because start already scans and changes
    // levels. Repeated calls share the levels file and the fake audio, so a second one behaves
    // like a later run of the filter.
    std::unique_ptr<Sessions> make(int mode, std::vector<std::string> leave_alone = {}) {
        auto s =
            std::make_unique<Sessions>(kFloor, dir.file("levels.txt"), kOwnPid, audio.factory());
        s->set_log(capture_log);
        s->set_leave_alone(std::move(leave_alone));
        EXPECT_EQ(s->start(mode), 0);
        return s;
    }
    LevelsMap stored() {
        LevelsMap m;
        int skipped = 0;
        EXPECT_TRUE(load_levels(dir.file("levels.txt"), m, &skipped));
        EXPECT_EQ(skipped, 0);
        return m;
    }
    testing::TestDir dir;
    FakeAudio audio;
};

// Each case gets its own world and directory, so that no level or file entry carries over. A
// session found at the floor tells nothing about the user's level, so 1.0 is assumed and nothing
// is set.
TEST_F(SessionsTest, LowersToTheFloorAndGivesTheUserLevelBack) {
    struct Case {
        float found;
        float user;  // the level stored and given back
        float set;   // the level set on lowering; < 0: none set
    } cases[] = {
        {0.5f, 0.5f, 0.5f * kFloor}, {1.0f, 1.0f, kFloor},
        {0.0001f, 1.0f, -1},    // left at the floor by an earlier run
        {0.000101f, 1.0f, -1},  // within 1% of the floor
        {0.3f, 0.3f, 0.3f * kFloor},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.found);
        FakeAudio world;
        world.add_output("spk", "Speakers");
        testing::TestDir d;
        const uint64_t k = world.add_session("spk", 100, id_of("app"), c.found);
        Sessions s(kFloor, d.file("levels.txt"), kOwnPid, world.factory());
        ASSERT_EQ(s.start(Sessions::kLower), 0);
        const auto sets = world.sets();
        if (c.set < 0) {
            EXPECT_TRUE(sets.empty());
        } else {
            ASSERT_EQ(sets.size(), 1u);
            // The tolerance is relative: the expected values are as small as 0.00003, where a
            // fixed one could let a wrong level pass.
            EXPECT_NEAR(sets[0].second, c.set, c.set * 1e-5);
        }
        // The file format is six decimals, a tab and the identifier, so 0.5 is stored as 0.500000.
        char line[128];
        std::snprintf(line, sizeof line, "%.6f\t%s\n", static_cast<double>(c.user),
                      id_of("app").c_str());
        EXPECT_EQ(d.read("levels.txt"), line);
        // lowered() counts tracked sessions, while pending() counts stored levels still to be
        // given back; they agree here because there is one of each.
        EXPECT_EQ(s.lowered(), 1);
        EXPECT_EQ(s.pending(), 1);
        EXPECT_EQ(s.pids(), std::vector<uint32_t>{100});

        s.restore_all();
        EXPECT_FLOAT_EQ(world.level(k), c.user);
        EXPECT_EQ(d.read("levels.txt"), "");
        EXPECT_EQ(s.pending(), 0);
        EXPECT_EQ(s.lowered(), 0);
        EXPECT_TRUE(s.pids().empty());
        EXPECT_FALSE(world.watched(k));
    }
}

TEST_F(SessionsTest, RescansSetNothingWhileLevelsStayAtTheFloor) {
    audio.add_session("spk", 100, id_of("app"), 0.5f);
    auto s = make(Sessions::kLower);
    // Drops the set made by start, so that only those of the rescans count.
    audio.clear_sets();
    s->scan();
    s->scan();
    EXPECT_TRUE(audio.sets().empty());
}

TEST_F(SessionsTest, OwnAndLeftAloneSessionsAreNeverTouched) {
    const uint64_t own = audio.add_session("spk", kOwnPid, id_of("sorvil-filter"), 1.0f);
    const uint64_t kept = audio.add_session("spk", 200, id_of("keepme"), 0.7f);
    const uint64_t sys = audio.add_session("spk", 0, id_of("system"), 0.6f);
    {
        // The block ends the first Sessions before the levels file is rewritten for the second.
        auto s = make(Sessions::kLower, {"keepme"});
        EXPECT_FLOAT_EQ(audio.level(own), 1.0f);
        EXPECT_FLOAT_EQ(audio.level(kept), 0.7f);
        EXPECT_NEAR(audio.level(sys), 0.6f * kFloor, 1e-9);  // pid 0 is an app too
        EXPECT_TRUE(s->pids().empty());                      // pid 0 is not a process
        s->restore_all();
    }
    // A stored level for a left-alone app is not given back either.
    dir.write("levels.txt", "0.250000\t" + id_of("keepme") + "\n");
    audio.clear_sets();
    auto r = make(Sessions::kGiveBack, {"keepme"});
    EXPECT_TRUE(audio.sets().empty());
    // The entry is neither applied nor dropped: it stays pending for as long as the app is left
    // alone.
    EXPECT_EQ(r->pending(), 1);
}

// Lowering happens inside the notification, but counting and watching wait for the next scan. That
// is why lowered() is still 0 with the level already down, and why the change event has to be set.
TEST_F(SessionsTest, NewSessionsAreLoweredAtOnceAndTrackedByTheNextScan) {
    auto s = make(Sessions::kLower);
    const uint64_t k = audio.add_session("spk", 300, id_of("late"), 0.8f);
    EXPECT_NEAR(audio.level(k), 0.8f * kFloor, 1e-9);
    EXPECT_TRUE(logged(", from the notification"));
    EXPECT_TRUE(s->change_event().is_set());
    EXPECT_EQ(s->lowered(), 0);
    s->scan();
    EXPECT_EQ(s->lowered(), 1);
    EXPECT_TRUE(audio.watched(k));
    // A new output and its sessions are picked up by the scan its notification asks for.
    audio.add_output("hdmi", "HDMI");
    const uint64_t h = audio.add_session("hdmi", 301, id_of("tv"), 0.4f);
    s->scan();
    EXPECT_NEAR(audio.level(h), 0.4f * kFloor, 1e-9);
    // The late app on the first output and the one on hdmi.
    EXPECT_EQ(s->lowered(), 2);
    // An expired session is dropped by the scan after its notification.
    audio.expire(k);
    s->scan();
    EXPECT_EQ(s->lowered(), 1);
}

// A change by the user sets the stored level and is then undone on the session: 0.3 is stored and
// the app goes back to 0.00003. The limit is 1.5 x 0.0001 = 0.00015, so 0.00012 counts as still
// lowered and the stored 0.5 is kept.
TEST_F(SessionsTest, FollowsTheUsersChangesAndKeepsTheAppAtTheFloor) {
    struct Case {
        float user_sets;
        float stored_after;
    } cases[] = {
        {0.3f, 0.3f},      // turned up: the new user level
        {0.00012f, 0.5f},  // not above 1.5 x floor: the stored level stays
        {1.0f, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user_sets);
        FakeAudio world;
        world.add_output("spk", "Speakers");
        testing::TestDir d;
        const uint64_t k = world.add_session("spk", 100, id_of("app"), 0.5f);
        Sessions s(kFloor, d.file("levels.txt"), kOwnPid, world.factory());
        ASSERT_EQ(s.start(Sessions::kLower), 0);
        world.user_set_level(k, c.user_sets);
        // Checked without a scan in between, so the listener itself must have done the work.
        EXPECT_NEAR(world.level(k), c.stored_after * kFloor, 1e-9);
        LevelsMap m;
        ASSERT_TRUE(load_levels(d.file("levels.txt"), m, nullptr));
        EXPECT_FLOAT_EQ(m[id_of("app")], c.stored_after);
        s.restore_all();
        EXPECT_FLOAT_EQ(world.level(k), c.stored_after);
    }
}

// Were the change still followed after the give-back, the app would be lowered again and a new
// entry written, with no one left to undo it.
TEST_F(SessionsTest, ChangesAfterTheGiveBackAreIgnored) {
    const uint64_t k = audio.add_session("spk", 100, id_of("app"), 0.5f);
    auto s = make(Sessions::kLower);
    s->scan();
    s->restore_all();
    audio.clear_sets();
    audio.user_set_level(k, 0.9f);  // no listener is left, and the mode ignores it anyway
    EXPECT_TRUE(audio.sets().empty());
    EXPECT_FLOAT_EQ(audio.level(k), 0.9f);
    EXPECT_EQ(dir.read("levels.txt"), "");
}

// Two streams with one identifier make a single entry, hence pending() 1. The entry may go only
// after both streams have been given back.
TEST_F(SessionsTest, GivesBackEveryStreamOfAnApp) {
    const uint64_t a = audio.add_session("spk", 100, id_of("player"), 0.6f);
    const uint64_t b = audio.add_session("spk", 100, id_of("player"), 0.6f);
    auto s = make(Sessions::kLower);
    EXPECT_NEAR(audio.level(a), 0.6f * kFloor, 1e-9);
    EXPECT_NEAR(audio.level(b), 0.6f * kFloor, 1e-9);
    EXPECT_EQ(s->pending(), 1);
    s->restore_all();
    EXPECT_FLOAT_EQ(audio.level(a), 0.6f);
    EXPECT_FLOAT_EQ(audio.level(b), 0.6f);
    EXPECT_EQ(s->pending(), 0);
}

// Covers the hand-over through the file: one run lowers and ends without restoring, the next
// starts in give-back mode and raises whatever it finds. Levels of apps that are not playing wait
// in the file.
TEST_F(SessionsTest, LevelsOfACrashedRunComeBackWithALaterRestore) {
    const uint64_t a = audio.add_session("spk", 100, id_of("music"), 0.5f);
    const uint64_t b = audio.add_session("spk", 101, id_of("video"), 0.8f);
    {
        auto crashed = make(Sessions::kLower);
        // Ends without restore_all: like a killed filter, it leaves the apps lowered.
    }
    EXPECT_NEAR(audio.level(a), 0.5f * kFloor, 1e-9);
    audio.expire(b);  // the video app closed meanwhile
    auto r = make(Sessions::kGiveBack);
    EXPECT_FLOAT_EQ(audio.level(a), 0.5f);
    // The music app's entry is gone; the one for the expired video session is kept.
    EXPECT_EQ(r->pending(), 1);
    EXPECT_EQ(dir.read("levels.txt"), "0.800000\t" + id_of("video") + "\n");
    // It plays again (its system-kept level is still the floor): the notification restores it.
    const uint64_t b2 = audio.add_session("spk", 102, id_of("video"), kFloor);
    EXPECT_FLOAT_EQ(audio.level(b2), 0.8f);
    EXPECT_EQ(r->pending(), 0);
    EXPECT_EQ(dir.read("levels.txt"), "");
}

// Dropping the entry after a failed set would lose the user's level and leave the app near
// silence. The failure lasts until it is cleared with 0.
TEST_F(SessionsTest, AFailedGiveBackKeepsTheEntryForLater) {
    const uint64_t k = audio.add_session("spk", 100, id_of("app"), 0.5f);
    auto s = make(Sessions::kLower);
    audio.fail_set(k, plat::kDeviceInvalidated);
    s->restore_all();
    EXPECT_EQ(s->pending(), 1);
    EXPECT_TRUE(logged("HRESULT 0x88890004 (AUDCLNT_E_DEVICE_INVALIDATED)"));
    audio.fail_set(k, 0);
    // After restore_all a scan no longer lowers; it retries what is still pending.
    s->scan();
    EXPECT_FLOAT_EQ(audio.level(k), 0.5f);
    EXPECT_EQ(s->pending(), 0);
}

// set_off takes the complete list of exempt programs, so the empty list turns every one of them on
// again.
TEST_F(SessionsTest, AppsTurnedOffAreGivenBackAndTurnedOnAreLowered) {
    const uint64_t k = audio.add_session("spk", 100, id_of("vlc"), 0.5f);
    const uint64_t other = audio.add_session("spk", 101, id_of("firefox"), 0.9f);
    auto s = make(Sessions::kLower);
    s->set_off({"vlc"});
    EXPECT_FLOAT_EQ(audio.level(k), 0.5f);
    // With the watch gone, the user's next change is neither undone nor recorded.
    EXPECT_FALSE(audio.watched(k));
    EXPECT_TRUE(s->is_off("vlc"));
    EXPECT_EQ(s->lowered(), 1);
    EXPECT_NEAR(audio.level(other), 0.9f * kFloor, 1e-9);
    audio.user_set_level(k, 0.7f);  // while exempt the user may change it freely
    s->set_off({});
    // Lowered from the 0.7 found now, not from the 0.5 stored earlier, which has been given back
    // and is out of date.
    EXPECT_NEAR(audio.level(k), 0.7f * kFloor, 1e-9);
    EXPECT_EQ(s->lowered(), 2);
    s->restore_all();
    EXPECT_FLOAT_EQ(audio.level(k), 0.7f);
}

// apps() lists processes, meters() lists sessions. Of four sessions, two belong to the same
// program and pid and make one app, while pid 0 and the identifier without a program name make
// none.
TEST_F(SessionsTest, ListsAppsAndMeters) {
    const uint64_t k = audio.add_session("spk", 100, id_of("music"), 0.5f);
    audio.add_session("spk", 100, id_of("music", "other"), 0.5f);
    audio.add_session("spk", 0, id_of("system"), 0.5f);
    audio.add_session("spk", 7, "no-exe-here", 0.5f);
    audio.set_meter(k, 2, 0.25f);
    audio.set_description(k, "Music Box");
    auto s = make(Sessions::kLower);
    using Apps = std::vector<AppEntry>;
    EXPECT_EQ(s->apps(), (Apps{{"music", 100, "Music Box"}}));
    // A session without a meter reading shows 0 channels and a peak of -1, which cannot be
    // mistaken for silence.
    EXPECT_EQ(s->meters(),
              "pid 100 active 2ch peak 0.250000, pid 100 active 0ch peak -1.000000, "
              "pid 0 active 0ch peak -1.000000, pid 7 active 0ch peak -1.000000");
    s->restore_all();
}

// Walks through one run that lowers and one that gives back, with a session that refuses to be
// set. The sequence matters: each step below puts one of the wanted lines in the log.
TEST_F(SessionsTest, LogLinesSayWhatWasDoneToWhichSession) {
    const uint64_t idle =
        audio.add_session("spk", 100, id_of("idle"), 1.0f, SessionState::Inactive);
    const uint64_t stuck = audio.add_session("spk", 101, id_of("stuck"), 0.8f);
    // Neither lowering nor giving back works on this session, so it stays at 0.8 and the attempt
    // to restore it logs 0.8000 on both sides.
    audio.fail_set(stuck, plat::kAccessDenied);
    // An entry without a session yet, as an earlier run would leave it; only the second run finds
    // its app.
    dir.write("levels.txt", "0.600000\t" + id_of("back") + "\n");
    auto s = make(Sessions::kLower);
    audio.add_session("spk", 102, id_of("late"), 0.25f);
    s->scan();
    s->restore_all();
    audio.fail_set(stuck, 0);
    audio.set_state(stuck, SessionState::Inactive);
    // The first run must be gone before the next session appears, so that the give-back run is the
    // one to find it.
    s.reset();
    audio.add_session("spk", 103, id_of("back"), kFloor, SessionState::Inactive);
    auto r = make(Sessions::kGiveBack);
    // The old and new levels of a give-back have four decimals, so 0.000025 reads as 0.0000 there,
    // while the target of a lowering has six.
    const std::vector<std::string> want = {
        "sessions: pid 100 inactive, level 1.0000 -> 0.000100 (user 1.0000)",
        "sessions: pid 101 active, level 0.8000 -> 0.000080 (user 0.8000)"
        "HRESULT 0x80070005 (E_ACCESSDENIED)",
        "sessions: pid 102 active, level 0.2500 -> 0.000025 (user 0.2500), from the notification",
        // A stop gives back what it kept lowered as active, whatever the session's state.
        "sessions: pid 100 active, level 0.0001 -> 1.0000: given back",
        "sessions: pid 101 active, level 0.8000 -> 0.8000: HRESULT 0x80070005 (E_ACCESSDENIED)",
        "sessions: pid 102 active, level 0.0000 -> 0.2500: given back",
        // Found by a restore: its own state.
        "sessions: pid 101 inactive, level 0.8000 -> 0.8000: given back",
        "sessions: pid 103 inactive, level 0.0001 -> 0.6000: given back",
    };
    // Declared after r and so released before r is destroyed; a line logged at that point would
    // otherwise wait for this lock for ever.
    std::lock_guard<std::mutex> g(g_log_m);
    // Checks only that each line is present, not their order or that there are no others.
    for (auto& line : want)
        EXPECT_TRUE(std::find(g_log.begin(), g_log.end(), line) != g_log.end()) << line;
    EXPECT_FLOAT_EQ(audio.level(idle), 1.0f);
}

// Builds Sessions directly because make() expects start to succeed. The raw code is returned, and
// the readable text comes from last_error().
TEST_F(SessionsTest, ASoundSystemThatCannotBeReachedFailsTheStart) {
    audio.fail_connect(plat::kServiceNotRunning);
    Sessions s(kFloor, dir.file("levels.txt"), kOwnPid, audio.factory());
    EXPECT_EQ(s.start(Sessions::kLower), plat::kServiceNotRunning);
    EXPECT_EQ(s.last_error(), "audio service: HRESULT 0x88890010 (AUDCLNT_E_SERVICE_NOT_RUNNING)");
}

// The name lies between a backslash and the first %b, in lower case. In pulse\a%bb%bc the last
// marker would give "a%bb" instead of "a". Without a backslash, a marker or any text between them
// the result is empty.
TEST(ExeOf, TakesTheNameBeforeTheFirstMarker) {
    struct Case {
        const char* id;
        const char* exe;
    } cases[] = {
        {"{0.0.0}.{abc}|\\Device\\Vol\\Program Files\\App\\Player.EXE%b{x}", "player.exe"},
        {"pulse\\pacat%bsink-input-by-application-name:tone", "pacat"},
        {"pulse\\a%bb%bc", "a"},
        {"no marker", ""},
        {"noslash%bx", ""},
        {"pulse\\%bx", ""},
        {"%bx", ""},
    };
    for (auto& c : cases)
        EXPECT_EQ(exe_of(c.id), c.exe) << c.id;
}

TEST(LevelsFile, KeepsReadableLinesSkipsTheRestAndWritesInUtf16Order) {
    testing::TestDir d;
    // A level of 2 is valid only where the system allows it. Elsewhere the line is left out, so
    // the number of skipped lines is the same on each platform.
    const std::string big = plat::max_app_level() >= 2 ? "2.000000\tloud\n" : "";
    d.write("levels.txt",
            "0.500000\tpulse\\a%bx\n"
            "0\tzero\n"
            "-0.5\tnegative\n"
            "1e300\thuge\n"
            "nan\tnotanumber\n"
            "0.5abc\ttrailing\n"
            "no tab at all\n"
            "0.700000\t\n"
            "0.25\tdup\r\n"
            "0.75\tdup\n" +
                big + "0.4000");
    LevelsMap m;
    int skipped = 0;
    ASSERT_TRUE(load_levels(d.file("levels.txt"), m, &skipped));
    EXPECT_EQ(skipped, 7);  // negative, huge, nan, trailing, no tab, empty id, cut line
    EXPECT_FLOAT_EQ(m["pulse\\a%bx"], 0.5f);
    // A line end of CR LF is accepted without the CR becoming part of the identifier, and of two
    // lines for one identifier the later wins.
    EXPECT_FLOAT_EQ(m["dup"], 0.75f);
    ASSERT_EQ(m.count("zero"), 1u) << "a silenced app's level is a level";
    EXPECT_EQ(m["zero"], 0.0f);
    // The entries are pulse\a%bx, zero and dup, plus loud where it was written.
    EXPECT_EQ(m.size(), big.empty() ? 3u : 4u);

    // UTF-16 order puts U+FF5E (one unit, 0xFF5E) after U+1F600 (surrogates, 0xD83D ...),
    // though UTF-8 byte order has it the other way round.
    LevelsMap order{{"\xEF\xBD\x9E", 0.1f}, {"\xF0\x9F\x98\x80", 0.2f}, {"a", 0.3f}};
    EXPECT_EQ(format_levels(order),
              "0.300000\ta\n0.200000\t\xF0\x9F\x98\x80\n0.100000\t\xEF\xBD\x9E\n");
    // Identifiers with bytes that are not UTF-8 stay apart, however alike they read.
    LevelsMap bad{{"app\xFE", 0.1f}, {"app\xFF", 0.2f}};
    EXPECT_EQ(bad.size(), 2u);
    EXPECT_FLOAT_EQ(bad["app\xFF"], 0.2f);
}

// Six decimals alone would turn 1e-7 and 1e-40 into zero and round a third, so such levels need
// more digits in the file. Plain values like 1 and 0 must keep the six-decimal form.
TEST(LevelsFile, EveryLevelReadsBackExactly) {
    testing::TestDir d;
    LevelsMap levels{{"zero", 0.0f},   {"tiny", 1e-7f},       {"denormal", 1e-40f},
                     {"floor", 1e-4f}, {"odd", 0.123456789f}, {"cubic", 0.027f},
                     {"one", 1.0f},    {"third", 1.0f / 3.0f}};
    const std::string text = format_levels(levels);
    EXPECT_NE(text.find("1.000000\tone\n"), std::string::npos) << text;
    EXPECT_NE(text.find("0.000000\tzero\n"), std::string::npos) << text;
    d.write("levels.txt", text);
    LevelsMap back;
    // Starts at -1, so the check for 0 below also proves that load_levels writes the count.
    int skipped = -1;
    ASSERT_TRUE(load_levels(d.file("levels.txt"), back, &skipped));
    EXPECT_EQ(skipped, 0) << text;
    ASSERT_EQ(back.size(), levels.size()) << text;
    // Compared exactly, not within a tolerance: a level that drifted a little on each save would
    // move further with each run.
    for (auto& [id, level] : levels)
        EXPECT_EQ(back[id], level) << id << " in\n" << text;
}

// The bad lines are one without a tab, one with neither a number nor an identifier, and a cut last
// line, which makes three. The app's level between them is still applied, and the rewrite drops
// the bad lines along with its entry.
TEST_F(SessionsTest, ACorruptLevelsFileLosesNoUsableLevelAndIsRewrittenWhole) {
    dir.write("levels.txt", "garbage line\n0.600000\t" + id_of("app") + "\n\x01\x02\t\n0.3");
    const uint64_t k = audio.add_session("spk", 100, id_of("app"), kFloor);
    auto s = make(Sessions::kGiveBack);
    EXPECT_FLOAT_EQ(audio.level(k), 0.6f);
    EXPECT_TRUE(logged("3 unreadable line(s)"));
    EXPECT_EQ(dir.read("levels.txt"), "");
    EXPECT_EQ(s->pending(), 0);
}

// The first run stores 1.5 and ends without restoring. The second must give back 1.5 and not a
// value capped at 1.
TEST_F(SessionsTest, AStoredLevelAboveOneSurvivesWhereTheSystemAllowsIt) {
    if (plat::max_app_level() < 1.5) GTEST_SKIP() << "levels above 1 do not exist here";
    const uint64_t k = audio.add_session("spk", 100, id_of("app"), 1.5f);
    { auto crashed = make(Sessions::kLower); }
    auto r = make(Sessions::kGiveBack);
    EXPECT_FLOAT_EQ(audio.level(k), 1.5f);
}

}  // namespace
}  // namespace sorvil::filter
