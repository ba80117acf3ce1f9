// Saving a 2- and a 10-minute clip through the link pipeline (downloader, then decoder | kd-process
// with the pass-through model | encoder, the picture copied) against ffmpeg decoding and encoding
// the same sound alone, in the same run. Prints the time ratios and the growth of this process's
// memory while the save runs.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

#include "link_saver.h"

namespace sorvil {
namespace {

// Runs the event loop, sleeping between events, until `done`.
void spinUntil(const std::function<bool()>& done) {
    // `WaitForMoreEvents` blocks until something arrives, so without this timer a condition that
    // turns true without an event of its own would leave the loop asleep.
    QTimer wake;
    wake.start(20);
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Resident memory of this process in KiB: a line such as "VmRSS:   51200 kB" gives 51200. It is 0
// when the file cannot be opened or has no such line.
qint64 rssKiB() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

bool run(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    // Blocks without a time limit. A program that could not start makes `waitForFinished` return
    // false, so it counts as a failure like a non-zero exit code.
    return p.waitForFinished(-1) && p.exitCode() == 0;
}

void BM_SaveClipOfSeconds(benchmark::State& state) {
    QTemporaryDir dir;
    const QString clip = dir.path() + "/clip.mp4";
    if (!run("ffmpeg", {"-nostdin",
                        "-v",
                        "error",
                        "-f",
                        "lavfi",
                        "-i",
                        "testsrc=size=320x240:rate=25",
                        "-f",
                        "lavfi",
                        "-i",
                        "sine=frequency=440:sample_rate=48000",
                        "-t",
                        QString::number(state.range(0)),
                        "-c:v",
                        "libx264",
                        "-preset",
                        "ultrafast",
                        "-pix_fmt",
                        "yuv420p",
                        "-ac",
                        "2",
                        "-c:a",
                        "aac",
                        "-movflags",
                        "+faststart",
                        clip})) {
        state.SkipWithError("could not make the clip");
        return;
    }
    QProcess server;
    server.setWorkingDirectory(dir.path());
    // Port 0 lets the system pick a free port, which the server then names in its first line; `-u`
    // stops Python from buffering that line in the pipe.
    server.start("/usr/bin/python3", {"-u", "-m", "http.server", "0", "--bind", "127.0.0.1"});
    server.waitForReadyRead(30000);
    const QString banner = QString::fromUtf8(server.readAllStandardOutput());
    // From "... port 40123 (..." the first call leaves "40123 (...", the second "40123". Without a
    // banner the text is empty and the run is skipped below.
    const QString port = banner.section("port ", 1).section(' ', 0, 0);
    const auto tools = LinkTools::find(QStringLiteral(SORVIL_ENGINE_FOLDER));
    if (port.isEmpty() || !tools) {
        state.SkipWithError("no web server or no link tools");
        return;
    }

    for (auto _ : state) {
        // ffmpeg alone: the same sound decoded and encoded, no picture.
        QElapsedTimer alone;
        alone.start();
        // The same stereo 48 kHz sound the pipeline makes.
        run("ffmpeg", {"-nostdin", "-v", "error", "-y", "-i", clip, "-map", "0:a:0", "-ac", "2",
                       "-ar", "48000", "-c:a", "aac", "-b:a", "160k", dir.path() + "/alone.m4a"});
        const double aloneMs = double(alone.elapsed());

        LinkSaver::Config config;
        config.tools = *tools;
        config.workFolder = dir.path() + "/work";
        config.folders = {dir.path() + "/Videos", dir.path() + "/Music"};
        qint64 filteringAt = 0;
        QElapsedTimer whole;
        // The callback writes into locals by reference; they are declared before `saver` and so
        // outlive it. Zero means filtering has not been seen yet, so later reports of that phase
        // leave the first time alone.
        config.onChange = [&](const LinkSaveInfo& info) {
            if (info.phase == LinkSavePhase::filtering && filteringAt == 0)
                filteringAt = whole.elapsed();
        };
        LinkSaver saver(config);
        const qint64 before = rssKiB();
        qint64 peak = before;
        QTimer sampler;
        // Samples are taken by the event loop, so they come while `spinUntil` runs; a peak shorter
        // than the 20 ms between two samples can be missed.
        QObject::connect(&sampler, &QTimer::timeout, [&] { peak = std::max(peak, rssKiB()); });
        sampler.start(20);

        whole.start();
        bool resolved = false;
        std::optional<ResolvedLink> link;
        // `resolve` must stay a named local: the coroutine reads its captures from the lambda
        // object after it has been suspended. The task returned by the call is dropped, and
        // `resolved` reports the end instead.
        auto resolve = [&]() -> QCoro::Task<> {
            auto t = saver.resolve("http://127.0.0.1:" + port + "/clip.mp4");
            link = co_await std::move(t);
            resolved = true;
        };
        resolve();
        spinUntil([&] { return resolved; });
        saver.save(*link, false);
        spinUntil([&] { return !saver.busy(); });
        const double wholeMs = double(whole.elapsed());
        sampler.stop();
        if (saver.info().phase != LinkSavePhase::done) {
            state.SkipWithError("the save failed");
            break;
        }
        // With 40000 ms in total, filtering first reported at 4000 ms and 3000 ms for ffmpeg
        // alone, `filter_vs_ffmpeg` is 36000 / 3000 = 12 and `save_vs_ffmpeg` about 13.3, which
        // includes resolving and downloading.
        const double filterMs = wholeMs - double(filteringAt);
        state.counters["filter_vs_ffmpeg"] = filterMs / aloneMs;
        state.counters["save_vs_ffmpeg"] = wholeMs / aloneMs;
        state.counters["peak_growth_MB"] = double(peak - before) / 1024.0;
    }
    server.kill();
    server.waitForFinished(5000);
}
// Real time is measured because much of the work happens in child processes, which this process's
// CPU time does not include.
BENCHMARK(BM_SaveClipOfSeconds)
    ->Arg(120)
    ->Arg(600)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
}  // namespace sorvil

int main(int argc, char** argv) {
    // The application object has to exist before the benchmarks run, as their timers and processes
    // need its event loop.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
