/*
 * Shows the tray icon and its menu through QSystemTrayIcon and passes clicks and menu choices to
 * the callbacks its owner has set. A one-second poll compares the notification area's presence
 * with hostSeen_ and reports just the change from absent to present. The menu object lives as long
 * as the backend and is refilled in place, while the icon is made by a successful add and dropped
 * by remove.
 */
#include "qt_tray.h"

#include "icon.h"

namespace sorvil::runner {

QtTrayBackend::QtTrayBackend(QObject* parent) : QObject(parent) {
    menu_ = std::make_unique<QMenu>();
    menu_->setObjectName(QStringLiteral("tray_menu"));
    hostSeen_ = QSystemTrayIcon::isSystemTrayAvailable();
    poll_.setInterval(1000);
    connect(&poll_, &QTimer::timeout, this, [this] {
        const bool now = QSystemTrayIcon::isSystemTrayAvailable();
        if (now && !hostSeen_ && onHostAppeared) onHostAppeared();
        hostSeen_ = now;
    });
    poll_.start();
}

QtTrayBackend::~QtTrayBackend() {
    remove();
}

bool QtTrayBackend::add(const QString& tooltip, const TrayMenu& menu) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // Noting the absence here lets the next poll that finds an area report it, even if the
        // area vanished between two polls.
        hostSeen_ = false;
        return false;
    }
    hostSeen_ = true;
    setMenu(menu);
    if (!icon_) {
        icon_ = std::make_unique<QSystemTrayIcon>(programIcon());
        connect(icon_.get(), &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason why) {
                    if ((why == QSystemTrayIcon::Trigger || why == QSystemTrayIcon::DoubleClick) &&
                        onActivate)
                        onActivate();
                });
        icon_->setContextMenu(menu_.get());
    }
    icon_->setToolTip(tooltip);
    icon_->show();
    return icon_->isVisible();
}

void QtTrayBackend::setTooltip(const QString& tooltip) {
    if (icon_) icon_->setToolTip(tooltip);
}

void QtTrayBackend::setMenu(const TrayMenu& menu) {
    // Clearing deletes the old actions, which the menu owns, and their connections with them.
    menu_->clear();
    menu_->setLayoutDirection(menu.rtl ? Qt::RightToLeft : Qt::LeftToRight);
    for (const TrayMenuItem& item : menu.items) {
        if (item.id == 0) {
            menu_->addSeparator();
            continue;
        }
        QAction* a = menu_->addAction(item.label);
        a->setObjectName(QStringLiteral("tray_item_%1").arg(item.id));
        const int id = item.id;
        connect(a, &QAction::triggered, this, [this, id] {
            if (onMenuChoice) onMenuChoice(id);
        });
        if (item.isDefault) menu_->setDefaultAction(a);
    }
}

void QtTrayBackend::remove() {
    if (icon_) icon_->hide();
    icon_.reset();
}

}  // namespace sorvil::runner
