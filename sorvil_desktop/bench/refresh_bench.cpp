// The event-loop cost of one refresh against a plain read of "state.json", measured in one run
// on the UI thread's own CPU clock (the child process's time is not the UI thread's). Prints
// refresh / plain read (goal: at most 3.0). A second case runs refreshes with the real
// "sorvil-filter status" child and prints the UI thread's CPU time over the refresh's wall time,
// and the longest the event loop went without turning meanwhile over the refresh's wall time:
// both far below 1 when no call waits for the child on the UI thread.
#include <benchmark/benchmark.h>
#include <time.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "desktop_backend.h"
#include "filter_engine.h"

using namespace sorvil;

namespace {

double threadCpuUs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e6 + double(ts.tv_nsec) / 1e3;
}

// Answers "status" at once with what the state file holds, as the filter's command prints it.
class FileProcs : public Procs {
  public:
    explicit FileProcs(QString stateFile) : m_file(std::move(stateFile)) {}
    QCoro::Task<RunResult> run(QString, QStringList, QProcessEnvironment, int) override {
        QFile f(m_file);
        RunResult r;
        r.out = "process: running\n";
        if (f.open(QIODevice::ReadOnly)) r.out += f.readAll();
        co_return r;
    }
    std::optional<QString> startDetached(const QString&, const QStringList&,
                                         const QProcessEnvironment&) override {
        return std::nullopt;
    }

  private:
    QString m_file;
};

// Runs the task on a real event loop (which sleeps while nothing is due) until it is done.
template <typename T>
T drive(QCoro::Task<T> task) {
    QEventLoop loop;
    bool done = false;
    std::optional<T> out;
    [](QCoro::Task<T> t, bool& d, std::optional<T>& o, QEventLoop& l) -> QCoro::Task<> {
        o = co_await std::move(t);
        d = true;
        l.quit();
    }(std::move(task), done, out, loop);
    if (!done) loop.exec();
    return std::move(*out);
}

void driveVoid(QCoro::Task<> task) {
    QEventLoop loop;
    bool done = false;
    [](QCoro::Task<> t, bool& d, QEventLoop& l) -> QCoro::Task<> {
        co_await std::move(t);
        d = true;
        l.quit();
    }(std::move(task), done, loop);
    if (!done) loop.exec();
}

struct Setup {
    QTemporaryDir tmp;
    QString app, stateDir, stateFile;
    Setup() {
        app = tmp.path() + "/app";
        stateDir = tmp.path() + "/state";
        stateFile = stateDir + "/state.json";
        QDir().mkpath(app + "/engine");
        QDir().mkpath(stateDir);
    }
    void writeState() const {
        // A state line as the filter writes it, with a list of apps.
        const QByteArray line =
            QByteArray(R"({"v":1,"pid":4242,"t":)") +
            QByteArray::number(QDateTime::currentMSecsSinceEpoch()) +
            R"(,"state":"filtering","engine":"ok","error":"","device":"CI-Out","lowered":3,)"
            R"("pending":0,"leaks":0,"underruns":0,"dropped":0,"cap_frames":123456,)"
            R"("out_frames":123000,"cap_peak":0.5,"out_peak":0.5,"delay_ms":21.5,"cpu":0.08,)"
            R"("mono":true,"women_singing":false,"bypass":false,"keep_singing":false,)"
            R"("captures":3,"silent":0,"apps":[{"exe":"firefox","name":"Firefox"},)"
            R"({"exe":"vlc","name":"VLC media player"},{"exe":"mpv","name":"mpv"}]})"
            "\n";
        QFile f(stateFile);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(line);
    }
    DesktopOptions options(std::shared_ptr<Procs> procs) const {
        DesktopOptions o;
        o.appFolder = app;
        o.settingsFile = tmp.path() + "/config/settings.json";
        o.filterStateDir = stateDir;
        o.autostartFolder = tmp.path() + "/autostart";
        o.preferredLanguages = QStringList{"en"};
        o.procs = std::move(procs);
        o.refreshMs = 3600 * 1000;
        return o;
    }
};

void BM_RefreshAgainstPlainRead(benchmark::State& state) {
    Setup s;
    QFile exe(s.app + "/engine/sorvil-filter");
    exe.open(QIODevice::WriteOnly);
    exe.close();
    s.writeState();
    auto backend = drive(DesktopBackend::open(s.options(std::make_shared<FileProcs>(s.stateFile))));
    std::vector<double> plain, refresh;
    for (auto _ : state) {
        // Alternate the two so that both see the same machine.
        double t0 = threadCpuUs();
        QFile f(s.stateFile);
        f.open(QIODevice::ReadOnly);
        const QByteArray bytes = f.readAll();
        f.close();
        auto j = nlohmann::ordered_json::parse(bytes.toStdString(), nullptr, false);
        benchmark::DoNotOptimize(j);
        double t1 = threadCpuUs();
        driveVoid(backend->refresh());
        double t2 = threadCpuUs();
        plain.push_back(t1 - t0);
        refresh.push_back(t2 - t1);
    }
    std::sort(plain.begin(), plain.end());
    std::sort(refresh.begin(), refresh.end());
    const double p = plain[plain.size() / 2], r = refresh[refresh.size() / 2];
    state.counters["plain_read_us"] = p;
    state.counters["refresh_us"] = r;
    state.counters["refresh_over_plain"] = r / p;
}
BENCHMARK(BM_RefreshAgainstPlainRead)->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_RefreshWithTheRealStatusChild(benchmark::State& state) {
    const char* engine = std::getenv("SORVIL_ENGINE_DIR");
    if (!engine) {
        state.SkipWithError("set SORVIL_ENGINE_DIR to build/<preset>/bin/engine");
        return;
    }
    Setup s;
    s.writeState();
    DesktopOptions o = s.options(std::make_shared<QtProcs>());
    o.appFolder = QFileInfo(QString::fromUtf8(engine)).absolutePath();
    auto backend = drive(DesktopBackend::open(o));
    double cpuShare = 0, stallShare = 0;
    int n = 0;
    for (auto _ : state) {
        // A 1 ms timer shows how long the loop ever went without turning.
        QElapsedTimer gap;
        gap.start();
        qint64 longest = 0;
        QTimer tick;
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout,
                         [&] { longest = std::max(longest, gap.restart()); });
        tick.start();
        QElapsedTimer wall;
        wall.start();
        const double c0 = threadCpuUs();
        driveVoid(backend->refresh());
        const double cpu = threadCpuUs() - c0;
        const double wallUs = double(wall.nsecsElapsed()) / 1e3;
        longest = std::max(longest, gap.elapsed());
        cpuShare += cpu / wallUs;
        stallShare += double(longest) * 1000.0 / wallUs;
        ++n;
    }
    state.counters["ui_cpu_over_wall"] = cpuShare / n;
    state.counters["longest_stall_over_wall"] = stallShare / n;
}
BENCHMARK(BM_RefreshWithTheRealStatusChild)->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
