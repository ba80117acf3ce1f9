#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <vector>

#include "shell/method_channel.h"

namespace sorvil::runner {

struct TrayMenuItem {
    int id = 0;  // 1 open, 2 start, 3 stop, 4 quit; 0 a separator
    QString label{};
    bool isDefault = false;
    bool operator==(const TrayMenuItem&) const = default;
};

struct TrayMenu {
    std::vector<TrayMenuItem> items;
    bool rtl = false;
    bool operator==(const TrayMenu&) const = default;
};

// The notification area as the tray sees it. `add` is false when there is no notification area
// to hold the icon.
class TrayBackend {
  public:
    virtual ~TrayBackend() = default;
    virtual bool add(const QString& tooltip, const TrayMenu& menu) = 0;
    virtual void setTooltip(const QString& tooltip) = 0;
    virtual void setMenu(const TrayMenu& menu) = 0;
    virtual void remove() = 0;
    std::function<void()> onActivate;          // the icon was clicked or chosen by key
    std::function<void(int id)> onMenuChoice;  // a menu item was chosen
    std::function<void()> onHostAppeared;      // a notification area appeared
};

// What the tray does to the main window.
class TrayWindow {
  public:
    virtual ~TrayWindow() = default;
    virtual void showWindow() = 0;  // show, restore and raise
    virtual void closeWindow() = 0;
};

// The tooltip as the icon shows it: at most 127 UTF-16 units, never half a character.
QString trayTip(const QString& tooltip);

// The icon in the notification area, its menu, and closing the window into it. Speaks with
// the app over the tray channel: "update" brings the texts and the filter's on/off state,
// "action" takes the menu's start and stop back.
class Tray : public QObject {
    Q_OBJECT
  public:
    Tray(TrayBackend* backend, Messenger* messenger, TrayWindow* window, QObject* parent = nullptr);
    ~Tray() override;

    // Whether closing the window hides it in the tray instead of ending the program.
    bool closeHides() const { return labelsReceived_ && iconAdded_ && !quitting_; }
    // The session is ending (or the program was told to stop): closing ends it.
    void endSession();
    // The program started hidden: shows the window if no icon is there after `ms`.
    void startedHidden(int ms);

    TrayMenu menu() const;
    bool iconAdded() const { return iconAdded_; }
    bool labelsReceived() const { return labelsReceived_; }
    bool filteringOn() const { return filteringOn_; }
    bool rtl() const { return rtl_; }
    bool quitting() const { return quitting_; }
    QString tooltip() const { return tooltip_; }

  private:
    void handle(MethodCall call, MethodResult result);
    void addIcon();
    void choose(int id);
    void sendAction(const QString& what);

    TrayBackend* backend_;
    QPointer<Messenger> messenger_;
    TrayWindow* window_;
    QTimer hiddenFallback_;
    bool iconAdded_ = false;
    bool labelsReceived_ = false;
    bool quitting_ = false;
    bool filteringOn_ = false;
    bool rtl_ = false;
    QString tooltip_ = QStringLiteral("Sorvil");
    QString open_ = QStringLiteral("Open Sorvil");
    QString start_ = QStringLiteral("Start filtering");
    QString stop_ = QStringLiteral("Stop filtering");
    QString quit_ = QStringLiteral("Quit");
};

}  // namespace sorvil::runner
