#pragma once

#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

#include <memory>

#include "tray.h"

namespace sorvil::runner {

// The notification area through Qt: a status notifier item where the desktop offers one, else
// the X11 embedding tray. Qt decides which when the icon is made; until a tray exists no icon
// is made, and a poll notices one that appears.
class QtTrayBackend : public QObject, public TrayBackend {
    Q_OBJECT
  public:
    explicit QtTrayBackend(QObject* parent = nullptr);
    ~QtTrayBackend() override;

    bool add(const QString& tooltip, const TrayMenu& menu) override;
    void setTooltip(const QString& tooltip) override;
    void setMenu(const TrayMenu& menu) override;
    void remove() override;

  private:
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> icon_;
    QTimer poll_;
    bool hostSeen_ = false;
};

}  // namespace sorvil::runner
