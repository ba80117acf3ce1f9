/*
 * Follows a backend action from its call to what the view gets: a result, a notice, the protection
 * flow, or an exception that travels on to the edge of the view's flow. The app tests then check
 * how a state published by the backend decides the app's language, direction and title. Actions
 * are run through test::run, but published states arrive through the event loop, so a test has to
 * publish, process events and only then look at the app.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "harness.h"
#include "shell/action.h"
#include "shell/app.h"
#include "state/memory_backend.h"
#include "test_support.h"

using namespace sorvil;

namespace {

// A context whose attachment and protection flow the test controls.
struct FakeContext {
    MemoryBackend backend;
    NoticeHost notices;
    bool attached = true;
    int protectedCalls = 0;

    // The context points into this object and its lambdas capture this, so the FakeContext must
    // outlive whatever runs with it. The attached flag is read when asked for, not when the
    // context is made.
    ActionContext context() {
        ActionContext ctx;
        ctx.backend = &backend;
        ctx.notices = &notices;
        ctx.texts = &textsFor("en");
        ctx.attached = [this] { return attached; };
        ctx.onProtected = [this](BackendException) -> QCoro::Task<> {
            ++protectedCalls;
            co_return;
        };
        return ctx;
    }
};

QCoro::Task<int> answer(int v) {
    co_return v;
}
QCoro::Task<int> refuse(QString code, QString detail) {
    // The co_return below is never reached, but it makes this function a coroutine. The exception
    // is therefore kept in the task and comes out where the task is awaited, not at the call.
    throw BackendException(code, detail);
    co_return 0;
}

}  // namespace

TEST(ShellRunAction, OutcomesByRefusal) {
    struct Case {
        const char* name;
        const char* code;  // nullptr: the action succeeds with 7
        const char* detail;
        bool attached;
        std::optional<int> result;
        int protectedCalls;
        const char* notice;  // "" for none
    };
    // A "protected" refusal goes to the flow only while the view is attached; detached, it becomes
    // an ordinary notice. The notice shows the detail and falls back to the code when the detail
    // is empty, so "shareText" hides "unsupported" while bad_args appears itself.
    const Case cases[] = {
        {"result", nullptr, "", true, 7, 0, ""},
        {"protected and attached", "protected", "{\"need\":\"pin\"}", true, std::nullopt, 1, ""},
        {"protected after the view went", "protected", "{\"need\":\"pin\"}", false, std::nullopt, 0,
         "That did not work: {\"need\":\"pin\"}"},
        {"bad_args without detail", "bad_args", "", true, std::nullopt, 0,
         "That did not work: bad_args"},
        {"detail wins over code", "unsupported", "shareText", true, std::nullopt, 0,
         "That did not work: shareText"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeContext f;
        f.attached = c.attached;
        std::function<QCoro::Task<int>(SorvilBackend&)> action;
        if (c.code) {
            const QString code = c.code, detail = c.detail;
            // The lambda is no coroutine itself; refuse takes both strings by value, so its task
            // owns them and does not depend on these captures.
            action = [code, detail](SorvilBackend&) { return refuse(code, detail); };
        } else {
            action = [](SorvilBackend&) { return answer(7); };
        }
        const std::optional<int> got = test::run(runAction<int>(f.context(), action));
        EXPECT_EQ(got, c.result);
        EXPECT_EQ(f.protectedCalls, c.protectedCalls);
        // The text is read only while the notice is visible, so a row that expects none compares
        // two empty strings.
        EXPECT_EQ(f.notices.visible() ? f.notices.text() : QString(), QString(c.notice));
    }
}

TEST(ShellRunAction, OtherErrorsReachTheCallerAndStopAtTheFlowEdge) {
    FakeContext f;
    auto failing = [](SorvilBackend&) -> QCoro::Task<> {
        throw std::runtime_error("disk on fire");
        co_return;
    };
    // A runtime_error is no refusal by the backend, so runAction passes it on and shows nothing.
    EXPECT_THROW(test::run(runAction<void>(f.context(), failing)), std::runtime_error);
    EXPECT_FALSE(f.notices.visible());

    // At the edge of a view's flow the same error becomes the short notice, never a crash.
    ActionContext ctx = f.context();
    test::run(guardFlow(ctx.notices, ctx.texts, [ctx, failing]() -> QCoro::Task<> {
        co_await runAction<void>(ctx, failing);
    }));
    EXPECT_EQ(f.notices.text(), "That did not work: disk on fire");
}

TEST(ShellRunAction, VoidActionsGiveDone) {
    FakeContext f;
    // The filter has to be running first, otherwise the stopped state at the end would not prove
    // that stopFilter did anything.
    f.backend.publish(
        f.backend.currentState()->copyWith({.filter = FilterInfo{FilterState::filtering}}));
    auto got =
        test::run(runAction<void>(f.context(), [](SorvilBackend& b) { return b.stopFilter(); }));
    // Done fills the optional for actions without a value, which keeps success apart from the
    // std::nullopt a refusal gives.
    EXPECT_EQ(got, Done{});
    EXPECT_EQ(f.backend.currentState()->filter().state, FilterState::stopped);
}

TEST(ShellApp, ArabicBeforeTheFirstStateThenTheStatesLanguage) {
    AppState::Fields fields;
    fields.language = "en";
    MemoryBackend backend(AppState::create(fields));
    FakeSystemPrefs prefs;
    SorvilApp app(&backend, &prefs);
    // The stream delivers through the event loop: nothing has arrived yet.
    EXPECT_FALSE(app.hasState());
    EXPECT_EQ(app.language(), "ar");
    EXPECT_TRUE(app.rtl());
    test::run(backend.getState());
    QCoreApplication::processEvents();
    ASSERT_TRUE(app.hasState());
    EXPECT_EQ(app.language(), "en");
    EXPECT_FALSE(app.rtl());
    EXPECT_EQ(app.title(), "Sorvil");
    EXPECT_FALSE(app.showHome());

    // Every new state object is a rebuild, even with equal content.
    int rebuilds = 0;
    QObject::connect(&app, &SorvilApp::stateChanged, [&] { ++rebuilds; });
    backend.publish(backend.currentState()->copyWith({}));
    QCoreApplication::processEvents();
    EXPECT_EQ(rebuilds, 1);
}

TEST(ShellApp, LanguageChooserSendsOnlyAChange) {
    AppState::Fields fields;
    fields.language = "en";
    test::RecordingBackend backend(AppState::create(fields));
    SorvilApp app(&backend, nullptr);
    QCoreApplication::processEvents();
    QObject view;
    int publishes = 0;
    auto sub = backend.states().listen(&view, [&](const AppStatePtr&) { ++publishes; });
    QCoreApplication::processEvents();
    // Forgets whatever was delivered while the subscription settled, so that only states caused by
    // the picks below are counted.
    publishes = 0;
    app.pickLanguage(languageChoiceIndex("en"), &view);  // the current one
    app.pickLanguage(-1, &view);                         // dismissed
    // There is no event to wait for when nothing should happen, so a few rounds give an unwanted
    // change the chance to arrive.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(publishes, 0);
    app.pickLanguage(languageChoiceIndex("ur"), &view);
    // The app's language changes only when the new state comes back through the event loop. The
    // bound keeps a lost change from hanging the test.
    for (int i = 0; i < 5 && app.language() != "ur"; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(app.language(), "ur");
    // Right to left once Urdu has texts of its own; until then English, left to right.
    EXPECT_EQ(app.rtl(), l10n::findLanguage("ur")->hasTexts);
}

// The layout's direction is that of the texts shown: a language without texts of its own is
// shown in English, left to right (the layout, the application's direction and the title).
TEST(ShellApp, DirectionFollowsTheCatalogueShown) {
    AppState::Fields fields;
    fields.language = "en";
    test::RecordingBackend backend(AppState::create(fields));
    SorvilApp app(&backend, nullptr);
    for (const l10n::LanguageInfo& lang : l10n::languages()) {
        const QString code = QString::fromUtf8(lang.code.data(), qsizetype(lang.code.size()));
        backend.publish(backend.currentState()->copyWith({.language = code}));
        for (int i = 0; i < 5 && app.language() != code; ++i)
            QCoreApplication::processEvents();
        // Stops here if the state did not arrive, since the checks below would otherwise judge the
        // previous language.
        ASSERT_EQ(app.language(), code);
        const bool ownTexts = lang.hasTexts;
        const bool rtl = ownTexts && lang.direction == l10n::TextDirection::rightToLeft;
        EXPECT_EQ(app.rtl(), rtl) << lang.code;
        EXPECT_EQ(app.texts().catalogue().localeName(), ownTexts ? lang.code : "en") << lang.code;
        EXPECT_EQ(app.title(), textsFor(ownTexts ? code : "en").appName()) << lang.code;
    }
    // At least Arabic stays right to left.
    backend.publish(backend.currentState()->copyWith({.language = QString("ar")}));
    for (int i = 0; i < 5 && app.language() != "ar"; ++i)
        QCoreApplication::processEvents();
    EXPECT_TRUE(app.rtl());
}

TEST(ShellApp, ProtectedChangeWithoutTheLockDialogsIsHeldBackWithANotice) {
    AppState::Fields fields;
    fields.language = "en";
    test::RecordingBackend backend(AppState::create(fields));
    SorvilApp app(&backend, nullptr);
    QCoreApplication::processEvents();
    QObject view;
    auto refused = [](SorvilBackend&) -> QCoro::Task<> {
        throw BackendException("protected", "{\"need\":\"pin\",\"what\":\"stop\"}");
        co_return;
    };
    EXPECT_EQ(test::run(runAction<void>(app.actionContext(&view), refused)), std::nullopt);
    EXPECT_EQ(app.notices()->text(), textsFor("en").protectHeldBack());

    // Once the view is gone the refusal reads as any other.
    ActionContext detached;
    {
        // The object dies at the end of this block while the context lives on, as when a view
        // closes before its action ends. The context therefore has to notice the object's
        // destruction and must not use it afterwards.
        QObject gone;
        detached = app.actionContext(&gone);
    }
    test::run(runAction<void>(detached, refused));
    EXPECT_EQ(app.notices()->text(), "That did not work: {\"need\":\"pin\",\"what\":\"stop\"}");
}
