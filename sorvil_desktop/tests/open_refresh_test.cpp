// Opening the desktop backend and keeping its state in step with the filter.
#include <QFileInfo>

#include "backend_fixture.h"

using namespace sorvil;
using namespace sorvil::test;

namespace {

// With no host the backend still opens and reports the problem as a filter message. The text names
// the folder searched, so it depends on the fixture's root.
TEST_F(BackendTest, WithoutTheFilterProgramTheAppSaysItIsMissing) {
    options.makeHost = nullptr;  // the real search, in an empty app folder
    open();
    EXPECT_FALSE(backend->host());
    ASSERT_TRUE(filter().message);
    EXPECT_EQ(filter().message->code, "start_failed");
    EXPECT_EQ(filter().message->text,
              "The sound filter is missing from this installation (engine/sorvil-filter next to "
              "the app: " +
                  root +
                  "/app). Install Sorvil again; an antivirus program may have "
                  "removed it.");
    const Capabilities& c = state()->capabilities();
    EXPECT_FALSE(c.links);
    EXPECT_FALSE(c.autostart);
    EXPECT_FALSE(c.linkSaving);
    // Muting singing stays on offer with no host at all; a host that lacks the detector is what
    // turns it off, as the next test shows.
    EXPECT_TRUE(c.muteSinging);
    // There is no host to poll, so the timer stays off, and the version falls back to the app's
    // own.
    EXPECT_FALSE(backend->refreshTimerActive());
    EXPECT_EQ(state()->version(), "0.2.21");
    EXPECT_EQ(state()->feature("fix").value("filterApps"), Value(false));

    // Starting without a host returns failed instead of throwing, and leaves the state at stopped.
    EXPECT_EQ(run(backend->startFilter()), StartResult::failed);
    EXPECT_EQ(filter().state, FilterState::stopped);
    EXPECT_EQ(filter().message->code, "start_failed");
    EXPECT_TRUE(run(backend->diagnosticsReport()).endsWith("Engine: not in this build (preview)"));
}

TEST_F(BackendTest, FirstStateFromTheHostAndTheSettingsFile) {
    // The part from the first hyphen on is cut, so 1.2.3-beta is shown as 1.2.3.
    host->version = "1.2.3-beta";
    host->detector = false;
    // Written before open(), which reads it. "IN" is matched without regard to case, and "in" is
    // the old language code for Indonesian, now "id".
    writeText(options.settingsFile, R"({"audio_stereo": true, "lang": "IN"})");
    open();
    EXPECT_EQ(state()->version(), "1.2.3");
    EXPECT_EQ(state()->language(), "id");
    EXPECT_TRUE(state()->settings().audioStereo);
    EXPECT_EQ(state()->platform(), "linux");
    const Capabilities& c = state()->capabilities();
    EXPECT_TRUE(c.links);
    EXPECT_TRUE(c.autostart);
    EXPECT_FALSE(c.muteSinging);
    EXPECT_FALSE(c.linkSaving);
    EXPECT_FALSE(c.screenPage);
    EXPECT_TRUE(backend->refreshTimerActive());
    EXPECT_EQ(state()->feature("singing"), ValueMap({{"available", true}, {"active", false}}));
    EXPECT_EQ(state()->feature("fix"),
              ValueMap({{"filterApps", true}, {"notes", 0}, {"labels", ValueMap()}}));
    EXPECT_EQ(backend->protectFile(), root + "/config/Sorvil/protect.json");
    EXPECT_EQ(backend->notes().file(), root + "/config/Sorvil/fix_notes.txt");
}

// The preferred languages count only when the settings file is absent or isn't JSON. A readable
// file with no usable "lang" gives "ar", even where en-US is preferred. Among the preferred ones
// the first supported wins: pt-BR is passed over for en-US, and alone it ends in "ar". A version
// with nothing before its hyphen, such as "-rc1", falls back to 0.2.21.
TEST_F(BackendTest, LanguageAndVersionTable) {
    struct Case {
        std::optional<QByteArray> file;
        QStringList preferred;
        QString version;
        const char* language;
        const char* appVersion;
    };
    const Case cases[] = {
        {R"({"lang": "en_GB.UTF-8"})", {"fr"}, "2.0", "en", "2.0"},
        {R"({"gender": "man"})", {"en-US"}, "", "ar", "0.2.21"},
        {std::nullopt, {"pt-BR", "en-US"}, "-rc1", "en", "0.2.21"},
        {"not json", {"de"}, "3.1-4-5", "de", "3.1"},
        {R"({"lang": 5})", {"fr"}, "1", "ar", "1"},
        {std::nullopt, {"pt-BR"}, "1", "ar", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        // Without this, a row that has no file would read the one written for the row before.
        QFile::remove(options.settingsFile);
        if (c.file) writeText(options.settingsFile, *c.file);
        options.preferredLanguages = c.preferred;
        host->version = c.version;
        open();
        EXPECT_EQ(state()->language(), QString::fromLatin1(c.language));
        EXPECT_EQ(state()->version(), QString::fromLatin1(c.appVersion));
        backend.reset();
    }
}

// One backend lives through the whole table, so each row depends on those before it. The same
// stopped status maps to stopped in the first row and to stoppedBySystem in the last, because the
// filter had been running in between. Rows can't be reordered or run alone.
TEST_F(BackendTest, RefreshMapsTheFiltersStatus) {
    host->statuses = {stoppedStatus()};
    open();
    struct Step {
        const char* name;
        EngineStatus status;
        qint64 advanceMs;
        bool muteSinging;
        FilterState state;
        const char* messageCode;  // "" for none
        QString messageText;
        const char* problem;  // "" for none
    };
    // The start-up rows add up on the fake clock: 0 ms, then 20000, then 21000. At exactly 20 s
    // there is still no message; at 21 s service_failed appears while the state stays starting. A
    // failed detector is a problem only while singing is muted, whereas a failed model changes the
    // state itself.
    const Step steps[] = {
        {"stopped", stoppedStatus(), 0, false, FilterState::stopped, "", "", ""},
        {"starting", startingStatus(), 0, false, FilterState::starting, "", "", ""},
        {"still starting at 20 s", startingStatus(), 20000, false, FilterState::starting, "", "",
         ""},
        {"starting for 21 s", startingStatus(), 1000, false, FilterState::starting,
         "service_failed", "journal 6", ""},
        {"running clears it", runningStatus(), 0, false, FilterState::filtering, "", "", ""},
        {"restarting counts as filtering", statusOf("activating", "restarting"), 0, false,
         FilterState::filtering, "", "", ""},
        {"detector failed, muting off", runningStatus("detector not loaded: x"), 0, false,
         FilterState::filtering, "", "", ""},
        {"detector failed, muting on", runningStatus("detector not loaded: x"), 0, true,
         FilterState::filtering, "", "", "detector_failed"},
        {"model failed", runningStatus("model not loaded: y"), 0, false, FilterState::modelFailed,
         "", "", ""},
        {"restarts", runningStatus({}, 3), 0, false, FilterState::filtering, "service_failed",
         "the filter restarted 3 times in the last minute\njournal 6", ""},
        {"running again", runningStatus(), 0, false, FilterState::filtering, "", "", ""},
        {"died while filtering", downStatus(), 0, false, FilterState::silenced, "service_failed",
         "journal 6", ""},
        {"stopped after running", stoppedStatus(), 0, false, FilterState::stoppedBySystem,
         "service_failed", "journal 6", ""},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        // Changed only when the row differs, so the other rows exercise refresh() alone. It runs
        // while the host still reports the previous row's status.
        if (state()->settings().muteWomenSinging != s.muteSinging)
            run(backend->setSetting("mute_women_singing", s.muteSinging));
        host->statuses = {s.status};
        // The clock has to move before the refresh, which measures the starting time against it.
        mono += s.advanceMs;
        run(backend->refresh());
        EXPECT_EQ(filter().state, s.state);
        if (*s.messageCode) {
            ASSERT_TRUE(filter().message);
            EXPECT_EQ(filter().message->code, QString::fromLatin1(s.messageCode));
            EXPECT_EQ(filter().message->text, s.messageText);
        } else {
            // The streamed text is evaluated only when the check fails, that is, when a message
            // exists to be read.
            EXPECT_FALSE(filter().message) << filter().message->code.toStdString();
        }
        EXPECT_EQ(filter().problem.value_or(""), QString::fromLatin1(s.problem));
    }
}

TEST_F(BackendTest, TicksAreSkippedWhileAStatusReadIsOut) {
    options.refreshMs = 10;
    open();
    // Taken after opening, so reads made by open() itself don't count.
    const int afterOpen = host->statusReads;
    host->holdStatus = true;
    // At 10 ms a tick, 300 ms has room for about thirty reads, yet exactly one may go out.
    spin(300);
    // One read went out and hangs; no further one was stacked behind it.
    EXPECT_EQ(host->statusReads, afterOpen + 1);
    host->holdStatus = false;
    spin(200);
    // Some twenty ticks fit in 200 ms; the bound is far lower so that a slow machine still passes.
    EXPECT_GT(host->statusReads, afterOpen + 3);
}

TEST_F(BackendTest, AReadingOlderThanAnActionIsDropped) {
    host->statuses = {stoppedStatus()};
    open();
    host->holdStatus = true;
    host->statuses = {runningStatus()};
    bool refreshed = false;
    // The backend and flag are passed as parameters, which a coroutine copies into its frame.
    // Captures would live in the lambda object, which is gone at the end of this statement while
    // the coroutine is still suspended.
    auto first = [](DesktopBackend* b, bool* done) -> QCoro::Task<> {
        co_await b->refresh();
        *done = true;
    }(backend.get(), &refreshed);
    // Gives the refresh time to reach the held read before the action starts.
    spin(20);
    // An action begins while the read is out: the read's result must not overwrite its state.
    host->failures["preflight"] = {"start_failed", "not here"};
    bool started = false;
    auto second = [](DesktopBackend* b, bool* done) -> QCoro::Task<> {
        co_await b->startFilter();
        *done = true;
    }(backend.get(), &started);
    spin(20);
    // The start ends at preflight while the read is still held, so the read is now older than the
    // action.
    EXPECT_TRUE(started);
    host->holdStatus = false;
    spin(50);
    EXPECT_TRUE(refreshed);
    // The late read says running. Had it been applied, the state would be filtering.
    EXPECT_EQ(filter().state, FilterState::stopped);
    EXPECT_EQ(filter().message->text, "not here");
}

TEST_F(BackendTest, LevelsLeftByAnEarlierFilterAreGivenBackAtOpen) {
    struct Case {
        EngineStatus status;
        // The flags in each row below follow this order: stored, holdSilence, autostart, restored.
        bool stored, holdSilence, autostart, restored;
    };
    // Levels are given back only if some were stored, the filter isn't running and start at login
    // won't bring it back. Holding silence blocks this after a crash (row two) but not after a
    // plain stop (row three).
    const Case cases[] = {
        {downStatus(), true, false, false, true},    {downStatus(), true, true, false, false},
        {stoppedStatus(), true, true, false, true},  {stoppedStatus(), false, false, false, false},
        {stoppedStatus(), true, false, true, false}, {runningStatus(), true, false, false, false},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(i++);
        // Cleared before opening, since the restore happens during open().
        host->log.clear();
        host->stored = c.stored;
        EngineStatus s = c.status;
        s.autostart = c.autostart;
        host->statuses = {s};
        writeText(options.settingsFile,
                  c.holdSilence ? R"({"hold_silence": true})" : R"({"hold_silence": false})");
        open();
        EXPECT_EQ(host->log.contains("restoreLevels"), c.restored);
        backend.reset();
    }
}

}  // namespace
