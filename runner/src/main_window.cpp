#include "main_window.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>

#include "icon.h"
#include "root/root_view.h"
#include "shell/app.h"
#include "window_rect.h"

namespace sorvil::runner {

MainWindow::MainWindow(SorvilApp* app, QObject* parent) : QObject(parent) {
    view_ = createShellView(app);
    // The window's own title stays "Sorvil" in every language: the desktop and the tests find
    // the program by it.
    QObject::disconnect(app, &SorvilApp::languageChanged, view_.get(), nullptr);
    view_->setTitle(QStringLiteral("Sorvil"));
    view_->setIcon(programIcon());
    // Qt works in device-independent pixels and scales by the screen itself.
    std::optional<QRect> work;
    if (QScreen* screen = QGuiApplication::primaryScreen()) work = screen->availableGeometry();
    view_->setGeometry(initialRect(kWindowOrigin, kWindowSize, 1.0, work));
    view_->installEventFilter(this);
}

MainWindow::~MainWindow() {
    if (view_) view_->removeEventFilter(this);
}

void MainWindow::showWindow() {
    if (view_->windowStates() & Qt::WindowMinimized)
        view_->showNormal();
    else
        view_->show();
    view_->raise();
    view_->requestActivate();
}

void MainWindow::closeWindow() {
    // A hidden window gets no close event of its own: the program ends either way.
    view_->close();
    emit closed();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_.get() && event->type() == QEvent::Close) {
        if (tray_ && tray_->closeHides()) {
            event->ignore();
            view_->hide();
            return true;
        }
        emit closed();
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace sorvil::runner
