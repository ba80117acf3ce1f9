// What the desktop backend's operations do with the host, the lock, the notes and the files.
#include <QFileInfo>

#include "backend_fixture.h"

using namespace sorvil;
using namespace sorvil::test;

namespace {

// Hands back a copy of the exception so that a test can check both code and detail. ADD_FAILURE is
// used because the fatal ASSERT macros need a function returning void. If nothing was thrown, the
// test is already marked as failed and the "none" exception merely lets it go on. Other exception
// types pass through.
template <typename F>
BackendException failureOf(F&& f) {
    try {
        f();
    } catch (const BackendException& e) {
        return e;
    }
    ADD_FAILURE() << "no BackendException";
    return BackendException("none");
}

TEST_F(BackendTest, StartRunsTheHostStepsInOrderAndStopsAtTheFirstFailure) {
    struct Case {
        const char* failing;  // "" for none
        QStringList steps;
        StartResult result;
    };
    const QStringList all{"preflight",     "installIfNeeded",   "setDetector(on)",
                          "setStereo(on)", "setKeepSilent(on)", "start"};
    // A failing step is itself in the log, because the host records the attempt: for setStereo(on)
    // that is the first four entries, and setKeepSilent(on) and start are not reached.
    const Case cases[] = {
        {"", all, StartResult::started},
        {"preflight", {"preflight"}, StartResult::failed},
        {"setStereo(on)", all.mid(0, 4), StartResult::failed},
        {"start", all, StartResult::failed},
    };
    // Written once for all rows. The detector and stereo steps read "on" because of it, and the
    // language fixes the notice text checked below.
    writeText(options.settingsFile,
              R"({"mute_women_singing": true, "audio_stereo": true, "lang": "en"})");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        // The host has to report stopped while opening, or the start would find a running filter.
        host->statuses = {stoppedStatus()};
        host->failures.clear();
        open();
        host->log.clear();
        if (*c.failing) host->failures[c.failing] = {"start_failed", "step failed"};
        // Swapped in after opening: this is what the host reports once the start steps have run.
        host->statuses = {c.result == StartResult::started ? runningStatus() : stoppedStatus()};
        EXPECT_EQ(run(backend->startFilter()), c.result);
        QStringList steps = host->log;
        // The stop notice is written before preflight, even when preflight then fails, so it is
        // taken off before the steps are compared.
        ASSERT_TRUE(steps.first().startsWith("writeNotice Sorvil stopped / The sound is not"));
        steps.removeFirst();
        EXPECT_EQ(steps, c.steps);
        if (c.result == StartResult::started) {
            EXPECT_EQ(filter().state, FilterState::filtering);
            EXPECT_FALSE(filter().message);
            // The host now reports running, so a second start is answered as alreadyRunning and
            // not as a failure.
            EXPECT_EQ(run(backend->startFilter()), StartResult::alreadyRunning);
        } else {
            EXPECT_EQ(filter().state, FilterState::stopped);
            EXPECT_EQ(filter().message, BackendMessage({"start_failed", "step failed"}));
        }
        backend.reset();
    }
}

// Not each change needs a restart: hold_silence reaches a running filter through setKeepSilent
// alone, and blur_strictness doesn't concern the host. Without a detector, mute_women_singing is
// saved but no step runs.
TEST_F(BackendTest, SettingsReachTheHostAndRestartOnlyARunningFilter) {
    struct Case {
        const char* key;
        Value value;
        bool running;
        bool detector;
        QStringList steps;
    };
    // The settings file carries over from row to row. The second audio_stereo row therefore sets a
    // value that is already stored, and still expects both steps.
    const Case cases[] = {
        {"audio_stereo", true, false, true, {"setStereo(on)"}},
        {"audio_stereo", true, true, true, {"setStereo(on)", "restart"}},
        {"hold_silence", false, true, true, {"setKeepSilent(off)"}},
        {"mute_women_singing", true, true, true, {"setDetector(on)", "restart"}},
        {"mute_women_singing", true, true, false, {}},
        {"keep_singing", true, true, true, {"restart"}},
        {"keep_singing", true, false, true, {}},
        {"blur_strictness", 1, true, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + (c.running ? " running" : ""));
        host->detector = c.detector;
        host->statuses = {c.running ? runningStatus() : stoppedStatus()};
        open();
        // Drops what opening logged, so that only the steps of this one change are compared.
        host->log.clear();
        run(backend->setSetting(c.key, c.value));
        EXPECT_EQ(host->log, c.steps);
        // Holds for the rows with no host steps as well: the value is kept even where the host
        // isn't told.
        EXPECT_EQ(state()->settings().toMap().value(c.key), c.value);
        // The file holds the change.
        EXPECT_TRUE(readBytes(options.settingsFile).contains(QByteArray("\"") + c.key + "\""));
        backend.reset();
    }
}

