/*
 * Drives the in-memory backend through its coroutine calls and checks what it publishes, what
 * reaches the settings file and how it refuses. Calls go through run(), while failureOf() turns a
 * BackendException into a code and detail that can be compared. Two subclasses override saved(),
 * the hook that runs once a change is in the current state: one writes a real file, the other
 * throws, so both the kept and the rolled back path are seen. Comparing two AppStatePtr tells
 * whether a new record was published; comparing their parts tells whether the content differs.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>

#include "state/memory_backend.h"
#include "state/settings_file.h"
#include "test_support.h"

namespace sorvil {
namespace {

using test::drainEvents;
using test::run;

// Runs `task` and gives the code and detail it failed with ("" when it did not fail).
template <typename T>
std::pair<QString, QString> failureOf(QCoro::Task<T> task) {
    // Only a BackendException is caught. Any other exception escapes and fails the test, so a
    // plain std::runtime_error thrown during a save must reach the caller already turned into a
    // BackendException.
    try {
        run(std::move(task));
    } catch (const BackendException& e) {
        return {e.code(), e.detail()};
    }
    // The task's own result is dropped on success; a test that needs it calls run() directly.
    return {};
}

// A backend that keeps its settings in a real "settings.json", as the desktop does.
class FileBackend : public MemoryBackend {
  public:
    // The base receives `initial` alone, so a file that already stands at `path` has no say in the
    // starting state.
    explicit FileBackend(QString path, AppStatePtr initial = AppState::create())
        : MemoryBackend(std::move(initial)), file(std::move(path)) {}
    SettingsFile file;

  protected:
    // Reads currentState(), so the change must be published before this hook runs. An exception
    // leaving the coroutine is what tells the backend that the save failed.
    QCoro::Task<> saved() override {
        // Holding the pointer keeps one record alive, so the settings and the language written
        // come from the same state.
        const AppStatePtr s = currentState();
        file.write(s->settings(), s->language());
        co_return;
    }
};

// setAutostart(true) fails with "unsupported" on a default state, so tests that turn autostart on
// start from this one.
AppStatePtr withAutostartCapability() {
    AppStateFields f;
    f.capabilities.autostart = true;
    return AppState::create(f);
}

TEST(MemoryBackend, SetSettingValidatesPublishesAndSaves) {
    QTemporaryDir dir;
    // The Sorvil folder does not exist yet in the fresh temporary directory, so the first save has
    // to create it.
    FileBackend backend(dir.filePath("Sorvil/settings.json"));
    const AppStatePtr before = backend.currentState();

    run(backend.setSetting("blur_strictness", 2));
    EXPECT_EQ(backend.currentState()->settings().blurStrictness, 2);
    // A blur setting is no part of filterPart(), so changing one must leave that part equal to the
    // one in the earlier record.
    EXPECT_EQ(backend.currentState()->filterPart(), before->filterPart());
    EXPECT_EQ(backend.file.read().settings.blurStrictness, 2);

    // The text is split at commas, each name is trimmed, and empty and repeated names are dropped.
    // The rest is sorted: b.exe comes first in the input but second in the result. The file gets
    // the cleaned list, joined by commas again.
    run(backend.setSetting("filter_off_apps", " b.exe, a.exe,,b.exe"));
    EXPECT_EQ(backend.currentState()->settings().filterOffApps, (QStringList{"a.exe", "b.exe"}));

    // Accepted, but never kept or written.
    run(backend.setSetting("show_notification_text", true));
    QFile f(backend.file.path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray written = f.readAll();
    EXPECT_FALSE(written.contains("show_notification_text"));
    EXPECT_TRUE(written.contains("\"filter_off_apps\": \"a.exe,b.exe\""));

    const AppStatePtr kept = backend.currentState();
    // One case for each kind of refusal: an unknown key, a wrong type and a text that is too long.
    // 2.0 lies within 0 to 2 but is a real, and integers and reals stay apart. 301 characters is
    // one over the limit; the last call of the test shows that 300 still passes.
    const struct {
        QString key;
        Value value;
        QString detail;
    } bad[] = {
        {"volume", 3, R"(unknown setting "volume")"},
        {"blur_strictness", 2.0, R"("blur_strictness" takes 0 to 2)"},
        {"prayer_sms_text", QString(301, 'x'), R"("prayer_sms_text" takes at most 300 characters)"},
    };
    for (const auto& c : bad) {
        EXPECT_EQ(failureOf(backend.setSetting(c.key, c.value)),
                  (std::pair<QString, QString>{"bad_args", c.detail}));
    }
    EXPECT_EQ(backend.currentState(), kept);  // nothing published
    run(backend.setSetting("prayer_sms_text", QString(300, 'x')));
}

// A failed save must not leave the screens showing a value the file (and so the sound filter)
// does not have: the old value is published again and the caller learns of the failure.
TEST(MemoryBackend, FailedSaveRollsBackSoStateAndFileAgree) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Sorvil/settings.json");
    FileBackend backend(path);
    // These two saves succeed and put known values in both state and file, which the failing saves
    // below must fall back to.
    run(backend.setSetting("gender", "woman"));
    run(backend.setLanguage("en"));

    std::vector<AppStatePtr> seen;
    Subscription sub =
        backend.states().listen(nullptr, [&](const AppStatePtr& s) { seen.push_back(s); });
    // Lets the listener receive what is still pending and then forgets it, so that `seen` holds
    // only the states of the two failing calls.
    drainEvents();
    seen.clear();

    ASSERT_TRUE(QDir().mkpath(path + ".tmp"));  // the next write cannot create its temporary file
    const auto [code, detail] = failureOf(backend.setSetting("gender", "man"));
    EXPECT_EQ(code, "save_failed");
    EXPECT_TRUE(detail.contains("settings.json")) << detail.toStdString();
    EXPECT_EQ(failureOf(backend.setLanguage("de")).first, "save_failed");

    drainEvents();
    // Each change was shown and then taken back.
    ASSERT_EQ(seen.size(), 4u);
    // Two states for each failed call, in order: the gender goes to man and back to woman, then
    // the language to de and back to en. The size is asserted first because a shorter list would
    // make these indexes invalid.
    EXPECT_EQ(seen[0]->settings().gender, "man");
    EXPECT_EQ(seen[1]->settings().gender, "woman");
    EXPECT_EQ(seen[2]->language(), "de");
    EXPECT_EQ(seen[3]->language(), "en");

    // A new SettingsFile on the same path reads what is really on disk, independent of the
    // backend's own object.
    const SettingsFileData onDisk = SettingsFile(path).read();
    EXPECT_EQ(onDisk.settings, backend.currentState()->settings());
    // The language is not among the settings compared above; the file holds it under its own
    // "lang" key.
    EXPECT_EQ(onDisk.entries.value("lang"), Value(backend.currentState()->language()));
    // State and file would also agree if both held the refused value, so the old one is named
    // here.
    EXPECT_EQ(backend.currentState()->settings().gender, "woman");
}

TEST(MemoryBackend, RollBackKeepsChangesMadeMeanwhile) {
    // A save that fails after another part of the state changed takes back only its own key.
    class SlowFailingBackend : public MemoryBackend {
      public:
        // Runs inside the save, after the new setting is published and before the failure, which
        // is the window in which another change can slip in.
        std::function<void()> duringSave;

      protected:
        QCoro::Task<> saved() override {
            if (duringSave) duringSave();
            throw std::runtime_error("disk full");
            // Never reached, but it makes the function a coroutine: the exception is stored in the
            // task and comes out where the task is awaited, not at the call of saved().
            co_return;
        }
    } backend;
    backend.duringSave = [&] {
        FilterInfo f;
        f.state = FilterState::filtering;
        // copyWith() replaces the filter only, so this record still carries blurWomen as true.
        // Putting the whole old record back would lose the filter change; keeping this one would
        // leave the unsaved setting on.
        backend.publish(backend.currentState()->copyWith({.filter = f}));
    };
    EXPECT_EQ(failureOf(backend.setSetting("blur_women", true)),
              (std::pair<QString, QString>{"save_failed", "disk full"}));
    EXPECT_FALSE(backend.currentState()->settings().blurWomen);
    EXPECT_EQ(backend.currentState()->filter().state, FilterState::filtering);
}

TEST(MemoryBackend, Language) {
    MemoryBackend backend;
    run(backend.setLanguage("fa"));
    EXPECT_EQ(backend.currentState()->language(), "fa");
    EXPECT_EQ(failureOf(backend.setLanguage("pt")),
              (std::pair<QString, QString>{"bad_args", R"(language "pt")"}));
    // Codes are matched with their case, so "EN" is refused although "en" is accepted.
    EXPECT_EQ(failureOf(backend.setLanguage("EN")).first, "bad_args");
    EXPECT_EQ(backend.currentState()->language(), "fa");
}

TEST(MemoryBackend, FilterStartsAndStopsInMemory) {
    MemoryBackend backend(withAutostartCapability());
    run(backend.setAutostart(true));
    EXPECT_TRUE(backend.currentState()->filter().autostart);

    EXPECT_EQ(run(backend.startFilter()), StartResult::started);
    const FilterInfo on = backend.currentState()->filter();
    // The fourth member is the autostart flag. Starting and stopping leave it alone, and
    // setAutostart() leaves the running filter alone. Comparing whole records also catches a
    // change in the other members.
    EXPECT_EQ(on, (FilterInfo{FilterState::filtering, 40, {}, true, {}}));
    EXPECT_EQ(run(backend.startFilter()), StartResult::alreadyRunning);
    EXPECT_EQ(backend.currentState()->filter(), on);

    run(backend.setAutostart(false));
    EXPECT_EQ(backend.currentState()->filter(),
              (FilterInfo{FilterState::filtering, 40, {}, false, {}}));

    run(backend.stopFilter());
    const AppStatePtr stopped = backend.currentState();
    EXPECT_EQ(stopped->filter(), (FilterInfo{FilterState::stopped, 0, {}, false, {}}));
    // Stopping again publishes a new, equal record: listeners are told again.
    run(backend.stopFilter());
    EXPECT_NE(backend.currentState(), stopped);
    EXPECT_EQ(backend.currentState()->filter(), stopped->filter());

    // Both states count as running, so a start is answered without starting anything.
    for (FilterState running : {FilterState::starting, FilterState::modelFailed}) {
        FilterInfo f;
        f.state = running;
        backend.publish(backend.currentState()->copyWith({.filter = f}));
        EXPECT_EQ(run(backend.startFilter()), StartResult::alreadyRunning);
    }
    // Each round publishes its idle state anew, because the start in the round before left the
    // filter running.
    for (FilterState idle : {FilterState::silenced, FilterState::stoppedBySystem}) {
        FilterInfo f;
        f.state = idle;
        backend.publish(backend.currentState()->copyWith({.filter = f}));
        EXPECT_EQ(run(backend.startFilter()), StartResult::started);
    }
}

TEST(MemoryBackend, AutostartNeedsTheCapability) {
    MemoryBackend backend;
    EXPECT_EQ(failureOf(backend.setAutostart(true)),
              (std::pair<QString, QString>{"unsupported", "setAutostart"}));
}

TEST(MemoryBackend, Invoke) {
    MemoryBackend backend;
    // A name without a handler, even an empty one, fails with that name as the detail.
    for (const char* name : {"update.check", "move.start", "worship.locate", ""})
        EXPECT_EQ(failureOf(backend.invoke(name)),
                  (std::pair<QString, QString>{"unsupported", QString::fromLatin1(name)}));

    ValueMap got;
    // A lambda coroutine reaches `got` through the lambda object, so the handler must outlive the
    // tasks it starts. `args` is taken by value and lives in the coroutine's own frame.
    backend.registerMethod("fix.note", [&](ValueMap args) -> QCoro::Task<Value> {
        got = args;
        co_return Value(3);
    });
    EXPECT_EQ(run(backend.invoke("fix.note", {{"kind", "missed"}})), Value(3));
    EXPECT_EQ(got, (ValueMap{{"kind", "missed"}}));
    // Without arguments the handler gets an empty map, not the one from the call before.
    EXPECT_EQ(run(backend.invoke("fix.note")), Value(3));
    EXPECT_TRUE(got.isEmpty());

    // A handler's own failure passes through unchanged.
    backend.registerMethod("fix.clearNotes", [](ValueMap) -> QCoro::Task<Value> {
        throw BackendException("bad_args", "kind");
        co_return Value();
    });
    EXPECT_EQ(failureOf(backend.invoke("fix.clearNotes")),
              (std::pair<QString, QString>{"bad_args", "kind"}));
    backend.unregisterMethod("fix.note");
    EXPECT_EQ(failureOf(backend.invoke("fix.note")).first, "unsupported");
}

TEST(MemoryBackend, OperationsOutsideMemory) {
    MemoryBackend backend;
    // The operations are wrapped in functions so that each task is created only when the loop
    // calls it. The names double as the expected details.
    const std::vector<std::pair<const char*, std::function<QCoro::Task<>()>>> phone = {
        {"openLinkScreen", [&] { return backend.openLinkScreen(); }},
        {"openOverlaySettings", [&] { return backend.openOverlaySettings(); }},
        {"sendToSupport", [&] { return backend.sendToSupport(); }},
        {"shareText", [&] { return backend.shareText(); }},
        {"watchLink", [&] { return backend.watchLink("https://x.org"); }},
        {"saveLink", [&] { return backend.saveLink("https://x.org"); }},
    };
    for (const auto& [name, op] : phone)
        EXPECT_EQ(failureOf(op()), (std::pair<QString, QString>{"unsupported", name}));
    EXPECT_EQ(failureOf(backend.diagnosticsReport()).second, "diagnosticsReport");
    EXPECT_EQ(failureOf(backend.resolveLink("https://x.org")).second, "resolveLink");
    // With nothing to cancel or open, these two succeed quietly; an empty code means no failure.
    EXPECT_EQ(failureOf(backend.cancelLinkSave()).first, "");
    EXPECT_EQ(failureOf(backend.openSavedLink()).first, "");
    EXPECT_EQ(run(backend.getState()), backend.currentState());
}

TEST(MemoryBackend, WebLink) {
    const QString nbsp = QString(QChar(0x00A0));
    const QString ideographicSpace = QString(QChar(0x3000));
    // The first http or https link wins, even in the middle of a word, and it ends at white space,
    // including the no-break and ideographic spaces. Scheme and host come out in lower case, the
    // path keeps its case, and a full stop at the end stays. A scheme with no host after it, or an
    // unclosed bracket in the host, gives no link.
    const std::vector<std::pair<QString, std::optional<QString>>> cases = {
        {"see https://example.com/a?b=1 now", "https://example.com/a?b=1"},
        {"Watch HTTPS://Example.com/Clip. Thanks", "https://example.com/Clip."},
        {"  http://x.org  ", "http://x.org"},
        {"https://", std::nullopt},
        {"https:// example.com", std::nullopt},
        {"no link here", std::nullopt},
        {"ftp://example.com", std::nullopt},
        {"https://a.org" + nbsp + "next words", "https://a.org"},
        {"https://a.org/" + ideographicSpace + "x", "https://a.org/"},
        {"first http://one.org then https://two.org", "http://one.org"},
        {"https://[::1/", std::nullopt},
        {"xhttps://host.org/p", "https://host.org/p"},
    };
    MemoryBackend backend;
    for (const auto& [text, want] : cases) {
        const std::optional<QUrl> got = backend.webLink(text);
        EXPECT_EQ(got.has_value(), want.has_value()) << text.toStdString();
        // Reading an empty optional is undefined, and a mismatch in presence has already been
        // reported above.
        if (got && want) {
            EXPECT_EQ(got->toString(), *want) << text.toStdString();
        }
    }
}

}  // namespace
}  // namespace sorvil
