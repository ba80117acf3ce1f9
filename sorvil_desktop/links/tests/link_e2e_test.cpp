// Saving and resolving links with Debian's yt-dlp and ffmpeg, the real kd-process and generated
// models, against a private web site on 127.0.0.1.
#include <gtest/gtest.h>

#include <QFileInfo>

#include <sys/prctl.h>

#include "link_e2e_support.h"
#include "test_support.h"

namespace sorvil {
namespace {

using test::LinkBench;
using test::LinkSite;

class Orphans : public ::testing::Environment {
  public:
    // Grandchildren left behind become this process's children, so the checks see them.
    void SetUp() override { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
};
const auto* const kOrphans = ::testing::AddGlobalTestEnvironment(new Orphans);

qint64 serverPid() {
    static qint64 pid = [] {
        LinkSite::get();
        const auto children = test::livingChildren();
        return children.empty() ? qint64(0) : children.front();
    }();
    return pid;
}

// The backend's side over a fixed state: settings and the filter as given.
struct Desk {
    explicit Desk(LinkBench& bench, SorvilSettings settings = {},
                  FilterState filter = FilterState::filtering, bool detector = false)
        : state(AppState::create({.settings = settings, .filter = FilterInfo{.state = filter}})) {
        LinkHost host;
        host.state = [this] { return state; };
        host.hasFilterHost = true;
        host.hasDetector = detector;
        host.startFilter = [this]() -> QCoro::Task<> {
            ++starts;
            if (filterComesUp)
                state = state->copyWith({.filter = FilterInfo{.state = FilterState::filtering}});
            co_return;
        };
        host.refresh = []() -> QCoro::Task<> { co_return; };
        host.nowMs = [this] { return clockMs; };
        ops = std::make_unique<LinkDesk>(host, bench.saver());
    }
    LinkSaver& saver() { return *ops->saver(); }
    void save(const QString& link) { test::run(ops->saveLink(link)); }
    void finish() {
        test::run(saver().idle());
        test::drainEvents();
    }

