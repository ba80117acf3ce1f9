// The desktop backend, headless, driving the real sorvil-blur (found in the build's engine folder
// with the colour-keyed models beside it) on a private Xvfb. A test picture of a red woman and a
// blue man is the root window's background; root captures show what the user would see.
//
// Run with "--backend-host DIR" the program is instead a bare app process that opens the
// backend over DIR (whose stored settings turn the blur of women on), prints "helper PID" once
// the covers show and runs until it is killed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "desktop_backend.h"
#include "test_support.h"

using namespace sorvil;

namespace {

constexpr int kW = 1280, kH = 720;
struct Box {
    int x0, y0, x1, y1;
    bool contains(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};
constexpr Box kWoman{200, 100, 400, 500};
constexpr Box kMan{800, 100, 1000, 500};
constexpr QRgb kRed = 0xffff0000, kBlue = 0xff0000ff, kGrey = 0xff808080;
// Far enough from both figures to lie outside any cover's margin.
constexpr int kBackground[][2] = {{100, 110}, {600, 300}, {1200, 650}, {640, 20}};

QString envText(const char* name) {
    const char* v = std::getenv(name);
    return QString::fromUtf8(v ? v : "");
}
QString engineDir() {
    return envText("SORVIL_ENGINE_DIR");
}

// The options of a backend over `root`, with the build's engine folder and no sound filter.
DesktopOptions optionsFor(const QString& root, const QProcessEnvironment& env) {
    DesktopOptions o;
    o.appFolder = QFileInfo(engineDir()).absolutePath();
    o.settingsFile = root + "/config/Sorvil/settings.json";
    o.filterStateDir = root + "/state";
    o.autostartFolder = root + "/config/autostart";
    o.preferredLanguages = QStringList{"en"};
    o.env = env;
    o.makeHost = [](const QString&) -> std::shared_ptr<FilterHost> { return nullptr; };
    return o;
}

// Polls with the event loop running; whether pred came true within ms.
bool waitFor(const std::function<bool()>& pred, int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (pred()) return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    return pred();
}

// Whether a process no longer runs (it is gone or a zombie waiting for its parent).
bool processGone(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && line.mid(close + 2, 1) == "Z";
}

// Reaps an orphan that became this process's child; whether it has ended, with its status.
bool orphanEnded(qint64 pid, int& status) {
    const pid_t r = ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
    if (r < 0 && errno == ECHILD) status = -1;  // not ours: its status cannot be known
    return r == pid || (r < 0 && errno == ECHILD);
}

// A private X server with the test picture as the root's background, and root captures.
class XServer {
  public:
    explicit XServer(const QString& dir) : m_dir(dir) {
        // Everything the child needs is made before the fork.
        const QByteArray where = dir.toLocal8Bit();
        const QByteArray log = (dir + "/xvfb.log").toLocal8Bit();
        const std::string screen = std::to_string(kW) + "x" + std::to_string(kH) + "x24";
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only the write end is handed over, as descriptor 3; the server's talk goes to a log.
            if (fds[1] == 3)
                ::fcntl(3, F_SETFD, 0);
            else
                ::dup2(fds[1], 3);
            const int out = ::open(log.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out >= 0) {
                ::dup2(out, 1);
                ::dup2(out, 2);
            }
            if (::chdir(where.constData()) != 0) ::_exit(126);
            // Without -noreset the server would reset when its last client leaves, taking the
            // painted background with it.
            ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten",
                     "tcp", "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        QElapsedTimer t;
        t.start();
        while (number.find('\n') == std::string::npos && t.elapsed() < 60000) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0) continue;
            char buf[16];
            const ssize_t got = ::read(fds[0], buf, sizeof buf);
            if (got <= 0) break;
            number.append(buf, static_cast<size_t>(got));
        }
        ::close(fds[0]);
        const auto nl = number.find('\n');
        if (nl != std::string::npos && nl > 0)
            m_display = QStringLiteral(":") + QString::fromStdString(number.substr(0, nl));
    }
    ~XServer() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        int st = 0;
        for (int i = 0; i < 200; ++i) {
            if (::waitpid(m_pid, &st, WNOHANG) == m_pid) return;
            ::usleep(50000);
        }
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &st, 0);
    }
    bool ok() const { return !m_display.isEmpty(); }
    const QString& display() const { return m_display; }

    QProcessEnvironment env() const {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("DISPLAY"), m_display);
        return e;
    }
    // Runs the root-window helper; its standard output, or none when it failed.
    std::optional<QByteArray> xroot(const QStringList& args) const {
        QProcess p;
        p.setProcessEnvironment(env());
        p.start(QStringLiteral(BLUR_XROOT), args);
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit ||
            p.exitCode() != 0)
            return std::nullopt;
        return p.readAllStandardOutput();
    }
    bool paint() const {
        QImage img(kW, kH, QImage::Format_RGB32);
        img.fill(kGrey);
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                if (kWoman.contains(x, y)) img.setPixel(x, y, kRed);
                if (kMan.contains(x, y)) img.setPixel(x, y, kBlue);
            }
        }
        const QString file = m_dir + "/picture.ppm";
        return img.save(file, "PPM") && xroot({"paint", file});
    }
    // The screen as the user sees it, covers included.
    QImage grab() const {
        const QString file = m_dir + "/grab.ppm";
        QFile::remove(file);
        if (!xroot({"grab", file})) return {};
        return QImage(file).convertToFormat(QImage::Format_RGB32);
    }
    // Override-redirect children of the root (the helper's cover windows), -1 on failure.
    int covers() const {
        const auto out = xroot({"covers"});
        bool ok = false;
        const int n = out ? out->trimmed().toInt(&ok) : -1;
        return ok ? n : -1;
    }

  private:
    QString m_dir;
    pid_t m_pid = -1;
    QString m_display;
};