TEST_F(BackendTest, AnActionsFailureOutlivesTheRefreshThatFollowsIt) {
    host->statuses = {runningStatus()};
    open();
    host->failures["setAutostart(on)"] = {"autostart_blocked", ""};
    // A failure in the host doesn't throw here; it ends up in the filter's message, and the state
    // stays as the status reads.
    run(backend->setAutostart(true));
    EXPECT_EQ(filter().state, FilterState::filtering);
    ASSERT_TRUE(filter().message);
    EXPECT_EQ(filter().message->code, "autostart_blocked");
    // Later readings of a running filter keep it.
    run(backend->refresh());
    EXPECT_EQ(filter().message->code, "autostart_blocked");
    // The next action gives way to its own outcome.
    run(backend->setSetting("audio_stereo", true));
    // The scripted autostart failure is still in place, but this change doesn't touch that step,
    // so it succeeds and clears the message.
    EXPECT_FALSE(filter().message);
}

TEST_F(BackendTest, AFailedStopShowsItsMessage) {
    host->statuses = {runningStatus()};
    open();
    host->failures["stop"] = {"service_failed", "exit 1"};
    run(backend->stopFilter());
    // The host still reports running after the failed stop, so the filter must not be shown as
    // stopped.
    EXPECT_EQ(filter().state, FilterState::filtering);
    EXPECT_EQ(filter().message, BackendMessage({"service_failed", "exit 1"}));
    host->failures.clear();
    host->statuses = {stoppedStatus()};
    run(backend->stopFilter());
    // A stop that was asked for ends in stopped; the same status with no request behind it would
    // be stoppedBySystem.
    EXPECT_EQ(filter().state, FilterState::stopped);
    EXPECT_FALSE(filter().message);
}

// A lock that refuses everything and records what it was asked.
class RefusingLock : public ProtectionAccess {
  public:
    // The wiring is owned, the log is not: it points at a list local to the test, which has to
    // exist whenever a check or a checkpoint runs.
    explicit RefusingLock(ProtectionWiring w, QStringList* log) : m_w(std::move(w)), m_log(log) {}
    // Records the question first, since the throw ends the call. The detail is JSON put together
    // by hand without escaping, so the name must be free of quotes and backslashes; for "stop" it
    // is {"need":"wait","what":"stop"}.
    [[noreturn]] void refuse(const QString& what) {
        *m_log << what;
        throw BackendException("protected", "{\"need\":\"wait\",\"what\":\"" + what + "\"}");
    }
    // The value is ignored, so a setting in the log proves only that the backend let it through to
    // the lock.
    void checkSetting(const QString& key, const Value&) override { refuse(key); }
    void checkStop() override { refuse("stop"); }
    void checkAutostartOff() override { refuse("autostart"); }
    ValueMap section() override { return m_section; }
    // Leaves the section alone, so a pending change stays pending however many ticks pass.
    void checkpoint() override { *m_log << "checkpoint"; }
    // The handlers capture this lock, so they may be called only while it exists. None of them
    // waits on anything, so each runs to its end in one go.
    std::vector<std::pair<QString, MemoryBackend::Method>> methods() override {
        MemoryBackend::Method setPin = [this](ValueMap args) -> QCoro::Task<Value> {
            // If the save throws, "done" is not returned and the caller gets the exception.
            m_w.save(Json{{"pin", args.value("pin").toText().toStdString()}});
            co_return Value(ValueMap{{"status", "done"}});
        };
        MemoryBackend::Method wait = [this](ValueMap) -> QCoro::Task<Value> {
            m_section = {{"pending", ValueMap{{"what", "stop"}}}};
            // The section has to be set before it is published; the other way round, the backend
            // would be told of the old one.
            m_w.publishSection();
            co_return Value(ValueMap{{"status", "pending"}});
        };
        MemoryBackend::Method cancel = [this](ValueMap) -> QCoro::Task<Value> {
            // Pending is set to a null value and not removed, so the key is still there for
            // readers.
            m_section = {{"pending", Value()}};
            m_w.publishSection();
            co_return Value(ValueMap{{"status", "done"}});
        };
        return {{"protect.setPin", setPin}, {"protect.request", wait}, {"protect.cancel", cancel}};
    }
    ProtectionWiring m_w;
    QStringList* m_log;
    ValueMap m_section;
};

