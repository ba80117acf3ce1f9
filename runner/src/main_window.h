#pragma once

#include <QObject>
#include <QQuickView>

#include <functional>
#include <memory>

#include "tray.h"

namespace sorvil {
class SorvilApp;
}

namespace sorvil::runner {

// The program's one window: the app's root view, titled "Sorvil", placed at (10, 10) with
// 520 by 860 inside the screen's work area. Closing it hides it in the tray once the icon is
// there; otherwise (and after Quit or at the end of the session) it ends the program.
class MainWindow : public QObject, public TrayWindow {
    Q_OBJECT
  public:
    explicit MainWindow(SorvilApp* app, QObject* parent = nullptr);
    ~MainWindow() override;

    void setTray(Tray* tray) { tray_ = tray; }
    QQuickView* view() const { return view_.get(); }

    void showWindow() override;
    void closeWindow() override;

  signals:
    // The window was closed for good: the program ends.
    void closed();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::unique_ptr<QQuickView> view_;
    Tray* tray_ = nullptr;
};

}  // namespace sorvil::runner
