// The desktop-settings reader against a fake settings portal on a private session bus.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusVariant>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include "shell/system_prefs.h"

namespace {

// Answers Read like the portal: the value wrapped in two variants, as older portals do.
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
  public:
    // Unsigned on purpose of type: fromValue keeps it, and D-Bus then carries a uint32, the type
    // this setting has in the portal interface.
    unsigned colorScheme = 1;  // prefer dark
    bool animations = true;

  public slots:
    // Exported under its C++ name, so renaming the slot renames the D-Bus method. A colour scheme
    // of 1 travels as variant(variant(uint32 1)).
    QDBusVariant Read(const QString& ns, const QString& key) {
        QVariant inner;
        if (ns == "org.freedesktop.appearance" && key == "color-scheme")
            inner = QVariant::fromValue(colorScheme);
        else if (ns == "org.gnome.desktop.interface" && key == "enable-animations")
            inner = animations;
        return QDBusVariant(QVariant::fromValue(QDBusVariant(inner)));
    }

  signals:
    // Carries the value in a single variant, unlike Read, so the reader is tested with both
    // depths.
    void SettingChanged(const QString& ns, const QString& key, const QDBusVariant& value);
};

class PrivateBus : public ::testing::Test {
  protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable("dbus-daemon").isEmpty())
            GTEST_SKIP() << "dbus-daemon is not installed";
        ASSERT_TRUE(dir.isValid());
        // The socket lies in the temporary directory, apart from the bus of the user's own
        // session.
        address = "unix:path=" + dir.path() + "/bus";
        daemon.start("dbus-daemon",
                     {"--session", "--nofork", "--nopidfile", "--address=" + address});
        ASSERT_TRUE(daemon.waitForStarted());
        // The reader uses the session bus, so it must point at ours before first use.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
        // A started process may not be listening yet, so this tries up to 100 times, 20 ms apart.
        // Each failed probe is dropped first, because connectToBus returns the existing connection
        // for a name already in use.
        for (int i = 0; i < 100 && !QDBusConnection::connectToBus(address, "probe").isConnected();
             ++i) {
            QDBusConnection::disconnectFromBus("probe");
            QThread::msleep(20);
        }
        QDBusConnection::disconnectFromBus("probe");
    }
    void TearDown() override {
        // TearDown also runs after a skip, when no daemon was started.
        if (daemon.state() != QProcess::NotRunning) {
            daemon.kill();
            daemon.waitForFinished();
        }
    }

    QTemporaryDir dir;
    QString address;
    QProcess daemon;
};

TEST_F(PrivateBus, ReadsTheSchemeAndFollowsChanges) {
    QDBusConnection service = QDBusConnection::connectToBus(address, "fake-portal");
    ASSERT_TRUE(service.isConnected());
    FakePortal portal;
    ASSERT_TRUE(service.registerService("org.freedesktop.portal.Desktop"));
    ASSERT_TRUE(service.registerObject(
        "/org/freedesktop/portal/desktop", &portal,
        QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));

    // Created after the portal is registered, so its first read finds an answer. The reply needs
    // the event loop, so the spy attached next still catches the change.
    PortalSystemPrefs prefs;
    QSignalSpy dark(&prefs, &SystemPrefs::darkChanged);
    ASSERT_TRUE(dark.wait(5000));
    EXPECT_TRUE(prefs.dark());
    EXPECT_FALSE(prefs.reducedMotion());

    QSignalSpy reduced(&prefs, &SystemPrefs::reducedMotionChanged);
    // The meaning is inverted: animations off becomes reduced motion on.
    emit portal.SettingChanged("org.gnome.desktop.interface", "enable-animations",
                               QDBusVariant(false));
    ASSERT_TRUE(reduced.wait(5000));
    EXPECT_TRUE(prefs.reducedMotion());

    emit portal.SettingChanged("org.freedesktop.appearance", "color-scheme",
                               QDBusVariant(QVariant::fromValue(2u)));
    // The spy already holds the first change; wait() returns true only for a new one.
    ASSERT_TRUE(dark.wait(5000));
    EXPECT_FALSE(prefs.dark());
    QDBusConnection::disconnectFromBus("fake-portal");
}

}  // namespace

int main(int argc, char** argv) {
    // Needed before the tests run, since D-Bus replies and the spies' waits depend on Qt's event
    // handling.
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#include "portal_test.moc"
