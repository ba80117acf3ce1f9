/*
 * Checks how the home page turns an app state into titles, details, warnings, pages and switches,
 * by calling plain functions with no window or event loop. Small helpers build a state around one
 * filter condition, tables pair conditions with the expected result, and a loop runs each table.
 * Where a row takes its wording from the English texts, it checks which text is chosen; where it
 * spells the words out, it also pins the wording and the way pieces are joined.
 */
#include <gtest/gtest.h>

#include "home/home.h"

using namespace sorvil;

namespace {

// Expected texts and the functions under test share this one set, so both sides of a comparison
// are in English.
const Texts& en() {
    return textsFor("en");
}

// Only platform, filter and capabilities are set here; the other fields keep their defaults, so a
// case depends on nothing else it does not name.
AppStatePtr stateWith(FilterInfo filter, QString platform = "windows", Capabilities caps = {}) {
    AppState::Fields f;
    f.platform = platform;
    f.filter = std::move(filter);
    f.capabilities = caps;
    return AppState::create(f);
}

// A latency of 0 stands for unknown: the detail then leaves out the delay. `message` is a code
// with text from the backend, whereas `problem` is a bare code that qualifies a filter state, and
// the two are set independently.
FilterInfo filterIn(FilterState s, std::optional<BackendMessage> m = {}, int latency = 0,
                    std::optional<QString> problem = {}) {
    FilterInfo f;
    f.state = s;
    f.message = std::move(m);
    f.latencyMs = latency;
    f.problem = std::move(problem);
    return f;
}

}  // namespace

// Covers the choice of the power button's look and words. The filter state decides first, but a
// message or problem can replace the detail and raise the warning while `on` stays true, as the
// autostart policy and failed detector rows show. The same stop by the system is a warning on
// Windows and a plain off state on Android.
TEST(ShellPower, StateTable) {
    const Texts& t = en();
    struct Case {
        const char* name;
        FilterInfo filter;
        const char* platform;
        PowerView want;
    };
    // Padded on purpose: the expected technical text is "line one\n  line two", so outer blanks
    // and line breaks go while the indent of the second line stays. A log of blanks alone must
    // give no technical text.
    const QString log = "  line one\n  line two\n\n";
    // For an unknown code the message text is shown, or the code itself when the text is empty.
    // The text " boom " gives two spaces after the colon, one from the sentence and one from the
    // text, while its trailing space is dropped.
    const Case cases[] = {
        {"stopped",
         filterIn(FilterState::stopped),
         "windows",
         {false, false, t.stateOffTitle(), t.stateOffDetail(), false, {}, false, false}},
        {"starting",
         filterIn(FilterState::starting),
         "windows",
         {true, true, t.stateStarting(), "", false, {}, false, false}},
        {"filtering, latency unknown",
         filterIn(FilterState::filtering),
         "windows",
         {true,
          false,
          t.stateOnTitle(),
          "Filtering the sound of your apps.",
          false,
          {},
          false,
          false}},
        {"filtering 40 ms",
         filterIn(FilterState::filtering, {}, 40),
         "windows",
         {true,
          false,
          t.stateOnTitle(),
          "Filtering the sound of your apps. It comes about 40 ms late (1000 ms is one second).",
          false,
          {},
          false,
          false}},
        {"filtering, detector failed",
         filterIn(FilterState::filtering, {}, 40, "detector_failed"),
         "windows",
         {true, false, t.stateOnTitle(), t.engineDetectorFailed(), true, {}, false, false}},
        {"model failed",
         filterIn(FilterState::modelFailed),
         "windows",
         {true, false, t.stateOnTitle(), t.stateModelFailed(), true, {}, false, false}},
        {"silenced",
         filterIn(FilterState::silenced),
         "windows",
         {false, false, t.stateSilencedTitle(), t.stateSilenced(), true, {}, true, false}},
        {"stopped by the system",
         filterIn(FilterState::stoppedBySystem),
         "windows",
         {false, false, "Sorvil stopped", t.notifStoppedText(), true, {}, false, false}},
        {"stopped by the system on a phone",
         filterIn(FilterState::stoppedBySystem),
         "android",
         {false, false, t.stateOffTitle(), t.stateStoppedBySystem(), false, {}, false, false}},
        {"no capture permission",
         filterIn(FilterState::noCapturePermission),
         "windows",
         {false, false, t.stateOffTitle(), t.stateCaptureDenied(), true, {}, false, false}},
        {"capture failed",
         filterIn(FilterState::captureFailed),
         "windows",
         {false, false, t.stateOffTitle(), t.stateCaptureFailed(), true, {}, false, false}},
        {"start failed with a padded log",
         filterIn(FilterState::stopped, BackendMessage{"start_failed", log}),
         "windows",
         {false, false, "Filtering is off", "The filter did not start. Details:", true,
          QString("line one\n  line two"), false, false}},
        {"service failed without log lines",
         filterIn(FilterState::stopped, BackendMessage{"service_failed", "   \n"}),
         "windows",
         {false,
          false,
          "Filtering is off",
          "The filter stopped with an error. Details:",
          true,
          {},
          false,
          false}},
        {"autostart policy",
         filterIn(FilterState::filtering, BackendMessage{"autostart_policy", ""}),
         "windows",
         {true, false, t.stateOnTitle(), t.engineErrorAutostartPolicy(), true, {}, false, false}},
        {"unknown code, empty text",
         filterIn(FilterState::stopped, BackendMessage{"weird_code", ""}),
         "windows",
         {false,
          false,
          t.stateOffTitle(),
          "That did not work: weird_code",
          true,
          {},
          false,
          false}},
        {"unknown code with text",
         filterIn(FilterState::stopped, BackendMessage{"x", " boom "}),
         "windows",
         {false, false, t.stateOffTitle(), "That did not work:  boom", true, {}, false, false}},
    };
    for (const Case& c : cases) {
        // Names the row in a failure, since the checks below are shared by the whole table.
        SCOPED_TRACE(c.name);
        const PowerView got = powerView(t, *stateWith(c.filter, c.platform));
        // Compared one by one, so a failure names the field that differs and the remaining fields
        // are still checked.
        EXPECT_EQ(got.on, c.want.on);
        EXPECT_EQ(got.busy, c.want.busy);
        EXPECT_EQ(got.title, c.want.title);
        EXPECT_EQ(got.detail, c.want.detail);
        EXPECT_EQ(got.warn, c.want.warn);
        EXPECT_EQ(got.technical, c.want.technical);
        EXPECT_EQ(got.releaseSilence, c.want.releaseSilence);
    }
}