TEST_F(BackendTest, TheLockJudgesOnlyValidValuesAndGuardsStartAtLoginToo) {
    QStringList asked;
    options.makeProtection = [&asked](ProtectionWiring w) {
        return std::make_unique<RefusingLock>(std::move(w), &asked);
    };
    EngineStatus running = runningStatus();
    // Start at login has to be on, or turning it off below would not be a change the lock could
    // hold back.
    running.autostart = true;
    host->statuses = {running};
    open();
    // A text where a number belongs is refused as such, never judged by the lock.
    BackendException e = failureOf([&] { run(backend->setSetting("blur_strictness", "2")); });
    EXPECT_EQ(e.code(), "bad_args");
    EXPECT_EQ(e.detail(), "\"blur_strictness\" takes 0 to 2");
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_EQ(failureOf([&] { run(backend->setSetting("blur_on", false)); }).code(), "protected");
    EXPECT_EQ(failureOf([&] { run(backend->stopFilter()); }).code(), "protected");
    // Turning start at login off is refused like a stop; nothing reached the host.
    host->log.clear();
    EXPECT_EQ(failureOf([&] { run(backend->setAutostart(false)); }).code(), "protected");
    // The three refusals were asked in this order, and the rejected "2" left no trace.
    EXPECT_EQ(asked, QStringList({"blur_on", "stop", "autostart"}));
    EXPECT_TRUE(host->log.isEmpty());
    // The refused change must not show in the state either.
    EXPECT_TRUE(filter().autostart);
    // This lock throws at whatever it is asked, so getting through shows that turning start at
    // login on doesn't ask it.
    run(backend->setAutostart(true));
    EXPECT_EQ(host->log, QStringList({"preflight", "setAutostart(on)"}));
}

TEST_F(BackendTest, TheLocksStoreIsSavedAndAFailedSaveIsReported) {
    QStringList asked;
    options.makeProtection = [&asked](ProtectionWiring w) {
        return std::make_unique<RefusingLock>(std::move(w), &asked);
    };
    open();
    EXPECT_EQ(run(backend->invoke("protect.setPin", {{"pin", "1234"}})),
              Value(ValueMap{{"status", "done"}}));
    // The whole file is compared, so the lock's data has to be written compactly and with nothing
    // added.
    EXPECT_EQ(readBytes(backend->protectFile()), R"({"pin":"1234"})");

    // The protection file's folder cannot be made.
    backend.reset();
    // A plain file sits where a folder is needed, so the folders below it can't be created. The
    // protection file follows the settings file's folder, which is why changing that one path is
    // enough.
    writeText(root + "/blocked", "x");
    options.settingsFile = root + "/blocked/Sorvil/settings.json";
    open();
    const BackendException e = failureOf([&] {
        run(backend->invoke("protect.setPin", {{"pin", "1234"}}));
    });
    EXPECT_EQ(e.code(), "save_failed");
    EXPECT_TRUE(e.detail().contains("blocked")) << e.detail().toStdString();
}