// What a capture shows of the picture.
struct Seen {
    int womanBright = 0;  // pixels of the woman's box with a channel above the mosaic's
    int womanRed = 0;     // pixels of the woman's box still the woman's red
    int manChanged = 0;   // pixels of the man's box that are not his blue
    int backgroundChanged = 0;
    bool valid = false;

    bool womanCovered() const { return valid && womanBright == 0; }
    bool womanVisible() const {
        return valid && womanRed == (kWoman.x1 - kWoman.x0) * (kWoman.y1 - kWoman.y0);
    }
    bool restUntouched() const { return valid && manChanged == 0 && backgroundChanged == 0; }
    // She alone is covered. (A helper starved of CPU may grey the whole screen for a while,
    // its own cover for frames that take too long, so tests wait for this rather than sample.)
    bool onlyHerCovered() const { return womanCovered() && restUntouched(); }
    bool bare() const { return womanVisible() && restUntouched(); }
};

Seen look(const QImage& img) {
    Seen s;
    if (img.width() != kW || img.height() != kH) return s;
    s.valid = true;
    for (int y = kWoman.y0; y < kWoman.y1; ++y) {
        for (int x = kWoman.x0; x < kWoman.x1; ++x) {
            const QRgb p = img.pixel(x, y);
            if (std::max({qRed(p), qGreen(p), qBlue(p)}) > 80) ++s.womanBright;
            if ((p | 0xff000000) == kRed) ++s.womanRed;
        }
    }
    for (int y = kMan.y0; y < kMan.y1; ++y)
        for (int x = kMan.x0; x < kMan.x1; ++x)
            if ((img.pixel(x, y) | 0xff000000) != kBlue) ++s.manChanged;
    for (const auto& xy : kBackground)
        if ((img.pixel(xy[0], xy[1]) | 0xff000000) != kGrey) ++s.backgroundChanged;
    return s;
}

std::string describe(const Seen& s) {
    return "valid " + std::to_string(s.valid) + ", woman bright " + std::to_string(s.womanBright) +
           ", woman red " + std::to_string(s.womanRed) + ", man changed " +
           std::to_string(s.manChanged) + ", background changed " +
           std::to_string(s.backgroundChanged);
}