// Covers the single-string form of an engine error. Unlike the power view, which keeps a log apart
// from the sentence, this form joins them: "start_failed" with "log" ends in "Details:\nlog".
TEST(ShellPower, EngineErrorTextByCode) {
    const Texts& t = en();
    struct Case {
        const char* code;
        const char* text;
        QString want;
    };
    // Three kinds of code are covered: those with a fixed sentence, those that append the log, and
    // unknown ones, which show the text or, without one, the code. "model_failed" is of the first
    // kind, so its text "ignored" must not appear.
    const Case cases[] = {
        {"no_pactl", "", t.engineErrorNoPactl()},
        {"no_sound_server", "", t.engineErrorNoSoundServer()},
        {"no_systemd", "", t.engineErrorNoSystemd()},
        {"no_output", "", "No speakers or headphones found."},
        {"install_failed", "log", "Could not install the filter. Details:\nlog"},
        {"start_failed", "log", "The filter did not start. Details:\nlog"},
        {"service_failed", "log", "The filter stopped with an error. Details:\nlog"},
        {"model_failed", "ignored", t.stateModelFailed()},
        {"autostart_blocked", "", t.engineErrorAutostartBlocked()},
        {"autostart_policy", "", t.engineErrorAutostartPolicy()},
        {"other", "", "That did not work: other"},
        {"other", "what happened", "That did not work: what happened"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(engineErrorText(t, {c.code, c.text}), c.want) << c.code;
}

// While filtering, a known problem replaces the usual detail and sets the warning flag.
TEST(ShellPower, FilteringDetailProblems) {
    const Texts& t = en();
    Capabilities links;
    // Only "too_slow" is tried with and without this capability, because its text differs: one
    // wording for when links are available and one for when they are not.
    links.links = true;
    struct Case {
        const char* problem;
        Capabilities caps;
        DetailText want;
    };
    // A code the page does not know must not alarm the user: "something_new" gives the ordinary
    // detail for 25 ms, with no warning.
    const Case cases[] = {
        {"too_slow", links, {t.stateTooSlow(), true}},
        {"too_slow", {}, {t.stateTooSlowNoLinks(), true}},
        {"not_muted", {}, {t.stateOnNotMuted(), true}},
        {"helper_missing", {}, {t.stateOnHelperMissing(), true}},
        {"mute_failing", {}, {t.stateOnMuteFailing(), true}},
        {"something_new", {}, {t.stateOnDetail(25), false}},
    };
    // The latency is 25 in every row, so the last row can show that the delay still reaches the
    // text.
    for (const Case& c : cases) {
        auto s = stateWith(filterIn(FilterState::filtering, {}, 25, QString(c.problem)), "windows",
                           c.caps);
        EXPECT_EQ(filteringDetail(t, *s), c.want) << c.problem;
    }
}

// The filter page is first and settings last in each case; the screen and links pages come between
// them, in that order, when their capability is on.
TEST(ShellHome, PagesByCapability) {
    struct Case {
        bool screen, links;
        QStringList want;
        QString current;
        int shown;
    };
    // `current` is the page the user was on, by name. In the full list "settings" is at index 3. A
    // name that is not in the list, such as "setup", falls back to index 0.
    const Case cases[] = {
        {false, false, {"filter", "settings"}, "filter", 0},
        {true, false, {"filter", "screen", "settings"}, "screen", 1},
        {false, true, {"filter", "links", "settings"}, "screen", 0},  // gone: first page
        {true, true, {"filter", "screen", "links", "settings"}, "settings", 3},
        {true, true, {"filter", "screen", "links", "settings"}, "setup", 0},
    };
    for (const Case& c : cases) {
        Capabilities caps;
        caps.screenPage = c.screen;
        caps.links = c.links;
        EXPECT_EQ(homePages(caps), c.want);
        // Takes the expected list, not the computed one, so a fault in the page list does not also
        // fail the index check.
        EXPECT_EQ(shownPageIndex(c.want, c.current), c.shown);
    }
}

// The singing switch needs both the gender "man" and the capability. The detector does not decide
// whether the row is there, only whether it warns.
TEST(ShellHome, FilterOptionsByPlatformGenderAndCapability) {
    const Texts& t = en();
    // Reduces the rows to their test ids in display order, with "!" added to a row that warns, so
    // one list comparison checks presence, order and warnings together.
    auto rows = [&](QString platform, QString gender, bool muteCap, bool muteOn, bool detector) {
        AppState::Fields f;
        f.platform = platform;
        f.settings.gender = gender;
        f.settings.muteWomenSinging = muteOn;
        f.capabilities.muteSinging = muteCap;
        f.hasDetector = detector;
        QStringList ids;
        for (const SwitchRow& r : filterOptionRows(t, *AppState::create(f)))
            ids << r.testId + (r.warn ? "!" : "");
        return ids;
    };
    // The capability is on, so only the gender keeps the singing row away.
    EXPECT_EQ(rows("windows", "woman", true, false, true),
              QStringList({"switch_hold_silence", "switch_stereo"}));
    // Here the gender fits and the missing capability removes the row.
    EXPECT_EQ(rows("windows", "man", false, false, true),
              QStringList({"switch_hold_silence", "switch_stereo"}));
    // The missing detector does not matter while the switch is off: the row is there without a
    // warning.
    EXPECT_EQ(rows("windows", "man", true, false, false),
              QStringList({"switch_hold_silence", "switch_stereo", "switch_singing"}));
    // On without a detector: the warning text in the error colour.
    EXPECT_EQ(rows("windows", "man", true, true, false),
              QStringList({"switch_hold_silence", "switch_stereo", "switch_singing!"}));
    // Android adds its own silence switch at the top, and the singing row stays away for this
    // gender as on the desktop.
    EXPECT_EQ(rows("android", "woman", true, false, false),
              QStringList({"switch_silence", "switch_hold_silence", "switch_stereo"}));

    // The same settings as the warning case above, built again because the lambda returns ids only
    // and the checks below need whole rows.
    AppState::Fields f;
    f.settings.gender = "man";
    f.settings.muteWomenSinging = true;
    f.capabilities.muteSinging = true;
    f.hasDetector = false;
    const auto r = filterOptionRows(t, *AppState::create(f));
    // Indexes follow the order checked above: hold silence, stereo, singing. The platform is left
    // at its default, for which the desktop wording is expected.
    EXPECT_EQ(r[0].subtitle, t.settingHoldSilenceBodyDesktop());
    EXPECT_EQ(r[1].key, "audio_stereo");
    EXPECT_EQ(r[2].subtitle, t.settingSingingNoModel());
    // The switch still shows the stored choice as on, although no detector is there to carry it
    // out.
    EXPECT_TRUE(r[2].value);
}

TEST(ShellHome, GenderChoiceAndSetupCard) {
    // The two mappings must stay inverse to each other: 0 is "man" and 1 is "woman" in both
    // directions.
    EXPECT_EQ(genderChoiceIndex("man"), 0);
    EXPECT_EQ(genderChoiceIndex("woman"), 1);
    EXPECT_EQ(genderOfChoice(0), "man");
    EXPECT_EQ(genderOfChoice(1), "woman");
    // An index outside the choices gives no gender at all, not one of the two by default.
    EXPECT_EQ(genderOfChoice(-1), std::nullopt);
    SorvilSettings s;
    // The result is true only with a false first argument and simple mode off. Each of the next
    // two checks breaks one of these conditions and expects false.
    EXPECT_TRUE(setupShowsDone(false, s));
    EXPECT_FALSE(setupShowsDone(true, s));
    s.simpleMode = true;
    EXPECT_FALSE(setupShowsDone(false, s));
}
