/*
 * Drives the QML shell through ShellHarness, which opens a view on an in-memory backend with a
 * chosen starting state. Tests find items by name, tap them, and compare the operations recorded
 * in h.backend.calls with the expected ones. A published AppState travels the other way and
 * changes what is on screen. Much of this needs turns of the event loop, so tests use waitForItem,
 * waitFor or settle before they look. Parts that need a special setup are built from small QML
 * snippets with h.create.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QTest>

#include "harness.h"
#include "home/home.h"
#include "shell/qml_edge.h"

using namespace sorvil;
using namespace sorvil::test;

namespace {

// The common starting state. Without a gender the shell opens on onboarding, with one it opens on
// the home screen. The language is fixed to English because many tests compare literal texts.
AppState::Fields english(QString gender = {}) {
    AppState::Fields f;
    f.language = "en";
    f.version = "0.1.0";
    f.settings.gender = std::move(gender);
    return f;
}

// findChild gives null when the tree holds no HomeModel, and callers use the result directly, so
// the harness must have loaded its QML first.
HomeModel* homeOf(ShellHarness& h) {
    return h.view->rootObject()->findChild<HomeModel*>();
}

}  // namespace

TEST(ShellUi, OnboardingThenAManThenHome) {
    ShellHarness h(english());
    ASSERT_TRUE(h.find("onboarding_screen"));
    EXPECT_FALSE(h.find("home_screen"));
    ASSERT_TRUE(h.tap("choose_man"));
    EXPECT_TRUE(h.backend.calls.contains("setSetting gender=man"));
    // The test publishes nothing here: the backend takes over the setting itself, and its new
    // state brings up the home screen.
    ASSERT_TRUE(h.waitForItem("home_screen"));
    EXPECT_FALSE(h.find("onboarding_screen"));
    EXPECT_TRUE(h.find("power"));
    // Onboarding comes back if the gender is ever cleared.
    SorvilSettings s = h.backend.currentState()->settings();
    // s is a copy of the current settings, so the gender is the only one that changes.
    s.gender.clear();
    h.publish({.settings = s});
    EXPECT_TRUE(h.waitForItem("onboarding_screen"));
}

TEST(ShellUi, PublishingAGenderSwitchesToHome) {
    ShellHarness h(english());
    ASSERT_TRUE(h.find("onboarding_screen"));
    // No tap is involved this time: a state arriving from the backend is enough to leave
    // onboarding.
    SorvilSettings s = h.backend.currentState()->settings();
    s.gender = "woman";
    h.publish({.settings = s});
    EXPECT_TRUE(h.waitForItem("home_screen"));
}

TEST(ShellUi, RefusedChoiceKeepsOnboardingAndShowsTheNotice) {
    ShellHarness h(english());
    // Refusals are keyed by operation name and must be in place before the tap that triggers the
    // operation.
    h.backend.refuse.emplace("setSetting", BackendException("bad_args"));
    ASSERT_TRUE(h.tap("choose_woman"));
    EXPECT_TRUE(h.waitFor([&] { return !h.notice().isEmpty(); }));
    EXPECT_EQ(h.notice(), "That did not work: bad_args");
    EXPECT_EQ(h.text("notice_text"), "That did not work: bad_args");
    // A refused setting leaves the gender empty, so the shell has no reason to move on.
    EXPECT_TRUE(h.find("onboarding_screen"));
    EXPECT_FALSE(h.find("home_screen"));
}

// Urdu is laid out right to left once it has texts of its own; until then its screens show the
// English texts, left to right. The language button names Urdu in either case.
TEST(ShellUi, UrduLanguageButtonFollowsTheTextsShown) {
    AppState::Fields f = english();
    f.language = "ur";
    ShellHarness h(f);
    QQuickItem* button = h.waitForItem("onboard_language");
    ASSERT_TRUE(button);
    EXPECT_EQ(button->property("text").toString(), QString::fromUtf8("اردو"));
    // The branch is read from the language table, so the test holds before and after Urdu gets its
    // texts. The entry is dereferenced, so "ur" must stay in the table.
    if (l10n::findLanguage("ur")->hasTexts) {
        EXPECT_LT(h.centre(button).x(), h.view->width() / 2.0);
    } else {
        EXPECT_GT(h.centre(button).x(), h.view->width() / 2.0);
        EXPECT_FALSE(h.app->rtl());
        EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::LeftToRight);
        EXPECT_TRUE(h.textsUnder("onboarding_screen").contains("Welcome"));
    }

    // Left to right it sits at the right end.
    AppState::Fields e = english();
    // The first harness lives until the end of the test, so this opens a second view beside it
    // with a state of its own.
    ShellHarness h2(e);
    QQuickItem* b2 = h2.waitForItem("onboard_language");
    ASSERT_TRUE(b2);
    EXPECT_EQ(b2->property("text").toString(), "English");
    EXPECT_GT(h2.centre(b2).x(), h2.view->width() / 2.0);
}

TEST(ShellUi, ArabicStateMirrorsTheHomeScreen) {
    AppState::Fields f = english("man");
    f.language = "ar";
    ShellHarness h(f);
    ASSERT_TRUE(h.waitForItem("home_screen"));
    EXPECT_TRUE(h.app->rtl());
    // The switch of a row stands at its left end, the first navigation entry at the right.
    QQuickItem* row = h.find("switch_stereo");
    // switch_stereo is the whole row and audio_stereo the toggle inside it, so comparing their
    // centres tells which end the toggle is at.
    QQuickItem* toggle = h.find("audio_stereo");
    ASSERT_TRUE(row && toggle);
    EXPECT_LT(h.centre(toggle).x(), h.centre(row).x());
    QQuickItem* filter = h.find("nav_filter");
    QQuickItem* settings = h.find("nav_settings");
    ASSERT_TRUE(filter && settings);
    EXPECT_GT(h.centre(filter).x(), h.centre(settings).x());
    EXPECT_EQ(h.text("state_title"), textsFor("ar").stateOffTitle());
    // The line above takes its expectation from the Arabic table. This one makes sure that table
    // did not simply answer with the English text.
    EXPECT_NE(h.text("state_title"), "Filtering is off");
    EXPECT_EQ(h.view->title(), textsFor("ar").appName());

    // Back to English, the same rows read left to right.
    h.backend.publish(h.backend.currentState()->copyWith({.language = QString("en")}));
    h.waitFor([&] { return !h.app->rtl(); });
    // The direction flag can turn before the items have moved, so the layout gets time to settle
    // before positions are read.
    h.settle(60);
    EXPECT_GT(h.centre(h.find("audio_stereo")).x(), h.centre(h.find("switch_stereo")).x());
    EXPECT_LT(h.centre(h.find("nav_filter")).x(), h.centre(h.find("nav_settings")).x());
    // The whole screen speaks the new language.
    EXPECT_TRUE(h.waitFor([&] { return h.text("state_title") == "Filtering is off"; }));
    EXPECT_EQ(h.view->title(), "Sorvil");
}

TEST(ShellUi, NavigationByCapabilityAndTheReturnOfTheScreenPage) {
    ShellHarness h(english("woman"));
    ASSERT_TRUE(h.waitForItem("home_screen"));
    EXPECT_TRUE(h.find("nav_filter"));
    EXPECT_TRUE(h.find("nav_settings"));
    // These three pages depend on capabilities, and english() switches none of them on.
    EXPECT_FALSE(h.find("nav_screen"));
    EXPECT_FALSE(h.find("nav_links"));
    EXPECT_FALSE(h.find("nav_setup"));
    // Pages are kept alive across states that offer the same pages.
    QPointer<QQuickItem> settingsPage = h.find("page_settings", false);
    ASSERT_TRUE(settingsPage);
    FilterInfo on;
    on.state = FilterState::filtering;
    h.publish({.filter = on});
    h.settle();
    EXPECT_EQ(h.find("page_settings", false), settingsPage.data());

    // f is kept and published again with one capability changed each time, so the states below
    // differ in nothing but the screen page.
    AppState::Fields f = english("woman");
    f.capabilities.screenPage = true;
    h.backend.publish(AppState::create(f));
    ASSERT_TRUE(h.waitForItem("nav_screen"));
    ASSERT_TRUE(h.tap("nav_screen"));
    EXPECT_TRUE(h.waitForItem("page_screen"));
    EXPECT_FALSE(h.find("page_filter"));

    // Taking away the page being shown must not leave an empty view: the home screen falls back to
    // the filter page.
    f.capabilities.screenPage = false;
    h.backend.publish(AppState::create(f));
    EXPECT_TRUE(h.waitForItem("page_filter"));
    EXPECT_FALSE(h.find("nav_screen"));

    // Once the page is offered again the home screen returns to it without a tap, so the earlier
    // choice was remembered.
    f.capabilities.screenPage = true;
    h.backend.publish(AppState::create(f));
    EXPECT_TRUE(h.waitForItem("page_screen"));

    // HomeNav.go: only offered pages.
    homeOf(h)->go("links");
    // The links page is not offered, so the call must do nothing. There is no change to wait for,
    // hence a settle and then a look.
    h.settle();
    EXPECT_TRUE(h.find("page_screen"));
    homeOf(h)->go("settings");
    EXPECT_TRUE(h.waitForItem("page_settings"));
}

TEST(ShellUi, PowerTapStartsOrStopsByState) {
    struct Case {
        FilterState state;
        const char* call;
        const char* label;  // what a screen reader says of the button
    };
    const Case cases[] = {
        {FilterState::stopped, "startFilter", "Start filtering"},
        {FilterState::starting, "stopFilter", "Stop filtering"},  // busy counts as on
        {FilterState::filtering, "stopFilter", "Stop filtering"},
        {FilterState::modelFailed, "stopFilter", "Stop filtering"},
        {FilterState::silenced, "startFilter", "Start filtering"},
        {FilterState::stoppedBySystem, "startFilter", "Start filtering"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(enumName(c.state).toStdString());
        AppState::Fields f = english("man");
        f.filter.state = c.state;
        // Each case gets a fresh harness, so the list of calls starts empty and must hold exactly
        // one entry after the tap.
        ShellHarness h(f);
        ASSERT_TRUE(h.waitForItem("power"));
        QAccessibleInterface* button = QAccessible::queryAccessibleInterface(h.find("power"));
        ASSERT_TRUE(button);
        EXPECT_EQ(button->role(), QAccessible::Button);
        EXPECT_EQ(button->text(QAccessible::Name), c.label);
        ASSERT_TRUE(h.tap("power"));
        // The result of waitFor is not checked here or in similar places: on a timeout the
        // comparison after it fails and prints the calls that did arrive.
        h.waitFor([&] { return !h.backend.calls.isEmpty(); });
        EXPECT_EQ(h.backend.calls, QStringList{c.call});
    }
}

TEST(ShellUi, PowerSectionShowsTheStateAndTheTechnicalBox) {
    AppState::Fields f = english("man");
    f.filter.state = FilterState::stopped;
    f.filter.message = BackendMessage{"start_failed", "\n  sorvil-filter: no sink\n"};
    ShellHarness h(f);
    ASSERT_TRUE(h.waitForItem("state_title"));
    EXPECT_EQ(h.text("state_title"), "Filtering is off");
    EXPECT_EQ(h.text("state_detail"), "The filter did not start. Details:");
    // The title 20 px below the 168 px disc, the detail 6 px below the title.
    QQuickItem* title = h.find("state_title");
    QQuickItem* detail = h.find("state_detail");
    // 84 is half of the 168 px disc, so adding it to the centre gives the lower edge.
    const qreal discBottom = h.centre(h.find("power")).y() + 84;
    EXPECT_NEAR(title->mapToScene({0, 0}).y() - discBottom, 20, 0.5);
    // The gap is measured from the bottom of the title, its top-left corner moved down by its
    // height, to the top of the detail line.
    EXPECT_NEAR(detail->mapToScene({0, 0}).y() - title->mapToScene({0, title->height()}).y(), 6,
                0.5);
    ASSERT_TRUE(h.find("state_technical"));
    EXPECT_TRUE(h.textsUnder("state_technical").isEmpty());  // a TextEdit, not a Text
    EXPECT_FALSE(h.find("release_silence"));

    // A fresh FilterInfo replaces the whole filter part of the state, including the earlier
    // message, so the technical box has to go.
    FilterInfo silenced;
    silenced.state = FilterState::silenced;
    h.publish({.filter = silenced});
    EXPECT_TRUE(h.waitFor([&] { return h.text("state_title") == "Filtering stopped"; }));
    EXPECT_FALSE(h.find("state_technical"));
    ASSERT_TRUE(h.tap("release_silence"));
    h.waitFor([&] { return !h.backend.calls.isEmpty(); });
    // Releasing the silence is sent as stopFilter, whereas a tap on the power button in this same
    // state sends startFilter.
    EXPECT_EQ(h.backend.calls, QStringList{"stopFilter"});
}

TEST(ShellUi, SwitchesSendTheirSettings) {
    AppState::Fields f = english("man");
    // The singing and autostart rows depend on these capabilities, so they are set before the
    // harness is built.
    f.capabilities.muteSinging = true;
    f.capabilities.autostart = true;
    ShellHarness h(f);
    ASSERT_TRUE(h.waitForItem("switch_singing"));
    // A row stays the same item across a new state, so that its switch slides over instead of
    // being rebuilt in its new place.
    QPointer<QQuickItem> stereo = h.find("audio_stereo");
    ASSERT_TRUE(h.tap("switch_stereo"));
    ASSERT_TRUE(h.tap("switch_singing"));
    // Both calls must have arrived before the comparison, which also checks that they keep the
    // order of the taps.
    h.waitFor([&] { return h.backend.calls.size() >= 2; });
    EXPECT_EQ(h.backend.calls,
              QStringList({"setSetting audio_stereo=true", "setSetting mute_women_singing=true"}));
    EXPECT_TRUE(h.waitFor([&] { return h.find("audio_stereo")->property("checked").toBool(); }));
    EXPECT_EQ(h.find("audio_stereo"), stereo.data());

    // A screen reader reaches the row as one checkable element and can toggle it.
    h.backend.calls.clear();
    // The list was emptied just before, so the comparison below sees only what the accessibility
    // action sends.
    QAccessibleInterface* row = QAccessible::queryAccessibleInterface(h.find("switch_stereo"));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->role(), QAccessible::CheckBox);
    EXPECT_EQ(row->text(QAccessible::Name), "Stereo sound");
    EXPECT_TRUE(row->state().checked);
    ASSERT_TRUE(row->actionInterface());
    // The action goes through the accessibility interface with no mouse event. The switch is on at
    // this point, so toggling must send false.
    row->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    h.waitFor([&] { return !h.backend.calls.isEmpty(); });
    EXPECT_EQ(h.backend.calls, QStringList{"setSetting audio_stereo=false"});

    homeOf(h)->go("settings");
    ASSERT_TRUE(h.waitForItem("switch_autostart"));
    // Emptied once more after the page change, so that only the autostart call is left to compare.
    h.backend.calls.clear();
    ASSERT_TRUE(h.tap("switch_autostart"));
    h.waitFor([&] { return !h.backend.calls.isEmpty(); });
    EXPECT_EQ(h.backend.calls, QStringList{"setAutostart true"});
}

TEST(ShellUi, GenderChooserSendsTheSettingEvenWhenUnchanged) {
    ShellHarness h(english("man"));
    homeOf(h)->go("settings");
    ASSERT_TRUE(h.tap("gender_change"));
    QQuickItem* first = h.waitForItem("choose_option_0");
    ASSERT_TRUE(first);
    ASSERT_TRUE(h.find("choose_option_1"));
    // The first option is the gender already set. Choosing it must still send the setting and
    // close the chooser.
    ASSERT_TRUE(h.tap("choose_option_0"));
    h.waitFor([&] { return !h.backend.calls.isEmpty(); });
    EXPECT_EQ(h.backend.calls, QStringList{"setSetting gender=man"});
    EXPECT_TRUE(h.waitFor([&] { return !h.find("choose_option_0"); }));
}

TEST(ShellUi, LanguageRowOpensTheChooser) {
    ShellHarness h(english("woman"));
    homeOf(h)->go("settings");
    ASSERT_TRUE(h.tap("language_change"));
    ASSERT_TRUE(h.waitForItem("choose_option_3"));
    // The eighteen rows do not fit: the list stays inside the window and scrolls.
    QQuickItem* list = h.find("choose_list");
    ASSERT_TRUE(list);
    // Scene coordinates start at the top left of the window, so the bottom of the list can be
    // compared with the window height directly.
    const QPointF bottom = list->mapToScene(QPointF(0, list->height()));
    EXPECT_LE(bottom.y(), h.view->height());
    // Staying inside the window would also be true of a list squeezed to almost nothing, so it
    // must fill more than half the height as well.
    EXPECT_GT(list->height(), h.view->height() / 2);
    EXPECT_TRUE(list->property("interactive").toBool());
    QQuickItem* bar = h.find("choose_scroll");
    ASSERT_TRUE(bar);
    EXPECT_GT(bar->opacity(), 0.0);
    ASSERT_TRUE(h.tap("choose_option_3"));  // Urdu, in the table's order
    EXPECT_TRUE(h.waitFor([&] { return h.app->language() == "ur"; }));
    // The language has a backend operation of its own and does not go through setSetting like the
    // gender.
    EXPECT_EQ(h.backend.calls, QStringList{"setLanguage ur"});
}

TEST(ShellUi, DiagnosticsCopyPutsTheReportOnTheClipboard) {
    ShellHarness h(english("woman"));
    homeOf(h)->go("settings");
    ASSERT_TRUE(h.tap("diagnostics"));
    QQuickItem* report = h.waitForItem("diag_report");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->property("text").toString(), h.backend.report);
    ASSERT_TRUE(h.tap("diag_copy"));
    // Clipboard and notice are expected straight after the tap. Only the closing of the dialog is
    // waited for.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), h.backend.report);
    EXPECT_EQ(h.notice(), "Copied");
    EXPECT_TRUE(h.waitFor([&] { return !h.find("diag_report"); }));

    // A failing report shows the notice and no dialog.
    h.backend.refuse.emplace("diagnosticsReport", BackendException("unsupported", "diagnostics"));
    ASSERT_TRUE(h.tap("diagnostics"));
    // The exception carries a detail as its second argument, and the notice shows that in place of
    // the code. With a code alone, as in the onboarding test, the code is shown.
    EXPECT_TRUE(h.waitFor([&] { return h.notice() == "That did not work: diagnostics"; }));
    EXPECT_FALSE(h.find("diag_report"));
}

TEST(ShellParts, SettingSwitchWithoutHandlerIsDisabled) {
    ShellHarness h(english("woman"));
    // The snippet gives the row no handler. Its objectName names the row, while key becomes the
    // name of the toggle inside it.
    QQuickItem* part = h.create(
        "SettingSwitch { objectName: 'lonely'; key: 'lonely_switch'; width: 300; title: 'T';"
        " value: false }");
    ASSERT_TRUE(part);
    QQuickItem* toggle = h.find("lonely_switch");
    ASSERT_TRUE(toggle);
    EXPECT_FALSE(toggle->isEnabled());
    // What tap returns does not matter here: neither the toggle nor the row may change anything or
    // reach the backend.
    h.tap("lonely_switch");
    h.tap("lonely");
    EXPECT_FALSE(toggle->property("checked").toBool());
    EXPECT_TRUE(h.backend.calls.isEmpty());
}

TEST(ShellParts, ValueRowWrapsTheActionBelowANarrowLabel) {
    ShellHarness h(english("woman"));
    struct Case {
        const char* name;
        int width;
        bool below;
    };
    // The same label and action at two widths: 400 px has room for both on one line, 160 px does
    // not.
    for (const Case& c : {Case{"wide", 400, false}, Case{"narrow", 160, true}}) {
        SCOPED_TRACE(c.name);
        QQuickItem* row = h.create(QString("ValueRow { width: %1; key: 'vr_%2'; labelText: "
                                           "'Language: Bahasa Indonesia'; actionText: 'Change' }")
                                       .arg(c.width)
                                       .arg(c.name));
        ASSERT_TRUE(row);
        h.settle();
        QQuickItem* button = h.find(QString("vr_") + c.name);
        ASSERT_TRUE(button);
        // The button's rectangle is brought into the row's coordinates, so 0 is the row's left
        // edge and row->width() its right edge.
        const QRectF r =
            button->mapRectToItem(row, QRectF(0, 0, button->width(), button->height()));
        // Alignment is judged by the button's text and not its frame, which may stick out by the
        // padding. With a padding of 12, a wrapped button would start at -12 and its text at 0.
        const qreal pad = button->property("leftPadding").toReal();
        if (c.below) {
            EXPECT_GT(r.top(), 20);
            // The button's text starts where the label starts.
            EXPECT_NEAR(r.left() + pad, 0, 1);
        } else {
            EXPECT_LT(r.top(), 10);
            // On one line the mirror image holds: the text, not the frame, ends at the row's right
            // edge.
            EXPECT_NEAR(r.right() - pad, row->width(), 1);
        }
    }
}

TEST(ShellParts, SetupSectionFollowsSimpleModeAndRedo) {
    ShellHarness h(english("woman"));
    ASSERT_TRUE(h.create("SetupSection { width: 400 }"));
    ASSERT_TRUE(h.waitForItem("setup_done"));

    SorvilSettings simple = h.backend.currentState()->settings();
    // The section must follow the setting in both directions, so simple mode is switched on and
    // then off again.
    simple.simpleMode = true;
    h.publish({.settings = simple});
    EXPECT_TRUE(h.waitFor([&] { return !h.find("setup_done"); }));
    simple.simpleMode = false;
    h.publish({.settings = simple});
    ASSERT_TRUE(h.waitForItem("setup_done"));

    ASSERT_TRUE(h.tap("setup_redo"));
    EXPECT_TRUE(h.waitFor([&] { return !h.find("setup_done"); }));
    // Redoing the setup only changes what the section shows. No operation may reach the backend.
    EXPECT_TRUE(h.backend.calls.isEmpty());
}

TEST(ShellParts, PressableShrinksWhileDownAndLetsThePressThrough) {
    ShellHarness h(english("woman"));
    // Without feedback the content keeps its scale, but the click must still get through to the
    // button, so taps is 1 in both rounds.
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "enabled" : "disabled");
        // The button is placed inside the inner content item, so parent.parent leads to the
        // Pressable itself, where taps is declared.
        QQuickItem* part =
            h.create(QString("Pressable { pressedScale: 0.9; feedback: %1; property int taps: 0;"
                             " TextButton { objectName: 'pressed_button'; text: 'Tap';"
                             " onClicked: parent.parent.taps++ } }")
                         .arg(enabled ? "true" : "false"));
        ASSERT_TRUE(part);
        h.settle();
        QQuickItem* content = part->findChild<QQuickItem*>("pressable_content");
        ASSERT_TRUE(content);
        const QPoint at = h.centre(part).toPoint();
        // Press and release are sent separately so that the scale can be read while the button is
        // held down.
        QTest::mousePress(h.view.get(), Qt::LeftButton, Qt::NoModifier, at);
        h.settle();
        EXPECT_DOUBLE_EQ(content->scale(), enabled ? 0.9 : 1.0);
        QTest::mouseRelease(h.view.get(), Qt::LeftButton, Qt::NoModifier, at);
        h.settle();
        EXPECT_DOUBLE_EQ(content->scale(), 1.0);
        EXPECT_EQ(part->property("taps").toInt(), 1);
        // Deleted by hand so that the next round and the power button below start without this
        // item in the window.
        delete part;
    }

    // The power disc shrinks only for a press inside its circle, not in the corners around it.
    QQuickItem* power = h.create("PowerButton { }");
    ASSERT_TRUE(power);
    h.settle();
    QQuickItem* disc = power->findChild<QQuickItem*>("pressable_content");
    ASSERT_TRUE(disc);
    const QPointF c = h.centre(power);
    // The offset (80, 80) lies within the 168 px square around the disc, but about 113 px from its
    // centre, beyond the radius of 84. The plain centre is the counter-check.
    for (const QPointF& at : {c + QPointF(80, 80), c}) {
        const bool inside = at == c;
        SCOPED_TRACE(inside ? "inside" : "corner");
        QTest::mousePress(h.view.get(), Qt::LeftButton, Qt::NoModifier, at.toPoint());
        h.settle();
        EXPECT_DOUBLE_EQ(disc->scale(), inside ? 0.94 : 1.0);
        QTest::mouseRelease(h.view.get(), Qt::LeftButton, Qt::NoModifier, at.toPoint());
        h.settle();
        EXPECT_DOUBLE_EQ(disc->scale(), 1.0);
    }
}

TEST(ShellParts, StatusTextColourAndProgressClamp) {
    ShellHarness h(english("woman"));
    // Both warn and an explicit colour are set, to show that the explicit colour wins here just as
    // it does in statusTextColor.
    QQuickItem* explicitColour = h.create(
        "StatusText { objectName: 's1'; width: 200; text: 'x'; warn: true; explicitColor: "
        "'#0000ff' }");
    QQuickItem* warned = h.create("StatusText { width: 200; text: 'x'; warn: true }");
    ASSERT_TRUE(explicitColour && warned);
    EXPECT_EQ(explicitColour->property("color").value<QColor>(), QColor("#0000ff"));
    EXPECT_EQ(warned->property("color").value<QColor>(), h.app->theme()->error());
    // Only the medium body style is muted; the small one (the version line) is in the text colour.
    QQuickItem* small = h.create("SText { textStyle: 'bodySmall'; text: 'x' }");
    QQuickItem* medium = h.create("SText { textStyle: 'bodyMedium'; text: 'x' }");
    ASSERT_TRUE(small && medium);
    EXPECT_EQ(small->property("color").value<QColor>(), h.app->theme()->text());
    EXPECT_EQ(medium->property("color").value<QColor>(), h.app->theme()->textMuted());

    QQuickItem* full = h.create("SmoothProgress { width: 200; value: 1.7 }");
    QQuickItem* empty = h.create("SmoothProgress { width: 200; value: -0.2 }");
    ASSERT_TRUE(full && empty);
    // shown is the value actually drawn, after clamping to the range from 0 to 1.
    EXPECT_EQ(full->property("shown").toDouble(), 1.0);
    EXPECT_EQ(empty->property("shown").toDouble(), 0.0);
    // A bar with no value at all counts as indeterminate, not as empty.
    EXPECT_TRUE(h.create("SmoothProgress { width: 200 }")->property("indeterminate").toBool());
}

TEST(ShellParts, ReducedMotionGivesZeroDurations) {
    ShellHarness h(english("woman"), {.dark = false, .reducedMotion = true});
    QQuickItem* card = h.create("SectionCard { width: 300; title: 'T' }");
    ASSERT_TRUE(card);
    // The preference given to the harness has to reach the app's Motion, which the QML parts take
    // their durations from.
    EXPECT_EQ(h.app->motion()->pageFade(), 0);
    EXPECT_EQ(h.app->motion()->level(), 0);
    // The power button reaches its new level at once.
    QQuickItem* power = h.create("PowerButton { on: false }");
    ASSERT_TRUE(power);
    // The property is changed after creation, because a button created already on would have no
    // change of level to show.
    power->setProperty("on", true);
    h.settle();
    EXPECT_EQ(power->property("level").toDouble(), 1.0);
    EXPECT_FALSE(power->property("breathing").toBool());
    EXPECT_EQ(power->property("glow").toDouble(), 1.0);
    // The preference can also change while the app runs, and the durations follow at once without
    // a new harness.
    h.prefs.setReducedMotion(false);
    EXPECT_EQ(h.app->motion()->pageFade(), 220);
}

TEST(ShellParts, PowerButtonBreathesWhenTurningOn) {
    ShellHarness h(english("woman"), {.dark = false, .reducedMotion = false});
    QQuickItem* power = h.create("PowerButton { on: false }");
    ASSERT_TRUE(power);
    // busy is set before on. In the other order the button would be fully on for a moment and
    // could start breathing.
    power->setProperty("busy", true);
    power->setProperty("on", true);
    h.settle();
    EXPECT_FALSE(power->property("breathing").toBool());  // busy is not fully on
    power->setProperty("busy", false);
    h.settle();
    EXPECT_TRUE(power->property("breathing").toBool());
    // Removing the button ends the breathing quietly: its animation goes with it, and nothing
    // is left animating a removed item (which Qt would report as a warning).
    QPointer<QObject> breath;
    // Qt has no public C++ class for this QML animation, so it is recognised by its class name
    // among the button's children.
    for (QObject* o : power->findChildren<QObject*>())
        if (QByteArray(o->metaObject()->className()).contains("SequentialAnimation")) breath = o;
    ASSERT_TRUE(breath);
    // If the animation were not running, deleting the button would prove nothing about ending it.
    ASSERT_TRUE(breath->property("running").toBool());
    // Static because a message handler is a plain function pointer: its lambda can capture
    // nothing, but it can use a static variable. It is cleared since it keeps its content if the
    // test is repeated in one process.
    static QStringList warnings;
    warnings.clear();
    // The handler serves the whole process. No ASSERT stands between installing and restoring it,
    // since an early return there would leave it in place for the tests that follow.
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& msg) {
            if (type != QtDebugMsg && type != QtInfoMsg) warnings << msg;
        });
    delete power;
    // Time for further animation frames, in which anything still driving the deleted item would
    // give its warning.
    h.settle(200);
    qInstallMessageHandler(previous);
    EXPECT_TRUE(breath.isNull());
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join("\n").toStdString();
}

TEST(ShellUi, LinksPageWithoutThePanelOffersTheLinkScreen) {
    AppState::Fields f = english("woman");
    // links offers the page itself, linksPanel decides what is on it: without the panel there is a
    // button that opens the link screen.
    f.capabilities.links = true;
    f.capabilities.linksPanel = false;
    ShellHarness h(f);
    ASSERT_TRUE(h.tap("nav_links"));
    ASSERT_TRUE(h.waitForItem("page_links"));
    EXPECT_FALSE(h.find("links_panel"));
    // The in-memory backend has no link screen: the refusal becomes the notice.
    ASSERT_TRUE(h.tap("link_open"));
    EXPECT_TRUE(h.waitFor([&] { return h.notice() == "That did not work: openLinkScreen"; }));
}

TEST(ShellUi, DiagnosticsOnAPhoneOffersShareAndSend) {
    // Either button closes the dialog, so each one gets a harness and a dialog of its own.
    for (const char* button : {"diag_share", "diag_send"}) {
        SCOPED_TRACE(button);
        AppState::Fields f = english("woman");
        // The platform in the state decides which buttons the dialog offers, so the phone variant
        // can be tested on a desktop.
        f.platform = "android";
        ShellHarness h(f);
        homeOf(h)->go("settings");
        ASSERT_TRUE(h.tap("diagnostics"));
        ASSERT_TRUE(h.waitForItem(button));
        ASSERT_TRUE(h.tap(button));
        // The dialog closes first; the in-memory backend then refuses the phone facility.
        EXPECT_TRUE(h.waitFor([&] { return !h.find("diag_report"); }));
        const QString op = QString(button) == "diag_share" ? "shareText" : "sendToSupport";
        EXPECT_TRUE(h.waitFor([&] { return h.notice() == "That did not work: " + op; }));
    }
    // The desktop shows neither.
    ShellHarness h(english("woman"));
    homeOf(h)->go("settings");
    ASSERT_TRUE(h.tap("diagnostics"));
    // Waiting for the copy button first proves that the dialog is open. Otherwise the two checks
    // for missing buttons would pass on an empty screen.
    ASSERT_TRUE(h.waitForItem("diag_copy"));
    EXPECT_FALSE(h.find("diag_share"));
    EXPECT_FALSE(h.find("diag_send"));
}

TEST(ShellParts, CardsProgressAndFadesJumpUnderReducedMotionOnly) {
    for (bool reduced : {true, false}) {
        SCOPED_TRACE(reduced ? "reduced motion" : "full motion");
        ShellHarness h(english("woman"), {.dark = false, .reducedMotion = reduced});
        QQuickItem* card = h.create(
            "SectionCard { width: 300; title: 'T'; Rectangle { objectName: 'grow'; width: 10;"
            " implicitHeight: 10 } }");
        QQuickItem* bar = h.create("SmoothProgress { width: 200; value: 0.1 }");
        QQuickItem* line = h.create("StatusText { width: 200; text: 'one' }");
        ASSERT_TRUE(card && bar && line);
        // The height is taken before the content grows, so the expected end height does not depend
        // on the card's own margins and title.
        const double before = card->height();
        h.find("grow")->setProperty("implicitHeight", 210);
        bar->setProperty("value", 0.9);
        line->setProperty("text", "two");
        // The inner rectangle goes from 10 to 210, so the card has to gain exactly 200.
        const double grown = before + 200;
        // Full motion never jumps: before the event loop runs again nothing has moved.
        if (!reduced) {
            EXPECT_DOUBLE_EQ(bar->property("shown").toDouble(), 0.1);
        }
        h.settle();
        // Reduced motion: one pass of the event loop and everything is in place.
        if (reduced) {
            EXPECT_DOUBLE_EQ(card->height(), grown);
            EXPECT_DOUBLE_EQ(bar->property("shown").toDouble(), 0.9);
        }
        // The text must have changed after one settle in either mode, whatever fade goes with it.
        EXPECT_EQ(line->property("shownText").toString(), "two");
        // Either way everything arrives.
        EXPECT_TRUE(h.waitFor([&] { return card->height() == grown; }, 2000));
        EXPECT_TRUE(h.waitFor([&] { return bar->property("shown").toDouble() == 0.9; }, 2000));
    }
}

TEST(ShellUi, ScreensPushedOnTopAndPoppedAgain) {
    ShellHarness h(english("woman"));
    ASSERT_TRUE(h.waitForItem("page_filter"));
    // The setup page is used simply as a screen with a name to look for. Any other QML page would
    // do.
    h.app->pushScreen("qrc:/sorvil/qml/SetupPage.qml");
    ASSERT_TRUE(h.waitForItem("page_setup"));
    // The covered home screen is no longer found, yet popping must bring back its filter page.
    EXPECT_TRUE(h.waitFor([&] { return !h.find("home_screen"); }));
    h.app->popScreen();
    EXPECT_TRUE(h.waitForItem("page_filter"));
    EXPECT_TRUE(h.waitFor([&] { return !h.find("page_setup"); }));
    h.app->popScreen();  // nothing left to pop: the home screen stays
    h.settle();
    EXPECT_TRUE(h.find("home_screen"));
}

// Numbers from QML are reals unless they were integer literals: whole ones reach the backend as
// integers, for settings and for invoke arguments; other reals stay reals and are refused where
// an integer is asked.
TEST(ShellUi, WholeNumbersFromQmlReachTheBackendAsIntegers) {
    ShellHarness h(english("man"));
    ASSERT_TRUE(h.waitForItem("home_screen"));
    // run() yields three whole numbers in different ways: Math.round(2.4) = 2, the real 2.5 * 4 =
    // 10, and parseInt('15') = 15. bad() yields 2.5 - 2 = 0.5, which is not whole.
    QQuickItem* caller = h.create(
        "Item { property var home; property real half: 2.5\n"
        "  function run() { home.setSetting('blur_strictness', Math.round(2.4));\n"
        "    home.setSetting('prayer_sms_delay_seconds', half * 4);\n"
        "    home.setSetting('prayer_method', parseInt('15')) }\n"
        "  function bad() { home.setSetting('prayer_asr', half - 2) }\n"
        "  property var args: ({ minutes: 30 / 2, tries: [Math.round(1.6), 0.5], big: 1e300,\n"
        "                        nested: { at: 2 * 0.5 }, name: 'x' }) }");
    ASSERT_TRUE(caller);
    // The functions in the snippet call through home, so it has to be set before any of them is
    // invoked.
    caller->setProperty("home", QVariant::fromValue(homeOf(h)));
    QMetaObject::invokeMethod(caller, "run");
    ASSERT_TRUE(h.waitFor([&] { return h.backend.calls.size() == 3; }));
    EXPECT_EQ(h.backend.calls,
              (QStringList{"setSetting blur_strictness=2", "setSetting prayer_sms_delay_seconds=10",
                           "setSetting prayer_method=15"}));
    h.settle();
    EXPECT_EQ(h.notice(), "");
    // The reference points into the current state, so its values are read before the next call
    // that might put another state in its place.
    const SorvilSettings& s = h.backend.currentState()->settings();
    EXPECT_EQ(s.blurStrictness, 2);
    EXPECT_EQ(s.prayerSmsDelaySeconds, 10);
    EXPECT_EQ(s.prayerMethod, 15);
    // The half must not be rounded quietly: the call is refused and the notice names the setting.
    QMetaObject::invokeMethod(caller, "bad");
    EXPECT_TRUE(h.waitFor([&] { return h.notice().contains("prayer_asr"); }))
        << h.notice().toStdString();

    const Value args = valueFromQml(caller->property("args"));
    EXPECT_EQ(args.toMap().value("minutes"), Value(15));
    // Conversion works on each element by itself: Math.round(1.6) becomes the integer 2 while 0.5
    // beside it stays a real. The nested map below is treated the same way.
    EXPECT_EQ(args.toMap().value("tries"), Value(ValueList{2, 0.5}));
    // 1e300 is a whole number too, but far beyond the range of a 64-bit integer, so it has to stay
    // a real.
    EXPECT_EQ(args.toMap().value("big"), Value(1e300));
    EXPECT_EQ(args.toMap().value("nested"), Value(ValueMap{{"at", 1}}));
    EXPECT_EQ(args.toMap().value("name"), Value("x"));
}

// The state title is the screen readers' status line (the platform's polite live region): they
// read each new title out when it changes. (Qt hands accessibility events only to a running
// platform bridge, which the offscreen test platform lacks, so the test reads the interface.)
TEST(ShellUi, StateTitleIsALiveStatusLine) {
    ShellHarness h(english("man"));
    QQuickItem* title = h.waitForItem("state_title");
    ASSERT_TRUE(title);
    // The interface is kept across the new state below. That relies on the title item staying the
    // same with only its text changing.
    QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(title);
    ASSERT_TRUE(a11y);
    EXPECT_EQ(a11y->role(), QAccessible::StatusBar);
    EXPECT_EQ(a11y->text(QAccessible::Name), "Filtering is off");
    FilterInfo on;
    on.state = FilterState::filtering;
    h.publish({.filter = on});
    EXPECT_TRUE(h.waitFor([&] { return a11y->text(QAccessible::Name) == "Filtering is on"; }));
    // The detail line under it is not a second live region.
    QAccessibleInterface* detail = QAccessible::queryAccessibleInterface(h.find("state_detail"));
    ASSERT_TRUE(detail);
    EXPECT_NE(detail->role(), QAccessible::StatusBar);
}

// The report box has a colour of its own on the dialog, in both themes.
TEST(ShellUi, DiagnosticsReportBoxStandsOutFromTheDialog) {
    for (bool dark : {false, true}) {
        ShellHarness h(english("woman"), {.dark = dark});
        homeOf(h)->go("settings");
        ASSERT_TRUE(h.tap("diagnostics"));
        QQuickItem* box = h.waitForItem("diag_report_box");
        ASSERT_TRUE(box);
        // Gives the dialog time to finish opening. Pixels taken during a fade would be mixtures
        // and match neither colour.
        h.settle(100);
        EXPECT_EQ(box->property("color").value<QColor>(), h.app->theme()->codeBackground());
        const QImage shot = h.view->grabWindow();
        // The grabbed image is measured in device pixels but item positions are not, so points are
        // multiplied by the ratio: at 2, the point (50, 100) is read at (100, 200).
        const qreal dpr = shot.devicePixelRatio();
        // One point lies 4 px inside the left edge of the box and the other 10 px outside it, both
        // at half height, away from the corners.
        const QPointF inBox = box->mapToScene(QPointF(4, box->height() / 2));
        const QPointF onDialog = box->mapToScene(QPointF(-10, box->height() / 2));
        const QColor boxPixel = shot.pixelColor((inBox * dpr).toPoint());
        const QColor dialogPixel = shot.pixelColor((onDialog * dpr).toPoint());
        EXPECT_EQ(dialogPixel.rgb(), h.app->theme()->dialog().rgb()) << dark;
        EXPECT_EQ(boxPixel.rgb(), h.app->theme()->codeBackground().rgb()) << dark;
        EXPECT_NE(boxPixel.rgb(), dialogPixel.rgb()) << dark;
    }
}

// BusyLabel takes only the width it needs, and cuts its text when the row is narrower.
TEST(ShellParts, BusyLabelIsOnlyAsWideAsNeeded) {
    ShellHarness h(english("woman"));
    // The snippet brings its own import line, which needs the line break after it before the root
    // item can follow.
    QQuickItem* wide = h.create(
        "import QtQuick.Layouts\nColumnLayout { width: 400; BusyLabel { objectName: 'b1'; "
        "text: 'Saving' } }");
    QQuickItem* narrow = h.create(
        "import QtQuick.Layouts\nColumnLayout { width: 120; BusyLabel { objectName: 'b2'; "
        "text: 'A much longer text than the row can hold' } }");
    ASSERT_TRUE(wide && narrow);
    h.settle();
    QQuickItem* b1 = h.find("b1");
    QQuickItem* b2 = h.find("b2");
    ASSERT_TRUE(b1 && b2);
    EXPECT_LT(b1->width(), 200);
    // Equal to its implicit width, the label has not been stretched to the 400 px of the column.
    EXPECT_NEAR(b1->width(), b1->implicitWidth(), 1);
    EXPECT_LE(b2->width(), 120);
    QQuickItem* cut = nullptr;
    // Both labels contain an item called busy_text, so a search by name through the harness could
    // return the wrong one. Looking only at the children of b2 avoids that.
    for (QQuickItem* i : b2->childItems())
        if (i->objectName() == "busy_text") cut = i;
    ASSERT_TRUE(cut);
    EXPECT_TRUE(cut->property("truncated").toBool());
}

// The licences button shows only once a licences screen is there, and opens it on top.
TEST(ShellUi, LicencesButtonOnlyWithALicencesScreen) {
    ShellHarness h(english("woman"));
    homeOf(h)->go("settings");
    // The diagnostics row shows that the settings page is up, which gives the missing licences
    // button below its meaning.
    ASSERT_TRUE(h.waitForItem("diagnostics"));
    EXPECT_FALSE(h.find("licences"));
    QStringList pushed;
    QObject::connect(h.app.get(), &SorvilApp::screenPushed,
                     [&](const QString& url) { pushed << url; });
    // The button must appear on the page already open, as soon as the app is told of a screen. The
    // setup page merely serves as a valid address.
    h.app->setLicencesScreen("qrc:/sorvil/qml/SetupPage.qml");
    ASSERT_TRUE(h.waitForItem("licences"));
    ASSERT_TRUE(h.tap("licences"));
    // Comparing the whole list also checks that one tap pushes the screen just once.
    EXPECT_EQ(pushed, QStringList{"qrc:/sorvil/qml/SetupPage.qml"});
}
