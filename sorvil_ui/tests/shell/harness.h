// Opens shell views in an offscreen window over an in-memory backend: items are found by their
// objectName (control keys and test ids), tapped, read, and saved as PNG screenshots.
#pragma once

#include <QQuickItem>
#include <QQuickView>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <ostream>

#include "shell/app.h"
#include "shell/system_prefs.h"
#include "state/memory_backend.h"

// Readable values in test failures.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& l, std::ostream* os) {
    *os << '{' << l.join("\", \"").prepend('"').append('"').toStdString() << '}';
}

namespace sorvil::test {

// MemoryBackend that records the operations the views call and can refuse them.
class RecordingBackend : public MemoryBackend {
    Q_OBJECT
  public:
    using MemoryBackend::MemoryBackend;

    QStringList calls;  // "startFilter", "setSetting gender=man", ...
    // Operation name -> the refusal it throws once.
    std::map<QString, BackendException> refuse;
    QString report = QStringLiteral("Sorvil 0.1.0\nfilter: stopped\nsound server: none");

    QCoro::Task<StartResult> startFilter() override;
    QCoro::Task<> stopFilter() override;
    QCoro::Task<> setSetting(QString key, Value value) override;
    QCoro::Task<> setLanguage(QString code) override;
    QCoro::Task<> setAutostart(bool on) override;
    QCoro::Task<QString> diagnosticsReport() override;

  private:
    void record(const QString& call, const QString& op);
};

struct HarnessOptions {
    bool dark = false;
    bool reducedMotion = true;
};

class ShellHarness {
  public:
    using Options = HarnessOptions;
    explicit ShellHarness(AppState::Fields fields = {}, Options options = {});
    // Views over another backend (`backend` then stays unused); it must outlive the harness.
    explicit ShellHarness(SorvilBackend* other, Options options = {});
    ~ShellHarness();

    RecordingBackend backend;
    FakeSystemPrefs prefs;
    std::unique_ptr<SorvilApp> app;
    std::unique_ptr<QQuickView> view;

    // A shown item with this objectName (or any, when `visibleOnly` is false); null if none.
    QQuickItem* find(const QString& name, bool visibleOnly = true) const;
    // Every shown item with this objectName.
    QList<QQuickItem*> findAll(const QString& name) const;
    // Runs the event loop until `ready` holds or `ms` have passed.
    bool waitFor(const std::function<bool()>& ready, int ms = 3000);
    QQuickItem* waitForItem(const QString& name, int ms = 3000);
    // A click at the centre of the item.
    bool tap(const QString& name);
    // The shown text of an item (its `shownText` or `text`).
    QString text(const QString& name) const;
    // The text of every shown text item below `name`, in order.
    QStringList textsUnder(const QString& name) const;
    QString notice() const;
    // Publishes a state made from the current one.
    void publish(AppState::Changes changes);
    // Lets events and bindings settle.
    void settle(int ms = 30);
    // Scrolls the flickable page `pageName` so that the item `name` stands near its top.
    void reveal(const QString& pageName, const QString& name);
    // Writes the window to <build>/screenshots/<fileName>; gives the path ("" on failure).
    QString screenshot(const QString& fileName);
    // A view part made from QML text (the shell's parts are importable as "qrc:/sorvil/qml"),
    // placed in the window above everything else.
    QQuickItem* create(const QString& qml);
    // The item's centre in window coordinates.
    QPointF centre(QQuickItem* item) const;
};

}  // namespace sorvil::test