void saveShot(const QImage& img, const QString& name) {
    const QString dir = envText("SORVIL_BUILD_DIR") + "/screenshots";
    QDir().mkpath(dir);
    img.save(dir + "/blur_driver_e2e_" + name + ".png");
}

class DesktopBlurE2E : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The helper of a killed app process becomes this process's child, so its end is seen.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    }
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        ASSERT_TRUE(QFileInfo(engineDir() + "/sorvil-blur").isExecutable())
            << engineDir().toStdString();
        ASSERT_TRUE(QFileInfo(engineDir() + "/models/vision/person_yolox_nano.onnx").isFile());
        // The helper must get the display from the environment the backend was given, not
        // from this process's own.
        qunsetenv("DISPLAY");
        x = std::make_unique<XServer>(tmp.path());
        ASSERT_TRUE(x->ok()) << "Xvfb did not start";
        ASSERT_TRUE(x->paint());
        const Seen before = look(x->grab());
        ASSERT_TRUE(before.bare()) << describe(before);
    }
    void TearDown() override {
        backend.reset();
        x.reset();
    }
    void openBackend() {
        backend = test::run(DesktopBackend::open(optionsFor(tmp.path(), x->env())));
    }
    const BlurInfo& blur() const { return backend->currentState()->blur(); }
    // The driver's view, for failure messages.
    std::string driverText() const {
        const LinuxBlur* d = backend->blur();
        std::string t = "helper " + std::to_string(d->helperPid());
        if (const auto& r = d->latest())
            t += ", report " + r->state.toStdString() + " (" + r->error.toStdString() +
                 "), covers " + std::to_string(r->covers);
        if (const auto& why = d->exitText()) t += ", exited: " + why->toStdString();
        return t;
    }
    // Polls captures until `pred` holds for one; the last capture is kept in `shot`.
    bool waitScreen(const std::function<bool(const Seen&)>& pred, int ms) {
        return waitFor(
            [&] {
                shot = x->grab();
                seen = look(shot);
                return pred(seen);
            },
            ms);
    }

    QTemporaryDir tmp;
    std::unique_ptr<XServer> x;
    std::unique_ptr<DesktopBackend> backend;
    QImage shot;
    Seen seen;
};