TEST_F(BackendTest, AWaitedChangeOutlivesASettingsFileThatCannotBeWritten) {
    // The test keeps a pointer to the clock it hands over, so it can move the time on later.
    auto clock = std::make_shared<FakeClock>();
    options.clock = clock;
    open();
    // Blur goes on before the delay is set, so that turning it off afterwards is the change that
    // has to wait.
    run(backend->setSetting("blur_on", true));
    run(backend->setSetting("protect_delay_minutes", 5));
    run(backend->invoke("protect.request", {{"what", "blur_on"}, {"value", false}}));
    // Five minutes are 300000 ms, exactly the delay; the change is ready at that moment, not just
    // after it.
    clock->advance(5 * 60000);
    // settings.json turns into a folder: the next write cannot replace it.
    ASSERT_TRUE(QFile::remove(options.settingsFile));
    ASSERT_TRUE(QDir().mkpath(options.settingsFile));
    EXPECT_EQ(failureOf([&] { run(backend->setSetting("blur_on", false)); }).code(), "save_failed");
    // The failed save leaves the setting as it was, and the waited change stays ready. If the
    // change were used up before the save succeeded, the user would have to wait the five minutes
    // again.
    EXPECT_TRUE(state()->settings().blurOn);
    const ValueMap pending = state()->feature("protect").value("pending").toMap();
    EXPECT_EQ(pending.value("what"), Value("blur_on"));
    EXPECT_EQ(pending.value("ready"), Value(true));

    ASSERT_TRUE(QDir(options.settingsFile).removeRecursively());
    // The same ready change is used on the retry, and only now is it cleared from the section.
    run(backend->setSetting("blur_on", false));
    EXPECT_FALSE(state()->settings().blurOn);
    EXPECT_TRUE(state()->feature("protect").value("pending").isNull());
}

TEST_F(BackendTest, TheCheckpointTimerRunsExactlyWhileAChangeWaits) {
    QStringList asked;
    options.makeProtection = [&asked](ProtectionWiring w) {
        return std::make_unique<RefusingLock>(std::move(w), &asked);
    };
    // A short tick lets the 60 ms spin below cover about six checkpoints, of which one is enough.
    options.protectTickMs = 10;
    open();
    EXPECT_FALSE(backend->protectTimerActive());
    run(backend->invoke("protect.request", {{"what", "stop"}}));
    // The timer follows the published section: it starts once a change is pending and stops when
    // cancel publishes a null one.
    EXPECT_TRUE(backend->protectTimerActive());
    EXPECT_EQ(state()->feature("protect").value("pending").toMap().value("what"), Value("stop"));
    spin(60);
    EXPECT_TRUE(asked.contains("checkpoint"));
    run(backend->invoke("protect.cancel"));
    EXPECT_FALSE(backend->protectTimerActive());
}

TEST_F(BackendTest, TheRealLockHoldsStartAtLoginAndReportsAStoreItCannotWrite) {
    EngineStatus on = stoppedStatus();
    on.autostart = true;
    host->statuses = {on};
    open();
    EXPECT_EQ(run(backend->invoke("protect.setPin", {{"pin", "1357"}})),
              Value(ValueMap{{"status", "done"}}));
    // Unlike the fake lock, which stores the PIN as typed, this one writes a value that starts
    // differently. Only the beginning is compared.
    EXPECT_TRUE(readBytes(backend->protectFile()).startsWith("{\"pin\":\"120000:"));
    const BackendException refused = failureOf([&] { run(backend->setAutostart(false)); });
    EXPECT_EQ(refused.code(), "protected");
    // The detail tells the caller what is needed (a PIN) and repeats the refused change, with no
    // delay because none was set.
    EXPECT_EQ(refused.detail(),
              R"({"need":"pin","what":"autostart","value":false,"delayMinutes":0})");
    EXPECT_FALSE(host->log.contains("setAutostart(off)"));
    // The PIN carries the change out through the host.
    host->statuses = {stoppedStatus()};
    EXPECT_EQ(run(backend->invoke("protect.request",
                                  {{"what", "autostart"}, {"value", false}, {"pin", "1357"}})),
              Value(ValueMap{{"status", "done"}}));
    EXPECT_TRUE(host->log.contains("setAutostart(off)"));
    EXPECT_FALSE(filter().autostart);
    // Turning it on is never held back.
    run(backend->setAutostart(true));

    // A lock whose file cannot be written says so instead of looking saved.
    backend.reset();
    writeText(root + "/blocked", "x");
    options.settingsFile = root + "/blocked/Sorvil/settings.json";
    open();
    const BackendException e = failureOf([&] {
        run(backend->invoke("protect.setPin", {{"pin", "1357"}}));
    });
    EXPECT_EQ(e.code(), "save_failed");
    // The error text must not give away the PIN that could not be saved.
    EXPECT_FALSE(e.detail().contains("1357"));
}