    AppStatePtr state;
    int starts = 0;
    bool filterComesUp = true;
    qint64 clockMs = 1000000;
    std::unique_ptr<LinkDesk> ops;
};

QString codeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const BackendException& e) {
        return e.code() + (e.detail().isEmpty() ? QString() : QStringLiteral(" | ") + e.detail());
    }
    return QStringLiteral("ok");
}

void expectNothingLeft(const LinkBench& bench) {
    EXPECT_TRUE(test::livingChildren(serverPid()).empty());
    for (const QString& e : test::entries(bench.work()))
        EXPECT_FALSE(e.startsWith(QLatin1String("save-"))) << e.toStdString();
}

class LinkE2E : public ::testing::Test {
  protected:
    void SetUp() override { serverPid(); }
    LinkSite& site = LinkSite::get();
};

TEST_F(LinkE2E, VideoWithSoundIsSavedWithThePictureCopied) {
    LinkBench bench;
    bench.keep = serverPid();
    Desk desk(bench);
    const QString link = site.url("video.html");
    desk.save(link);
    EXPECT_TRUE(desk.saver().busy());
    desk.finish();

    const LinkSaveInfo& end = desk.saver().info();
    ASSERT_EQ(end.phase, LinkSavePhase::done) << (end.error ? end.error->text.toStdString() : "");
    EXPECT_EQ(test::phases(bench.states), "downloading filtering done");
    for (const LinkSaveInfo& s : bench.states) {
        EXPECT_GE(s.progress, -1.0);
        EXPECT_LE(s.progress, 1.0);
    }
    EXPECT_EQ(end.title, "Song: a/b");
    EXPECT_TRUE(end.video);
    EXPECT_EQ(end.path, bench.videos() + "/Song a b.mp4");

    const QString path = *end.path;
    const QString streams = test::runTool(
        "ffprobe", {"-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels", "-of",
                    "csv=p=0", path});
    EXPECT_EQ(streams.trimmed().split('\n'), QStringList({"h264", "aac,48000,2"}))
        << streams.toStdString();
    const double seconds = test::runTool("ffprobe", {"-v", "error", "-show_entries",
                                                     "format=duration", "-of", "csv=p=0", path})
                               .toDouble();
    EXPECT_NEAR(seconds, 3.0, 0.15);
    // The picture is the site's own, packet for packet; the pass-through model keeps the tone.
    EXPECT_EQ(test::videoChecksum(path), test::videoChecksum(site.url("clip.mp4")));
    EXPECT_GT(test::maxVolume(path), -20.0);
    expectNothingLeft(bench);

    // The same link again: the description is reused and the name gets a number.
    bench.states.clear();
    desk.save(link);
    desk.finish();
    EXPECT_EQ(desk.saver().info().path, bench.videos() + "/Song a b (2).mp4");
    EXPECT_EQ(bench.resolves(), 1);
    // An explicit resolve asks the downloader again.
    const LinkMeta meta = test::run(desk.ops->resolveLink(link));
    EXPECT_EQ(meta.title, "Song: a/b");
    EXPECT_EQ(meta.durationSeconds, 3);
    EXPECT_TRUE(meta.video);
    EXPECT_EQ(bench.resolves(), 2);
    // Half an hour on, a save asks again too.
    desk.clockMs += 30 * 60 * 1000;
    desk.save(link);
    desk.finish();
    EXPECT_EQ(desk.saver().info().path, bench.videos() + "/Song a b (3).mp4");
    EXPECT_EQ(bench.resolves(), 3);
    // Each end was told only once its save had cleaned up.
    EXPECT_EQ(bench.cleanAtEnd, std::vector<bool>({true, true, true}));
    expectNothingLeft(bench);
}

TEST_F(LinkE2E, TheSavedSoundIsWhatTheFilterGave) {
    // A muting model: a muxed file comes out silent with its picture intact.
    {
        LinkBench bench(QStringLiteral("mute.onnx"));
        Desk desk(bench);
        desk.save(site.url("muxed.html"));
        desk.finish();
        const LinkSaveInfo& end = desk.saver().info();
        ASSERT_EQ(end.phase, LinkSavePhase::done)
            << (end.error ? end.error->text.toStdString() : "");
        EXPECT_EQ(end.path, bench.videos() + "/Muxed clip.mp4");
        EXPECT_LT(test::maxVolume(*end.path), -80.0);
        EXPECT_EQ(test::videoChecksum(*end.path), test::videoChecksum(site.url("clip.mp4")));
    }
    // Muting women's singing by the settings: the detector's arguments reach kd-process.
    {
        LinkBench bench(QStringLiteral("identity.onnx"), QStringLiteral("det_always.onnx"));
        SorvilSettings man;
        man.gender = QStringLiteral("man");
        man.muteWomenSinging = true;
        Desk desk(bench, man, FilterState::filtering, true);
        desk.save(site.url("muxed.html"));
        desk.finish();
        const LinkSaveInfo& end = desk.saver().info();
        ASSERT_EQ(end.phase, LinkSavePhase::done)
            << (end.error ? end.error->text.toStdString() : "");
        EXPECT_LT(test::maxVolume(*end.path, 0.3), -80.0);
    }
}

TEST_F(LinkE2E, AFailingFilterEndsTheSaveWithItsStage) {
    // The model fails on the first negative sample: kd-process exits early while the decoder
    // still has sound to give. The chain must still come to an end.
    LinkBench bench(QStringLiteral("nan.onnx"));
    Desk desk(bench);
    desk.save(site.url("muxed.html"));
    ASSERT_TRUE(test::waitFor([&] { return !desk.saver().busy(); }, 60000));
    desk.finish();
    const LinkSaveInfo& end = desk.saver().info();
    ASSERT_EQ(end.phase, LinkSavePhase::failed);
    ASSERT_TRUE(end.error);
    EXPECT_EQ(end.error->code, "failed");
    EXPECT_TRUE(end.error->text.contains("kd-process: exit 1\n")) << end.error->text.toStdString();
    EXPECT_TRUE(test::entries(bench.videos()).isEmpty());
    expectNothingLeft(bench);
}

TEST_F(LinkE2E, SoundOnlyLinksGoToTheMusicFolder) {
    LinkBench bench;
    Desk desk(bench);
    // Sound-only DASH, and a direct link to a sound file whose codec the site does not name.
    const QString links[] = {site.url("audio.html"), site.url("tone.m4a")};
    const QString names[] = {"Tone only.m4a", "tone.m4a"};
    for (int i = 0; i < 2; ++i) {
        const LinkMeta meta = test::run(desk.ops->resolveLink(links[i]));
        EXPECT_FALSE(meta.video) << i;
        desk.save(links[i]);
        desk.finish();
        const LinkSaveInfo& end = desk.saver().info();
        ASSERT_EQ(end.phase, LinkSavePhase::done)
            << (end.error ? end.error->text.toStdString() : "");
        EXPECT_FALSE(end.video);
        EXPECT_EQ(end.path, bench.music() + "/" + names[i]);
        const QString streams = test::runTool(
            "ffprobe", {"-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels",
                        "-of", "csv=p=0", *end.path});
        EXPECT_EQ(streams.trimmed(), "aac,48000,2");
    }
    EXPECT_TRUE(test::entries(bench.videos()).isEmpty());
    expectNothingLeft(bench);
}

TEST_F(LinkE2E, CancelLeavesNothingBehind) {
    LinkBench bench;
    bench.keep = serverPid();
    Desk desk(bench);
    // While downloading (slowly); a resolve meanwhile still works.
    desk.save(site.url("slow.html"));
    ASSERT_TRUE(test::waitFor(
        [&] {
            const auto& s = desk.saver().info();
            return s.phase == LinkSavePhase::downloading && s.progress > 0;
        },
        60000));
    const LinkMeta other = test::run(desk.ops->resolveLink(site.url("muxed.html")));
    EXPECT_EQ(other.title, "Muxed clip");
    ASSERT_EQ(desk.saver().info().phase, LinkSavePhase::downloading);
    test::run(desk.ops->cancelLinkSave());
    ASSERT_TRUE(test::waitFor([&] { return !desk.saver().busy(); }, 20000));
    desk.finish();
    ASSERT_EQ(desk.saver().info().phase, LinkSavePhase::failed);
    EXPECT_EQ(desk.saver().info().error, (BackendMessage{"cancelled", ""}));
    EXPECT_TRUE(test::entries(bench.videos()).isEmpty());
    expectNothingLeft(bench);

    // While filtering four minutes of sound.
    bench.states.clear();
    desk.save(site.url("long.m4a"));
    ASSERT_TRUE(test::waitFor(
        [&] { return desk.saver().info().phase != LinkSavePhase::downloading; }, 60000));
    ASSERT_EQ(desk.saver().info().phase, LinkSavePhase::filtering);
    test::run(desk.ops->cancelLinkSave());
    ASSERT_TRUE(test::waitFor([&] { return !desk.saver().busy(); }, 20000));
    desk.finish();
    EXPECT_EQ(desk.saver().info().error, (BackendMessage{"cancelled", ""}));
    EXPECT_TRUE(test::entries(bench.music()).isEmpty());
    expectNothingLeft(bench);

    EXPECT_EQ(bench.cleanAtEnd, std::vector<bool>({true, true}));

    // Cancelling with no save running changes nothing.
    const LinkSaveInfo before = desk.saver().info();
    test::run(desk.ops->cancelLinkSave());
    EXPECT_EQ(desk.saver().info(), before);
}

TEST_F(LinkE2E, ResolveErrors) {
    LinkBench bench;
    Desk desk(bench);
    struct Case {
        QString text;
        QString code;
    };
    const Case cases[] = {
        {site.url("playlist.html"), "playlist"},
        {site.url("plain.html"), "unsupported_site"},
        // The link holds "login", the downloader's complaint does not.
        {site.url("login.html"), "unsupported_site"},
        {site.url("missing.html"), "failed"},
        {site.url("429"), "limited"},
        {"no link here", "invalid_url"},
    };
    for (const Case& c : cases) {
        const QString got = codeOf([&] { test::run(desk.ops->resolveLink(c.text)); });
        EXPECT_EQ(got.section(" | ", 0, 0), c.code)
            << c.text.toStdString() << " gave " << got.toStdString();
        if (c.code == "failed") {
            EXPECT_TRUE(got.contains("HTTP Error 404")) << got.toStdString();
        }
    }
    expectNothingLeft(bench);
}

TEST_F(LinkE2E, WhatTheDownloaderGivesIsCheckedBeforeUse) {
    LinkBench bench;
    // A stand-in downloader: its answer depends on the link; with a description to download it
    // keeps a copy of that description and leaves only a link to another file and a folder.
    const QString script = bench.root() + "/fake-yt-dlp";
    {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(
            "#!/bin/sh\n"
            "case \"$*\" in *--help*) echo 'usage: yt-dlp [OPTIONS] URL'; exit 0;; esac\n"
            "case \"$*\" in *--load-info-json*)\n"
            "  prev=; for a in \"$@\"; do\n"
            "    [ \"$prev\" = --load-info-json ] && info=$a; [ \"$prev\" = -o ] && out=$a\n"
            "    prev=$a; done\n"
            "  cp \"$info\" '" +
            bench.root().toUtf8() +
            "/seen-info.json'\n"
            "  d=$(dirname \"$out\"); ln -s /etc/hostname \"$d/video.mp4\"; mkdir \"$d/video.d\"\n"
            "  exit 0;; esac\n"
            "for a in \"$@\"; do link=$a; done\n"
            "case \"$link\" in\n"
            "  *badutf8*) printf '\\377\\376{}';;\n"
            "  *null*) echo null;;\n"
            "  *array*) echo '[1]';;\n"
            "  *deep*) printf '{\"a\": '; head -c 200000 /dev/zero | tr '\\0' '[';\n"
            "          head -c 200000 /dev/zero | tr '\\0' ']'; echo '}';;\n"
            "  *broken*) echo '{\"title\": '; echo 'ERROR: boom' >&2;;\n"
            "  *escape*) echo '{\"title\": \"Escape\", \"ext\": \"../../evil\", "
            "\"extractor\": \"x\", \"formats\": [{\"format_id\": \"mp4\", \"ext\": "
            "\"mp4\", \"protocol\": \"http\", \"url\": \"http://127.0.0.1/y\", "
            "\"vcodec\": null, \"acodec\": null}]}';;\n"
            "esac\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    auto tools = LinkTools::find(bench.engine());
    ASSERT_TRUE(tools);
    tools->downloader = script;
    LinkSaver::Config config;
    config.tools = *tools;
    config.workFolder = bench.work();
    config.folders = {bench.videos(), bench.music()};
    LinkSaver saver(config);
    auto failure = [&](const QString& link) {
        try {
            test::run(saver.resolve(link));
            return QString("ok");
        } catch (const LinkError& e) {
            return e.code() + " | " + e.detail();
        }
    };
    EXPECT_EQ(failure("https://x.example/badutf8"),
              "failed | the downloader's description is not UTF-8");
    EXPECT_EQ(failure("https://x.example/null"),
              "failed | the downloader's description is not an object");
    EXPECT_EQ(failure("https://x.example/array"),
              "failed | the downloader's description is not an object");
    EXPECT_EQ(failure("https://x.example/broken"), "failed | boom");
    // Nesting that would take the app's stack to copy or write out.
    EXPECT_EQ(failure("https://x.example/deep"),
              "failed | the downloader's description is nested too deeply");

    // A site's extension cannot name the download: the copy the downloader reads has a plain
    // one, and a link or a folder in the temporary folder is not taken as the download.
    const ResolvedLink escape = test::run(saver.resolve("https://x.example/escape"));
    // What a save of a killed app left long ago goes with the next save.
    const QString left = bench.work() + "/save-1000000";
    ASSERT_TRUE(QDir().mkpath(left + "/sub"));
    saver.save(escape, false);
    test::run(saver.idle());
    EXPECT_FALSE(QFileInfo::exists(left));
    EXPECT_EQ(saver.info().phase, LinkSavePhase::failed);
    EXPECT_EQ(saver.info().error, (BackendMessage{"failed", "the download left no file"}));
    QFile seen(bench.root() + "/seen-info.json");
    ASSERT_TRUE(seen.open(QIODevice::ReadOnly));
    const Json info = Json::parse(seen.readAll().toStdString());
    EXPECT_EQ(info["ext"], "bin");
    EXPECT_EQ(info["formats"][0]["ext"], "mp4");
    EXPECT_TRUE(test::entries(bench.videos()).isEmpty());
    expectNothingLeft(bench);
}

TEST_F(LinkE2E, ResolvingHasAnOverallDeadline) {
    LinkBench bench;
    // The page trickles in far slower than the deadline allows.
    auto saver = bench.saver(3000);
    QString got;
    try {
        test::run(saver->resolve(site.url("trickle")));
        got = "ok";
    } catch (const LinkError& e) {
        got = e.code() + " | " + e.detail();
    }
    EXPECT_EQ(got, "failed | the downloader did not answer within 3 s");
    expectNothingLeft(bench);
}

TEST_F(LinkE2E, SaveRefusals) {
    LinkBench bench;
    SorvilSettings man;
    man.gender = QStringLiteral("man");
    man.muteWomenSinging = true;
    // Muting women's singing wanted, but no detector.
    Desk desk(bench, man);
    EXPECT_EQ(codeOf([&] { desk.save(site.url("muxed.html")); }),
              "failed | the women's singing detector is not in this installation");
    EXPECT_EQ(codeOf([&] { desk.save("see ftp://x/y"); }), "invalid_url");
    EXPECT_EQ(bench.resolves(), 0);

    Desk plain(bench);
    plain.save(site.url("slow.html"));
    EXPECT_EQ(codeOf([&] { plain.save(site.url("muxed.html")); }), "busy");
    test::run(plain.ops->cancelLinkSave());
    plain.finish();

    // No saver at all: resolving answers from the link alone, saving is unsupported.
    LinkHost host;
    host.state = [] { return AppState::create(); };
    LinkDesk none(host, nullptr);
    const LinkMeta meta = test::run(none.resolveLink("go to HTTPS://Example.org/v now"));
    EXPECT_EQ(meta, (LinkMeta{.url = "https://example.org/v", .site = "example.org"}));
    EXPECT_EQ(codeOf([&] { test::run(none.saveLink("https://example.org/v")); }),
              "unsupported | saveLink");
    EXPECT_EQ(codeOf([&] { test::run(none.watchLink("https://example.org/v")); }),
              "filter_failed | no filter in this build");
    expectNothingLeft(bench);
}

TEST_F(LinkE2E, WatchingOpensTheLinkWithTheFilterOn) {
    LinkBench bench;
    const QString link = "https://video.example/watch?v=1";
    {
        // The filter is off: it is started first.
        Desk desk(bench, {}, FilterState::stopped);
        test::run(desk.ops->watchLink("look: " + link));
        EXPECT_EQ(desk.starts, 1);
        EXPECT_EQ(bench.opened(), QStringList{link});
    }
    {
        // It never comes up: nothing is opened.
        Desk desk(bench, {}, FilterState::stopped);
        desk.filterComesUp = false;
        EXPECT_EQ(codeOf([&] { test::run(desk.ops->watchLink(link)); }), "filter_failed");
        EXPECT_EQ(bench.opened().size(), 1);
    }
    {
        // The browser fails.
        Desk desk(bench);
        bench.setOpenExit(3);
        EXPECT_EQ(codeOf([&] { test::run(desk.ops->watchLink(link)); }),
                  "failed | the browser did not open");
        bench.setOpenExit(0);
        EXPECT_EQ(desk.starts, 0);
    }
}

TEST_F(LinkE2E, PlayAndShowTheSavedFile) {
    LinkBench bench;
    Desk desk(bench);
    // Nothing saved yet: nothing is opened.
    test::run(desk.ops->openSavedLink());
    test::run(desk.ops->showSavedLink());
    EXPECT_TRUE(bench.opened().isEmpty());

    desk.save(site.url("muxed.html"));
    desk.finish();
    ASSERT_EQ(desk.saver().info().phase, LinkSavePhase::done);
    const QString path = *desk.saver().info().path;
    test::run(desk.ops->openSavedLink());
    test::run(desk.ops->showSavedLink());
    // The folder is shown the desktop's way: xdg-open on the folder.
    ASSERT_TRUE(test::waitFor([&] { return bench.opened().size() == 2; }, 20000));
    EXPECT_EQ(bench.opened(), QStringList({path, QFileInfo(path).absolutePath()}));

    // Play does nothing once the file is gone.
    QFile::remove(path);
    test::run(desk.ops->openSavedLink());
    test::drainEvents();
    EXPECT_EQ(bench.opened().size(), 2);
}

}  // namespace
}  // namespace sorvil
