/*
 * Drives the protection lock through the window and checks what the person sees and what the
 * backend then holds. A LockRig builds a shell over an in-memory backend and installs the lock on
 * a fake clock; a test then taps and types into items found by name. A tap reaches the backend,
 * and its answer comes back later as published state, a dialog or a notice, so most checks wait
 * for a condition instead of reading at once. Tests let time pass by advancing the clock, which
 * the lock and the window share. The last test takes screenshots in two languages and both themes.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QTest>

#include <memory>

#include "harness.h"
#include "home/home.h"
#include "protection/protection_setup.h"
#include "protection/protection_ui.h"
#include "test_support.h"

using namespace sorvil;
using namespace sorvil::test;

namespace {

// Delays are given in minutes, while the clock's wall_ counts milliseconds: a 5-minute wait is 5 *
// 60000 = 300000.
constexpr std::int64_t kMinute = 60000;

// The whole lock over the in-memory backend, on a fake clock that starts now, with 1-round PIN
// records; the window's "now" follows the fake clock.
struct LockRig {
    // The lock and the window's time source get copies of this pointer, so one advance() moves
    // both together and a due time computed here matches the one on screen.
    std::shared_ptr<FakeClock> clock =
        std::make_shared<FakeClock>(1000, QDateTime::currentMSecsSinceEpoch(), "boot-a");
    std::unique_ptr<ShellHarness> h;
    // Not owned: it is found among the children of h->view, so it is valid for as long as h holds
    // that view.
    ProtectionUi* ui = nullptr;

    // `delay` is in minutes. The filter starts as filtering, so a tap on "power" is a request to
    // stop it, which is the change the lock holds back. The lock goes onto the backend before
    // settle() and before a test can tap anything.
    explicit LockRig(int delay = 0, QString lang = "en", bool dark = false) {
        AppState::Fields f;
        f.platform = "linux";
        f.language = lang;
        f.version = "0.1.0";
        f.settings.gender = "man";
        f.settings.protectDelayMinutes = delay;
        f.filter.state = FilterState::filtering;
        f.filter.latencyMs = 40;
        h = std::make_unique<ShellHarness>(f, HarnessOptions{.dark = dark});
        installProtection(h->backend, {.clock = clock, .iterations = 1});
        ui = h->view->findChild<ProtectionUi*>();
        // The lambda holds its own copy of the pointer and reads wall_ on each call, so it sees
        // later advances and does not depend on the rig's address.
        const std::shared_ptr<FakeClock> c = clock;
        ui->setNow([c] { return QDateTime::fromMSecsSinceEpoch(c->wall_); });
        h->settle();
    }

    // Goes straight to the backend, past the window, and hands back the method's result. Tests use
    // it to set up a PIN or a waiting change, and to see which PIN the backend accepts.
    Value call(const QString& name, ValueMap args = {}) {
        return run(h->backend.invoke(name, std::move(args)));
    }
    // The lock's published state, with keys such as "pinSet", "pending" and "delayMinutes". It is
    // read from the current state on each call, so it can stand inside a waitFor condition.
    ValueMap feature() const { return h->backend.currentState()->feature("protect"); }
    FilterState filter() const { return h->backend.currentState()->filter().state; }

    void settingsPage() {
        h->view->rootObject()->findChild<HomeModel*>()->go("settings");
        h->settle(60);
    }
    // Looked up again on each call, since the card comes and goes with its page. It is null when
    // the card is not found, so assert it before use.
    ProtectionCardModel* card() const {
        QQuickItem* item = h->find("protect_card", false);
        return item ? item->findChild<ProtectionCardModel*>() : nullptr;
    }

    // Types into a field as a keyboard would, one character a key press.
    void type(const QString& field, const QString& text) {
        // Waits for the field, because the dialog that holds it may still be opening after a tap.
        QQuickItem* item = h->waitForItem(field);
        // A failed ASSERT leaves only this function, and the calling test goes on. It also needs a
        // function that returns void.
        ASSERT_TRUE(item) << field.toStdString();
        item->forceActiveFocus();
        for (QChar ch : text) {
            // The key code is 0 and the character travels as the event's text, so digits of any
            // script can be typed without a Qt key for them. One QChar is one UTF-16 unit, so a
            // character outside the basic plane would arrive as two halves.
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
            QGuiApplication::sendEvent(h->view.get(), &press);
            QGuiApplication::sendEvent(h->view.get(), &release);
        }
        h->settle(10);
    }
    // The key goes to the window and from there to the item with focus, so call type() on the
    // wanted field first.
    void pressEnter() {
        QTest::keyClick(h->view.get(), Qt::Key_Return);
        h->settle();
    }
    QString fieldText(const QString& field) const {
        QQuickItem* item = h->find(field);
        return item ? item->property("text").toString() : QString("<none>");
    }
    // Any item of a dialog will do as the name: a test can wait for the field it needs instead of
    // the dialog itself.
    bool dialogShown(const QString& name) {
        return h->waitFor([&] { return h->find(name) != nullptr; });
    }
    bool dialogGone(const QString& name) {
        return h->waitFor([&] { return h->find(name) == nullptr; });
    }
    // Uses the window's own formatting, so expected texts hold in whatever time zone and clock
    // style the test runs.
    QString timeText(std::int64_t wallMs) const {
        return ui->timeText(QDateTime::fromMSecsSinceEpoch(wallMs));
    }

    // Scrolls the settings page so that `name` stands near the top.
    void scrollTo(const QString& name) {
        QQuickItem* item = h->waitForItem(name);
        ASSERT_TRUE(item);
        // Climbs to the nearest flickable ancestor and moves that one. With the item at 500 in
        // content 900 high and a view of 600, y is 484 but the furthest scroll is 300, so contentY
        // becomes 300.
        for (QQuickItem* p = item->parentItem(); p; p = p->parentItem()) {
            if (!p->inherits("QQuickFlickable")) continue;
            QQuickItem* content = p->property("contentItem").value<QQuickItem*>();
            const double y = item->mapToItem(content, QPointF(0, 0)).y() - 16;
            // Content shorter than the view would give a negative limit, and std::clamp is
            // undefined when its upper bound is below its lower one.
            const double maxY =
                std::max(0.0, p->property("contentHeight").toDouble() - p->height());
            p->setProperty("contentY", std::clamp(y, 0.0, maxY));
            break;
        }
        h->settle(60);
    }
};

// Collects Qt's log messages while it lives. The handler is a plain function pointer, so its
// lambda cannot capture, and the lines go to a static list instead. Construction clears that list,
// so use one capture at a time. Messages are not passed on to the previous handler, which the
// destructor puts back.
struct LogCapture {
    static QStringList& lines() {
        static QStringList l;
        return l;
    }
    QtMessageHandler previous;
    LogCapture() {
        lines().clear();
        previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& m) { lines() << m; });
    }
    ~LogCapture() { qInstallMessageHandler(previous); }
};

// With no delay the PIN alone guards the stop. Four wrong tries keep the dialog open, the fifth
// closes it and starts a 30-second pause. The capture is declared before the rig so that it also
// sees what is logged while the window is built and torn down.
TEST(ProtectionUi, WrongPinFourTimesThenAPause) {
    LogCapture log;
    LockRig rig;
    rig.call("protect.setPin", {{"pin", "2468"}});
    ASSERT_TRUE(rig.h->tap("power"));
    ASSERT_TRUE(rig.dialogShown("protect_pin_current"));
    EXPECT_EQ(rig.h->text("protect_pin_title"), "Enter the PIN");
    EXPECT_EQ(rig.h->text("protect_pin_message"), "Stop the filter");
    // Stopping asks for the current PIN; the field for a new one belongs to choosing or changing a
    // PIN.
    EXPECT_FALSE(rig.h->find("protect_pin_newPin"));

    // `tries` is the number left after this wrong try: the first shows 4, the fourth shows 1.
    for (int tries = 4; tries >= 1; --tries) {
        rig.type("protect_pin_current", "1357");
        ASSERT_TRUE(rig.h->tap("protect_pin_ok"));
        const QString want = QString("Wrong PIN. Tries left before a pause: %1.").arg(tries);
        ASSERT_TRUE(rig.h->waitFor([&] { return rig.h->text("protect_pin_error") == want; }))
            << rig.h->text("protect_pin_error").toStdString();
        // type() adds to what the field holds, so digits left over from this try would spoil the
        // next one.
        EXPECT_EQ(rig.fieldText("protect_pin_current"), "") << "shown again, empty";
    }
    rig.type("protect_pin_current", "1357");
    ASSERT_TRUE(rig.h->tap("protect_pin_ok"));
    ASSERT_TRUE(rig.dialogGone("protect_pin_dialog"));
    // The fake clock has not moved since the fifth try, so the end of the pause is exactly 30000
    // ms from its present time.
    const QString locked =
        "Too many wrong tries. Try again at " + rig.timeText(rig.clock->wall_ + 30000) + ".";
    EXPECT_TRUE(rig.h->waitFor([&] { return rig.h->notice() == locked; }))
        << rig.h->notice().toStdString();
    EXPECT_EQ(rig.filter(), FilterState::filtering);

    // The right PIN once the pause is over stops the filter.
    rig.clock->advance(30000);
    ASSERT_TRUE(rig.h->tap("power"));
    rig.type("protect_pin_current", "2468");
    rig.pressEnter();  // Enter in the last field is OK
    EXPECT_TRUE(rig.h->waitFor([&] { return rig.filter() == FilterState::stopped; }));

    // Neither the right PIN nor a wrong one may reach the log, as a wrong try is often close to
    // the real one.
    for (const QString& line : LogCapture::lines())
        for (const char* pin : {"2468", "1357"})
            EXPECT_FALSE(line.contains(pin)) << line.toStdString();
}

// With a delay and no PIN, the tap brings up the wait dialog. Starting the wait only records the
// change; the filter keeps running until the change is confirmed after the due time.
TEST(ProtectionUi, WaitStartedThenConfirmedWhenDue) {
    LockRig rig(5);
    ASSERT_TRUE(rig.h->tap("power"));
    ASSERT_TRUE(rig.dialogShown("protect_wait_dialog"));
    EXPECT_TRUE(
        rig.h->text("protect_wait_text").startsWith("Stop the filter does not happen now. At "))
        << rig.h->text("protect_wait_text").toStdString();
    ASSERT_TRUE(rig.h->tap("protect_wait_start"));
    ASSERT_TRUE(rig.dialogGone("protect_wait_dialog"));
    // Read after the dialog has closed, which is still correct because the fake clock stands still
    // between advances.
    const std::int64_t due = rig.clock->wall_ + 5 * kMinute;
    EXPECT_TRUE(rig.h->waitFor([&] {
        return rig.h->notice() ==
               QString::fromUtf8("Waiting until %1. Then confirm it in “Settings”.")
                   .arg(rig.timeText(due));
    })) << rig.h->notice().toStdString();
    EXPECT_EQ(rig.feature().value("pending").toMap().value("what"), Value("stop"));
    EXPECT_EQ(rig.filter(), FilterState::filtering);

    rig.settingsPage();
    rig.scrollTo("protect_card");
    EXPECT_TRUE(rig.h->text("protect_pending").startsWith("Stop the filter: waiting until "));
    // While the wait runs the card offers Cancel but not Confirm.
    EXPECT_FALSE(rig.h->find("protect_confirm"));
    EXPECT_TRUE(rig.h->find("protect_cancel"));
    ASSERT_TRUE(rig.card());
    ASSERT_TRUE(rig.card()->ticking());
    EXPECT_EQ(rig.card()->tickInterval(), 15000);

    // The due time passes with the card open: the next tick shows Confirm.
    rig.clock->advance(5 * kMinute);
    // Calls the tick by hand, so the card looks at the moved clock now and the test need not sit
    // through a real 15-second interval.
    rig.card()->tick();
    ASSERT_TRUE(rig.h->waitForItem("protect_confirm"));
    EXPECT_TRUE(rig.h->text("protect_pending").contains("the wait is over"));
    ASSERT_TRUE(rig.h->tap("protect_confirm"));
    EXPECT_TRUE(rig.h->waitFor([&] { return rig.filter() == FilterState::stopped; }));
    EXPECT_TRUE(rig.h->waitFor([&] { return !rig.h->find("protect_pending"); }));
    // Once nothing waits there is no time to watch, so the timer must stop.
    EXPECT_FALSE(rig.card()->ticking());
}

// The PIN fields drop letters and turn digits of other scripts into ASCII ones. A PIN chosen on
// one keyboard can therefore be repeated on another, as the two fields here both end up as "1245".
TEST(ProtectionUi, SetPinTypedOnAnyDigitsAndChangeIt) {
    LockRig rig;
    rig.settingsPage();
    rig.scrollTo("protect_card");
    ASSERT_TRUE(rig.h->tap("protect_pin_set"));
    ASSERT_TRUE(rig.dialogShown("protect_pin_newPin"));
    EXPECT_EQ(rig.h->text("protect_pin_title"), "Choose a PIN");
    EXPECT_TRUE(rig.h->text("protect_pin_message").startsWith("Write the PIN down"));
    EXPECT_FALSE(rig.h->find("protect_pin_current"));

    rig.type("protect_pin_newPin", "12a4");
    EXPECT_EQ(rig.fieldText("protect_pin_newPin"), "124") << "letters cannot be typed";
    rig.type("protect_pin_newPin", QString::fromUtf8("٥"));
    EXPECT_EQ(rig.fieldText("protect_pin_newPin"), "1245");
    rig.type("protect_pin_again", QString::fromUtf8("১২"));  // Bengali
    rig.type("protect_pin_again", QString::fromUtf8("۴۵"));  // Persian
    EXPECT_EQ(rig.fieldText("protect_pin_again"), "1245");
    rig.pressEnter();
    ASSERT_TRUE(rig.dialogGone("protect_pin_dialog"));
    // The card follows the published "pinSet": its Set button gives way to Change and Remove.
    EXPECT_TRUE(rig.h->waitFor([&] { return rig.feature().value("pinSet").isTrue(); }));
    ASSERT_TRUE(rig.h->waitForItem("protect_pin_change"));
    EXPECT_TRUE(rig.h->find("protect_pin_remove"));
    EXPECT_FALSE(rig.h->find("protect_pin_set"));

    // Changing it asks for the current one; the two new ones must agree.
    ASSERT_TRUE(rig.h->tap("protect_pin_change"));
    ASSERT_TRUE(rig.dialogShown("protect_pin_current"));
    EXPECT_EQ(rig.h->text("protect_pin_title"), "Change the PIN");
    // Three digits, one short of the minimum, while both new PINs are valid and equal, so the
    // length message can come only from this field.
    rig.type("protect_pin_current", "123");
    rig.type("protect_pin_newPin", "5678");
    rig.type("protect_pin_again", "5678");
    ASSERT_TRUE(rig.h->tap("protect_pin_ok"));
    EXPECT_EQ(rig.h->text("protect_pin_error"), "Use 4 to 8 digits.");
    // A refused OK leaves the digits in place, so these add to them: the current PIN becomes
    // "1235" and the repeat "56789". All three lengths now pass and just the mismatch with "5678"
    // is left.
    rig.type("protect_pin_current", "5");
    rig.type("protect_pin_again", "9");
    ASSERT_TRUE(rig.h->tap("protect_pin_ok"));
    EXPECT_EQ(rig.h->text("protect_pin_error"), "The two new PINs are not the same.");
    ASSERT_TRUE(rig.h->tap("protect_pin_cancel"));
    ASSERT_TRUE(rig.dialogGone("protect_pin_dialog"));
    // Nothing was sent: the old PIN still works.
    EXPECT_EQ(rig.call("protect.request", {{"what", "stop"}, {"pin", "1245"}}).dump(),
              R"({"status":"done"})");
}

// A longer wait makes the lock stricter, so it takes effect after a question. A shorter one
// loosens it, so it must itself sit out the wait now in force.
TEST(ProtectionUi, ALongWaitAsksFirstAndAShorterOneWaits) {
    LockRig rig(30);
    rig.settingsPage();
    rig.scrollTo("protect_card");
    ASSERT_TRUE(rig.h->tap("protect_delay"));
    ASSERT_TRUE(rig.h->tap("choose_option_7"));  // 24 hours
    ASSERT_TRUE(rig.dialogShown("protect_confirm_dialog"));
    EXPECT_TRUE(rig.h->text("protect_confirm_text").startsWith("Choose a wait of 24 hours? "));
    ASSERT_TRUE(rig.h->tap("protect_delay_confirm"));
    EXPECT_TRUE(rig.h->waitFor(
        [&] { return rig.h->backend.currentState()->settings().protectDelayMinutes == 1440; }));
    // The lock publishes the delay in its own feature map as well, which has to follow the
    // setting.
    EXPECT_TRUE(rig.h->waitFor([&] { return rig.feature().value("delayMinutes") == Value(1440); }));

    // Four hours is shorter: no question, but the backend holds it back for the wait.
    ASSERT_TRUE(rig.h->tap("protect_delay"));
    ASSERT_TRUE(rig.h->tap("choose_option_6"));
    EXPECT_FALSE(rig.h->find("protect_confirm_dialog"));
    ASSERT_TRUE(rig.dialogShown("protect_wait_dialog"));
    EXPECT_TRUE(
        rig.h->text("protect_wait_text")
            .startsWith("Change the wait before turning off to: 4 hours does not happen now."));
    // Cancel here comes before any wait was started, so nothing is pending and the delay stays at
    // 1440 minutes.
    ASSERT_TRUE(rig.h->tap("protect_wait_cancel"));
    ASSERT_TRUE(rig.dialogGone("protect_wait_dialog"));
    EXPECT_TRUE(rig.feature().value("pending").isNull());
    EXPECT_EQ(rig.h->backend.currentState()->settings().protectDelayMinutes, 1440);
}

TEST(ProtectionUi, RefusalsTheLockCannotReadAndAWaitingChange) {
    LockRig rig(5);
    // A "protected" refusal carries its reason as JSON in the detail. When that cannot be parsed,
    // the window cannot tell whether to ask for a PIN or offer a wait, so it shows a general
    // notice and opens neither dialog.
    rig.h->backend.refuse.emplace("stopFilter", BackendException("protected", "not json"));
    ASSERT_TRUE(rig.h->tap("power"));
    EXPECT_TRUE(rig.h->waitFor([&] {
        return rig.h->notice() ==
               "Not now: your protection settings make this change wait, or ask for the PIN.";
    })) << rig.h->notice().toStdString();
    EXPECT_FALSE(rig.h->find("protect_pin_dialog"));
    EXPECT_FALSE(rig.h->find("protect_wait_dialog"));

    // A change that already waits says until when, and asks nothing.
    rig.call("protect.request", {{"what", "stop"}});
    // Clears the first notice, so that what is read next comes from the second tap.
    rig.h->app->notices()->hide();
    ASSERT_TRUE(rig.h->tap("power"));
    EXPECT_TRUE(rig.h->waitFor([&] {
        return rig.h->notice() ==
               "Already waiting until " + rig.timeText(rig.clock->wall_ + 5 * kMinute) + ".";
    })) << rig.h->notice().toStdString();
    EXPECT_FALSE(rig.h->find("protect_wait_dialog"));

    // Cancelling it from the card.
    rig.settingsPage();
    rig.scrollTo("protect_card");
    ASSERT_TRUE(rig.h->tap("protect_cancel"));
    EXPECT_TRUE(rig.h->waitFor([&] { return rig.feature().value("pending").isNull(); }));
    EXPECT_TRUE(rig.h->waitFor([&] { return !rig.h->find("protect_pending"); }));
}

// With both a PIN and a delay, the right PIN does not skip the wait: the removal is recorded as a
// pending "pin_clear".
TEST(ProtectionUi, RemovingThePinWaitsAndThePromptIsAskedOnce) {
    LockRig rig(1);
    rig.call("protect.setPin", {{"pin", "2468"}});
    rig.settingsPage();
    rig.scrollTo("protect_card");
    ASSERT_TRUE(rig.h->tap("protect_pin_remove"));
    ASSERT_TRUE(rig.dialogShown("protect_pin_current"));
    EXPECT_EQ(rig.h->text("protect_pin_message"), "Remove the PIN");
    rig.type("protect_pin_current", "2468");
    ASSERT_TRUE(rig.h->tap("protect_pin_ok"));
    EXPECT_TRUE(rig.h->waitFor([&] {
        return rig.feature().value("pending").toMap().value("what") == Value("pin_clear");
    }));
    EXPECT_TRUE(rig.h->waitFor(
        [&] { return rig.h->text("protect_pending").startsWith("Remove the PIN: waiting"); }));

    // A prompt of the backend opens its question once per id.
    rig.h->backend.unregisterMethod("protect.promptShown");
    int shown = 0;
    rig.h->backend.registerMethod("protect.promptShown", [&shown](ValueMap) -> QCoro::Task<Value> {
        ++shown;
        co_return Value(ValueMap{{"status", "done"}});
    });
    // Starts from a copy of the present features and adds just the prompt, so that the pending
    // change and the rest of the state stay as they are.
    Features features = rig.h->backend.currentState()->features();
    ValueMap protect = features.value("protect");
    protect.insert("prompt", ValueMap{{"id", 7}, {"delayMinutes", 1}});
    features.insert("protect", protect);
    rig.h->publish({.features = features});
    ASSERT_TRUE(rig.dialogShown("protect_wait_dialog"));
    EXPECT_TRUE(
        rig.h->text("protect_wait_text").startsWith("Stop the filter does not happen now."));
    ASSERT_TRUE(rig.h->tap("protect_wait_cancel"));
    // The same id 7 again, after its dialog was cancelled. The settle that follows gives a
    // repeated dialog time to appear before its absence is checked.
    rig.h->publish({.features = features});
    rig.h->settle(60);
    EXPECT_FALSE(rig.h->find("protect_wait_dialog"));
    EXPECT_EQ(shown, 1);
}

// A screenshot is the window's size, not blank, and differs from its other-theme twin.
QImage checkedShot(LockRig& rig, const QString& name) {
    const QString path = rig.h->screenshot(name);
    EXPECT_FALSE(path.isEmpty()) << name.toStdString();
    const QImage img(path);
    // The window's width is in logical pixels and the image's in device pixels: 400 wide at a
    // ratio of 2 gives 800.
    EXPECT_EQ(img.width(), rig.h->view->width() * int(rig.h->view->devicePixelRatio()));
    // Compares every seventh pixel in both directions with the corner and stops at the first that
    // differs; an image of one flat colour fails.
    const QRgb first = img.pixel(0, 0);
    bool varied = false;
    for (int y = 0; y < img.height() && !varied; y += 7)
        for (int x = 0; x < img.width() && !varied; x += 7)
            varied = img.pixel(x, y) != first;
    EXPECT_TRUE(varied) << name.toStdString();
    return img;
}

// The inner scopes destroy one rig before the next is built, so the states without a PIN, with a
// waiting change and in a pause do not mix.
TEST(ProtectionScreenshots, CardAndPinDialog) {
    for (const char* lang : {"en", "ar"}) {
        // Holds the light shot of the pending card until the dark pass, so the theme loop must run
        // light first. It starts empty for each language.
        QImage light;
        for (bool dark : {false, true}) {
            const QString suffix = QString("%1_%2.png").arg(lang, dark ? "dark" : "light");
            {
                LockRig rig(0, lang, dark);
                rig.settingsPage();
                rig.scrollTo("protect_card");
                checkedShot(rig, "protect_card_none_" + suffix);
            }
            {
                LockRig rig(30, lang, dark);
                rig.call("protect.setPin", {{"pin", "2468"}});
                // Turning the blur off is held back even with the right PIN, because of the
                // 30-minute delay. That gives the card a pending change to show.
                rig.call("protect.request",
                         {{"what", "blur_on"}, {"value", false}, {"pin", "2468"}});
                rig.settingsPage();
                rig.scrollTo("protect_pending");
                const QImage img = checkedShot(rig, "protect_card_pending_" + suffix);
                if (!dark)
                    light = img;
                else
                    EXPECT_NE(img, light);
                ASSERT_TRUE(rig.h->tap("protect_pin_change"));
                ASSERT_TRUE(rig.dialogShown("protect_pin_again"));
                // Two digits are too few, so OK leaves the dialog open and the shot includes its
                // error line.
                rig.type("protect_pin_current", "12");
                rig.h->tap("protect_pin_ok");
                checkedShot(rig, "protect_pin_dialog_" + suffix);
            }
            {
                LockRig rig(0, lang, dark);
                rig.call("protect.setPin", {{"pin", "2468"}});
                // The fifth wrong PIN starts the pause, as in the first test, and the clock then
                // stands still, so the card stays locked for the shot.
                for (int i = 0; i < 5; ++i)
                    rig.call("protect.request", {{"what", "stop"}, {"pin", "0000"}});
                rig.settingsPage();
                rig.scrollTo("protect_locked");
                checkedShot(rig, "protect_card_locked_" + suffix);
            }
        }
    }
}

}  // namespace