TEST_F(BackendTest, MistakeNotes) {
    host->version = "0.9.1";
    // The id firefox comes twice, and the first label is the one expected below.
    host->apps = {{"firefox", "Firefox"}, {"Zoom.EXE", "Zoom.EXE"}, {"firefox", "Other"}};
    writeText(options.settingsFile,
              R"({"mute_women_singing": true, "filter_off_apps": "vlc,firefox", "blur_on": false,)"
              R"( "blur_nudity": true, "blur_strictness": 2, "lang": "en"})");
    host->statuses = {runningStatus()};
    open();

    // An unknown kind, a missing one and one that isn't text are refused alike, with the
    // argument's name as the detail.
    const struct {
        ValueMap args;
        const char* detail;
    } bad[] = {{{{"kind", "other"}}, "kind"}, {{}, "kind"}, {{{"kind", 1}}, "kind"}};
    for (const auto& b : bad)
        EXPECT_EQ(failureOf([&] { run(backend->invoke("fix.note", b.args)); }).detail(), b.detail);

    // The reply is the number of notes now kept, so the second call gives 2.
    EXPECT_EQ(run(backend->invoke("fix.note", {{"kind", "missed"}, {"where", "filter"}})),
              Value(1));
    // A "where" that isn't text doesn't refuse the note; it is stored as "app".
    EXPECT_EQ(run(backend->invoke("fix.note", {{"kind", "wrong"}, {"where", 3}})), Value(2));
    EXPECT_EQ(state()->feature("fix").value("notes"), Value(2));
    const QStringList lines = backend->notes().read();
    // Fatal on purpose, since the next line reads the second entry.
    ASSERT_EQ(lines.size(), 2);
    const QStringList f = lines[1].split('\t');
    // The first of the tab-separated fields is left out of the comparison. The stored
    // "vlc,firefox" comes out sorted as "firefox, vlc". The second line is the later note, so the
    // file runs oldest first while the report lists the newest first.
    EXPECT_EQ(f.mid(1),
              QStringList({"wrong", "app", "",
                           "filtering, women's singing muted, unfiltered apps: firefox, vlc",
                           "off, switched off, nudity, strictness 2",
                           "Sorvil 0.9.1 (linux); engine 0.9.1, detector"}));
    const QString report = run(backend->invoke("fix.notes")).toText();
    EXPECT_TRUE(
        report.startsWith("Sorvil 0.9.1: wrong-detection notes (kept on this computer "
                          "only)\n2 note(s), newest first.\n"));

    const Value apps = run(backend->invoke("fix.apps", {{"ignored", true}}));
    // The host's apps come first, then stored names that aren't among them: firefox is in both and
    // is listed once, and vlc is added with its own name as label. The .EXE ending is dropped for
    // this list only, as the labels in the state keep it.
    const ValueList expected{
        ValueMap{{"package", "firefox"}, {"label", "Firefox"}},
        ValueMap{{"package", "Zoom.EXE"}, {"label", "Zoom"}},
        ValueMap{{"package", "vlc"}, {"label", "vlc"}},
    };
    EXPECT_EQ(apps, Value(expected));
    EXPECT_EQ(state()->feature("fix").value("labels"),
              Value(ValueMap{{"firefox", "Firefox"}, {"Zoom.EXE", "Zoom.EXE"}}));

    EXPECT_EQ(run(backend->invoke("fix.clearNotes")), Value());
    EXPECT_EQ(state()->feature("fix").value("notes"), Value(0));
    EXPECT_EQ(failureOf([&] { run(backend->invoke("fix.coverArea")); }).code(), "unsupported");

    // A notes file that cannot be written is a backend failure, not a crash.
    QDir().mkpath(backend->notes().file() + ".tmp/x");
    const BackendException e = failureOf([&] {
        run(backend->invoke("fix.note", {{"kind", "missed"}}));
    });
    EXPECT_EQ(e.code(), "failed");

    // A delete that fails is said, never shown as done.
    QDir().mkpath(backend->notes().file() + "/x");
    EXPECT_EQ(failureOf([&] { run(backend->invoke("fix.clearNotes")); }).code(), "failed");
}

