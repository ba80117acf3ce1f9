// The links page: its texts and cards by state, and its flows over a scripted backend.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

#include <qcoro/qcorotimer.h>
#include <chrono>
#include <deque>

#include "features/links/links_model.h"
#include "harness.h"

namespace sorvil {
namespace {

using test::ShellHarness;

// Expected strings below are spelled out in full, so changing an English text in the catalogue
// means changing it here as well.
const Texts& en() {
    return textsFor("en");
}

TEST(LinkTexts, Durations) {
    // The pairs sit around the points where the form changes. Below an hour the minutes are
    // unpadded and the seconds have two digits (61 gives 1:01). From 3600 seconds an hours part
    // appears and the minutes are padded as well: 36061 = 10 * 3600 + 61, so 10:01:01.
    const std::pair<int, const char*> cases[] = {{0, "0:00"},       {59, "0:59"},
                                                 {61, "1:01"},      {3599, "59:59"},
                                                 {3600, "1:00:00"}, {36061, "10:01:01"}};
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(linkDuration(seconds), text) << seconds;
}

TEST(LinkTexts, ErrorCodes) {
    // "unsupported" shares the general sentence of "failed", while "unsupported_site" has its own,
    // so codes have to be matched whole and not by their beginning.
    const std::pair<const char*, const char*> cases[] = {
        {"invalid_url", "Please paste a web link (starting with https://)."},
        {"login",
         "The site would not show this video without an account. Public posts usually "
         "open: try again in a few minutes. Private posts cannot be opened."},
        {"limited", "The site is limiting requests right now. Try again in a few minutes."},
        {"unsupported_site", "This site is not supported."},
        {"playlist", "This is a playlist. Please open one video."},
        {"no_format", "This video is not in a format Sorvil can filter yet."},
        {"live", "Live streams cannot be saved."},
        {"busy", "Another video is being saved. Please wait for it to finish."},
        {"filter_failed",
         "The filter did not start, so the link was not opened. Start it on the "
         "Filter page and try again."},
        {"cancelled", "Cancelled. Nothing was saved."},
        {"export_failed", "Could not save this one. Nothing was saved."},
        {"failed", "Could not open this link. Check your connection and try again."},
        {"unsupported", "Could not open this link. Check your connection and try again."},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(linkErrorText(en(), code), text) << code;
}

// Builds the smallest state the card functions need. The defaults have link saving and the
// detector on, so a test that wants something missing turns off that one condition and leaves the
// rest as it was.
AppStatePtr stateWith(LinkSaveInfo save, bool saveLinks = true, SorvilSettings settings = {},
                      bool detector = true) {
    AppState::Fields f;
    f.language = "en";
    f.capabilities.linkSaving = saveLinks;
    f.capabilities.muteSinging = detector;
    f.linkSave = std::move(save);
    f.settings = std::move(settings);
    return AppState::create(f);
}

TEST(LinkSaveCard, FollowsThePhase) {
    // The title is the same in every case built here, so differences between the expected cards
    // come from the phase, progress, error or video flag. A progress of -1 stands for an unknown
    // size.
    auto info = [](LinkSavePhase phase, double progress, std::optional<BackendMessage> error = {},
                   bool video = true, std::optional<QString> path = {}) {
        return LinkSaveInfo{phase, "Song", progress, video, std::move(error), std::move(path)};
    };
    struct Case {
        const char* name;
        LinkSaveInfo save;
        LinkSaveView view;
    };
    // The views are filled by position and compared whole, so reordering the fields of
    // LinkSaveView breaks this table. The fourth value is true just for the failures, the sixth
    // while downloading or filtering, the last when done. Progress -1 becomes no value, 0.4 stays
    // 0.4, and a finished save has none although it was given 1. The folder named follows the
    // video flag: the path "/v/Song.mp4" does not appear in the text. The error text "x" of
    // "no_format" is dropped; that of "failed" is kept as the detail.
    const Case cases[] = {
        {"idle", LinkSaveInfo{}, {}},
        {"downloading, size unknown",
         info(LinkSavePhase::downloading, -1),
         {true, "Song", "Downloading…", false, "", true, std::nullopt, false}},
        {"filtering",
         info(LinkSavePhase::filtering, 0.4),
         {true, "Song", "Removing music…", false, "", true, 0.4, false}},
        {"done, a video",
         info(LinkSavePhase::done, 1, {}, true, "/v/Song.mp4"),
         {true, "Song", "Saved without music\nIn your Videos folder: Sorvil", false, "", false,
          std::nullopt, true}},
        {"done, sound only",
         info(LinkSavePhase::done, 1, {}, false, "/m/Song.m4a"),
         {true, "Song", "Saved without music\nIn your Music folder: Sorvil", false, "", false,
          std::nullopt, true}},
        {"failed with a detail",
         info(LinkSavePhase::failed, -1, BackendMessage{"failed", "kd-process: exit 1\nboom"}),
         {true, "Song", "Could not save this one. Nothing was saved.", true,
          "kd-process: exit 1\nboom", false, std::nullopt, false}},
        {"failed without a text",
         info(LinkSavePhase::failed, -1, BackendMessage{"failed", ""}),
         {true, "Song", "Could not save this one. Nothing was saved.", true, "", false,
          std::nullopt, false}},
        {"no format",
         info(LinkSavePhase::failed, -1, BackendMessage{"no_format", "x"}),
         {true, "Song", "This video is not in a format Sorvil can filter yet.", true, "", false,
          std::nullopt, false}},
        {"cancelled",
         info(LinkSavePhase::failed, -1, BackendMessage{"cancelled", ""}),
         {true, "Song", "Cancelled. Nothing was saved.", true, "", false, std::nullopt, false}},
    };
    // In this card the code "failed" gives the sentence that linkErrorText has for
    // "export_failed", not the one about opening a link. The same code therefore reads differently
    // for a save and for an open.
    for (const Case& c : cases)
        EXPECT_EQ(linkSaveView(en(), *stateWith(c.save)), c.view) << c.name;
    // Without link saving there is no card at all.
    EXPECT_EQ(linkSaveView(en(), *stateWith(info(LinkSavePhase::downloading, 0), false)),
              LinkSaveView{});
}

TEST(LinkResultCard, TitleBodyAndButtons) {
    // These settings meet the conditions of the singing note, so the loop below can expect the
    // note in each case and the copies further down can remove one condition at a time.
    SorvilSettings man;
    man.gender = "man";
    man.muteWomenSinging = true;
    const auto idle = stateWith({}, true, man);
    struct Case {
        const char* name;
        LinkMeta meta;
        QString title;
        QString body;
        QString watch;
    };
    // LinkMeta is filled by position: address, title, site, seconds, then three flags. The sixth
    // value picks "Watch" or "Listen" for the button; the seventh, with the sixth false, adds the
    // sentence about sound only. Site and duration are joined by a dot, and a missing one leaves
    // no dot behind: "YouTube" with 61 gives "YouTube · 1:01", an empty site with 3600 gives
    // "1:00:00". An empty title falls back to the site.
    const Case cases[] = {
        {"site and duration",
         {"u", "Song", "YouTube", 61, false, true, false},
         "Song",
         QString::fromUtf8("YouTube · 1:01"),
         "Watch without music"},
        {"site alone, empty title",
         {"u", "", "TikTok", std::nullopt, false, true, false},
         "TikTok",
         "TikTok",
         "Watch without music"},
        {"duration alone",
         {"u", "T", "", 3600, false, true, false},
         "T",
         "1:00:00",
         "Watch without music"},
        {"sound only",
         {"u", "T", "", std::nullopt, false, false, true},
         "T",
         "The video of this link cannot be opened yet: only its sound.",
         "Listen without music"},
        {"nothing",
         {"u", "T", "", std::nullopt, false, false, false},
         "T",
         "",
         "Listen without music"},
    };
    for (const Case& c : cases) {
        const LinkResultView v = linkResultView(en(), c.meta, *idle);
        EXPECT_EQ(v.title, c.title) << c.name;
        EXPECT_EQ(v.body, c.body) << c.name;
        EXPECT_EQ(v.watchLabel, c.watch) << c.name;
        // No save is running in the idle state, so Save is offered and enabled even for the link
        // with neither flag set.
        EXPECT_TRUE(v.showSave && v.saveEnabled && v.singingNote) << c.name;
    }
    const LinkMeta meta{"u", "Song"};
    // Saving runs: the Save button waits; no link saving: no Save button.
    const auto running = stateWith({LinkSavePhase::filtering, "x", 0.5}, true, man);
    EXPECT_FALSE(linkResultView(en(), meta, *running).saveEnabled);
    EXPECT_FALSE(linkResultView(en(), meta, *stateWith({}, false)).showSave);
    // The singing note only for a man with the muting on and the detector there.
    SorvilSettings woman = man;
    // Each copy starts again from the settings that show the note and changes one value, so an
    // expectation that fails points at the condition that was ignored.
    woman.gender = "woman";
    SorvilSettings off = man;
    off.muteWomenSinging = false;
    EXPECT_FALSE(linkResultView(en(), meta, *stateWith({}, true, woman)).singingNote);
    EXPECT_FALSE(linkResultView(en(), meta, *stateWith({}, true, off)).singingNote);
    EXPECT_FALSE(linkResultView(en(), meta, *stateWith({}, true, man, false)).singingNote);
}

// Link operations answered from a script, each after its own delay.
class ScriptedLinks : public MemoryBackend {
  public:
    using MemoryBackend::MemoryBackend;
    // A refusal wins over a meta, and an answer with neither ends as the error "failed". The delay
    // comes first in all three outcomes.
    struct Answer {
        std::optional<LinkMeta> meta{};
        std::optional<BackendException> refusal{};
        int delayMs = 0;
    };
    // Keyed by the exact link text. A link without an entry gets an empty answer and so ends as
    // "failed", which makes a link that was cut out wrongly show up as an error on the page.
    std::map<QString, Answer> answers;
    std::optional<BackendException> watchRefusal;
    std::optional<BackendException> saveRefusal;
    // Each operation is logged on entry, before a pause or a refusal, so the list holds the order
    // in which the page asked, including requests whose answer is later dropped or refused.
    QStringList calls;

    QCoro::Task<LinkMeta> resolveLink(QString link) override {
        calls << "resolve " + link;
        // Taken as a copy before the pause, so a pending request keeps its answer even if the test
        // changes the map meanwhile. Asking count first keeps operator[] from inserting an entry
        // for an unknown link.
        const Answer a = answers.count(link) ? answers[link] : Answer{};
        auto pause = QCoro::sleepFor(std::chrono::milliseconds(a.delayMs));
        co_await std::move(pause);
        // Thrown after the pause, so the refusal reaches the awaiting caller through the task, at
        // a moment when the page has already shown itself as resolving.
        if (a.refusal) throw *a.refusal;
        if (!a.meta) throw BackendException("failed");
        co_return *a.meta;
    }
    QCoro::Task<> watchLink(QString link) override {
        calls << "watch " + link;
        // The pause leaves a stretch in which the page is still waiting for the answer; the test
        // that taps link_watch reads watching() within it.
        auto pause = QCoro::sleepFor(std::chrono::milliseconds(50));
        co_await std::move(pause);
        if (watchRefusal) throw *watchRefusal;
    }
    QCoro::Task<> saveLink(QString link) override {
        calls << "save " + link;
        if (saveRefusal) throw *saveRefusal;
        // The task ends at once and the save lives on in the published state, still at 0.25.
        // Nothing here moves it forward, so a test that wants a later phase has to publish it.
        publish(currentState()->copyWith(
            {.linkSave = LinkSaveInfo{LinkSavePhase::downloading, "Song", 0.25}}));
        co_return;
    }
    QCoro::Task<> cancelLinkSave() override {
        calls << "cancel";
        // A cancelled save has no phase of its own: it is the failed phase with the code
        // "cancelled", which the card turns into "Cancelled. Nothing was saved."
        publish(currentState()->copyWith(
            {.linkSave = LinkSaveInfo{LinkSavePhase::failed, "Song", -1, true,
                                      BackendMessage{"cancelled", ""}}}));
        co_return;
    }
    QCoro::Task<> openSavedLink() override {
        calls << "play";
        co_return;
    }
    QCoro::Task<> showSavedLink() override {
        calls << "show";
        co_return;
    }
};

// The gender is filled in, as in the other states here that open on a home page; the states that
// expect the onboarding screen leave it out. With "woman" the singing note stays away, so the
// screenshots switch to "man".
AppState::Fields linksFields(QString language = "en") {
    AppState::Fields f;
    f.language = std::move(language);
    f.version = "0.1.0";
    f.settings.gender = "woman";
    f.capabilities.links = true;
    f.capabilities.linkSaving = true;
    return f;
}

struct Page {
    // Goes to the links page the way a user does and picks up the model behind the panel. The
    // checks are EXPECT because the fatal ASSERT macros return from the function, which a
    // constructor does not allow; the model stays null when the panel did not appear.
    explicit Page(AppState::Fields f = linksFields(), ShellHarness::Options o = {})
        : backend(AppState::create(std::move(f))), h(&backend, o) {
        EXPECT_TRUE(h.tap("nav_links"));
        QQuickItem* panel = h.waitForItem("links_panel");
        EXPECT_TRUE(panel);
        if (panel) model = qvariant_cast<LinksModel*>(panel->property("model"));
    }
    // Only fills the field. Nothing is resolved until the test calls open() on the model, unlike
    // the paste button, which does both.
    void type(const QString& text) { model->setText(text); }
    // Scrolls the page so that the item is in view.
    void reveal(const QString& name) { h.reveal("page_links", name); }
    // Declared before the harness, which is given its address: members are built in this order and
    // destroyed in reverse, so the backend exists for the harness's whole life. Swapping the two
    // lines would break that.
    ScriptedLinks backend;
    ShellHarness h;
    LinksModel* model = nullptr;
};

// The same string serves as the key of the scripted answers, the address inside the meta and the
// expected log entry. It has to stay above kSongMeta, which copies it while the file's globals are
// initialised in order.
const QString kSong = "https://video.example/watch?v=1";
const LinkMeta kSongMeta{kSong, "Song: a/b", "Example", 61, false, true, false};

TEST(LinksPage, PasteOpensOnlyTheLink) {
    Page p;
    ASSERT_TRUE(p.model);
    p.backend.answers[kSong] = {kSongMeta};
    // Words on both sides of the link: the field must end up with the bare address, and the single
    // logged call shows that pasting also opened it.
    QGuiApplication::clipboard()->setText("look at this " + kSong + " it is nice");
    ASSERT_TRUE(p.h.tap("link_paste"));
    ASSERT_TRUE(p.h.waitFor([&] { return p.h.find("link_result") != nullptr; }));
    EXPECT_EQ(p.model->text(), kSong);
    EXPECT_EQ(p.backend.calls, QStringList{"resolve " + kSong});
    EXPECT_EQ(p.model->resultTitle(), "Song: a/b");
    EXPECT_EQ(p.model->resultBody(), QString::fromUtf8("Example · 1:01"));
    EXPECT_FALSE(p.model->resolving());

    // A clipboard without a web link: the error line, the field and the result stay.
    for (const QString& bad : {QString(), QString("ftp://files.example/a"), QString("https://")}) {
        QGuiApplication::clipboard()->setText(bad);
        ASSERT_TRUE(p.h.tap("link_paste"));
        p.h.settle();
        EXPECT_EQ(p.h.text("link_error"), "Please paste a web link (starting with https://).");
        EXPECT_EQ(p.model->text(), kSong);
        EXPECT_TRUE(p.h.find("link_result"));
    }
    // Still the one call from the first paste: none of the three bad clipboards, empty, another
    // scheme or a scheme with no host, was sent to the backend.
    EXPECT_EQ(p.backend.calls.size(), 1);

    // A typed text without a link clears the result.
    p.type("just words");
    // Differs from the paste above on purpose of state: a bad clipboard left the old link and its
    // result alone, but here the field itself no longer holds the link the result belongs to.
    p.model->open();
    p.h.settle();
    EXPECT_FALSE(p.h.find("link_result"));
    EXPECT_EQ(p.h.text("link_error"), "Please paste a web link (starting with https://).");
    EXPECT_EQ(p.backend.calls.size(), 1);
}

TEST(LinksPage, OnlyTheLatestOpenCounts) {
    Page p;
    const QString slow = "https://a.example/slow", fast = "https://b.example/fast";
    // Started first but due after 600 ms, while the second answer is due after 100 ms. The
    // settling of 800 ms further down begins once the fast answer is in, so the slow one falls
    // inside it.
    p.backend.answers[slow] = {LinkMeta{slow, "Slow"}, std::nullopt, 600};
    p.backend.answers[fast] = {std::nullopt, BackendException("playlist"), 100};
    p.type(slow);
    p.model->open();
    p.type(fast);
    p.model->open();
    EXPECT_TRUE(p.model->resolving());
    // Ends with the fast answer although the slow request is still pending, so resolving() follows
    // the latest open and does not count requests.
    ASSERT_TRUE(p.h.waitFor([&] { return !p.model->resolving(); }));
    EXPECT_EQ(p.h.text("link_error"), "This is a playlist. Please open one video.");
    // The slow answer comes later and is dropped.
    p.h.settle(800);
    EXPECT_FALSE(p.h.find("link_result"));
    EXPECT_EQ(p.h.text("link_error"), "This is a playlist. Please open one video.");
}

TEST(LinksPage, FailuresShowTheirTextAndOnlyFailedItsDetail) {
    Page p;
    p.backend.answers["https://x.example/a"] = {
        std::nullopt, BackendException("failed", "HTTP Error 404: Not Found")};
    p.backend.answers["https://x.example/b"] = {std::nullopt,
                                                BackendException("login", "hidden detail")};
    p.type("https://x.example/a");
    p.model->open();
    ASSERT_TRUE(p.h.waitFor([&] { return !p.model->resolving(); }));
    EXPECT_EQ(p.h.text("link_error"),
              "Could not open this link. Check your connection and try again.");
    EXPECT_EQ(p.h.text("link_detail"), "HTTP Error 404: Not Found");
    p.type("https://x.example/b");
    p.model->open();
    ASSERT_TRUE(p.h.waitFor([&] { return !p.model->resolving(); }));
    EXPECT_TRUE(p.h.text("link_error").startsWith("The site would not show this video"));
    // The detail of the first link must be gone too: the line is removed when the new error has
    // none to show, not merely left with its old text.
    EXPECT_FALSE(p.h.find("link_detail"));
}

TEST(LinksPage, WatchSaveCancelPlayShow) {
    Page p;
    p.backend.answers[kSong] = {kSongMeta};
    p.type(kSong);
    p.model->open();
    ASSERT_TRUE(p.h.waitFor([&] { return p.h.find("link_watch") != nullptr; }));

    // Set after the link was opened. It stays set for the rest of the test, which is harmless to
    // the later steps because only watchLink reads it.
    p.backend.watchRefusal = BackendException("filter_failed", "no sound server");
    ASSERT_TRUE(p.h.tap("link_watch"));
    // Read straight after the tap, without waiting, while the scripted 50 ms pause is still
    // running.
    EXPECT_TRUE(p.model->watching());
    ASSERT_TRUE(p.h.waitFor([&] { return !p.model->watching(); }));
    EXPECT_TRUE(p.h.text("link_error").startsWith("The filter did not start"));

    ASSERT_TRUE(p.h.tap("link_save"));
    ASSERT_TRUE(p.h.waitFor([&] { return p.h.find("link_save_card") != nullptr; }));
    EXPECT_EQ(p.h.text("link_save_state"), "Downloading…");
    EXPECT_TRUE(p.h.find("link_progress"));
    EXPECT_FALSE(p.h.find("link_save")->isEnabled());
    // The error left by the refused watch disappears once saving begins, so the page does not show
    // an old failure beside a running save.
    EXPECT_TRUE(p.h.text("link_error").isEmpty());

    // With the save card added the page is longer, and the button has to be scrolled into view
    // before it can be tapped.
    p.reveal("link_cancel");
    ASSERT_TRUE(p.h.tap("link_cancel"));
    ASSERT_TRUE(p.h.waitFor(
        [&] { return p.h.text("link_save_state") == "Cancelled. Nothing was saved."; }));
    EXPECT_FALSE(p.h.find("link_cancel"));

    // The test publishes the finished save itself, because the scripted backend stops at
    // downloading. The page then has to follow the state from cancelled to done without an
    // operation of its own.
    p.backend.publish(p.backend.currentState()->copyWith(
        {.linkSave = LinkSaveInfo{LinkSavePhase::done, "Song", 1, true, std::nullopt,
                                  QString("/home/u/Videos/Sorvil/Song.mp4")}}));
    ASSERT_TRUE(p.h.waitFor([&] { return p.h.find("link_play") != nullptr; }));
    p.reveal("link_show");
    ASSERT_TRUE(p.h.tap("link_play"));
    ASSERT_TRUE(p.h.tap("link_show"));
    // Six entries are resolve, watch, save, cancel, play and show. Waiting for the count lets the
    // last two taps reach the backend before the order is compared.
    ASSERT_TRUE(p.h.waitFor([&] { return p.backend.calls.size() == 6; }));
    EXPECT_EQ(p.backend.calls, QStringList({"resolve " + kSong, "watch " + kSong, "save " + kSong,
                                            "cancel", "play", "show"}));
}

TEST(LinksPage, LiveLinksAreNotSaved) {
    Page p;
    // The fifth value marks the link as live; the flags after it keep their defaults.
    p.backend.answers[kSong] = {LinkMeta{kSong, "Live now", "Example", std::nullopt, true}};
    p.type(kSong);
    p.model->open();
    ASSERT_TRUE(p.h.waitFor([&] { return p.h.find("link_save") != nullptr; }));
    ASSERT_TRUE(p.h.tap("link_save"));
    p.h.settle();
    EXPECT_EQ(p.h.text("link_error"), "Live streams cannot be saved.");
    // The one call is the resolve. The Save button is there and can be tapped, but the page
    // refuses a live link itself, with the same text that the code "live" has, and saveLink is not
    // reached.
    EXPECT_EQ(p.backend.calls.size(), 1);
}

TEST(LinksPage, WithoutLinkSavingOnlyWatching) {
    AppState::Fields f = linksFields();
    f.capabilities.linkSaving = false;
    // A finished save is left in the state on purpose of the check below: even with one present,
    // the card must stay hidden when the capability is off.
    f.linkSave = LinkSaveInfo{LinkSavePhase::done, "Old", 1, true, std::nullopt, QString("/x")};
    Page p(f);
    p.backend.answers[kSong] = {kSongMeta};
    p.type(kSong);
    p.model->open();
    ASSERT_TRUE(p.h.waitFor([&] { return p.h.find("link_watch") != nullptr; }));
    EXPECT_FALSE(p.h.find("link_save"));
    EXPECT_FALSE(p.h.find("link_save_card"));
    EXPECT_EQ(p.model->entryBody(),
              "Paste a YouTube, TikTok or Instagram link to watch it in your browser with the "
              "filter on.");
}

TEST(LinksPage, Screenshots) {
    // Two languages by two themes, with three pictures in each round, so twelve files. A fresh
    // Page per round keeps the save state of one from showing in the next.
    for (const char* language : {"en", "ar"}) {
        for (bool dark : {false, true}) {
            const QString suffix = QString("%1_%2.png").arg(language, dark ? "dark" : "light");
            AppState::Fields f = linksFields(language);
            f.settings.gender = "man";
            f.settings.muteWomenSinging = true;
            f.capabilities.muteSinging = true;
            Page p(f, {.dark = dark});
            p.backend.answers[kSong] = {kSongMeta};
            p.type(kSong);
            p.model->open();
            ASSERT_TRUE(p.h.waitFor([&] { return p.h.find("link_result") != nullptr; }));
            // Published directly and not through the Save button, so the phase and progress in the
            // picture are exact and no scripted operation changes them.
            p.backend.publish(p.backend.currentState()->copyWith(
                {.linkSave = LinkSaveInfo{LinkSavePhase::filtering, "Song: a/b", 0.4}}));
            ASSERT_TRUE(p.h.waitFor([&] { return p.h.find("link_save_card") != nullptr; }));
            p.reveal("link_save_card");
            EXPECT_FALSE(p.h.screenshot("links_saving_" + suffix).isEmpty());

            p.backend.publish(p.backend.currentState()->copyWith(
                {.linkSave = LinkSaveInfo{LinkSavePhase::done, "Song: a/b", 1, true, std::nullopt,
                                          QString("/home/u/Videos/Sorvil/x.mp4")}}));
            ASSERT_TRUE(p.h.waitFor([&] { return p.h.find("link_play") != nullptr; }));
            p.reveal("link_save_card");
            EXPECT_FALSE(p.h.screenshot("links_done_" + suffix).isEmpty());

            p.backend.publish(p.backend.currentState()->copyWith(
                {.linkSave = LinkSaveInfo{
                     LinkSavePhase::failed, "Song: a/b", -1, true,
                     BackendMessage{"failed", "kd-process: exit 1\nmodel step failed"}}}));
            // Opening a text without a link puts the entry's error line on the same page as the
            // failed save and its detail. It also clears the result, so this picture has no result
            // card.
            p.type("not a link");
            p.model->open();
            ASSERT_TRUE(p.h.waitFor([&] { return p.h.find("link_save_detail") != nullptr; }));
            p.reveal("link_save_card");
            EXPECT_FALSE(p.h.screenshot("links_failed_" + suffix).isEmpty());
        }
    }
}

}  // namespace
}  // namespace sorvil
