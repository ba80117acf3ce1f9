// How long a published state takes to reach the screen on the home page, against an idle
// redraw of the same window and against a 16 ms frame. Prints ratios; run by hand:
//   build/<preset>/bench/shell_publish_bench
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQuickItem>

#include "harness.h"

using namespace sorvil;

namespace {

// Runs the event loop until the window has put out one frame.
double waitFrameMs(QQuickView* view, const std::function<void()>& trigger) {
    QEventLoop loop;
    QMetaObject::Connection c =
        QObject::connect(view, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
    QElapsedTimer t;
    t.start();
    trigger();
    loop.exec();
    QObject::disconnect(c);
    return double(t.nsecsElapsed()) / 1e6;
}

void BM_PublishToFrame(benchmark::State& state) {
    AppState::Fields f;
    f.language = "en";
    f.settings.gender = "man";
    f.capabilities.muteSinging = true;
    f.capabilities.autostart = true;
    f.filter.state = FilterState::filtering;
    f.filter.latencyMs = 40;
    test::ShellHarness h(f);
    h.waitForItem("page_filter");
    double publishMs = 0, idleMs = 0;
    int latency = 40;
    for (auto _ : state) {
        FilterInfo next = h.backend.currentState()->filter();
        next.latencyMs = ++latency;
        publishMs += waitFrameMs(h.view.get(), [&] {
            h.backend.publish(h.backend.currentState()->copyWith({.filter = next}));
        });
        idleMs += waitFrameMs(h.view.get(), [&] {
            h.view->contentItem()->update();
            h.view->update();
        });
    }
    const double n = double(state.iterations());
    state.counters["publish_ms"] = publishMs / n;
    state.counters["idle_frame_ms"] = idleMs / n;
    state.counters["publish_over_idle"] = publishMs / idleMs;
    state.counters["publish_over_16ms"] = publishMs / n / 16.0;
}
BENCHMARK(BM_PublishToFrame)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
