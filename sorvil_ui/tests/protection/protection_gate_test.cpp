/*
 * Runs the protection gate through a whole backend: settings changes, stops and the protect.*
 * methods go in, and refusals, published state and the store file are checked on the way out. Rig
 * publishes a filtering state, installs the gate on an in-memory backend and drives it with a fake
 * clock. A refused call fails with the code "protected" and a JSON detail telling the user
 * interface what is needed, and a protect.* call then supplies the PIN or starts the wait. Backend
 * can also fail its save, which shows whether a used-up wait is given back.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <memory>

#include "pin_text.h"
#include "protection/protection_setup.h"
#include "state/memory_backend.h"
#include "test_support.h"

namespace sorvil {
namespace {

using test::run;

constexpr std::int64_t kMinute = 60000;

// Runs the task to its end and returns the code and detail of its failure. If nothing is thrown
// the pair is empty, so comparing it with an expected refusal fails the test. The overload below
// does the same for tasks that return a value.
std::pair<QString, QString> failureOf(QCoro::Task<> task) {
    try {
        run(std::move(task));
    } catch (const BackendException& e) {
        return {e.code(), e.detail()};
    }
    return {};
}

std::pair<QString, QString> failureOf(QCoro::Task<Value> task) {
    try {
        run(std::move(task));
    } catch (const BackendException& e) {
        return {e.code(), e.detail()};
    }
    return {};
}

// A memory backend whose settings file can be made to fail.
class Backend : public MemoryBackend {
  public:
    using MemoryBackend::MemoryBackend;
    bool failSave = false;

  protected:
    // The hook that the settings tests make fail. The exception is thrown inside the coroutine and
    // so reaches whoever awaits the save, and the tests below expect the setting to be rolled
    // back.
    QCoro::Task<> saved() override {
        if (failSave) throw BackendException("save_failed", "disk full");
        co_return;
    }
};

struct Rig {
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    Backend backend;
    ProtectionGate* gate = nullptr;

    explicit Rig(int delay = 0, QString path = {}) {
        AppStateFields f;
        f.settings.protectDelayMinutes = delay;
        f.filter.state = FilterState::filtering;
        // Published before the gate is installed, so the gate starts with this delay and a running
        // filter that a stop can really end.
        backend.publish(AppState::create(f));
        gate = &installProtection(backend, {.storePath = path, .clock = clock, .iterations = 1});
    }
    ValueMap feature() const { return backend.currentState()->feature("protect"); }
    Value call(const QString& name, ValueMap args = {}) {
        return run(backend.invoke(name, std::move(args)));
    }
    QString answer(const QString& name, ValueMap args = {}) {
        return call(name, std::move(args)).dump();
    }
};

TEST(ProtectionGate, RefusalDetailsByteForByte) {
    Rig rig(30);
    // The comparison is byte for byte because the detail is read by other code: key order, the
    // null value and the number format all count.
    EXPECT_EQ(failureOf(rig.backend.setSetting("blur_on", false)),
              std::make_pair(
                  QString("protected"),
                  QString(R"({"need":"wait","what":"blur_on","value":false,"delayMinutes":30})")));
    EXPECT_TRUE(rig.backend.currentState()->settings().blurOn) << "nothing changed";

    const std::int64_t due = rig.clock->wall_ + 30 * kMinute;
    EXPECT_EQ(rig.answer("protect.request", {{"what", "blur_on"}, {"value", false}}),
              QString(R"({"status":"pending","dueAt":%1})").arg(due));
    EXPECT_TRUE(rig.feature().value("pending").isMap());
    EXPECT_EQ(
        failureOf(rig.backend.setSetting("blur_on", false)).second,
        QString(R"({"need":"waiting","what":"blur_on","value":false,"delayMinutes":30,"dueAt":%1})")
            .arg(due));
    // The value as the caller gave it; "waiting" compares normalized values.
    rig.call("protect.request", {{"what", "filter_off_apps"}, {"value", "b,a"}});
    EXPECT_EQ(
        failureOf(rig.backend.setSetting("filter_off_apps", " a, b")).second,
        QString(
            R"({"need":"waiting","what":"filter_off_apps","value":" a, b","delayMinutes":30,"dueAt":%1})")
            .arg(due));
    // Puts blur_on back in place of the app list, with a new full wait, for the step below.
    rig.call("protect.request", {{"what", "blur_on"}, {"value", false}});

    // Once due, the same change goes ahead through its own screen, and the card is told.
    rig.clock->advance(30 * kMinute);
    run(rig.backend.setSetting("blur_on", false));
    EXPECT_FALSE(rig.backend.currentState()->settings().blurOn);
    EXPECT_TRUE(rig.feature().value("pending").isNull());

    run(rig.backend.setSetting("blur_on", true));
    EXPECT_EQ(rig.answer("protect.setPin", {{"pin", "2468"}}), R"({"status":"done"})");
    // Both protections are now set, and the combined need tells the caller to ask for the PIN
    // first and then wait.
    EXPECT_EQ(failureOf(rig.backend.stopFilter()).second,
              R"({"need":"pin_wait","what":"stop","value":null,"delayMinutes":30})");
    // Raising the delay from 30 to 60 weakens nothing, but once a PIN is set any change of the
    // delay asks for it.
    EXPECT_EQ(failureOf(rig.backend.setSetting("protect_delay_minutes", 60)).first, "protected");
}

TEST(ProtectionGate, PinOnlyStopThroughRequest) {
    Rig rig;
    rig.call("protect.setPin", {{"pin", "2468"}});
    EXPECT_EQ(failureOf(rig.backend.stopFilter()).second,
              R"({"need":"pin","what":"stop","value":null,"delayMinutes":0})");
    EXPECT_EQ(failureOf(rig.backend.setSetting("protect_delay_minutes", 5)).second,
              R"({"need":"pin","what":"protect_delay_minutes","value":5,"delayMinutes":0})");
    EXPECT_EQ(rig.answer("protect.request", {{"what", "stop"}, {"pin", "1111"}}),
              R"({"status":"pin_wrong","triesLeft":4})");
    // A wrong PIN must leave the filter running, not just report the error.
    EXPECT_EQ(rig.backend.currentState()->filter().state, FilterState::filtering);
    // The request performs the stop itself; the caller does not have to call stopFilter
    // afterwards.
    EXPECT_EQ(rig.answer("protect.request", {{"what", "stop"}, {"pin", "2468"}}),
              R"({"status":"done"})");
    EXPECT_EQ(rig.backend.currentState()->filter().state, FilterState::stopped);
    // A wait set with the PIN shows in the feature at once.
    EXPECT_EQ(rig.answer("protect.request",
                         {{"what", "protect_delay_minutes"}, {"value", 5}, {"pin", "2468"}}),
              R"({"status":"done"})");
    // The feature must follow the new setting without a further protect call, as the card shows
    // the delay from here.
    EXPECT_EQ(rig.feature().value("delayMinutes"), Value(5));
}

TEST(ProtectionGate, BadArgumentsNameTheArgumentAndHoldNoValue) {
    Rig rig;
    rig.call("protect.setPin", {{"pin", "2468"}});
    struct Case {
        const char* method;
        ValueMap args;
        const char* detail;
    };
    // A detail names the argument or states the rule, and never repeats what was passed, since
    // that could be a PIN. A number is refused as a PIN, not converted to text. The unknown key
    // carries "2468" as its value to show that even there only "what" comes back.
    const Case cases[] = {
        {"protect.request", {}, "what"},
        {"protect.request", {{"what", 5}}, "what"},
        {"protect.request", {{"what", "gender"}, {"value", "x"}}, "gender cannot take this value"},
        {"protect.request", {{"what", "unknown_key"}, {"value", "2468"}}, "what"},
        {"protect.request", {{"what", "stop"}, {"pin", 2468}}, "pin"},
        {"protect.setPin", {{"pin", "12a4"}}, "the PIN is 4 to 8 digits"},
        {"protect.setPin", {{"pin", "123"}}, "the PIN is 4 to 8 digits"},
        {"protect.setPin", {{"pin", "123456789"}}, "the PIN is 4 to 8 digits"},
        {"protect.setPin", {}, "the PIN is 4 to 8 digits"},
        {"protect.setPin", {{"pin", 13579}}, "pin"},
        {"protect.setPin", {{"pin", "1357"}, {"oldPin", 2468}}, "oldPin"},
        {"protect.clearPin", {{"pin", ValueList{"2468"}}}, "pin"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failureOf(rig.backend.invoke(c.method, c.args)),
                  std::make_pair(QString("bad_args"), QString(c.detail)))
            << c.method << " " << Value(c.args).dump().toStdString();
    // None of the bad calls, clearPin among them, may have removed the PIN.
    EXPECT_TRUE(rig.feature().value("pinSet").isTrue());
}

TEST(ProtectionGate, CancelConfirmAndPromptShown) {
    Rig rig(5);
    rig.backend.publish(rig.backend.currentState());
    auto published = std::make_shared<int>(0);
    auto sub = rig.backend.states().listen(&rig.backend,
                                           [published](const AppStatePtr&) { ++*published; });
    // Lets deliveries that are already queued arrive before the counter is reset, so that only
    // later publications count.
    test::drainEvents();
    *published = 0;
    EXPECT_EQ(rig.answer("protect.promptShown"), R"({"status":"done"})");
    // States are delivered through the event loop; without this drain the count would be zero even
    // if something had been published.
    test::drainEvents();
    EXPECT_EQ(*published, 0) << "promptShown publishes nothing";

    // Nothing to confirm is an ordinary answer and not a failure.
    EXPECT_EQ(rig.answer("protect.confirm"), R"({"status":"none"})");
    rig.call("protect.request", {{"what", "stop"}});
    EXPECT_EQ(rig.answer("protect.confirm"),
              QString(R"({"status":"waiting","dueAt":%1})").arg(rig.clock->wall_ + 5 * kMinute));
    EXPECT_EQ(rig.answer("protect.cancel"), R"({"status":"done"})");
    EXPECT_TRUE(rig.feature().value("pending").isNull());

    // The cancelled wait is gone, so this one starts again at the full five minutes.
    rig.call("protect.request", {{"what", "stop"}});
    rig.clock->advance(5 * kMinute);
    // As with request, confirming a stop carries it out.
    EXPECT_EQ(rig.answer("protect.confirm"), R"({"status":"done"})");
    EXPECT_EQ(rig.backend.currentState()->filter().state, FilterState::stopped);
    EXPECT_TRUE(rig.feature().value("pending").isNull());

    // Turning a protection back on while its turning-off waits drops the waiting change.
    rig.call("protect.request", {{"what", "blur_on"}, {"value", false}});
    EXPECT_TRUE(rig.feature().value("pending").isMap());
    run(rig.backend.setSetting("blur_on", true));
    EXPECT_TRUE(rig.feature().value("pending").isNull());
}

TEST(ProtectionGate, AConfirmedChangeThatFailsWaitsAgainAndIsPublished) {
    Rig rig(5);
    rig.call("protect.request", {{"what", "blur_on"}, {"value", false}});
    rig.clock->advance(5 * kMinute);
    rig.backend.failSave = true;
    // The core gives the change out and forgets it before the settings file is written. When that
    // write fails the gate has to put the entry back, or the user would have to wait all over
    // again.
    EXPECT_EQ(failureOf(rig.backend.invoke("protect.confirm")),
              std::make_pair(QString("save_failed"), QString("disk full")));
    EXPECT_TRUE(rig.backend.currentState()->settings().blurOn) << "rolled back";
    const ValueMap pending = rig.feature().value("pending").toMap();
    EXPECT_EQ(pending.value("what"), Value("blur_on"));
    EXPECT_EQ(pending.value("ready"), Value(true)) << "still due: the user may confirm again";

    rig.backend.failSave = false;
    // No time has passed since the failure, so the restored entry is still due and can be
    // confirmed at once.
    EXPECT_EQ(rig.answer("protect.confirm"), R"({"status":"done"})");
    EXPECT_FALSE(rig.backend.currentState()->settings().blurOn);
    EXPECT_TRUE(rig.feature().value("pending").isNull());

    // The same change made from its own screen once due, or turning the protection back on,
    // uses up the waiting change; when the settings file cannot take it, the change waits again.
    for (const bool value : {false, true}) {
        // The first round ends with blur_on off, and only from on can a request to turn it off
        // start a wait.
        run(rig.backend.setSetting("blur_on", true));
        rig.call("protect.request", {{"what", "blur_on"}, {"value", false}});
        rig.clock->advance(5 * kMinute);
        rig.backend.failSave = true;
        EXPECT_EQ(failureOf(rig.backend.setSetting("blur_on", value)).first, "save_failed");
        // True in both rounds: the failed write leaves the value from before the attempt.
        EXPECT_TRUE(rig.backend.currentState()->settings().blurOn);
        const ValueMap kept = rig.feature().value("pending").toMap();
        EXPECT_EQ(kept.value("what"), Value("blur_on")) << value;
        EXPECT_EQ(kept.value("ready"), Value(true)) << value;
        rig.backend.failSave = false;
        // Passes without a new request, which shows that the restored entry is still usable. For
        // false, a lost entry would mean a refusal here.
        run(rig.backend.setSetting("blur_on", value));
        EXPECT_EQ(rig.backend.currentState()->settings().blurOn, value);
        EXPECT_TRUE(rig.feature().value("pending").isNull()) << value;
    }
    run(rig.backend.setSetting("blur_on", true));
    // A later failure of the same key gives back nothing that was already used.
    rig.backend.failSave = true;
    // The waited change was used up by an earlier successful save. Restoring it after this
    // unrelated failure would offer a change nobody asked for again.
    EXPECT_EQ(failureOf(rig.backend.setSetting("blur_on", true)).first, "save_failed");
    EXPECT_TRUE(rig.feature().value("pending").isNull());
    rig.backend.failSave = false;

    // A failing change without a waited one behind it is still published (the PIN count moved).
    rig.call("protect.setPin", {{"pin", "2468"}});
    rig.backend.failSave = true;
    // Raising the delay from 5 to 10 needs the PIN but no wait, so the request goes straight to
    // the save and fails there with nothing to restore.
    EXPECT_EQ(failureOf(rig.backend.invoke(
                            "protect.request",
                            {{"what", "protect_delay_minutes"}, {"value", 10}, {"pin", "2468"}}))
                  .first,
              "save_failed");
    EXPECT_TRUE(rig.feature().value("pending").isNull());
}

TEST(ProtectionGate, StoreFileIsPrivateAndHoldsNoPin) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Sorvil/protect.json");
    {
        // Lives in its own scope so that the backend is gone before the file is read.
        Rig rig(0, path);
        // A leftover temporary file that others may read. If the store were written into it with
        // its old permissions kept, the 0600 check below would fail.
        QFile stale(path + ".tmp");
        ASSERT_TRUE(QDir().mkpath(dir.filePath("Sorvil")));
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
        stale.close();
        rig.call("protect.setPin", {{"pin", "86420"}});
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    // The PIN's digits could occur by chance in the hex of its record, so the record is removed
    // before the search.
    EXPECT_FALSE(test::withoutPinRecords(QString::fromUtf8(text)).contains("86420"));
    const Json j = Json::parse(text.toStdString());
    // The record is the number 1, then 32 and 64 hex digits, split by colons.
    EXPECT_TRUE(QRegularExpression("^1:[0-9a-f]{32}:[0-9a-f]{64}$")
                    .match(QString::fromStdString(j["pin"].get<std::string>()))
                    .hasMatch());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The mask drops the file type bits, leaving owner read and write and nothing for group or
    // others.
    EXPECT_EQ(st.st_mode & 0777, 0600);

    // A new backend reads it back: the PIN is still asked for.
    Rig again(0, path);
    EXPECT_TRUE(again.feature().value("pinSet").isTrue());
    // No delay is set here, so the refusal can come only from the PIN read back from the file.
    EXPECT_EQ(failureOf(again.backend.stopFilter()).first, "protected");

    // Files the store cannot come from read as empty.
    for (const std::string& bad :
         {std::string("[1,2]"), std::string("{\"pin\":"), std::string(5000, '['),
          std::string("{\"a\":") + std::string(40, '[') + std::string(40, ']') + "}"}) {
        ASSERT_TRUE(QFile::remove(path) || true);
        QFile w(path);
        ASSERT_TRUE(w.open(QIODevice::WriteOnly | QIODevice::Truncate));
        w.write(bad.data(), static_cast<qint64>(bad.size()));
        w.close();
        EXPECT_TRUE(loadProtectStore(path).empty()) << bad.substr(0, 20);
    }
}

TEST(ProtectionGate, NothingLogsOrPublishesAPin) {
    // Static because Qt takes a plain function pointer as its handler, so the lambda cannot
    // capture a local list. It outlives the test, hence the clear before use.
    static QStringList messages;
    messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& m) { messages.append(m); });
    QStringList seen;
    {
        Rig rig(1);
        // Keeps the whole feature from each delivered state, so a PIN or a waiting entry's secret
        // in any field would show up.
        auto sub = rig.backend.states().listen(&rig.backend, [&seen](const AppStatePtr& s) {
            seen.append(Value(s->feature("protect")).dump());
        });
        rig.call("protect.setPin", {{"pin", "97531"}});
        // With a one-minute delay this change waits, so an entry that carries a PIN record is
        // pending while states are published.
        rig.call("protect.setPin", {{"pin", "86420"}, {"oldPin", "97531"}});
        rig.call("protect.request", {{"what", "stop"}, {"pin", "00000"}});
        // Numbers in place of strings take the bad-argument path, where an error text could easily
        // repeat the offending value.
        for (const char* m : {"protect.request", "protect.setPin", "protect.clearPin"})
            seen.append(
                failureOf(rig.backend.invoke(m, {{"what", 1}, {"pin", 97531}, {"oldPin", 86420}}))
                    .second);
        seen.append(failureOf(rig.backend.stopFilter()).second);
        // Queued states must arrive while the Rig and its subscription still exist; they would
        // otherwise be missing from the search.
        test::drainEvents();
    }
    // Restored after the Rig is destroyed, so messages logged during teardown are searched as
    // well.
    qInstallMessageHandler(previous);
    // Guards against an empty pass: with nothing collected, the loop below would check nothing.
    ASSERT_FALSE(seen.isEmpty());
    for (const QString& text : seen + messages)
        for (const char* pin : {"97531", "86420", "00000"})
            EXPECT_FALSE(text.contains(pin)) << text.toStdString();
}

}  // namespace
}  // namespace sorvil
