/*
 * Checks the runner's parts without a real desktop: argument parsing, window placement, the
 * message channels, the tray, the startup channel and the single-instance guard. Two linked
 * Messengers play the app and the runner, while fakes record what is asked of the notification
 * area and the window and give scripted startup states. Messages travel through Qt's event loop,
 * so a test has to run drain or waitFor before it looks at a reply, and a QCoreApplication must
 * exist. The instance tests use real locks and sockets in temporary folders.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <atomic>
#include <cstring>

#include "args.h"
#include "instance.h"
#include "session_end.h"
#include "shell/method_channel.h"
#include "shell/tray_bridge.h"
#include "startup.h"
#include "tray.h"
#include "window_rect.h"

using namespace sorvil;
using namespace sorvil::runner;

namespace {

// Makes ten passes over the event queue, since handling a call can post a reply that needs a
// further pass. It does not wait for anything: a timer that is not due or a worker thread still
// busy is missed, and those cases need waitFor.
void drain() {
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Runs the event loop until the predicate holds, or returns false once more than ms milliseconds
// have passed. The predicate is tested before the clock, so a condition that already holds
// succeeds whatever the limit. The 20 ms cap on a pass keeps a steady stream of events from
// putting off the next test for long.
template <typename Pred>
bool waitFor(Pred p, int ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (!p()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

}  // namespace

// Each row gives raw arguments, the texts parseArgs should return and whether the program starts
// hidden. The option has to match "--tray" exactly, but need not come first. An argument that is
// not valid UTF-8 turns into an empty text and keeps its place, so the bad one followed by "x"
// gives "" and "x".
TEST(RunnerArgs, Table) {
    struct Case {
        std::vector<std::string> argv;
        std::vector<std::string> args;
        bool hidden;
    };
    // None of these four is valid UTF-8, each for a different reason, and each is expected back as
    // an empty text.
    const std::string bad1 = "a\xff";
    const std::string overlong = "\xc0\xaf";
    const std::string surrogate = "\xed\xa0\x80";
    const std::string cut = "\xe2\x82";
    const std::vector<Case> cases = {
        {{}, {}, false},
        {{"--tray"}, {"--tray"}, true},
        {{"a", "--tray", "b"}, {"a", "--tray", "b"}, true},
        {{"--TRAY"}, {"--TRAY"}, false},
        {{"---tray"}, {"---tray"}, false},
        {{"--tray=1"}, {"--tray=1"}, false},
        {{"--tray "}, {"--tray "}, false},
        {{bad1, "x"}, {"", "x"}, false},
        {{overlong}, {""}, false},
        {{surrogate}, {""}, false},
        {{cut}, {""}, false},
        {{"\xd8\xb3\xd9\x88\xd8\xb1", "\xf0\x9f\x8e\xb5"},
         {"\xd8\xb3\xd9\x88\xd8\xb1", "\xf0\x9f\x8e\xb5"},
         false},
    };
    for (const Case& c : cases) {
        // The program's name comes first, as in a real argv, and must not come back in args: the
        // first row passes the name alone and expects an empty list.
        std::vector<const char*> argv{"sorvil_desktop"};
        for (const std::string& a : c.argv)
            argv.push_back(a.c_str());
        const RunnerArgs r = parseArgs(int(argv.size()), argv.data());
        EXPECT_EQ(r.args, c.args) << (c.argv.empty() ? "" : c.argv[0]);
        EXPECT_EQ(r.startHidden, c.hidden) << (c.argv.empty() ? "" : c.argv[0]);
    }
}

// In the third row the height is cut to 800 - 10 = 790. In the fourth the left edge moves from 10
// to 100, and the right edge at 600 leaves 500 of the 520 wanted. At scale 1.25 the origin 12.5 is
// truncated to 12, and without a work area nothing is cut.
TEST(WindowRect, ScalesAndKeepsInsideTheWorkArea) {
    struct Case {
        double scale;
        std::optional<QRect> work;
        QRect expected;
    };
    const std::vector<Case> cases = {
        {1.5, QRect(0, 0, 3840, 2160), QRect(15, 15, 780, 1290)},
        {1.0, QRect(0, 0, 1280, 1000), QRect(10, 10, 520, 860)},
        {1.0, QRect(0, 0, 1280, 800), QRect(10, 10, 520, 790)},
        {1.0, QRect(100, 0, 500, 1000), QRect(100, 10, 500, 860)},
        {1.0, QRect(0, 40, 1920, 1040), QRect(10, 40, 520, 860)},
        {1.25, std::nullopt, QRect(12, 12, 650, 1075)},
        {1.0, std::nullopt, QRect(10, 10, 520, 860)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(initialRect(kWindowOrigin, kWindowSize, c.scale, c.work), c.expected) << c.scale;
}

// ---- channels ----

TEST(Messenger, RepliesComeThroughTheLoopWithTheirKind) {
    Messenger app, runner;
    Messenger::pair(app, runner);
    runner.setMethodCallHandler("c", [](MethodCall call, MethodResult r) {
        if (call.method == "ok")
            r.success(Value(call.arguments.toInt() + 1));
        else if (call.method == "bad")
            r.error("oops", "it broke", Value(ValueMap{{"n", 1}}));
        else if (call.method == "drop")
            return;  // destroyed unanswered
        else
            r.notImplemented();
    });
    std::vector<MethodReply> replies;
    // Replies are kept in order of arrival, and the checks by index below rely on that being the
    // order of the calls.
    const auto keep = [&](MethodReply r) { replies.push_back(std::move(r)); };
    app.invokeMethod("c", {"ok", Value(41)}, keep);
    app.invokeMethod("c", {"bad", {}}, keep);
    app.invokeMethod("c", {"other", {}}, keep);
    app.invokeMethod("c", {"drop", {}}, keep);
    app.invokeMethod("nobody", {"ok", {}}, keep);
    // Nothing is delivered inside the call that sent it.
    EXPECT_TRUE(replies.empty());
    drain();
    ASSERT_EQ(replies.size(), 5u);
    EXPECT_EQ(replies[0].kind, MethodReply::Kind::success);
    EXPECT_EQ(replies[0].value, Value(42));
    EXPECT_EQ(replies[1].kind, MethodReply::Kind::error);
    EXPECT_EQ(replies[1].code, "oops");
    EXPECT_EQ(replies[1].message, "it broke");
    EXPECT_EQ(replies[2].kind, MethodReply::Kind::notImplemented);
    // The handler let this result object go without answering. Its destruction sends an error with
    // the code "dropped", so a caller is not left waiting.
    EXPECT_EQ(replies[3].kind, MethodReply::Kind::error);
    EXPECT_EQ(replies[3].code, "dropped");
    // A channel without a handler gives the same reply as a handler that does not know the method.
    EXPECT_EQ(replies[4].kind, MethodReply::Kind::notImplemented);
}

TEST(Messenger, AnswerLaterAndOnlyOnce) {
    Messenger app, runner;
    Messenger::pair(app, runner);
    std::optional<MethodResult> held;
    // Moving the result out of the handler keeps the call open after the handler returns, so it
    // can be answered further down.
    runner.setMethodCallHandler("c", [&](MethodCall, MethodResult r) { held = std::move(r); });
    int count = 0;
    app.invokeMethod("c", {"m", {}}, [&](MethodReply r) {
        ++count;
        EXPECT_EQ(r.value, Value("late"));
    });
    drain();
    ASSERT_TRUE(held);
    EXPECT_EQ(count, 0);
    held->success(Value("late"));
    // The second answer must have no effect. Nor may the reset that follows, although destroying
    // an unanswered result would send "dropped".
    held->success(Value("again"));
    held.reset();
    drain();
    EXPECT_EQ(count, 1);
    // A removed handler is not called; an end without peer answers not-implemented.
    runner.setMethodCallHandler("c", {});
    Messenger lone;
    std::vector<MethodReply::Kind> kinds;
    app.invokeMethod("c", {"m", {}}, [&](MethodReply r) { kinds.push_back(r.kind); });
    lone.invokeMethod("c", {"m", {}}, [&](MethodReply r) { kinds.push_back(r.kind); });
    drain();
    EXPECT_EQ(kinds, (std::vector<MethodReply::Kind>{MethodReply::Kind::notImplemented,
                                                     MethodReply::Kind::notImplemented}));
}

// ---- tray ----

namespace {

// Logs each call by name and keeps the last tooltip and menu it was given. With available set to
// false, add logs the try but changes nothing else, which is how a desktop without a notification
// area looks to Tray.
struct FakeTrayBackend : TrayBackend {
    bool available = true;
    std::vector<QString> log;
    QString tip;
    TrayMenu menu;
    bool shown = false;
    bool add(const QString& t, const TrayMenu& m) override {
        log.push_back("add");
        if (!available) return false;
        tip = t;
        menu = m;
        shown = true;
        return true;
    }
    void setTooltip(const QString& t) override {
        log.push_back("tip");
        tip = t;
    }
    void setMenu(const TrayMenu& m) override {
        log.push_back("menu");
        menu = m;
    }
    void remove() override {
        log.push_back("remove");
        shown = false;
    }
};

// Writes to a log it does not own, so that window calls and channel actions land in one list and
// their order can be compared. The log must outlive the window.
struct FakeWindow : TrayWindow {
    std::vector<QString>* log;
    explicit FakeWindow(std::vector<QString>* l) : log(l) {}
    void showWindow() override { log->push_back("show"); }
    void closeWindow() override { log->push_back("close"); }
};

// The app's end of the tray channel: sends "update" and records the actions it gets.
struct TrayRig {
    Messenger app, runner;
    FakeTrayBackend backend;
    std::vector<QString> events;  // window calls and actions, in order
    FakeWindow window{&events};
    // Declared last and so destroyed first: the Tray destructor still uses the messenger and the
    // backend.
    std::unique_ptr<Tray> tray;
    TrayRig() {
        Messenger::pair(app, runner);
        app.setMethodCallHandler(kTrayChannel, [this](MethodCall c, MethodResult r) {
            events.push_back(c.method + ":" + c.arguments.toText());
            r.success();
        });
        tray = std::make_unique<Tray>(&backend, &runner, &window);
    }
    // Sends one call to the tray and returns its reply. The reply is written to a local variable
    // through a reference, so it has to arrive during drain.
    MethodReply send(const QString& method, Value arg) {
        std::optional<MethodReply> got;
        app.invokeMethod(kTrayChannel, {method, std::move(arg)},
                         [&](MethodReply r) { got = std::move(r); });
        drain();
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot stand in a
        // function that has to return one. A missing reply fails the test, and the caller gets an
        // empty one.
        EXPECT_TRUE(got);
        return got ? *got : MethodReply{};
    }
    // Item numbers in menu order, read from the tray itself and not from what the backend was last
    // given.
    std::vector<int> ids() const {
        std::vector<int> out;
        for (const TrayMenuItem& i : tray->menu().items)
            out.push_back(i.id);
        return out;
    }
};

// A complete update whose texts all differ from the tray's built-in ones, so a label that was not
// taken over is noticed.
ValueMap fullMenu(bool on, bool rtl) {
    return ValueMap{{"tooltip", "Sorvil X"}, {"open", "Open it"}, {"start", "Go"}, {"stop", "Halt"},
                    {"quit", "Leave"},       {"on", on},          {"rtl", rtl}};
}

}  // namespace

// The steps build on one another: a single tray receives the updates in turn and the backend's log
// keeps growing, so moving a step changes what the later checks see.
TEST(Tray, UpdateTable) {
    TrayRig rig;
    // Before any update: no icon, and closing ends the program.
    EXPECT_FALSE(rig.tray->closeHides());
    EXPECT_TRUE(rig.backend.log.empty());

    // A list or a text is answered with success and changes nothing.
    for (const Value& v : {Value(ValueList{Value("x")}), Value("update"), Value()}) {
        EXPECT_EQ(rig.send("update", v).kind, MethodReply::Kind::success);
    }
    EXPECT_TRUE(rig.backend.log.empty());
    // With this still false, a notification area appearing now would not bring up the icon either.
    EXPECT_FALSE(rig.tray->labelsReceived());
    // Another method is not implemented.
    EXPECT_EQ(rig.send("Update", Value(ValueMap{})).kind, MethodReply::Kind::notImplemented);

    // The first map adds the icon with its tooltip; the menu offers start.
    EXPECT_EQ(rig.send("update", Value(fullMenu(false, false))).kind, MethodReply::Kind::success);
    EXPECT_EQ(rig.backend.log, std::vector<QString>{"add"});
    EXPECT_EQ(rig.backend.tip, "Sorvil X");
    EXPECT_TRUE(rig.tray->closeHides());
    // Open, separator, start, separator, quit. With filtering on, 3 (stop) takes the place of 2.
    EXPECT_EQ(rig.ids(), (std::vector<int>{1, 0, 2, 0, 4}));
    EXPECT_TRUE(rig.backend.menu.items[0].isDefault);
    EXPECT_EQ(rig.backend.menu.items[0].label, "Open it");

    // Later maps change tip and menu; "on" offers stop only; rtl lays it out right to left.
    rig.send("update", Value(fullMenu(true, true)));
    // There is no second "add": once the icon is there, an update changes its tooltip and menu in
    // place.
    EXPECT_EQ(rig.backend.log, (std::vector<QString>{"add", "tip", "menu"}));
    EXPECT_EQ(rig.ids(), (std::vector<int>{1, 0, 3, 0, 4}));
    EXPECT_TRUE(rig.backend.menu.rtl);
    EXPECT_EQ(rig.backend.menu.items[2].label, "Halt");

    // Mistyped values: texts stay, on and rtl read as false.
    rig.send("update",
             Value(ValueMap{{"tooltip", 5}, {"open", Value()}, {"on", "true"}, {"rtl", 1}}));
    EXPECT_EQ(rig.tray->tooltip(), "Sorvil X");
    EXPECT_EQ(rig.backend.menu.items[0].label, "Open it");
    // Both flags were true after the update before, so this also shows that a mistyped flag is
    // reset and not left alone.
    EXPECT_FALSE(rig.tray->filteringOn());
    EXPECT_FALSE(rig.tray->rtl());
    // An empty text is taken as it is.
    rig.send("update", Value(ValueMap{{"quit", ""}}));
    EXPECT_EQ(rig.backend.menu.items[4].label, "");

    // A long tooltip is cut to 127 units, never inside a character.
    QString longTip = QString(126, QChar('a')) + QString::fromUtf8("\xf0\x9f\x8e\xb5") + "zz";
    rig.send("update", Value(ValueMap{{"tooltip", longTip}}));
    // The text has 126 + 2 + 2 = 130 units. Cutting at 127 would keep half of the two-unit
    // character, so one unit more goes and 126 remain.
    EXPECT_EQ(rig.backend.tip, QString(126, QChar('a')));
    EXPECT_EQ(trayTip(QString(200, QChar('b'))).size(), 127);
}

TEST(Tray, IconRetriedWhenANotificationAreaAppears) {
    TrayRig rig;
    rig.backend.available = false;
    rig.tray->startedHidden(200);
    // An empty map still counts as an update: the built-in texts stay, the labels count as
    // received, and adding the icon is tried.
    rig.send("update", Value(ValueMap{}));
    EXPECT_FALSE(rig.tray->iconAdded());
    EXPECT_FALSE(rig.tray->closeHides());
    // No notification area: after the wait the window shows, so the program can be reached.
    ASSERT_TRUE(waitFor([&] { return !rig.events.empty(); }));
    EXPECT_EQ(rig.events, std::vector<QString>{"show"});

    // The area appears: the icon that failed before is added now.
    rig.backend.available = true;
    // The fake does no polling, so the test itself calls the callback the tray has installed.
    rig.backend.onHostAppeared();
    EXPECT_TRUE(rig.tray->iconAdded());
    EXPECT_TRUE(rig.backend.shown);
    EXPECT_TRUE(rig.tray->closeHides());
    // Before any update a host appearing adds nothing.
    TrayRig fresh;
    fresh.backend.onHostAppeared();
    EXPECT_TRUE(fresh.backend.log.empty());
}

TEST(Tray, StartedHiddenWithAnIconStaysHidden) {
    TrayRig rig;
    rig.tray->startedHidden(100);
    rig.send("update", Value(fullMenu(false, false)));
    // The sleep outlasts the 100 ms timer without running the loop. The timeout is then handled in
    // drain, with the icon already added, and must leave the window hidden.
    QThread::msleep(300);
    drain();
    EXPECT_TRUE(rig.events.empty());
}

TEST(Tray, MenuChoicesAndClosing) {
    TrayRig rig;
    rig.send("update", Value(fullMenu(false, false)));
    const auto choose = [&](int id) {
        // Clearing first limits the returned list to what this choice causes. The drain gives an
        // action time to travel over the channel to the app's end.
        rig.events.clear();
        rig.backend.onMenuChoice(id);
        drain();
        return rig.events;
    };
    EXPECT_EQ(choose(1), std::vector<QString>{"show"});
    // Start goes to the app without showing the window.
    EXPECT_EQ(choose(2), std::vector<QString>{"action:start"});
    // Stop shows the window first, so a protection dialog can be seen.
    EXPECT_EQ(choose(3), (std::vector<QString>{"show", "action:stop"}));
    rig.events.clear();
    rig.backend.onActivate();
    // No drain is needed here, because a click reaches the window by a direct call.
    EXPECT_EQ(rig.events, std::vector<QString>{"show"});
    EXPECT_TRUE(rig.tray->closeHides());
    // Quit closes for good even though the icon is there.
    EXPECT_EQ(choose(4), std::vector<QString>{"close"});
    EXPECT_FALSE(rig.tray->closeHides());

    // A second rig is needed, since the quit chosen above cannot be taken back on the first one.
    TrayRig ending;
    ending.send("update", Value(fullMenu(false, false)));
    ending.tray->endSession();
    EXPECT_FALSE(ending.tray->closeHides());
    // The icon goes with the tray.
    ending.tray.reset();
    EXPECT_EQ(ending.backend.log.back(), "remove");
}

// A session manager ends the session by asking the application to quit, and Qt then gives the
// quit up if a window refuses to close: the tray must stop turning closes into hides first.
TEST(Tray, AQuitRequestEndsTheHiding) {
    TrayRig rig;
    rig.send("update", Value(fullMenu(false, false)));
    ASSERT_TRUE(rig.tray->closeHides());
    // Installed before the session end's filter, so it runs after it: the test's own loop is
    // not told to quit.
    struct EatQuit : QObject {
        bool eventFilter(QObject*, QEvent* e) override { return e->type() == QEvent::Quit; }
    } eat;
    QCoreApplication::instance()->installEventFilter(&eat);
    {
        // Creating this also takes over SIGTERM and SIGHUP for the whole test process. The inner
        // scope ends that, and removes its event filter, before the test goes on.
        SessionEnd end;
        QObject::connect(&end, &SessionEnd::quitRequested, rig.tray.get(),
                         [&] { rig.tray->endSession(); });
        // Other events, and a quit event for another object, change nothing.
        QObject other;
        QEvent quitOther(QEvent::Quit);
        // A filter on the application object also sees events sent to other objects in its thread,
        // so the check of the watched object is what keeps this one from counting.
        QCoreApplication::sendEvent(&other, &quitOther);
        QEvent user(QEvent::User);
        QCoreApplication::sendEvent(QCoreApplication::instance(), &user);
        EXPECT_TRUE(rig.tray->closeHides());
        QEvent quit(QEvent::Quit);
        // sendEvent runs the filters before it returns, so the change can be checked at once.
        QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
        EXPECT_FALSE(rig.tray->closeHides());
    }
    QCoreApplication::instance()->removeEventFilter(&eat);
}

// ---- startup task ----

namespace {
// The counters are atomic because the provider's methods run on a pool thread while the test reads
// the counts on its own. The other fields are plain and have to be set before the first call is
// sent.
struct FakeTask : StartupTaskProvider {
    std::optional<int> current;
    std::optional<int> afterEnable;
    int delayMs = 0;
    std::atomic<int> enableCalls{0};
    std::atomic<int> stateCalls{0};
    std::optional<int> state() override {
        // Counted before the sleep, so a test can tell that a worker is inside this method while
        // it is still busy.
        ++stateCalls;
        if (delayMs) QThread::msleep(unsigned(delayMs));
        return current;
    }
    std::optional<int> requestEnable() override {
        ++enableCalls;
        return afterEnable;
    }
};

// Sends one call and waits for the answer with waitFor, because a worker thread has to finish
// first and drain could end too early. A timeout and a not-implemented reply come back as
// bracketed texts, which no state name can be mistaken for.
QString ask(Messenger& app, const QString& method) {
    std::optional<MethodReply> got;
    app.invokeMethod(kStartupChannel, {method, Value("ignored")},
                     [&](MethodReply r) { got = std::move(r); });
    EXPECT_TRUE(waitFor([&] { return got.has_value(); }));
    if (!got) return "<none>";
    if (got->kind == MethodReply::Kind::notImplemented) return "<notImplemented>";
    return got->value.toText();
}
}  // namespace

// The "request" rows show when enabling is tried. State 0 leads to one call, and the answer names
// what that call returned, here 2 for "enabled". From the other states listed the answer is the
// state already read, with no call made.
TEST(Startup, StateNamesAndRequests) {
    struct Case {
        std::optional<int> state;
        QString method;
        QString answer;
        int enableCalls;
    };
    const std::vector<Case> cases = {
        {0, "state", "disabled", 0},         {1, "state", "disabledByUser", 0},
        {2, "state", "enabled", 0},          {3, "state", "disabledByPolicy", 0},
        {4, "state", "enabledByPolicy", 0},  {7, "state", "unknown", 0},
        {std::nullopt, "state", "none", 0},  {0, "request", "enabled", 1},
        {1, "request", "disabledByUser", 0}, {3, "request", "disabledByPolicy", 0},
        {2, "request", "enabled", 0},        {std::nullopt, "request", "none", 0},
    };
    for (const Case& c : cases) {
        Messenger app, runner;
        Messenger::pair(app, runner);
        auto task = std::make_shared<FakeTask>();
        task->current = c.state;
        task->afterEnable = 2;
        Startup startup(task, &runner);
        EXPECT_EQ(ask(app, c.method), c.answer)
            << c.method.toStdString() << " " << c.state.value_or(-1);
        EXPECT_EQ(task->enableCalls.load(), c.enableCalls);
    }
    Messenger app, runner;
    Messenger::pair(app, runner);
    auto task = std::make_shared<FakeTask>();
    Startup startup(task, &runner);
    EXPECT_EQ(ask(app, "enable"), "<notImplemented>");
    // An unknown method is turned down before a worker is started, so the provider is not asked at
    // all.
    EXPECT_EQ(task->stateCalls.load(), 0);
    // This build has no package task.
    Startup none(std::make_shared<NoStartupTask>(), &runner);
    EXPECT_EQ(ask(app, "state"), "none");
    EXPECT_EQ(ask(app, "request"), "none");
}

TEST(Startup, OverlappingCallsAndAnEarlyEnd) {
    Messenger app, runner;
    Messenger::pair(app, runner);
    auto slow = std::make_shared<FakeTask>();
    slow->current = 2;
    // Long enough for the first two calls to overlap, and for the third to be still running when
    // the Startup object is destroyed.
    slow->delayMs = 300;
    int answered = 0;
    std::vector<MethodReply::Kind> kinds;
    {
        auto startup = std::make_unique<Startup>(slow, &runner);
        app.invokeMethod(kStartupChannel, {"state", {}}, [&](MethodReply r) {
            ++answered;
            EXPECT_EQ(r.value, Value("enabled"));
        });
        app.invokeMethod(kStartupChannel, {"state", {}}, [&](MethodReply r) {
            ++answered;
            EXPECT_EQ(r.value, Value("enabled"));
        });
        // Both calls wait under their own numbers, so neither answer can replace the other.
        ASSERT_TRUE(waitFor([&] { return answered == 2; }));
        // A call whose bridge goes before its worker ends completes as dropped, no crash.
        app.invokeMethod(kStartupChannel, {"state", {}},
                         [&](MethodReply r) { kinds.push_back(r.kind); });
        // The third worker has now entered state and is sleeping. Leaving the scope destroys the
        // Startup object while that answer is still pending.
        ASSERT_TRUE(waitFor([&] { return slow->stateCalls.load() == 3; }));
    }
    ASSERT_TRUE(waitFor([&] { return !kinds.empty(); }));
    EXPECT_EQ(kinds, std::vector<MethodReply::Kind>{MethodReply::Kind::error});
    // Outlasts the third worker's 300 ms sleep, so that its late result comes back during this
    // test and finds the object gone.
    QThread::msleep(400);
    drain();
}

// ---- single instance ----

TEST(Instance, OneFirstThenHandOver) {
    QTemporaryDir tmp;
    const QString folder = tmp.path() + "/sorvil";
    InstanceGuard first(folder);
    ASSERT_EQ(first.acquire(false), InstanceGuard::Role::First);
    // The folder did not exist before acquire made it, and neither the group nor others may be
    // able to read it.
    EXPECT_EQ(QFileInfo(folder).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    // Has to come before the next two guards try: a lock holder that does not answer would give
    // them Alone instead of HandedOver.
    ASSERT_TRUE(first.listen());
    int shows = 0;
    QObject::connect(&first, &InstanceGuard::showRequested, [&] { ++shows; });

    // "--tray": hands over without asking anything.
    InstanceGuard hidden(folder);
    EXPECT_EQ(hidden.acquire(true), InstanceGuard::Role::HandedOver);
    InstanceGuard second(folder);
    EXPECT_EQ(second.acquire(false), InstanceGuard::Role::HandedOver);
    ASSERT_TRUE(waitFor([&] { return shows == 1; }));
    // waitFor stops at the first show, so this further drain is what would reveal a second one,
    // such as a request wrongly sent by the "--tray" start.
    drain();
    EXPECT_EQ(shows, 1);
}

TEST(Instance, AStartInTheTrayRunsWhenTheHolderNeverAnswers) {
    QTemporaryDir tmp;
    const QString folder = tmp.path() + "/sorvil";
    ASSERT_TRUE(QDir().mkpath(folder));
    // The lock is held (an instance hanging, or ending) but nobody listens on the socket.
    const QByteArray lock = QFile::encodeName(folder + "/app.lock");
    const int holder = ::open(lock.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(holder, 0);
    // An flock lock belongs to the open file and not to the process, so a second open of the same
    // file conflicts even here, and one process can play both sides.
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    // Both kinds of start must find out that nobody answers. A start with "--tray" that trusted
    // the lock alone would end with no working instance left.
    for (const bool hidden : {true, false}) {
        InstanceGuard late(folder);
        EXPECT_EQ(late.acquire(hidden), InstanceGuard::Role::Alone) << hidden;
    }
    ::close(holder);
}

TEST(Instance, StaleSocketAfterACrashIsReplaced) {
    QTemporaryDir tmp;
    const QString folder = tmp.path() + "/sorvil";
    ASSERT_TRUE(QDir().mkpath(folder));
    // A socket file nobody listens on, as a killed instance leaves it.
    const QByteArray path = QFile::encodeName(folder + "/app.sock");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.constData(), std::size_t(path.size()));
    // Binding creates the socket file, and closing the descriptor does not remove it. Without a
    // call to listen, a connection to it is refused.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(fd);
    ASSERT_TRUE(QFileInfo::exists(folder + "/app.sock"));

    InstanceGuard next(folder);
    ASSERT_EQ(next.acquire(false), InstanceGuard::Role::First);
    // The lock is free, so this guard is the first, but the old file still occupies the path.
    // Listening has to replace it rather than fail because the address is taken.
    ASSERT_TRUE(next.listen());
    int shows = 0;
    QObject::connect(&next, &InstanceGuard::showRequested, [&] { ++shows; });
    InstanceGuard other(folder);
    EXPECT_EQ(other.acquire(false), InstanceGuard::Role::HandedOver);
    EXPECT_TRUE(waitFor([&] { return shows == 1; }));
}

TEST(Instance, PeerCheckAndRequestLine) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // Both ends of the pair were made by this process, so the peer's user is its own. The next
    // higher uid must not match, and a descriptor that cannot be queried counts as a mismatch.
    EXPECT_TRUE(peerIsUser(fds[0], ::getuid()));
    EXPECT_FALSE(peerIsUser(fds[0], ::getuid() + 1));
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_FALSE(peerIsUser(-1, ::getuid()));

    for (const char* line : {"show"})
        EXPECT_TRUE(isShowRequest(line));
    // The match is exact: a capital letter, a trailing space or carriage return, further words, a
    // doubled word and an empty line are each turned down.
    for (const char* line : {"", "Show", "show ", "show\r", "show now", "quit", "showshow"})
        EXPECT_FALSE(isShowRequest(line)) << line;
}

TEST(Instance, OnlyTheShowLineIsTaken) {
    QTemporaryDir tmp;
    const QString folder = tmp.path() + "/sorvil";
    InstanceGuard first(folder);
    ASSERT_EQ(first.acquire(false), InstanceGuard::Role::First);
    ASSERT_TRUE(first.listen());
    int shows = 0;
    QObject::connect(&first, &InstanceGuard::showRequested, [&] { ++shows; });
    // Four messages that must not count: another word, a line of 300 characters, "show" followed
    // by more text, and "show" without a line end.
    for (const QByteArray& data : {QByteArray("quit\n"), QByteArray(300, 'x') + "\n",
                                   QByteArray("show now\n"), QByteArray("show")}) {
        QLocalSocket s;
        s.connectToServer(first.socketPath());
        ASSERT_TRUE(s.waitForConnected(5000));
        s.write(data);
        s.flush();
        // Waits until the guard hangs up or 4 seconds have passed. The result is ignored on
        // purpose, since the test is about the show count staying at zero and not about how soon
        // the connection ends.
        waitFor([&] { return s.state() != QLocalSocket::ConnectedState; }, 4000);
    }
    drain();
    EXPECT_EQ(shows, 0);
}
