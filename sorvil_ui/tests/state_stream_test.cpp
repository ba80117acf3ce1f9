/*
 * Checks how a MemoryBackend's state stream hands published states to its listeners. Tests publish
 * states, usually built by withLanguage(), and use Recorder to keep what a listener got. Nothing
 * reaches a listener inside publish(), so each test must turn the event loop, through
 * drainEvents() or test::run(), before it looks at the record. The language codes serve as labels
 * that show which states arrived and in what order.
 */
#include <gtest/gtest.h>

#include <QObject>

#include <memory>
#include <vector>

#include "state/memory_backend.h"
#include "test_support.h"

namespace sorvil {
namespace {

using test::drainEvents;

AppStatePtr withLanguage(const AppStatePtr& s, const char* lang) {
    // Only the language is named, so every other part is carried over from s and successive states
    // differ in that one field.
    return s->copyWith({.language = QString::fromLatin1(lang)});
}

struct Recorder {
    std::vector<AppStatePtr> seen;
    QStringList languages() const {
        QStringList out;
        for (const auto& s : seen)
            out << s->language();
        return out;
    }
};

TEST(StateStream, NewListenerGetsTheCurrentStateFirstThenEveryLaterOne) {
    MemoryBackend backend;
    backend.publish(withLanguage(backend.currentState(), "en"));
    backend.publish(withLanguage(backend.currentState(), "fr"));
    const AppStatePtr third = withLanguage(backend.currentState(), "de");
    backend.publish(third);

    Recorder r;
    // Listening starts after three publishes with no event loop turn between. "en" and "fr" are
    // not replayed; the first delivery is the state that was current when listen() was called.
    Subscription sub =
        backend.states().listen(nullptr, [&](const AppStatePtr& s) { r.seen.push_back(s); });
    backend.publish(withLanguage(backend.currentState(), "it"));
    backend.publish(withLanguage(backend.currentState(), "ru"));
    EXPECT_TRUE(r.seen.empty());  // nothing inside the publishing calls
    drainEvents();
    EXPECT_EQ(r.languages(), (QStringList{"de", "it", "ru"}));
    EXPECT_EQ(r.seen.front(), third);
}

TEST(StateStream, DeliveryComesAfterThePublishingOperationHasGoneOn) {
    MemoryBackend backend;
    std::vector<std::string> events;
    Subscription sub = backend.states().listen(nullptr, [&](const AppStatePtr& s) {
        events.push_back("state " + enumName(s->filter().state).toStdString());
    });
    // Uses up the delivery of the current state that each new listener gets, so that events holds
    // only what startFilter() causes.
    drainEvents();
    events.clear();
    // The closure is a temporary that lives until this full expression ends, and run() returns
    // only when the task is done, so the captured references stay valid across the co_await.
    const StartResult r = test::run([&]() -> QCoro::Task<StartResult> {
        const StartResult result = co_await backend.startFilter();
        events.push_back("operation returned");
        co_return result;
    }());
    EXPECT_EQ(r, StartResult::started);
    drainEvents();
    EXPECT_EQ(events, (std::vector<std::string>{"operation returned", "state filtering"}));
}

TEST(StateStream, ListenersAreIndependentAndCanCancel) {
    MemoryBackend backend;
    Recorder a, b;
    Subscription subA =
        backend.states().listen(nullptr, [&](const AppStatePtr& s) { a.seen.push_back(s); });
    auto context = std::make_unique<QObject>();
    Subscription subB =
        backend.states().listen(context.get(), [&](const AppStatePtr& s) { b.seen.push_back(s); });
    drainEvents();
    // "en" is queued for both listeners here. Cancelling subA before the drain leaves a with the
    // start language "ar" alone, while b gets both.
    backend.publish(withLanguage(backend.currentState(), "en"));
    subA.cancel();  // a state already queued for a cancelled listener is not delivered
    EXPECT_FALSE(subA.active());
    drainEvents();
    EXPECT_EQ(a.languages(), (QStringList{"ar"}));
    EXPECT_EQ(b.languages(), (QStringList{"ar", "en"}));

    context.reset();  // a destroyed context ends its listener
    backend.publish(withLanguage(backend.currentState(), "fr"));
    drainEvents();
    EXPECT_EQ(b.languages(), (QStringList{"ar", "en"}));

    {
        Subscription scoped =
            backend.states().listen(nullptr, [&](const AppStatePtr& s) { a.seen.push_back(s); });
    }  // destroying the subscription cancels it before its first delivery
    drainEvents();
    EXPECT_EQ(a.languages(), (QStringList{"ar"}));
}

TEST(StateStream, StatesPublishedByAListenerFollowInOrder) {
    MemoryBackend backend;
    Recorder r;
    Subscription sub = backend.states().listen(nullptr, [&](const AppStatePtr& s) {
        r.seen.push_back(s);
        // By the time the listener sees "en", "de" is already queued, so "fr" lands behind it. The
        // condition holds for one state only, which keeps the listener from publishing without
        // end.
        if (s->language() == "en") backend.publish(withLanguage(s, "fr"));
    });
    backend.publish(withLanguage(backend.currentState(), "en"));
    backend.publish(withLanguage(backend.currentState(), "de"));
    drainEvents();
    EXPECT_EQ(r.languages(), (QStringList{"ar", "en", "de", "fr"}));
    EXPECT_EQ(backend.currentState()->language(), "fr");
}

TEST(StateStream, NextWaitsForAMatchingStateOrTimesOut) {
    MemoryBackend backend;
    QTimer::singleShot(20, [&] { backend.publish(withLanguage(backend.currentState(), "en")); });
    const AppStatePtr got = test::run(backend.states().next(
        [](const AppStatePtr& s) { return s->language() == "en"; }, std::chrono::seconds(5)));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->language(), "en");

    // The current state counts.
    EXPECT_TRUE(test::run(backend.states().next([](const AppStatePtr&) { return true; },
                                                std::chrono::milliseconds(0))));
    // No state with "xx" is ever published, so the wait ends after 30 ms with a null pointer.
    EXPECT_FALSE(
        test::run(backend.states().next([](const AppStatePtr& s) { return s->language() == "xx"; },
                                        std::chrono::milliseconds(30))));
}

}  // namespace
}  // namespace sorvil
