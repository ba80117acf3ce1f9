#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "shell/app.h"
#include "shell/method_channel.h"
#include "shell/system_prefs.h"
#include "shell/tray_bridge.h"
#include "state/memory_backend.h"

using namespace sorvil;

namespace {

void drain() {
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

class CountingBackend : public MemoryBackend {
  public:
    using MemoryBackend::MemoryBackend;
    int starts = 0;
    int stops = 0;
    QCoro::Task<StartResult> startFilter() override {
        ++starts;
        co_return StartResult::started;
    }
    QCoro::Task<> stopFilter() override {
        ++stops;
        co_return;
    }
};

AppStatePtr initial(bool tray) {
    AppStateFields f;
    f.language = QStringLiteral("en");
    f.settings.gender = QStringLiteral("man");
    f.capabilities.tray = tray;
    return AppState::create(f);
}

// The app with its bridge, and the desktop program's end of the tray channel.
struct BridgeRig {
    CountingBackend backend;
    FakeSystemPrefs prefs;
    SorvilApp app{&backend, &prefs};
    Messenger appEnd, runnerEnd;
    std::vector<ValueMap> updates;
    bool failNext = false;
    std::unique_ptr<TrayBridge> bridge;

    explicit BridgeRig(bool tray = true) : backend(initial(tray)) {
        Messenger::pair(appEnd, runnerEnd);
        runnerEnd.setMethodCallHandler(kTrayChannel, [this](MethodCall c, MethodResult r) {
            EXPECT_EQ(c.method, "update");
            updates.push_back(c.arguments.toMap());
            if (failNext) {
                failNext = false;
                r.error("gone");
            } else {
                r.success();
            }
        });
        drain();
        bridge = std::make_unique<TrayBridge>(&app, &appEnd);
        drain();
    }
    void filter(FilterState s) {
        backend.publish(backend.currentState()->copyWith({.filter = FilterInfo{s}}));
        drain();
    }
    MethodReply action(Value arg, const QString& method = QStringLiteral("action")) {
        std::optional<MethodReply> got;
        runnerEnd.invokeMethod(kTrayChannel, {method, std::move(arg)},
                               [&](MethodReply r) { got = std::move(r); });
        drain();
        EXPECT_TRUE(got);
        return got ? *got : MethodReply{};
    }
};

}  // namespace

TEST(TrayBridge, SendsTheMenuOnlyWhenItChanges) {
    BridgeRig rig;
    ASSERT_EQ(rig.updates.size(), 1u);
    const ValueMap expected{{"tooltip", "Sorvil"},
                            {"open", "Open Sorvil"},
                            {"start", "Start filtering"},
                            {"stop", "Stop filtering"},
                            {"quit", "Quit"},
                            {"on", false},
                            {"rtl", false}};
    EXPECT_EQ(rig.updates[0], expected);

    // A state that changes nothing in the menu sends nothing; stopped to silenced stays off.
    rig.backend.publish(rig.backend.currentState()->copyWith({}));
    drain();
    rig.filter(FilterState::silenced);
    EXPECT_EQ(rig.updates.size(), 1u);
    // On: starting, filtering and modelFailed all read as on, one update for the change.
    rig.filter(FilterState::starting);
    rig.filter(FilterState::filtering);
    rig.filter(FilterState::modelFailed);
    ASSERT_EQ(rig.updates.size(), 2u);
    EXPECT_EQ(rig.updates[1].value("on"), Value(true));

    // Arabic: one update with the Arabic texts, right to left.
    rig.backend.publish(rig.backend.currentState()->copyWith({.language = QStringLiteral("ar")}));
    drain();
    ASSERT_EQ(rig.updates.size(), 3u);
    EXPECT_EQ(rig.updates[2].value("rtl"), Value(true));
    EXPECT_EQ(rig.updates[2].value("tooltip"), Value(QString::fromUtf8("سورفيل")));
    EXPECT_NE(rig.updates[2].value("open"), Value("Open Sorvil"));
}

TEST(TrayBridge, AFailedSendIsSentAgain) {
    BridgeRig rig;
    rig.filter(FilterState::stopped);
    rig.failNext = true;
    rig.filter(FilterState::filtering);
    ASSERT_EQ(rig.updates.size(), 2u);
    // The tray did not take the menu: the next rebuild, with the same menu, sends it again.
    rig.backend.publish(rig.backend.currentState()->copyWith({}));
    drain();
    ASSERT_EQ(rig.updates.size(), 3u);
    EXPECT_EQ(rig.updates[2], rig.updates[1]);
    // Taken now: not sent a fourth time.
    rig.backend.publish(rig.backend.currentState()->copyWith({}));
    drain();
    EXPECT_EQ(rig.updates.size(), 3u);
}

TEST(TrayBridge, AMenuThatChangesBackWhileOnItsWayIsSentAgain) {
    BridgeRig rig;
    rig.filter(FilterState::stopped);
    ASSERT_EQ(rig.updates.size(), 1u);
    const ValueMap off = rig.updates[0];
    // On, then off again before the tray has answered the first change: the tray must end with
    // the menu of the state shown, not with the one of the state in between.
    const AppStatePtr base = rig.backend.currentState();
    rig.backend.publish(base->copyWith({.filter = FilterInfo{FilterState::filtering}}));
    rig.backend.publish(base->copyWith({.filter = FilterInfo{FilterState::stopped}}));
    drain();
    ASSERT_FALSE(rig.updates.empty());
    EXPECT_EQ(rig.updates.back(), off);
    // Settled: nothing more is sent for the same menu.
    const std::size_t sent = rig.updates.size();
    rig.backend.publish(rig.backend.currentState()->copyWith({}));
    drain();
    EXPECT_EQ(rig.updates.size(), sent);
}

TEST(TrayBridge, ActionsStartAndStopOnlyWhenThatChangesSomething) {
    struct Case {
        FilterState state;
        QString what;
        int starts;
        int stops;
    };
    const std::vector<Case> cases = {
        {FilterState::stopped, "start", 1, 0},        {FilterState::starting, "start", 0, 0},
        {FilterState::modelFailed, "start", 0, 0},    {FilterState::filtering, "stop", 0, 1},
        {FilterState::stopped, "stop", 0, 0},         {FilterState::silenced, "stop", 0, 0},
        {FilterState::stoppedBySystem, "stop", 0, 0}, {FilterState::filtering, "restart", 0, 0},
    };
    for (const Case& c : cases) {
        BridgeRig rig;
        rig.filter(c.state);
        const MethodReply r = rig.action(Value(c.what));
        EXPECT_EQ(r.kind, MethodReply::Kind::success);
        EXPECT_TRUE(r.value.isNull());
        EXPECT_EQ(rig.backend.starts, c.starts) << c.what.toStdString() << int(c.state);
        EXPECT_EQ(rig.backend.stops, c.stops) << c.what.toStdString() << int(c.state);
    }
    BridgeRig rig;
    EXPECT_EQ(rig.action(Value("start"), "update").kind, MethodReply::Kind::success);
    EXPECT_EQ(rig.backend.starts, 0);
}

TEST(TrayBridge, WithoutTheTrayNothingIsSentButActionsWork) {
    BridgeRig rig(false);
    rig.filter(FilterState::filtering);
    rig.backend.publish(rig.backend.currentState()->copyWith({.language = QStringLiteral("ar")}));
    drain();
    EXPECT_TRUE(rig.updates.empty());
    rig.action(Value("stop"));
    EXPECT_EQ(rig.backend.stops, 1);
    // The handler goes with the bridge.
    rig.bridge.reset();
    EXPECT_FALSE(rig.appEnd.hasHandler(kTrayChannel));
}