TEST_F(DesktopBlurE2E, TheSettingsCoverAndUncoverHerAKilledHelperComesBackAndClosingLeavesNoCover) {
    openBackend();
    ASSERT_TRUE(backend->blur()) << "no blur helper found in " << engineDir().toStdString();
    EXPECT_TRUE(backend->currentState()->capabilities().blur);
    // Blur is on by default with nothing to cover: no helper yet.
    EXPECT_EQ(blur(), BlurInfo::helperPresent());
    EXPECT_EQ(backend->blur()->helperPid(), 0);
    EXPECT_TRUE(backend->blur()->missingModels().isEmpty());

    // Women on: the helper starts and covers her; the man and the background stay as they are.
    test::run(backend->setSetting("blur_women", true));
    ASSERT_TRUE(waitFor(
        [&] {
            const auto& r = backend->blur()->latest();
            return r && r->state == "on_covers_visible" && r->covers > 0;
        },
        120000))
        << driverText();
    EXPECT_EQ(blur().state, BlurState::onCoversVisible);
    EXPECT_EQ(blur().message, std::nullopt);
    EXPECT_EQ(backend->blur()->latest()->backend, "x11");
    EXPECT_TRUE(waitScreen([](const Seen& s) { return s.onlyHerCovered(); }, 60000))
        << describe(seen);
    saveShot(shot, "covered");
    EXPECT_GE(x->covers(), 1);

    // Women off: nothing is left to cover, the helper ends and she shows again.
    const qint64 first = backend->blur()->helperPid();
    ASSERT_GT(first, 0);
    test::run(backend->setSetting("blur_women", false));
    EXPECT_EQ(backend->blur()->helperPid(), 0);
    EXPECT_EQ(blur(), BlurInfo::helperPresent());
    EXPECT_TRUE(waitScreen([](const Seen& s) { return s.bare(); }, 60000)) << describe(seen);
    saveShot(shot, "uncovered");
    EXPECT_TRUE(waitFor([&] { return x->covers() == 0; }, 30000));

    // On again, then the helper is killed: the exit is shown, and after the restart delay a new
    // helper covers her again.
    test::run(backend->setSetting("blur_women", true));
    ASSERT_TRUE(waitScreen([](const Seen& s) { return s.onlyHerCovered(); }, 120000))
        << describe(seen);
    const qint64 killed = backend->blur()->helperPid();
    ASSERT_GT(killed, 0);
    QElapsedTimer sinceKill;
    sinceKill.start();
    ASSERT_EQ(::kill(static_cast<pid_t>(killed), SIGKILL), 0);
    // Lines written before the kill (a starved helper may still report a slow frame) come first.
    ASSERT_TRUE(waitFor([&] { return blur().message && blur().message->code == "exited"; }, 30000))
        << driverText();
    EXPECT_TRUE(blur().message->text.startsWith("exit code -9"))
        << blur().message->text.toStdString();
    EXPECT_EQ(blur().state, std::nullopt);
    EXPECT_TRUE(backend->blur()->restartPending() || backend->blur()->helperPid() > 0);
    ASSERT_TRUE(waitFor([&] { return backend->blur()->helperPid() > 0; }, 60000));
    // The restart waits for the delay (a coarse timer may fire a little early).
    EXPECT_GE(sinceKill.elapsed(), 2500);
    EXPECT_NE(backend->blur()->helperPid(), killed);
    EXPECT_EQ(backend->blur()->restartCount(), 1);
    ASSERT_TRUE(waitFor([&] { return blur().state == BlurState::onCoversVisible; }, 120000));
    EXPECT_EQ(blur().message, std::nullopt);
    EXPECT_TRUE(waitScreen([](const Seen& s) { return s.onlyHerCovered(); }, 60000))
        << describe(seen);
    saveShot(shot, "restarted");

    // Closing the backend takes the helper and its covers with it.
    const qint64 last = backend->blur()->helperPid();
    backend.reset();
    EXPECT_TRUE(waitFor([&] { return processGone(last); }, 30000));
    EXPECT_TRUE(waitFor([&] { return x->covers() == 0; }, 30000)) << x->covers();
    EXPECT_TRUE(waitScreen([](const Seen& s) { return s.bare(); }, 60000)) << describe(seen);
    saveShot(shot, "closed");
}

TEST_F(DesktopBlurE2E, WhenTheAppProcessIsKilledTheHelperEndsAndTakesItsCoversDown) {
    // The app starts with the blur of women stored in its settings, as after a restart.
    ASSERT_TRUE(QDir().mkpath(tmp.path() + "/config/Sorvil"));
    QFile settings(tmp.path() + "/config/Sorvil/settings.json");
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write(R"({"gender":"man","blur_women":true})");
    settings.close();
    QProcess app;
    app.setProcessEnvironment(x->env());
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(QCoreApplication::applicationFilePath(), {"--backend-host", tmp.path()});
    ASSERT_TRUE(app.waitForStarted(60000));
    qint64 helper = 0;
    QByteArray out;
    ASSERT_TRUE(waitFor(
        [&] {
            out += app.readAllStandardOutput();
            const qsizetype at = out.indexOf("helper ");
            const qsizetype nl = at >= 0 ? out.indexOf('\n', at) : -1;
            if (nl > at) helper = out.mid(at + 7, nl - at - 7).toLongLong();
            return helper > 0 || app.state() == QProcess::NotRunning;
        },
        180000))
        << out.toStdString();
    ASSERT_GT(helper, 0) << out.toStdString();
    EXPECT_TRUE(waitScreen([](const Seen& s) { return s.onlyHerCovered(); }, 60000))
        << describe(seen);
    EXPECT_GE(x->covers(), 1);

    // The app dies without a word to the helper: the end of the helper's input is its "quit".
    ASSERT_EQ(::kill(static_cast<pid_t>(app.processId()), SIGKILL), 0);
    ASSERT_TRUE(app.waitForFinished(30000));
    int status = 0;
    ASSERT_TRUE(waitFor([&] { return orphanEnded(helper, status); }, 30000))
        << "the helper outlived the app";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_TRUE(waitFor([&] { return x->covers() == 0; }, 30000)) << x->covers();
    EXPECT_TRUE(waitScreen([](const Seen& s) { return s.bare(); }, 60000)) << describe(seen);
    saveShot(shot, "app_killed");
}

