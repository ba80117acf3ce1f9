// The screen page's blur controls and the keep-singing switch: their texts by state, the
// turning-on sequence over a recording backend, the page itself and its screenshots.
#include <gtest/gtest.h>

#include <QTest>

#include "features/blur/blur_model.h"
#include "features/blur/blur_view.h"
#include "features/singing/singing_option.h"
#include "harness.h"
#include "test_support.h"

namespace sorvil {
namespace {

using test::RecordingBackend;
using test::ShellHarness;

const Texts& en() {
    return textsFor("en");
}
const auto& cat() {
    return en().catalogue();
}
// A string_view carries its length and need not end in a zero byte, so the size is passed along.
QString q(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// The common starting point: the blur is on with women chosen, and the helper is there but has
// reported no state. capabilities.blur separates the two kinds, true for the desktop and false for
// the phone. Each test changes only the fields it is about.
AppState::Fields blurFields(bool desktop = true, QString language = "en") {
    AppState::Fields f;
    f.language = std::move(language);
    f.version = "0.1.0";
    f.settings.gender = "man";
    f.settings.blurOn = true;
    f.settings.blurWomen = true;
    f.capabilities.screenPage = true;
    f.capabilities.blur = desktop;
    f.blur = BlurInfo::helperPresent();
    return f;
}

// Replaces just the three reported values, so whatever else the caller set in f.blur, such as
// ready, is kept.
AppStatePtr withBlur(AppState::Fields f, std::optional<BlurState> state,
                     std::optional<BackendMessage> message = {}, int uncovered = 0) {
    f.blur.state = state;
    f.blur.message = std::move(message);
    f.blur.uncovered = uncovered;
    return AppState::create(std::move(f));
}

TEST(BlurStatusTable, Desktop) {
    const QString exited = QString::fromStdString(cat().blurStatusExited("exit code 4\nboom"));
    struct Row {
        const char* name;
        std::optional<BlurState> state;
        std::optional<BackendMessage> message;
        int uncovered;
        BlurStatus status;
    };
    // The flag in the expected status is true for rows that report a problem, which includes a
    // blur that is on but leaves monitors uncovered. Details reach the text in two ways: failing
    // and models missing add them on a line of their own, while exited, no overlay and no capture
    // hand them to the catalogue's text as an argument.
    const Row rows[] = {
        {"no report yet", std::nullopt, std::nullopt, 0, {q(cat().blurStatusStarting()), false}},
        {"share dialog",
         BlurState::starting,
         BackendMessage{"share_dialog", ""},
         0,
         {q(cat().blurStatusShareDialog()), false}},
        {"on", BlurState::on, std::nullopt, 0, {q(cat().blurStatusOn()), false}},
        {"on, two monitors uncovered",
         BlurState::on,
         std::nullopt,
         2,
         {q(cat().blurStatusUncovered()), true}},
        {"covers visible",
         BlurState::onCoversVisible,
         std::nullopt,
         0,
         {q(cat().blurStatusOnVisibleDesktop()), false}},
        // "exited" wins over every state.
        {"exited while on",
         BlurState::on,
         BackendMessage{"exited", "exit code 4\nboom"},
         1,
         {exited, true}},
        {"exited, no state",
         std::nullopt,
         BackendMessage{"exited", "exit code 4\nboom"},
         0,
         {exited, true}},
        {"failing, no detail",
         BlurState::failing,
         BackendMessage{"failing", ""},
         0,
         {q(cat().blurStatusFailing()), true}},
        {"failing with detail",
         BlurState::failing,
         BackendMessage{"failing", "gpu"},
         0,
         {q(cat().blurStatusFailing()) + "\ngpu", true}},
        {"models missing",
         BlurState::modelsMissing,
         BackendMessage{"models_missing", "gender_v3.onnx"},
         0,
         {q(cat().blurStatusModelsMissingDesktop()) + "\ngender_v3.onnx", true}},
        {"no overlay",
         BlurState::noOverlay,
         BackendMessage{"no_overlay", "no X"},
         0,
         {QString::fromStdString(cat().blurStatusNoOverlayDesktop("no X")), true}},
        {"no capture",
         BlurState::noCapture,
         BackendMessage{"no_capture", ""},
         0,
         {QString::fromStdString(cat().blurStatusNoCapture("")), true}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const AppStatePtr s = withBlur(blurFields(), row.state, row.message, row.uncovered);
        EXPECT_EQ(blurStatus(en(), *s), row.status);
        // On the desktop, being active follows from the settings and not from the helper's report:
        // even the exited and failing rows count as active, and the starting row is not busy.
        EXPECT_TRUE(blurActive(*s));
        EXPECT_FALSE(blurBusy(*s));
        EXPECT_FALSE(blurNeedsSetup(*s));
    }
    // The failing text ends without a line break when there is no detail.
    EXPECT_FALSE(q(cat().blurStatusFailing()).endsWith('\n'));
}

TEST(BlurStatusTable, PhoneAndTheStateLine) {
    // On the phone kind, ready stands for the permission to draw over other apps. The state line
    // depends on it, on the filter and on the reported blur state together.
    auto phone = [](FilterState filter, bool overlay, std::optional<BlurState> state) {
        AppState::Fields f = blurFields(false);
        f.filter.state = filter;
        f.blur.ready = overlay;
        f.blur.state = state;
        return AppState::create(std::move(f));
    };
    struct Row {
        const char* name;
        AppStatePtr state;
        bool active;
        bool busy;
        BlurStatus line;
    };
    // Here the filter decides: stopped is inactive even with the permission, starting is active
    // and busy, filtering is active and no longer busy. The missing permission goes before the off
    // detail, so the first row shows the warning although its filter is stopped too. Visible
    // covers and missing models use other catalogue texts than on the desktop.
    const Row rows[] = {
        {"needs the overlay permission",
         phone(FilterState::stopped, false, std::nullopt),
         false,
         false,
         {q(cat().blurStatusNeedsOverlay()), true}},
        {"allowed, filter stopped",
         phone(FilterState::stopped, true, std::nullopt),
         false,
         false,
         {q(cat().blurOffDetail()), false}},
        {"filter starting",
         phone(FilterState::starting, true, std::nullopt),
         true,
         true,
         {q(cat().blurStatusStarting()), false}},
        {"covers visible",
         phone(FilterState::filtering, true, BlurState::onCoversVisible),
         true,
         false,
         {q(cat().blurStatusOnVisible()), false}},
        {"models",
         phone(FilterState::filtering, true, BlurState::modelsMissing),
         true,
         false,
         {q(cat().blurStatusModels()), true}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(blurActive(*row.state), row.active);
        EXPECT_EQ(blurBusy(*row.state), row.busy);
        EXPECT_EQ(blurStateLine(en(), *row.state), row.line);
    }

    // Desktop: nothing chosen, or the main switch off: not active, the off detail.
    AppState::Fields none = blurFields();
    // Women are the only kind blurFields chooses, so this leaves nothing to blur while the main
    // switch is still on.
    none.settings.blurWomen = false;
    const AppStatePtr s = AppState::create(none);
    EXPECT_FALSE(blurActive(*s));
    // The parentheses around the braces keep the macro from taking the comma inside them as the
    // start of another argument.
    EXPECT_EQ(blurStateLine(en(), *s), (BlurStatus{q(cat().stateOffDetail()), false}));
    // Active without a status line: the phone kind while the helper reports nothing known.
    EXPECT_EQ(blurStateLine(en(), *withBlur(blurFields(), BlurState::on)).text,
              q(cat().blurStatusOn()));
}

TEST(BlurCardTable, SwitchesStrictnessAndFailCover) {
    AppState::Fields f = blurFields();
    f.settings.blurStrictness = 2;
    f.settings.blurFailCover = true;
    BlurCardView v = blurCardView(en(), *AppState::create(f));
    // The label is composed: the short name of level 2 is put into the text that shows the value.
    EXPECT_EQ(v.strictLabel,
              QString::fromStdString(cat().blurStrictValue(cat().blurStrict2Short())));
    EXPECT_EQ(v.strictness, 2);
    EXPECT_TRUE(v.failValue);
    EXPECT_TRUE(v.failEnabled);
    EXPECT_EQ(v.failSubtitle, q(cat().blurFailBodyDesktop()));
    EXPECT_FALSE(v.showFailNote);

    // No full-screen cover possible: off and disabled whatever the setting; the note on phones.
    f.blur.canFailCover = false;
    v = blurCardView(en(), *AppState::create(f));
    // blurFailCover is still true from above, so this shows that the missing ability outranks the
    // setting.
    EXPECT_FALSE(v.failValue);
    EXPECT_FALSE(v.failEnabled);
    EXPECT_FALSE(v.showFailNote);
    f.capabilities.blur = false;
    v = blurCardView(en(), *AppState::create(f));
    // Only the kind changed since the step before, where the note was hidden, so the note needs
    // both the phone kind and the missing ability.
    EXPECT_TRUE(v.showFailNote);
    EXPECT_EQ(v.failSubtitle, q(cat().blurFailBody()));
}

// ---- turning on ----

struct TurnOn {
    // Serves as the log of calls and holds a default state of its own; the state handed to
    // turnOnBlur is built from the fields given to run.
    RecordingBackend backend{AppState::create()};
    QStringList started;
    QStringList run(AppState::Fields f) {
        ActionContext ctx;
        ctx.backend = &backend;
        ctx.texts = &en();
        ctx.attached = [] { return true; };
        ctx.onProtected = [](BackendException) -> QCoro::Task<> { co_return; };
        // Starting the filter is handed in as a function and is not a call logged by the backend,
        // so it leaves its own mark in started.
        std::function<QCoro::Task<>(ActionContext)> start = [this](ActionContext) -> QCoro::Task<> {
            started << "startFiltering";
            co_return;
        };
        test::run(turnOnBlur(ctx, AppState::create(std::move(f)), start));
        // Backend calls are listed ahead of the filter start whatever their real order; no row
        // here expects both.
        return backend.calls + started;
    }
};

TEST(BlurTurnOn, WritesOnlyWhatIsMissing) {
    struct Row {
        const char* name;
        std::function<void(AppState::Fields&)> change;
        QStringList calls;
    };
    // The lists are compared in order, so the main switch has to be written before the kinds. The
    // two kinds are written only when neither is chosen: with women already chosen, nudity is not
    // added. On the phone the filter is started only if it is not running, so the last row expects
    // no step at all.
    const Row rows[] = {
        {"nothing chosen: both kinds, the main switch left",
         [](AppState::Fields& f) { f.settings.blurWomen = false; },
         {"setSetting blur_women=true", "setSetting blur_nudity=true"}},
        {"main switch off with women chosen: only the switch",
         [](AppState::Fields& f) { f.settings.blurOn = false; },
         {"setSetting blur_on=true"}},
        {"both off",
         [](AppState::Fields& f) {
             f.settings.blurOn = false;
             f.settings.blurWomen = false;
         },
         {"setSetting blur_on=true", "setSetting blur_women=true", "setSetting blur_nudity=true"}},
        // Phone, allowed, filter stopped: no setting, the filter started.
        {"phone with the filter stopped",
         [](AppState::Fields& f) { f.capabilities.blur = false; },
         {"startFiltering"}},
        {"phone with the filter running",
         [](AppState::Fields& f) {
             f.capabilities.blur = false;
             f.filter.state = FilterState::filtering;
         },
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TurnOn t;
        AppState::Fields f = blurFields();
        row.change(f);
        EXPECT_EQ(t.run(f), row.calls);
    }

    // A refusal ends the remaining steps; the desktop never starts the filter.
    TurnOn t;
    // The refused call is logged too, so the single entry expected below is the failed attempt
    // itself. If the sequence went on, blur_women and blur_nudity would follow as in the "both
    // off" row.
    t.backend.refuse.emplace("setSetting", BackendException("protected", "{}"));
    AppState::Fields f = blurFields();
    f.settings.blurOn = false;
    f.settings.blurWomen = false;
    EXPECT_EQ(t.run(f), QStringList{"setSetting blur_on=true"});
}

// ---- the page ----

struct ScreenPage {
    explicit ScreenPage(AppState::Fields f = blurFields(), ShellHarness::Options o = {})
        : h(std::move(f), o) {
        // Reaches the page by tapping the navigation and waits until its power section exists, so
        // tests can use its items at once. These are EXPECT checks because googletest's ASSERT
        // macros return from the function and cannot be used in a constructor.
        EXPECT_TRUE(h.tap("nav_screen"));
        EXPECT_TRUE(h.waitForItem("blur_power_section"));
    }
    void blur(std::optional<BlurState> state, std::optional<BackendMessage> message = {},
              int uncovered = 0) {
        // Each report starts from a fresh BlurInfo, so a message or an uncovered count from an
        // earlier call does not linger. A state left out means that the helper has reported
        // nothing.
        BlurInfo b = BlurInfo::helperPresent();
        b.state = state;
        b.message = std::move(message);
        b.uncovered = uncovered;
        h.publish({.blur = b});
        // Lets the page take up the published state before the caller reads its texts.
        h.settle(80);
    }
    // Scrolls the page so that the item is at its top.
    void reveal(const QString& name) { h.reveal("page_screen", name); }
    ShellHarness h;
};

TEST(BlurPage, RowsAndStatusFollowTheBlurState) {
    ScreenPage p;
    EXPECT_EQ(p.h.text("blur_title"), q(cat().blurOnTitle()));
    EXPECT_EQ(p.h.text("blur_status"), q(cat().blurStatusStarting()));
    // One uncovered monitor is enough to replace the plain "on" text.
    p.blur(BlurState::on, std::nullopt, 1);
    EXPECT_EQ(p.h.text("blur_status"), q(cat().blurStatusUncovered()));
    p.blur(BlurState::on, BackendMessage{"exited", "exit code 4"});
    EXPECT_EQ(p.h.text("blur_status"),
              QString::fromStdString(cat().blurStatusExited("exit code 4")));
    EXPECT_FALSE(p.h.find("blur_setup"));

    // The switches write through the page's setter; the power button turns the blur off.
    ASSERT_TRUE(p.h.tap("switch_blur_nudity"));
    ASSERT_TRUE(p.h.tap("blur_power"));
    // The calls may reach the backend after the taps have returned, so both are awaited before the
    // list and its order are compared.
    ASSERT_TRUE(p.h.waitFor([&] { return p.h.backend.calls.size() == 2; }));
    EXPECT_EQ(p.h.backend.calls,
              (QStringList{"setSetting blur_nudity=true", "setSetting blur_on=false"}));
    // The title turns only when the changed setting has come back as a new state. Once it has, the
    // status belongs to the same state and can be read without another wait.
    ASSERT_TRUE(p.h.waitFor([&] { return p.h.text("blur_title") == q(cat().blurOffTitle()); }));
    EXPECT_EQ(p.h.text("blur_status"), q(cat().stateOffDetail()));
}

// Phone kind without the permission to draw over other apps: the warning and a tonal set-up
// button that asks the backend to open the overlay settings (which this one does not serve).
TEST(BlurPage, ThePhoneSetUpButton) {
    AppState::Fields f = blurFields(false);
    // Takes back the readiness assumed by blurFields; together with the phone kind this is what
    // brings up the set-up button.
    f.blur.ready = false;
    ScreenPage p(f);
    EXPECT_EQ(p.h.text("blur_status"), q(cat().blurStatusNeedsOverlay()));
    QQuickItem* setup = p.h.find("blur_setup");
    ASSERT_TRUE(setup);
    EXPECT_TRUE(setup->property("tonal").toBool());
    ASSERT_TRUE(p.h.tap("blur_setup"));
    // The notice contains the name of the method asked for, which is how the test sees that the
    // tap got as far as the backend.
    EXPECT_TRUE(p.h.waitFor([&] { return p.h.notice().contains("openOverlaySettings"); }))
        << p.h.notice().toStdString();
}

// The name of the radio mark drawn in a chooser's option, "" when there is none.
QString radioOf(QQuickItem* item) {
    // A missing item gives an empty name, so a failed find shows up as a mismatch in the caller's
    // comparison and not as a crash.
    if (!item) return {};
    for (QQuickItem* child : item->childItems()) {
        const QString name = child->property("name").toString();
        if (name.startsWith("radio_")) return name;
        // A result is handed up only when it is not empty; returning it regardless would end the
        // search at the first child without a mark and skip that child's siblings.
        if (const QString below = radioOf(child); !below.isEmpty()) return below;
    }
    return {};
}

// The strictness row's chooser: the current level marked, a choice stored as the whole number
// the settings accept, a dismissal storing nothing.
TEST(BlurPage, TheStrictnessChooser) {
    AppState::Fields f = blurFields();
    f.settings.blurStrictness = 1;
    ScreenPage p(f);
    p.reveal("blur_card");
    ASSERT_TRUE(p.h.tap("blur_strict"));
    ASSERT_TRUE(p.h.waitForItem("choose_option_2"));
    // The options are numbered like the levels, 0 to 2. With level 1 stored, the middle one
    // carries the filled mark and its neighbours the empty one.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(radioOf(p.h.find("choose_option_" + QString::number(i))),
                  i == 1 ? "radio_on" : "radio_off")
            << i;
    QTest::keyClick(p.h.view.get(), Qt::Key_Escape);
    ASSERT_TRUE(p.h.waitFor([&] { return !p.h.find("choose_option_2"); }));
    // The chooser being closed does not yet prove that nothing was stored, so a late write gets a
    // moment to show up before the calls are checked.
    p.h.settle(50);
    EXPECT_TRUE(p.h.backend.calls.isEmpty());
    EXPECT_TRUE(p.h.notice().isEmpty());

    ASSERT_TRUE(p.h.tap("blur_strict"));
    ASSERT_TRUE(p.h.tap("choose_option_2"));
    ASSERT_TRUE(p.h.waitFor([&] { return !p.h.backend.calls.isEmpty(); }));
    EXPECT_EQ(p.h.backend.calls, QStringList{"setSetting blur_strictness=2"});
    // Waits for the backend's state first and for the row's label after it, so a failure tells a
    // write that never took effect from a page that does not follow the state.
    ASSERT_TRUE(
        p.h.waitFor([&] { return p.h.backend.currentState()->settings().blurStrictness == 2; }));
    EXPECT_TRUE(p.h.waitFor([&] {
        return p.h.textsUnder("blur_card")
            .contains(QString::fromStdString(cat().blurStrictValue(cat().blurStrict2Short())));
    }));
}

TEST(BlurPage, Screenshots) {
    // Two languages in light and dark make four passes, each with a new page and four pictures,
    // sixteen in all. The suffix keeps their names apart, for example screen_off_en_dark.png.
    for (const char* language : {"en", "ar"}) {
        for (bool dark : {false, true}) {
            const QString suffix = QString("%1_%2.png").arg(language, dark ? "dark" : "light");
            AppState::Fields f = blurFields(true, language);
            f.settings.blurOn = false;
            ScreenPage p(f, {.dark = dark});
            // Only an empty result fails the test; the pictures are not compared with anything
            // here.
            EXPECT_FALSE(p.h.screenshot("screen_off_" + suffix).isEmpty());
            // Starts from the current settings because the whole record is published again: a
            // newly made one would lose the gender and the chosen kind.
            SorvilSettings on = p.h.backend.currentState()->settings();
            on.blurOn = true;
            on.blurStrictness = 1;
            p.h.publish({.settings = on});
            p.blur(BlurState::onCoversVisible);
            EXPECT_FALSE(p.h.screenshot("screen_on_covers_" + suffix).isEmpty());
            p.reveal("blur_card");
            EXPECT_FALSE(p.h.screenshot("screen_card_" + suffix).isEmpty());
            // Scrolls back up, since the step before left the page at the card and the next
            // picture is about the power section.
            p.reveal("blur_power_section");
            p.blur(BlurState::modelsMissing,
                   BackendMessage{"models_missing", "person_yolox_nano.onnx, gender_v3.onnx"});
            EXPECT_FALSE(p.h.screenshot("screen_models_missing_" + suffix).isEmpty());
        }
    }
}

// ---- keep singing ----

TEST(SingingOption, ShownOnlyWhileOnAndSaysWhenTheModelIsMissing) {
    // Without a value for available, the state has no "singing" entry at all, which is a different
    // case from an entry holding a value of the wrong type.
    auto state = [](bool keep, std::optional<Value> available) {
        AppState::Fields f;
        f.language = "en";
        f.settings.keepSinging = keep;
        if (available) {
            ValueMap m;
            m.insert("available", *available);
            f.features.insert("singing", m);
        }
        return AppState::create(f);
    };
    struct Row {
        const char* name;
        AppStatePtr state;
        SingingOptionView view;
    };
    // While the switch is off the view stays empty even though the model is there. While it is on,
    // only a true boolean counts as having the model: a missing entry and the number 1 both give
    // the no-model text and set the last flag.
    const Row rows[] = {
        {"off", state(false, Value(true)), {}},
        {"on, model there",
         state(true, Value(true)),
         {true, q(cat().singingKeepTitle()), q(cat().singingKeepBody()), false}},
        {"on, no map",
         state(true, std::nullopt),
         {true, q(cat().singingKeepTitle()), q(cat().singingKeepNoModel()), true}},
        {"on, not a bool",
         state(true, Value(1)),
         {true, q(cat().singingKeepTitle()), q(cat().singingKeepNoModel()), true}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(singingOptionView(en(), *row.state), row.view);
    }
}

TEST(SingingOption, TheSwitchTurnsItOffAndGoes) {
    AppState::Fields f = blurFields();
    f.settings.keepSinging = true;
    ShellHarness h(f);
    ASSERT_TRUE(h.waitForItem("switch_keep_singing"));
    ASSERT_TRUE(h.tap("switch_keep_singing"));
    // The option is shown only while the setting is on, so the switch vanishing is the sign that
    // the changed state has reached the page. The call behind it is compared after that.
    ASSERT_TRUE(h.waitFor([&] { return !h.find("switch_keep_singing"); }));
    EXPECT_EQ(h.backend.calls, QStringList{"setSetting keep_singing=false"});
}

}  // namespace
}  // namespace sorvil