TEST_F(BackendTest, DiagnosticsReport) {
    host->version = "0.9.1";
    EngineStatus s = runningStatus();
    s.raw = "process: running\n{\"state\":\"filtering\"}";
    host->statuses = {s};
    // Starts from an empty environment, so the session of the machine running the tests can't leak
    // into the report. Variables that aren't set are still printed, with nothing after the equals
    // sign.
    options.env = QProcessEnvironment();
    options.env.insert("XDG_SESSION_TYPE", "x11");
    options.env.insert("DISPLAY", ":0");
    writeText(options.settingsFile, R"({"gender": "man", "lang": "en"})");
    open();
    const QString report = run(backend->diagnosticsReport());
    // The report is compared whole. The settings file gives only gender and lang, so the settings
    // line also pins the defaults, and adding a setting or changing a default has to be followed
    // here. The raw status is printed as it came, line break included.
    EXPECT_EQ(report,
              "Sorvil 0.9.1 (linux, Debian GNU/Linux 12 (bookworm))\n"
              "Session: XDG_SESSION_TYPE=x11 XDG_CURRENT_DESKTOP= WAYLAND_DISPLAY= DISPLAY=:0\n"
              "Settings: {gender: man, mute_women_singing: false, silence_unfilterable: true, "
              "blur_on: true, blur_women: false, blur_nudity: false, blur_fail_cover: true, "
              "blur_strictness: 0, audio_stereo: false, hold_silence: true, simple_mode: false, "
              "simple_channel: alarm, filter_off_apps: , blur_off_apps: , "
              "keep_singing: false, prayer_silent: false, prayer_silent_minutes: 20, "
              "prayer_adhan_mute: false, prayer_adhan_minutes: 5, prayer_place: , "
              "prayer_method: 0, prayer_asr: 0, prayer_sms_reply: false, "
              "prayer_sms_delay_seconds: 5, prayer_sms_text: , protect_delay_minutes: 0}\n"
              "Filter: filtering\n"
              "Blur: off\n"
              "Links: watch only\n"
              "Engine: bundled 0.9.1, installed 1.4.0, service active\n"
              "\nsorvil status:\nprocess: running\n{\"state\":\"filtering\"}\n"
              "\nService log:\njournal 20\n"
              "\nFilter log (end):\nlog tail 3000");
}

TEST_F(BackendTest, LicencesComeOnlyFromTheList) {
    writeText(options.appFolder + "/licences/NOTICE.txt", "notice");
    writeText(options.appFolder + "/licences/yt-dlp-LICENSE.txt", "unlicense");
    // Lies one level above the licences folder, just where "../secret.txt" would lead.
    writeText(options.appFolder + "/secret.txt", "no");
    open();
    const Licences l = run(backend->getLicences());
    EXPECT_EQ(l.notice, "notice");
    // Three documents are listed though only two files were written, so the list doesn't depend on
    // what is on disk.
    ASSERT_EQ(l.docs.size(), 3u);
    EXPECT_EQ(l.docs[2], LicenceDoc({"yt-dlp (Unlicense)", "yt-dlp-LICENSE.txt"}));
    EXPECT_EQ(run(backend->getLicenceText("yt-dlp-LICENSE.txt")), "unlicense");
    // A listed document whose file is absent gives an explanatory text, while a name outside the
    // list throws.
    EXPECT_TRUE(run(backend->getLicenceText("LICENSE.txt")).startsWith("This text is not in"));
    // The second name points at a file that does exist, but it is refused because names are
    // compared with the list, not looked up as paths.
    for (const char* name : {"../secret.txt", "licences/NOTICE.txt", "ffmpeg-LGPL-2.1.txt"}) {
        const BackendException e = failureOf([&] { run(backend->getLicenceText(name)); });
        EXPECT_EQ(e.code(), "bad_args");
        EXPECT_EQ(e.detail(), QStringLiteral("licence file ") + name);
    }
}

