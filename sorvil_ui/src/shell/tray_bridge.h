#pragma once

#include <QObject>

#include <optional>

#include "shell/method_channel.h"
#include "state/backend.h"

namespace sorvil {

class SorvilApp;
class CatalogueTexts;

inline const QString kTrayChannel = QStringLiteral("sorvil/tray");

// The filter counts as on for the tray menu while it starts, filters or its model failed.
bool trayFilterOn(FilterState s);
// The menu the tray shows for a state: "tooltip", "open", "start", "stop", "quit", "on", "rtl".
ValueMap trayMenuMap(const AppState& state, const CatalogueTexts& texts, bool rtl);

// Keeps the desktop program's tray menu in step with the app: sends "update" on the tray channel
// whenever the menu changes, and carries out the "start" and "stop" the menu sends back.
class TrayBridge : public QObject {
    Q_OBJECT
  public:
    TrayBridge(SorvilApp* app, Messenger* messenger, QObject* parent = nullptr);
    ~TrayBridge() override;

    // Sends the menu when it differs from the last one the tray took.
    void rebuild();

  private:
    void handle(MethodCall call, MethodResult result);

    SorvilApp* app_;
    QPointer<Messenger> messenger_;
    // The last menu sent, and whether the tray has taken it. Only the answer to that last send
    // counts (each send carries the whole menu); a refused one is sent again at the next rebuild.
    enum class Taken { pending, yes, no };
    std::optional<ValueMap> sent_;
    Taken taken_ = Taken::no;
    quint64 serial_ = 0;
};

}  // namespace sorvil
