// The links page over the desktop backend with its link saver: Debian's yt-dlp and ffmpeg,
// the real kd-process, a web site of the test's own, the views in an offscreen window.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

#include "desktop_links.h"
#include "features/links/links_model.h"
#include "harness.h"
#include "link_e2e_support.h"
#include "test_support.h"

namespace sorvil {
namespace test {
// Declared by hand, so the name, namespace and parameters must match the definition elsewhere or
// the test won't link.
std::shared_ptr<FilterHost> fakeHostAt(const QString& engineFolder);
}
namespace {

// Sets an environment variable for one scope. The old value is read in the initializer list,
// before the constructor body overwrites it, and the destructor puts it back. The name is kept as
// a bare pointer, so it must outlive the object, as the string literals below do.
class Env {
  public:
    Env(const char* name, const QString& value) : m_name(name), m_old(qgetenv(name)) {
        qputenv(name, value.toUtf8());
    }
    ~Env() { qputenv(m_name, m_old); }

  private:
    const char* m_name;
    QByteArray m_old;
};

TEST(LinksPageE2E, PasteOpenSaveOverTheDesktopBackend) {
    test::LinkSite& site = test::LinkSite::get();
    test::LinkBench bench;
    // These stand before the backend, so it opens with the redirected folders and, as locals die
    // in reverse order, is gone before the old values return.
    Env home("HOME", bench.root());
    Env config("XDG_CONFIG_HOME", bench.root() + "/config");
    Env state("XDG_STATE_HOME", bench.root() + "/state");

    std::shared_ptr<FilterHost> host = test::fakeHostAt(bench.engine());
    DesktopOptions options;
    options.appFolder = bench.root();
    options.settingsFile = bench.root() + "/config/Sorvil/settings.json";
    options.preferredLanguages = QStringList{"en"};
    options.filterStateDir = bench.root() + "/filter";
    options.autostartFolder = bench.root() + "/config/autostart";
    // The argument is ignored: each call hands out the one host created above, kept alive by the
    // captured copy.
    options.makeHost = [host](const QString&) -> std::shared_ptr<FilterHost> { return host; };
    // One hour in milliseconds, far beyond the 10, 60 and 120 second waits below.
    options.refreshMs = 3600 * 1000;
    // Has to come before open, which receives the finished options.
    useLinkSaver(options);
    std::unique_ptr<DesktopBackend> backend = test::run(DesktopBackend::open(options));
    ASSERT_TRUE(backend->currentState()->capabilities().linkSaving);
    {
        // The harness works on a raw pointer to the backend; the inner block makes it end before
        // the backend is reset.
        test::ShellHarness h(backend.get());
        // Past onboarding.
        test::run(backend->setSetting("gender", Value(QStringLiteral("woman"))));
        ASSERT_TRUE(h.waitFor([&] { return h.find("nav_links") != nullptr; }, 10000));
        ASSERT_TRUE(h.tap("nav_links"));
        QQuickItem* panel = h.waitForItem("links_panel");
        ASSERT_TRUE(panel);
        auto* model = qvariant_cast<LinksModel*>(panel->property("model"));

        // Words around the link make the paste depend on picking it out of the text. The space
        // before the exclamation mark matters, since punctuation directly behind a link can count
        // as part of it.
        QGuiApplication::clipboard()->setText("have a look: " + site.url("video.html") + " !");
        ASSERT_TRUE(h.tap("link_paste"));
        // The save button stands for a finished lookup, so title and body are read after it
        // appears.
        ASSERT_TRUE(h.waitFor([&] { return h.find("link_save") != nullptr; }, 60000));
        EXPECT_EQ(model->resultTitle(), "Song: a/b");
        EXPECT_EQ(model->resultBody(), QString::fromUtf8("Generic · 0:03"));

        std::vector<QString> seen;
        ASSERT_TRUE(h.tap("link_save"));
        // The condition also records: each poll adds the state text if it differs from the last
        // one, so repeated sightings of one state give one entry. Failure and cancellation end the
        // wait too, so a broken run stops early and shows its last text below instead of using up
        // 120 seconds.
        ASSERT_TRUE(h.waitFor(
            [&] {
                const QString s = h.find("link_save_state") ? h.text("link_save_state") : "";
                if (!s.isEmpty() && (seen.empty() || seen.back() != s)) seen.push_back(s);
                return s.startsWith("Saved without music") || s.startsWith("Could not") ||
                       s.startsWith("Cancelled");
            },
            120000));
        // front and back are valid here, because the wait succeeds just after a non-empty text has
        // been recorded.
        EXPECT_EQ(seen.front(), "Downloading…");
        EXPECT_NE(std::find(seen.begin(), seen.end(), QString("Removing music…")), seen.end());
        EXPECT_EQ(seen.back(), "Saved without music\nIn your Videos folder: Sorvil");
        // The title "Song: a/b" gives the file name "Song a b": neither the colon nor the slash
        // reaches the disk.
        EXPECT_TRUE(QFile::exists(bench.videos() + "/Song a b.mp4"));
        EXPECT_TRUE(h.find("link_play"));
        EXPECT_FALSE(h.screenshot("links_saved_desktop_en_light.png").isEmpty());
    }
    // Destroyed by hand so that the child processes can be counted afterwards, while the test
    // still runs.
    backend.reset();
    EXPECT_TRUE(test::livingChildren(0).size() <= 1);  // the web site only
}

// Turns the outcome of a call into text that can be compared in one line: the exception's string,
// or "ok" when nothing was thrown. Other exception types pass through and fail the test.
QString refusal(const std::function<void()>& call) {
    try {
        call();
    } catch (const BackendException& e) {
        return e.toString();
    }
    return QStringLiteral("ok");
}

TEST(LinksDesktop, WithoutAHostOrWithoutToolsOnlyResolvingAndWatching) {
    test::LinkBench bench;
    for (bool withHost : {false, true}) {
        SCOPED_TRACE(withHost);
        // An engine folder without kd-process: no tools.
        const QString engine = bench.root() + "/bare/engine";
        // Both rounds use the same folder; mkpath also succeeds when it already exists.
        QDir().mkpath(engine);
        DesktopOptions options;
        options.appFolder = bench.root() + "/bare";
        options.settingsFile = bench.root() + "/config/Sorvil/settings.json";
        options.preferredLanguages = QStringList{"en"};
        options.filterStateDir = bench.root() + "/filter";
        options.autostartFolder = bench.root() + "/config/autostart";
        options.makeHost = [withHost, engine](const QString&) -> std::shared_ptr<FilterHost> {
            return withHost ? test::fakeHostAt(engine) : nullptr;
        };
        options.refreshMs = 3600 * 1000;
        useLinkSaver(options);
        auto backend = test::run(DesktopBackend::open(options));
        EXPECT_FALSE(backend->currentState()->capabilities().linkSaving);
        // The host is lower-cased while path and query stay. Fields not named in the expected
        // value keep their defaults, so a title or duration in the result would fail the
        // comparison.
        const LinkMeta meta = test::run(backend->resolveLink("see https://Video.Example/w?v=2"));
        EXPECT_EQ(meta, (LinkMeta{.url = "https://video.example/w?v=2", .site = "video.example"}));
        EXPECT_EQ(refusal([&] { test::run(backend->saveLink("https://video.example/w")); }),
                  "unsupported: saveLink");
        // The expected text is about having no filter, so it applies to the round without a host.
        if (!withHost) {
            EXPECT_EQ(refusal([&] { test::run(backend->watchLink("https://video.example/w")); }),
                      "filter_failed: no filter in this build");
        }
        EXPECT_EQ(refusal([&] { test::run(backend->resolveLink("no link")); }), "invalid_url");
    }
}

}  // namespace
}  // namespace sorvil