// A helper that keeps reporting on a still screen is left alone for longer than the hang limit;
// one that stops answering (stopped by a signal, its covers still up) is reported as failing,
// killed and replaced.
TEST_F(DesktopBlurE2E, AQuietScreenIsNoHangButAStoppedHelperIsReplaced) {
    openBackend();
    ASSERT_TRUE(backend->blur());
    test::run(backend->setSetting("blur_women", true));
    ASSERT_TRUE(waitScreen([](const Seen& s) { return s.onlyHerCovered(); }, 120000))
        << describe(seen) << "; " << driverText();
    const qint64 first = backend->blur()->helperPid();
    ASSERT_GT(first, 0);

    // Past the hang limit and a watchdog tick: the same helper, never taken for a hung one.
    const QString hung = QStringLiteral("the blur helper has not answered for 15 s");
    bool calledHung = false;
    QObject::connect(backend->blur(), &LinuxBlur::reported, backend.get(),
                     [&](const std::optional<BlurReport>& r) {
                         calledHung = calledHung || (r && r->error == hung);
                     });
    QElapsedTimer quiet;
    quiet.start();
    waitFor([&] { return quiet.elapsed() > 22000; }, 60000);
    EXPECT_FALSE(calledHung);
    EXPECT_EQ(backend->blur()->helperPid(), first);
    EXPECT_EQ(backend->blur()->restartCount(), 0);

    ASSERT_EQ(::kill(static_cast<pid_t>(first), SIGSTOP), 0);
    ASSERT_TRUE(waitFor([&] { return calledHung; }, 60000)) << driverText();
    ASSERT_TRUE(waitFor([&] { return processGone(first); }, 30000)) << "the stopped helper lives";
    ASSERT_TRUE(waitFor(
        [&] {
            const qint64 now = backend->blur()->helperPid();
            return now > 0 && now != first;
        },
        60000))
        << driverText();
    EXPECT_EQ(backend->blur()->restartCount(), 1);
    ASSERT_TRUE(waitFor([&] { return blur().state == BlurState::onCoversVisible; }, 120000))
        << driverText();
    EXPECT_TRUE(waitScreen([](const Seen& s) { return s.onlyHerCovered(); }, 60000))
        << describe(seen);
    saveShot(shot, "replaced");
    test::run(backend->setSetting("blur_on", false));
    EXPECT_TRUE(waitFor([&] { return x->covers() == 0; }, 30000)) << x->covers();
}

// The app process of the test that kills it.
int hostBackend(const QString& root) {
    auto backend =
        test::run(DesktopBackend::open(optionsFor(root, QProcessEnvironment::systemEnvironment())));
    if (!backend->blur()) {
        std::fprintf(stderr, "backend host: no blur helper\n");
        return 1;
    }
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const auto& r = backend->blur()->latest();
        if (!r || r->state != "on_covers_visible" || r->covers <= 0) return;
        std::printf("helper %lld\n", static_cast<long long>(backend->blur()->helperPid()));
        std::fflush(stdout);
        tick.stop();
    });
    tick.start(50);
    return QCoreApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--backend-host") == 0)
        return hostBackend(QString::fromLocal8Bit(argv[2]));
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
