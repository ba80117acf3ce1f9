// A desktop backend opened over temporary folders, with a recording host and clocks the test
// moves by hand.
#pragma once

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include "desktop_backend.h"
#include "fakes.h"
#include "test_support.h"

namespace sorvil::test {

// Prepares the options for a backend under test and leaves opening it to the test. SetUp only
// fills `options`, so a test or derived fixture can still change them before calling open(). The
// lambdas stored there capture `this` and read `mono` and `withHost` at each call. TearDown lets a
// running refresh finish before it destroys the backend.
class BackendTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        root = tmp.path();
        host = std::make_shared<FakeHost>();
        options.appFolder = root + "/app";
        options.settingsFile = root + "/config/Sorvil/settings.json";
        options.preferredLanguages = QStringList{"en-GB"};
        options.filterStateDir = root + "/state";
        options.autostartFolder = root + "/config/autostart";
        options.procs = procs;
        options.monoMs = [this] { return mono; };
        options.osVersion = "Debian GNU/Linux 12 (bookworm)";
        options.makeHost = [this](const QString&) -> std::shared_ptr<FilterHost> {
            return withHost ? host : nullptr;
        };
        // Ticks are driven by the tests themselves unless one asks for them.
        options.refreshMs = 3600 * 1000;
    }
    void TearDown() override {
        if (backend) waitIdle();
        backend.reset();
    }
    // On a second call the new backend opens before the assignment destroys the old one; reset
    // `backend` first to avoid the overlap.
    DesktopBackend& open() {
        backend = run(DesktopBackend::open(options));
        return *backend;
    }
    // Until no refresh is out.
    void waitIdle() {
        // After 2000 rounds this returns without failing the test, even if a refresh is still out.
        for (int i = 0; i < 2000 && backend->refreshing(); ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                            5);
    }
    void spin(int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                            5);
    }
    AppStatePtr state() const { return backend->currentState(); }
    // Read the result at once, since nothing here holds on to the state it came from.
    const FilterInfo& filter() const { return backend->currentState()->filter(); }

    QTemporaryDir tmp;
    QString root;
    std::shared_ptr<FakeHost> host;
    std::shared_ptr<FakeProcs> procs = std::make_shared<FakeProcs>();
    // Set to false before makeHost runs to get a null host.
    bool withHost = true;
    qint64 mono = 1000;
    DesktopOptions options;
    std::unique_ptr<DesktopBackend> backend;
};

}  // namespace sorvil::test
