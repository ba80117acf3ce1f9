/*
 * Keeps the dark and reduced-motion flags in step with the settings portal. Start-up reads and
 * later change signals both end in apply(), which picks the flag by namespace and key; the base
 * class then emits a signal only if the flag really changed.
 */
#include "shell/system_prefs.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace {
const char* kService = "org.freedesktop.portal.Desktop";
const char* kPath = "/org/freedesktop/portal/desktop";
const char* kInterface = "org.freedesktop.portal.Settings";
const char* kAppearance = "org.freedesktop.appearance";
const char* kGnomeInterface = "org.gnome.desktop.interface";

// The portal wraps values in one or two variants depending on its version.
QVariant unwrap(QVariant v) {
    // Loops because the depth varies: a uint 1 inside two variants takes two passes, and an
    // already plain value takes none.
    while (v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>())
        v = v.value<QDBusVariant>().variant();
    return v;
}
}  // namespace

void SystemPrefs::updateDark(bool dark) {
    if (dark == dark_) return;
    dark_ = dark;
    emit darkChanged();
}

void SystemPrefs::updateReducedMotion(bool reduced) {
    if (reduced == reducedMotion_) return;
    reducedMotion_ = reduced;
    emit reducedMotionChanged();
}

PortalSystemPrefs::PortalSystemPrefs(QObject* parent) : SystemPrefs(parent) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    // Subscribed before the first reads, so that a change made while they are under way is not
    // missed.
    bus.connect(QString(), kPath, kInterface, QStringLiteral("SettingChanged"), this,
                SLOT(onSettingChanged(QDBusMessage)));
    read(kAppearance, "color-scheme");
    read(kGnomeInterface, "enable-animations");
}

void PortalSystemPrefs::read(const QString& ns, const QString& key) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Read");
    call << ns << key;
    // The call is asynchronous, so construction does not wait for the portal; the answer arrives
    // through the event loop, or as an error after 3000 ms.
    auto* watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 3000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, ns, key](QDBusPendingCallWatcher* w) {
                QDBusPendingReply<QVariant> reply = *w;
                // An error leaves the flag as it was.
                if (!reply.isError()) apply(ns, key, unwrap(reply.value()));
                w->deleteLater();
            });
}

void PortalSystemPrefs::onSettingChanged(const QDBusMessage& message) {
    const QVariantList args = message.arguments();
    // The arguments are namespace, key and value; a shorter message is ignored before it is
    // indexed.
    if (args.size() < 3) return;
    apply(args[0].toString(), args[1].toString(), unwrap(args[2]));
}

void PortalSystemPrefs::apply(const QString& ns, const QString& key, const QVariant& value) {
    if (ns == kAppearance && key == "color-scheme") {
        updateDark(darkFromColorScheme(value.toUInt()));
    } else if (ns == kGnomeInterface && key == "enable-animations") {
        // The setting has the opposite sense: enable-animations false gives reducedMotion true.
        updateReducedMotion(!value.toBool());
    }
}