TEST_F(BackendTest, LanguageIsSavedAndTheStopNoticeFollowsIt) {
    open();
    host->log.clear();
    run(backend->setLanguage("ar"));
    // The space after the colon matters: this file is written indented or spaced, unlike the
    // compact protection file.
    EXPECT_TRUE(readBytes(options.settingsFile).contains("\"lang\": \"ar\""));
    // Exactly one entry: a new language rewrites the notice and restarts nothing.
    ASSERT_EQ(host->log.size(), 1);
    EXPECT_EQ(
        host->log[0],
        QString::fromUtf8("writeNotice توقّف سورفيل / لم يعد الصوت مُصفّى. انقر للبدء من جديد."));
    // Portuguese isn't offered, which is also why pt-BR is passed over when the first language is
    // chosen.
    EXPECT_EQ(failureOf([&] { run(backend->setLanguage("pt")); }).code(), "bad_args");
}

TEST_F(BackendTest, TheLinuxServiceHostGetsTheSingingSwitchAndTheAppList) {
    QProcessEnvironment env;
    env.insert("XDG_CONFIG_HOME", root + "/xdg/config");
    env.insert("XDG_DATA_HOME", root + "/xdg/data");
    host->service = std::make_unique<LinuxEngine>(root + "/engine", env, procs);
    host->program = false;
    // The fake host keeps ownership, so this reference holds only while its service isn't
    // replaced.
    LinuxEngine& service = *host->service;
    // Without this file the engine runs no command, and the check for the keep-singing call would
    // fail.
    writeText(service.controlScript(), "#!/bin/sh\n");
    writeText(root + "/engine/models/voice/v3/voice_v1_fp16.onnx", "x");
    writeText(root + "/engine/models/voice/v3/voice_v1_fp16.state_init.bin", "x");
    procs->results["kesh-dolan keep-singing"] = {0, {}, {}};
    procs->results["pactl list"] = {
        0, "application.name = \"mpv\"\napplication.name = \"vlc\"\n", {}};
    writeText(options.settingsFile, R"({"filter_off_apps": "vlc,zoom"})");
    host->statuses = {runningStatus()};
    open();
    // Opening alone brings the list file in line with the saved setting; no change is needed
    // first.
    EXPECT_EQ(readBytes(service.filterOffAppsFile()), "vlc\nzoom\n");

    host->log.clear();
    run(backend->setSetting("keep_singing", true));
    EXPECT_EQ(procs->log(), QStringList({"kesh-dolan keep-singing"}));
    EXPECT_EQ(procs->calls.back().args, QStringList({"keep-singing", "on"}));
    // With a Linux service present the script is told first-hand through procs, and the running
    // filter is still restarted through the host.
    EXPECT_EQ(host->log, QStringList({"restart"}));
    EXPECT_EQ(state()->feature("singing"), ValueMap({{"available", true}, {"active", true}}));

    run(backend->setSetting("filter_off_apps", "mpv"));
    // The list is replaced, not added to: vlc and zoom are gone.
    EXPECT_EQ(readBytes(service.filterOffAppsFile()), "mpv\n");
    // The saved mpv is also playing and is listed once; vlc appears because it is playing,
    // although it is no longer in the setting.
    EXPECT_EQ(run(backend->invoke("fix.apps")),
              Value(ValueList{ValueMap{{"package", "mpv"}, {"label", "mpv"}},
                              ValueMap{{"package", "vlc"}, {"label", "vlc"}}}));
}

}  // namespace
