/*
 * Tests how update and move state maps become cards, at three levels. Two tables run the pure
 * functions updateView and moveView over hand-written maps and compare lines, buttons and flags
 * with expected values; a short table does the same for updateSizeText. A model test then
 * publishes features through a MemoryBackend and checks which backend methods the card calls. The
 * last test draws both cards in a window, reads their texts and taps a button on each. Expected
 * wording is taken from the English catalogue, so a changed translation does not break the tables.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "features/updates/update_view.h"
#include "harness.h"
#include "home/home.h"
#include "shell/system_prefs.h"
#include "state/memory_backend.h"
#include "test_support.h"

using namespace sorvil;

namespace {

// The length is passed explicitly because a string_view need not end in a null byte.
QString q(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}
const l10n::AppLocalizations& en() {
    return textsFor("en").catalogue();
}
// Folds key, order and enabled state into one list, so a single comparison covers all three: a
// disabled update_now becomes "update_now(off)".
std::vector<QString> keys(const std::vector<CardButton>& b) {
    std::vector<QString> out;
    for (const CardButton& x : b)
        out.push_back(x.key + (x.enabled ? "" : "(off)"));
    return out;
}
// Marks an error line with a leading "!", so a row fails if the right text comes with the wrong
// error flag.
std::vector<QString> texts(const std::vector<CardLine>& lines) {
    std::vector<QString> out;
    for (const CardLine& l : lines)
        out.push_back((l.error ? "!" : "") + l.text);
    return out;
}

}  // namespace

TEST(UpdateView, Table) {
    const double mib = 1048576;
    // One row: the input map and the notes language, then the expected view. Lines and buttons use
    // the notation of texts() and keys(), and their order counts.
    struct Case {
        const char* name;
        ValueMap map;
        QString lang;
        std::vector<QString> lines;
        std::vector<QString> buttons;
        bool bar;
        std::optional<double> progress;
        bool note;
    };
    // Serves the "fr" and "de" rows too, since the loop passes the English texts for every row.
    const QString available = q(en().updateAvailable("2.0", "1.0"));
    // Neighbouring rows differ in few entries to show which one decides. A network error gives a
    // line while idle but none while checking. Setting canInstall to false removes update_now and
    // the size line even though a download size is given. Progress 0.426 is 42.6 percent and reads
    // "43%". Notes come from the row's language, fall back to English when it is absent, as for
    // "fr", and are left out when the value is not a map.
    const std::vector<Case> cases = {
        {"no supported",
         ValueMap{{"state", "available"}, {"latest", "2.0"}},
         "en",
         {},
         {},
         false,
         std::nullopt,
         false},
        {"idle",
         ValueMap{{"supported", true}},
         "en",
         {},
         {"update_check"},
         false,
         std::nullopt,
         false},
        {"checking with a network error",
         ValueMap{{"supported", true}, {"state", "checking"}, {"error", "network"}},
         "en",
         {q(en().updateChecking())},
         {"update_check(off)"},
         false,
         std::nullopt,
         false},
        {"network error while idle",
         ValueMap{{"supported", true}, {"error", "network"}},
         "en",
         {"!" + q(en().updateCheckFailed())},
         {"update_check"},
         false,
         std::nullopt,
         false},
        {"none",
         ValueMap{{"supported", true}, {"state", "none"}, {"current", "1.0"}},
         "en",
         {q(en().updateNone("1.0"))},
         {"update_check"},
         false,
         std::nullopt,
         false},
        {"error with a latest version",
         ValueMap{{"supported", true}, {"state", "error"}, {"latest", "2.0"}, {"current", "1.0"}},
         "en",
         {available, "!" + q(en().updateFailed())},
         {"update_now", "update_check", "update_page"},
         false,
         std::nullopt,
         true},
        {"cannot install",
         ValueMap{{"supported", true},
                  {"state", "available"},
                  {"latest", "2.0"},
                  {"current", "1.0"},
                  {"canInstall", false},
                  {"download", 3 * mib}},
         "en",
         {available},
         {"update_check", "update_page"},
         false,
         std::nullopt,
         false},
        {"downloading",
         ValueMap{{"supported", true},
                  {"state", "downloading"},
                  {"latest", "2.0"},
                  {"current", "1.0"},
                  {"progress", 0.426}},
         "en",
         {available, q(en().updateDownloading("43%"))},
         {"update_now(off)"},
         true,
         0.426,
         true},
        {"preparing without progress",
         ValueMap{
             {"supported", true}, {"state", "preparing"}, {"latest", "2.0"}, {"current", "1.0"}},
         "en",
         {available, q(en().updatePreparing())},
         {"update_now(off)"},
         true,
         std::nullopt,
         true},
        {"a whole download, notes in English only",
         ValueMap{{"supported", true},
                  {"state", "available"},
                  {"latest", "2.0"},
                  {"current", "1.0"},
                  {"download", 15 * mib},
                  {"notes", ValueMap{{"en", "Faster start"}}}},
         "fr",
         {available, "Faster start", q(en().updateSizeFull("15 MB"))},
         {"update_now"},
         false,
         std::nullopt,
         true},
        {"a patch, notes in the language",
         ValueMap{{"supported", true},
                  {"state", "ready"},
                  {"latest", "2.0"},
                  {"current", "1.0"},
                  {"download", 5 * mib},
                  {"patch", true},
                  {"full", 40 * mib},
                  {"notes", ValueMap{{"en", "E"}, {"de", "D"}}}},
         "de",
         {available, "D", q(en().updateSizePatch("5.0 MB", "40 MB"))},
         {"update_now"},
         false,
         std::nullopt,
         true},
        {"permission",
         ValueMap{{"supported", true},
                  {"state", "permission"},
                  {"latest", "2.0"},
                  {"current", "1.0"},
                  {"notes", "not a map"}},
         "en",
         {available, "!" + q(en().updatePermission())},
         {"update_now"},
         false,
         std::nullopt,
         true},
    };
    for (const Case& c : cases) {
        // Only the third argument follows the row's language; it selects the release notes, while
        // the fixed wording stays English.
        const UpdateView v = updateView(c.map, textsFor("en"), c.lang);
        // The row name doubles as the expected value here: the "no supported" row alone must be
        // hidden. Renaming that row changes what is checked.
        EXPECT_EQ(v.shown, std::string(c.name) != "no supported") << c.name;
        EXPECT_EQ(texts(v.lines), c.lines) << c.name;
        EXPECT_EQ(keys(v.buttons), c.buttons) << c.name;
        EXPECT_EQ(v.bar, c.bar) << c.name;
        // Compares optionals, so an absent progress matches only nullopt. The "preparing" row
        // relies on this: its bar is on but has no value. The number is compared exactly, so it
        // must come through unrounded even though the text shows 43%.
        EXPECT_EQ(v.progress, c.progress) << c.name;
        // In this table the flag is true in exactly the rows that list update_now, whether enabled
        // or off.
        EXPECT_EQ(v.stopsFilterNote, c.note) << c.name;
    }
}

TEST(UpdateView, SizeTexts) {
    const double mib = 1048576;
    // The format depends on the size before rounding: 9.96 is below 10 and keeps one decimal,
    // giving "10.0 MB", while exactly 10 gives "10 MB". Zero is still a valid size with its own
    // text.
    const std::vector<std::pair<double, QString>> cases = {
        {15 * mib, "15 MB"},     {5 * mib, "5.0 MB"}, {0, "0.0 MB"},
        {9.96 * mib, "10.0 MB"}, {10 * mib, "10 MB"}, {123.5 * mib, "124 MB"}};
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(updateSizeText(bytes), text) << bytes;
}

TEST(MoveView, Table) {
    // Shared by the first four rows. Only "old while downloading" may show its progress, as "50%";
    // the others must come out the same as if it were not there.
    const ValueMap downloading{{"supported", true}, {"state", "downloading"}, {"progress", 0.5}};
    struct Case {
        const char* name;
        ValueMap move;
        ValueMap update;
        QString title;
        QString body;
        std::vector<QString> lines;
        std::vector<QString> buttons;
    };
    // A map without "kind" is treated as old, which several rows rely on. For the old kind,
    // newInstalled takes priority over the update state. An update map without "supported" is
    // ignored despite its "available" state, leaving the check and page buttons; canInstall set to
    // false leaves the same two but keeps the error line.
    const std::vector<Case> cases = {
        {"not supported", ValueMap{{"kind", "new"}}, downloading, "", "", {}, {}},
        {"new ignores the update map",
         ValueMap{{"supported", true}, {"kind", "new"}, {"imported", true}},
         downloading,
         q(en().moveNewTitle()),
         q(en().moveNewBody()),
         {q(en().moveNewImported())},
         {"move_remove_old"}},
        {"old with the new one installed",
         ValueMap{{"supported", true}, {"newInstalled", true}},
         downloading,
         q(en().moveOldTitle()),
         q(en().moveOldInstalled()),
         {},
         {"move_open_new", "move_remove_this"}},
        {"old while downloading",
         ValueMap{{"supported", true}},
         downloading,
         q(en().moveOldTitle()),
         q(en().moveOldBody()),
         {q(en().updateDownloading("50%"))},
         {"move_install(off)"}},
        {"old, updates not supported",
         ValueMap{{"supported", true}, {"kind", "old"}},
         ValueMap{{"state", "available"}},
         q(en().moveOldTitle()),
         q(en().moveOldBody()),
         {},
         {"move_check", "move_page"}},
        {"old, cannot install",
         ValueMap{{"supported", true}},
         ValueMap{{"supported", true}, {"state", "error"}, {"canInstall", false}},
         q(en().moveOldTitle()),
         q(en().moveOldBody()),
         {"!" + q(en().updateFailed())},
         {"move_check", "move_page"}},
    };
    for (const Case& c : cases) {
        const MoveView v = moveView(c.move, c.update, textsFor("en"));
        // As in the update table, the row name decides the expected visibility, so "not supported"
        // must keep its spelling.
        EXPECT_EQ(v.shown, std::string(c.name) != "not supported") << c.name;
        EXPECT_EQ(v.title, c.title) << c.name;
        EXPECT_EQ(v.body, c.body) << c.name;
        EXPECT_EQ(texts(v.lines), c.lines) << c.name;
        EXPECT_EQ(keys(v.buttons), c.buttons) << c.name;
    }
}

TEST(UpdateCardModel, EmptyOnTheDesktopAndButtonsInvoke) {
    AppStateFields f;
    f.language = "en";
    f.settings.gender = "man";
    MemoryBackend backend(AppState::create(f));
    std::vector<QString> calls;
    backend.registerMethod("update.check", [&](ValueMap) -> QCoro::Task<Value> {
        calls.push_back("update.check");
        co_return Value();
    });
    backend.registerMethod("update.setAuto", [&](ValueMap args) -> QCoro::Task<Value> {
        // Records the argument with the method name, so the final comparison also checks that the
        // switch value reached the backend.
        calls.push_back("update.setAuto " + QString(args.value("on").isTrue() ? "on" : "off"));
        co_return Value();
    });
    FakeSystemPrefs prefs;
    SorvilApp app(&backend, &prefs);
    test::drainEvents();
    UpdateCardModel card;
    // The card is attached before any update data exists, so the later checks also cover its
    // reaction to a newly published state.
    card.setApp(&app);
    // No "update" map (as the desktop backend publishes none): nothing shown.
    EXPECT_FALSE(card.shown());
    EXPECT_TRUE(card.buttons().isEmpty());

    Features features;
    features.insert(
        "update",
        ValueMap{{"supported", true}, {"state", "none"}, {"current", "1.0"}, {"auto", true}});
    // Builds on the current state and names only the features, so the language set above need not
    // be repeated.
    backend.publish(backend.currentState()->copyWith({.features = features}));
    test::drainEvents();
    EXPECT_TRUE(card.shown());
    EXPECT_TRUE(card.autoOn());
    // State "none" offers just the check button, which is what makes the update_now press below
    // one for a button that is not there. The assert stops the test if that premise fails.
    ASSERT_EQ(card.buttons().size(), 1);
    card.press("update_check");
    card.press("update_now");  // not offered: nothing
    card.setAuto(false);
    test::drainEvents();
    // Three actions, two recorded calls, in the order they were made.
    EXPECT_EQ(calls, (std::vector<QString>{"update.check", "update.setAuto off"}));
}

// The cards drawn in the window, as a backend that offers updates publishes them: the texts,
// the buttons by their keys with their labels, and a tap runs the action.
TEST(UpdateCardWindow, DrawnWithTheirTextsAndButtons) {
    AppStateFields f;
    f.language = "en";
    f.settings.gender = "man";
    test::ShellHarness h(f);
    std::vector<QString> calls;
    // The handler outlives its loop turn, so name is captured by value; the pointer stays valid
    // because it refers to a string literal. The list of calls is shared by reference.
    for (const char* name : {"update.check", "update.start", "update.openPage", "move.openNew"})
        h.backend.registerMethod(name, [&calls, name](ValueMap) -> QCoro::Task<Value> {
            calls.push_back(name);
            co_return Value();
        });
    Features features;
    // An error with a known latest version yields three buttons at once, and newInstalled below
    // yields two more on the move card: the five looked up further down.
    features.insert("update", ValueMap{{"supported", true},
                                       {"state", "error"},
                                       {"current", "1.0"},
                                       {"latest", "2.0"},
                                       {"auto", true}});
    features.insert("move", ValueMap{{"supported", true}, {"newInstalled", true}});
    h.publish({.features = features});
    // The cards sit on the settings page, so the test goes there first and waits for the page
    // before looking for them.
    h.view->rootObject()->findChild<HomeModel*>()->go("settings");
    ASSERT_TRUE(h.waitForItem("page_settings"));
    ASSERT_TRUE(h.waitForItem("update_card"));
    ASSERT_TRUE(h.find("move_card"));
    const std::pair<const char*, std::string_view> buttons[] = {
        {"update_now", en().updateNow()},
        {"update_check", en().updateCheck()},
        {"update_page", en().updateOpenPage()},
        {"move_open_new", en().moveOpenNew()},
        {"move_remove_this", en().moveRemoveThis()},
    };
    for (const auto& [key, label] : buttons) {
        // Adds the button key to any failure in this turn, since the checks below do not print it
        // themselves.
        SCOPED_TRACE(key);
        // Brings the button into view on the page before it is looked up and read; the taps below
        // do the same.
        h.reveal("page_settings", key);
        ASSERT_TRUE(h.find(key));
        EXPECT_EQ(h.text(key), q(label));
    }
    // Looks for single texts rather than comparing the whole list, because the card draws others
    // too, such as its button labels.
    const QStringList shown = h.textsUnder("update_card");
    EXPECT_TRUE(shown.contains(q(en().updateTitle())));
    EXPECT_TRUE(shown.contains(q(en().updateFailed())));
    EXPECT_TRUE(shown.contains(q(en().updateAvailable("2.0", "1.0"))));
    EXPECT_TRUE(h.textsUnder("move_card").contains(q(en().moveOldInstalled())));
    h.reveal("page_settings", "move_card");
    // Asserts just that a picture was produced; its content is not compared.
    EXPECT_FALSE(h.screenshot("move_card_en.png").isEmpty());  // for checking by eye
    h.reveal("page_settings", "update_card");
    EXPECT_FALSE(h.screenshot("update_card_en.png").isEmpty());
    // One button from each card. The other two handlers are registered but not tapped, so a tap
    // that reached the wrong action would show up in the list.
    for (const char* key : {"update_check", "move_open_new"}) {
        h.reveal("page_settings", key);
        ASSERT_TRUE(h.tap(key));
    }
    // Waits for both calls to arrive before comparing, as a tap may not have run its handler by
    // the time it returns.
    ASSERT_TRUE(h.waitFor([&] { return calls.size() == 2; }));
    EXPECT_EQ(calls, (std::vector<QString>{"update.check", "move.openNew"}));
}
