// The mistake notes cards and the hand-cover card: what they show for a feature map, and their
// flows (note, report, copy, delete, cover) over a scripted in-memory backend.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>

#include <stdexcept>

#include "features/fix/notes_card.h"
#include "harness.h"

namespace sorvil {
namespace {

using test::ShellHarness;

// Checks the cards for reporting wrong detections and for covering part of the screen by hand. Two
// table tests compare the view values computed from a feature map, without any window. The flow
// tests run a shell on a NotesBackend, whose methods log the call, change a count in memory and
// publish it in the feature map "fix", from which the cards redraw. A test therefore taps, waits
// for the notice or the changed item, and then compares the log. Where a test starts with stored
// notes, the count in the fields and the one in NotesBackend must be set to the same number.
const l10n::AppLocalizations& cat() {
    return textsFor("en").catalogue();
}
QString q(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}
QString s(const std::string& text) {
    return QString::fromStdString(text);
}

// Builds a map with just the given keys, so that a row of a table can leave a key out, which the
// cards treat differently from a zero or false value.
FixInfo fixWith(std::initializer_list<std::pair<const char*, Value>> entries) {
    ValueMap m;
    for (const auto& [key, value] : entries)
        m.insert(QString::fromLatin1(key), value);
    return FixInfo{m};
}

// The key "notes" decides whether the card is there at all; its value only decides the count. Text
// "3" and the real number 2.5 therefore still show the card but count as 0, with no conversion or
// rounding. The page name picks the wording, sound for "filter" and screen for "screen". With the
// count turned off, its text is empty and the last flag is false even when three notes are stored.
TEST(FixNotesView, NotesCard) {
    struct Row {
        const char* what;
        FixInfo fix;
        QString where;
        bool showCount;
        NotesCardView view;
    };
    const QString missedSound = q(cat().fixMissedSound()), wrongSound = q(cat().fixWrongSound());
    const QString missedScreen = q(cat().fixMissedScreen()),
                  wrongScreen = q(cat().fixWrongScreen());
    const Row rows[] = {
        {"no notes key",
         fixWith({{"filterApps", true}}),
         "filter",
         true,
         {false, missedSound, wrongSound, true, s(cat().fixNotesCount(0)), false}},
        {"none stored",
         fixWith({{"notes", 0}}),
         "filter",
         true,
         {true, missedSound, wrongSound, true, s(cat().fixNotesCount(0)), false}},
        {"three stored",
         fixWith({{"notes", 3}}),
         "screen",
         true,
         {true, missedScreen, wrongScreen, true, s(cat().fixNotesCount(3)), true}},
        {"count on the other page",
         fixWith({{"notes", 3}}),
         "filter",
         false,
         {true, missedSound, wrongSound, false, "", false}},
        {"a count that is not an int",
         fixWith({{"notes", QString("3")}}),
         "screen",
         true,
         {true, missedScreen, wrongScreen, true, s(cat().fixNotesCount(0)), false}},
        {"a real count",
         fixWith({{"notes", 2.5}}),
         "screen",
         true,
         {true, missedScreen, wrongScreen, true, s(cat().fixNotesCount(0)), false}},
    };
    // The row's name is printed on failure, since the compared structs alone would not tell which
    // case broke.
    for (const Row& r : rows)
        EXPECT_EQ(notesCardView(r.fix, r.where, r.showCount, cat()), r.view) << r.what;

    // With a screen page the filter page's card leaves the count to the screen page's card.
    Capabilities withScreen;
    // The count carries the same item name, "fix_notes_count", on both pages, so one page at a
    // time should own it. Default capabilities have no screen page, which leaves it to the filter
    // page.
    withScreen.screenPage = true;
    EXPECT_FALSE(notesCountShown("filter", withScreen));
    EXPECT_TRUE(notesCountShown("screen", withScreen));
    EXPECT_TRUE(notesCountShown("filter", Capabilities{}));
}

// The view takes values strictly by type. The number 1 and the text "true" are not true, and the
// text "2" is not a count. A missing "blurRunning" reads as not running, as the "covers as text"
// row shows. The removal text is filled only when there is something to remove: 2 covers give it,
// 0 covers leave it empty.
TEST(FixNotesView, HandCoverCard) {
    struct Row {
        const char* what;
        FixInfo fix;
        HandCoverView view;
    };
    const Row rows[] = {
        {"desktop map",
         fixWith({{"notes", 2}, {"filterApps", true}}),
         {false, true, false, false, ""}},
        {"blur off",
         fixWith({{"handCover", true}, {"blurRunning", false}}),
         {true, true, false, false, ""}},
        {"running, no covers",
         fixWith({{"handCover", true}, {"blurRunning", true}, {"handCovers", 0}}),
         {true, false, true, false, ""}},
        {"two covers",
         fixWith({{"handCover", true}, {"blurRunning", true}, {"handCovers", 2}}),
         {true, false, true, true, s(cat().fixRemoveCovers(2))}},
        {"flags that are not true",
         fixWith({{"handCover", 1}, {"blurRunning", QString("true")}}),
         {false, true, false, false, ""}},
        {"covers as text",
         fixWith({{"handCover", true}, {"handCovers", QString("2")}}),
         {true, true, false, false, ""}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(handCoverView(r.fix, cat()), r.view) << r.what;
}

// A computer without the screen page: the filter page's notes card holds the count.
AppState::Fields notesFields(QString language = "en", int notes = 0, bool screenPage = false) {
    AppState::Fields f;
    f.language = std::move(language);
    f.platform = "linux";
    f.settings.gender = "man";
    f.capabilities.screenPage = screenPage;
    f.capabilities.blur = screenPage;
    // The blur state goes in only together with the screen page, so the plain computer case has
    // neither.
    if (screenPage) f.blur = BlurInfo::helperPresent();
    ValueMap fix;
    fix.insert("filterApps", true);
    // The key is written even for 0 notes, because without it the notes cards would not be shown.
    fix.insert("notes", notes);
    f.features.insert("fix", fix);
    return f;
}

// Compared as a whole with the dialog and the clipboard, so a change to its line breaks or double
// spaces on the way would fail the tests.
const QString kReport =
    "Sorvil 0.1.0: wrong-detection notes (kept on this computer only)\n1 note(s), newest first.\n\n"
    "2026-03-02 09:05:03  missed something (from filter)\n  filter: filtering\n  blur: off";

// The notes store of a backend, in memory: "fix.note" adds one and publishes the count.
struct NotesBackend {
    // The handlers hold a pointer to this object, so it has to stay in place after construction.
    // `count` starts at 0 whatever the fields say: with 2 notes in the fields and `count` left
    // alone, the next note would publish 1 instead of 3.
    explicit NotesBackend(AppState::Fields f = notesFields(), ShellHarness::Options o = {})
        : h(std::move(f), o) {
        h.backend.registerMethod("fix.note", [this](ValueMap args) -> QCoro::Task<Value> {
            h.backend.calls << "fix.note " + args.value("kind").toText() + " " +
                                   args.value("where").toText();
            // Thrown after the call is logged but before the count changes, so a failed note
            // leaves the store as it was. As this is a coroutine, the exception travels in the
            // task and reaches whoever awaits it.
            if (noteFails) std::rethrow_exception(noteFails);
            // The new count is published before the method answers. The answer carries the same
            // number, and that is what the notice "noted" is checked against.
            setCount(count + 1);
            co_return Value(count);
        });
        h.backend.registerMethod("fix.notes", [this](ValueMap) -> QCoro::Task<Value> {
            h.backend.calls << "fix.notes";
            Value report = reportValue;  // a copy: the store keeps its text for the next call
            co_return report;
        });
        h.backend.registerMethod("fix.clearNotes", [this](ValueMap) -> QCoro::Task<Value> {
            h.backend.calls << "fix.clearNotes";
            setCount(0);
            co_return Value();
        });
    }
    // Changes the one key in a copy of the current map and publishes the result, so other entries
    // such as "filterApps" survive. Building a fresh map here would make the other cards of the
    // feature disappear.
    void setCount(int n) {
        count = n;
        Features features = h.backend.currentState()->features();
        ValueMap fix = features.value("fix");
        fix.insert("notes", n);
        features.insert("fix", fix);
        h.publish({.features = features});
    }
    ShellHarness h;
    int count = 0;
    // Null means that notes succeed. A test can set or clear it while the shell is running,
    // because the handler looks at it on each call.
    std::exception_ptr noteFails;
    // What "fix.notes" answers; a test can replace it with a value that is not text.
    Value reportValue = Value(kReport);
};

// The items of the report dialog's action row that a user can see.
QStringList shownActions(ShellHarness& h) {
    // Names are collected in the order of the list below, so the result tells which buttons are
    // visible but not how they are arranged.
    QStringList shown;
    for (const char* name :
         {"fix_notes_close", "fix_notes_share", "fix_notes_send", "fix_notes_copy"})
        if (h.find(name)) shown << name;
    return shown;
}

// Walks through the whole life of the notes on a computer: none stored, two added, the report read
// and copied, the deletion refused twice and then confirmed. The steps build on each other, since
// the report and the delete button exist only after the first note.
TEST(FixNotesCard, NoteShowCopyAndDelete) {
    NotesBackend b;
    ShellHarness& h = b.h;
    ASSERT_TRUE(h.waitForItem("fix_notes_filter"));
    // Scrolls the card into view, so that the taps below land on its buttons.
    h.reveal("page_filter", "fix_notes_filter");
    EXPECT_EQ(h.text("fix_notes_count"), s(cat().fixNotesCount(0)));
    EXPECT_FALSE(h.find("fix_notes_show"));
    EXPECT_FALSE(h.find("fix_notes_delete"));
    EXPECT_EQ(h.text("fix_note_missed_filter"), q(cat().fixMissedSound()));

    ASSERT_TRUE(h.tap("fix_note_missed_filter"));
    // The notice comes from the method's answer and the card's count from the published state.
    // They are separate paths, so each gets its own wait.
    ASSERT_TRUE(h.waitFor([&] { return h.notice() == s(cat().fixNoted(1)); }));
    ASSERT_TRUE(h.waitFor([&] { return h.text("fix_notes_count") == s(cat().fixNotesCount(1)); }));
    ASSERT_TRUE(h.tap("fix_note_wrong_filter"));
    ASSERT_TRUE(h.waitFor([&] { return h.notice() == s(cat().fixNoted(2)); }));
    EXPECT_EQ(h.backend.calls, (QStringList{"fix.note missed filter", "fix.note wrong filter"}));

    // The report: the text as the backend gave it, and on a computer only Close and Copy.
    ASSERT_TRUE(h.waitForItem("fix_notes_show"));
    ASSERT_TRUE(h.tap("fix_notes_show"));
    ASSERT_TRUE(h.waitForItem("fix_notes_text"));
    EXPECT_EQ(h.find("fix_notes_text")->property("text").toString(), kReport);
    EXPECT_EQ(shownActions(h), (QStringList{"fix_notes_close", "fix_notes_copy"}));
    ASSERT_TRUE(h.tap("fix_notes_close"));
    // The dialog has to be gone before the card under it is tapped again.
    ASSERT_TRUE(h.waitFor([&] { return !h.find("fix_notes_text"); }));

    // Puts other text on the clipboard first, so the comparison below can pass only if Copy really
    // wrote the report.
    QGuiApplication::clipboard()->setText("something else");
    ASSERT_TRUE(h.tap("fix_notes_show"));
    ASSERT_TRUE(h.waitForItem("fix_notes_copy"));
    ASSERT_TRUE(h.tap("fix_notes_copy"));
    ASSERT_TRUE(h.waitFor([&] { return !h.find("fix_notes_text"); }));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), kReport);
    EXPECT_EQ(h.notice(), textsFor("en").copied());

    // Delete asks first; Cancel and a close outside the dialog delete nothing.
    ASSERT_TRUE(h.tap("fix_notes_delete"));
    ASSERT_TRUE(h.waitForItem("fix_notes_delete_ask"));
    EXPECT_EQ(h.text("fix_notes_delete_ask"), q(cat().fixNotesDeleteAsk()));
    ASSERT_TRUE(h.tap("fix_notes_delete_no"));
    ASSERT_TRUE(h.waitFor([&] { return !h.find("fix_notes_delete_ask"); }));
    ASSERT_TRUE(h.tap("fix_notes_delete"));
    ASSERT_TRUE(h.waitForItem("fix_notes_delete_ask"));
    // Escape closes the dialog without either of its buttons, and has to count as a no.
    QTest::keyClick(h.view.get(), Qt::Key_Escape);
    ASSERT_TRUE(h.waitFor([&] { return !h.find("fix_notes_delete_ask"); }));
    // Leaves time for a deletion sent by mistake to reach the log before its absence is checked.
    h.settle(50);
    EXPECT_FALSE(h.backend.calls.contains("fix.clearNotes"));

    ASSERT_TRUE(h.tap("fix_notes_delete"));
    ASSERT_TRUE(h.waitForItem("fix_notes_delete_yes"));
    ASSERT_TRUE(h.tap("fix_notes_delete_yes"));
    ASSERT_TRUE(h.waitFor([&] { return h.backend.calls.contains("fix.clearNotes"); }));
    // The call is logged before the count is published, so seeing it in the log does not yet mean
    // that the card has changed.
    ASSERT_TRUE(h.waitFor([&] { return h.text("fix_notes_count") == s(cat().fixNotesCount(0)); }));
    EXPECT_FALSE(h.find("fix_notes_show"));
}

// The platform name alone adds Share and Send to the report's actions; the rest of the fields are
// those of the computer case.
TEST(FixNotesCard, APhoneReportAlsoSharesAndSends) {
    AppState::Fields f = notesFields("en", 1);
    f.platform = "android";
    NotesBackend b(f);
    // Matches the 1 in the fields.
    b.count = 1;
    ShellHarness& h = b.h;
    ASSERT_TRUE(h.waitForItem("fix_notes_show"));
    h.reveal("page_filter", "fix_notes_show");
    ASSERT_TRUE(h.tap("fix_notes_show"));
    ASSERT_TRUE(h.waitForItem("fix_notes_text"));
    EXPECT_EQ(shownActions(h), (QStringList{"fix_notes_close", "fix_notes_share", "fix_notes_send",
                                            "fix_notes_copy"}));
    // The in-memory backend shares nothing: the dialog closes and the refusal is shown.
    ASSERT_TRUE(h.tap("fix_notes_share"));
    ASSERT_TRUE(h.waitFor([&] { return !h.find("fix_notes_text"); }));
    // The refusal names the action, here "shareText".
    ASSERT_TRUE(h.waitFor([&] { return h.notice() == textsFor("en").actionFailed("shareText"); }));
}

// With a screen page the count and the report button move there, and each page still has its own
// pair of note buttons. The "where" logged with a note is the page it was made on.
TEST(FixNotesCard, PlacesWithAScreenPage) {
    NotesBackend b(notesFields("en", 2, true));
    b.count = 2;
    ShellHarness& h = b.h;
    // The filter page's card has its two buttons only; the count stands on the screen page.
    ASSERT_TRUE(h.waitForItem("fix_notes_filter"));
    EXPECT_FALSE(h.find("fix_notes_count"));
    EXPECT_FALSE(h.find("fix_notes_show"));
    ASSERT_TRUE(h.tap("nav_screen"));
    ASSERT_TRUE(h.waitForItem("fix_notes_screen"));
    h.reveal("page_screen", "fix_notes_screen");
    EXPECT_EQ(h.text("fix_notes_count"), s(cat().fixNotesCount(2)));
    EXPECT_EQ(h.text("fix_note_wrong_screen"), q(cat().fixWrongScreen()));
    ASSERT_TRUE(h.tap("fix_note_wrong_screen"));
    // The store began at 2, so this note is number 3.
    ASSERT_TRUE(h.waitFor([&] { return h.notice() == s(cat().fixNoted(3)); }));
    EXPECT_EQ(h.backend.calls, QStringList{"fix.note wrong screen"});
    // The desktop map has no "handCover": that card takes no room.
    QQuickItem* hand = h.find("hand_cover_card", false);
    ASSERT_TRUE(hand);
    EXPECT_FALSE(hand->isVisible());

    // A map without "notes" shows neither notes card.
    ValueMap fix;
    // Kept so that the filter page still has a card to wait for. Once "fix_filter_apps" is there,
    // the absence of the notes card means something; on a page not yet built it would prove
    // nothing.
    fix.insert("filterApps", true);
    Features features;
    features.insert("fix", fix);
    h.publish({.features = features});
    ASSERT_TRUE(h.waitFor([&] { return !h.find("fix_notes_screen"); }));
    ASSERT_TRUE(h.tap("nav_filter"));
    ASSERT_TRUE(h.waitForItem("fix_filter_apps"));
    EXPECT_FALSE(h.find("fix_notes_filter"));
}

// The notice shows the most telling text there is: the detail of a backend error, its code when
// the detail is empty ("io"), or the message of any other standard exception. Each row gets a new
// shell, so no notice is left over from the row before.
TEST(FixNotesCard, AFailedNoteIsShownAndTheAppGoesOn) {
    struct Row {
        const char* what;
        std::exception_ptr failure;
        QString notice;
    };
    const Texts& t = textsFor("en");
    const Row rows[] = {
        {"the store refuses",
         std::make_exception_ptr(BackendException("failed", "fix_notes.txt: cannot write")),
         t.actionFailed("fix_notes.txt: cannot write")},
        {"a refusal without a detail", std::make_exception_ptr(BackendException("io", "")),
         t.actionFailed("io")},
        {"an error of another kind", std::make_exception_ptr(std::runtime_error("disk full")),
         t.actionFailed("disk full")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        NotesBackend b(notesFields("en", 1));
        b.count = 1;
        b.noteFails = r.failure;
        ShellHarness& h = b.h;
        ASSERT_TRUE(h.waitForItem("fix_notes_filter"));
        h.reveal("page_filter", "fix_notes_filter");
        ASSERT_TRUE(h.tap("fix_note_missed_filter"));
        ASSERT_TRUE(h.waitFor([&] { return h.notice() == r.notice; })) << h.notice().toStdString();
        // Still 1, because the failed call never got as far as changing the count.
        EXPECT_EQ(h.text("fix_notes_count"), s(cat().fixNotesCount(1)));
        // The next note, once the store works again, goes through as usual.
        b.noteFails = nullptr;
        ASSERT_TRUE(h.tap("fix_note_wrong_filter"));
        // From 1 to 2: the failed attempt was not counted, and the card still takes taps after an
        // error.
        ASSERT_TRUE(h.waitFor([&] { return h.notice() == s(cat().fixNoted(2)); }));
    }
}

// An empty list in place of the report text must open no dialog and raise no notice.
TEST(FixNotesCard, AReportThatIsNotATextOpensNothing) {
    NotesBackend b(notesFields("en", 1));
    b.count = 1;
    b.reportValue = Value(ValueList{});
    ShellHarness& h = b.h;
    ASSERT_TRUE(h.waitForItem("fix_notes_show"));
    h.reveal("page_filter", "fix_notes_show");
    ASSERT_TRUE(h.tap("fix_notes_show"));
    ASSERT_TRUE(h.waitFor([&] { return h.backend.calls.contains("fix.notes"); }));
    // The call is logged before its answer is handled, so the pause gives a dialog or a notice the
    // time to appear before both are ruled out.
    h.settle(100);
    EXPECT_FALSE(h.find("fix_notes_text"));
    EXPECT_EQ(h.notice(), "");
}

// A backend with hand covers publishes them in the map "fix"; the desktop never does.
AppState::Fields handFields(QString language = "en", bool running = false, int covers = 0) {
    AppState::Fields f = notesFields(std::move(language), 0, true);
    ValueMap fix = f.features.value("fix");
    fix.insert("handCover", true);
    fix.insert("blurRunning", running);
    fix.insert("handCovers", covers);
    f.features.insert("fix", fix);
    return f;
}

// Follows the card from blocked to usable, then through three outcomes of its actions: a method
// nobody registered, an answer that says no, and a plain success.
TEST(HandCoverCard, CoverAndRemove) {
    ShellHarness h(handFields());
    ASSERT_TRUE(h.tap("nav_screen"));
    ASSERT_TRUE(h.waitForItem("fix_hand"));
    h.reveal("page_screen", "fix_hand");
    EXPECT_EQ(h.text("fix_hand_not_running"), q(cat().fixHandNotRunning()));
    EXPECT_FALSE(h.find("fix_cover_area")->isEnabled());
    EXPECT_FALSE(h.find("fix_remove_covers"));

    Features features = h.backend.currentState()->features();
    ValueMap fix = features.value("fix");
    fix.insert("blurRunning", true);
    fix.insert("handCovers", 2);
    features.insert("fix", fix);
    // No tap is involved: the published map alone must enable the button, bring up the removal and
    // take away the explanation.
    h.publish({.features = features});
    ASSERT_TRUE(h.waitFor([&] { return h.find("fix_remove_covers") != nullptr; }));
    EXPECT_EQ(h.text("fix_remove_covers"), s(cat().fixRemoveCovers(2)));
    EXPECT_TRUE(h.find("fix_cover_area")->isEnabled());
    EXPECT_FALSE(h.find("fix_hand_not_running"));

    // Without a handler the backend refuses as "unsupported", named by the action.
    ASSERT_TRUE(h.tap("fix_cover_area"));
    ASSERT_TRUE(
        h.waitFor([&] { return h.notice() == textsFor("en").actionFailed("fix.coverArea"); }));

    // The blur went off meanwhile: the backend answers "blur_off", and the card says why.
    h.backend.registerMethod("fix.coverArea", [&](ValueMap) -> QCoro::Task<Value> {
        h.backend.calls << "fix.coverArea";
        co_return Value(QString("blur_off"));
    });
    h.backend.registerMethod("fix.removeCovers", [&](ValueMap) -> QCoro::Task<Value> {
        h.backend.calls << "fix.removeCovers";
        co_return Value();
    });
    // Takes the earlier refusal off the screen, so that the next notice belongs to the tap below.
    h.app->notices()->hide();
    ASSERT_TRUE(h.tap("fix_cover_area"));
    // "blur_off" comes back as an ordinary value, not as an error. The published map still says
    // that the blur is running, so the explanation can only come from the answer.
    ASSERT_TRUE(h.waitFor([&] { return h.notice() == q(cat().fixHandNotRunning()); }));
    ASSERT_TRUE(h.tap("fix_remove_covers"));
    // Two entries from three taps, because the first one reached no handler and so logged nothing.
    ASSERT_TRUE(h.waitFor([&] { return h.backend.calls.size() == 2; }));
    EXPECT_EQ(h.backend.calls, (QStringList{"fix.coverArea", "fix.removeCovers"}));
}

// For each language and theme, takes three pictures of the filter page with its dialogs and one of
// the screen page. The two inner blocks end one shell before the next one starts.
TEST(FixNotesCard, Screenshots) {
    for (const char* language : {"en", "ar"}) {
        for (bool dark : {false, true}) {
            SCOPED_TRACE(language);
            const QString suffix = QString("%1_%2.png").arg(language, dark ? "dark" : "light");
            {
                NotesBackend b(notesFields(language, 2), {.dark = dark});
                b.count = 2;
                ShellHarness& h = b.h;
                ASSERT_TRUE(h.waitForItem("fix_notes_show"));
                QQuickItem* page = h.find("page_filter");
                ASSERT_TRUE(page);
                // Moves to the end of the page, or stays at 0 when the content is shorter than the
                // view, where the difference would be negative.
                page->setProperty(
                    "contentY",
                    std::max(0.0, page->property("contentHeight").toDouble() - page->height()));
                h.settle(50);
                EXPECT_FALSE(h.screenshot("fix_notes_filter_" + suffix).isEmpty());
                ASSERT_TRUE(h.tap("fix_notes_show"));
                ASSERT_TRUE(h.waitForItem("fix_notes_text"));
                h.settle(100);
                EXPECT_FALSE(h.screenshot("fix_notes_report_" + suffix).isEmpty());
                ASSERT_TRUE(h.tap("fix_notes_close"));
                // The report must be closed before the delete button behind it can be tapped.
                ASSERT_TRUE(h.waitFor([&] { return !h.find("fix_notes_text"); }));
                ASSERT_TRUE(h.tap("fix_notes_delete"));
                ASSERT_TRUE(h.waitForItem("fix_notes_delete_yes"));
                h.settle(100);
                // Only the question is pictured; it is never answered, so no notes are deleted
                // here.
                EXPECT_FALSE(h.screenshot("fix_notes_delete_" + suffix).isEmpty());
            }
            {
                // Running with two covers is the state in which the card shows its removal button
                // as well, so the picture includes it.
                ShellHarness h(handFields(language, true, 2), {.dark = dark});
                ASSERT_TRUE(h.tap("nav_screen"));
                ASSERT_TRUE(h.waitForItem("fix_hand"));
                QQuickItem* page = h.find("page_screen");
                ASSERT_TRUE(page);
                page->setProperty(
                    "contentY",
                    std::max(0.0, page->property("contentHeight").toDouble() - page->height()));
                h.settle(50);
                EXPECT_FALSE(h.screenshot("fix_notes_screen_" + suffix).isEmpty());
            }
        }
    }
}

}  // namespace
}  // namespace sorvil
