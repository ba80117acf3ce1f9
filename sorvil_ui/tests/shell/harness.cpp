/*
 * Drives shell views in a window so that tests can press, read and photograph them. A backend
 * operation is first logged and may then throw a planned refusal; what gets past that is handed to
 * MemoryBackend, except for the report, which comes from a field. The harness builds the app over
 * a backend and prefs, then the view over the app, and waits for a state and a root item. Lookups
 * walk the item tree by objectName, and taps, reads and scrolls build on them. Taps, published
 * states and scrolls are followed by a short run of the event loop, so that a test reads the new
 * look.
 */
#include "harness.h"

#include <QDir>
#include <QFileInfo>

#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTest>
#include <algorithm>

#include "root/root_view.h"

namespace sorvil::test {

// The call is logged before the refusal is looked up, so a refused operation still appears in
// `calls`. `op` is the bare operation name used as the key in `refuse`, while `call` may also
// carry the arguments.
void RecordingBackend::record(const QString& call, const QString& op) {
    calls << call;
    auto it = refuse.find(op);
    if (it != refuse.end()) {
        // Copied out because erase() destroys the stored exception. Erasing before the throw makes
        // the refusal work once: the next call of the same operation goes through.
        BackendException e = it->second;
        refuse.erase(it);
        throw e;
    }
}

// As this is a coroutine, a refusal thrown by record() is kept in the task and reaches whoever
// awaits it.
QCoro::Task<StartResult> RecordingBackend::startFilter() {
    record("startFilter", "startFilter");
    co_return co_await MemoryBackend::startFilter();
}

QCoro::Task<> RecordingBackend::stopFilter() {
    record("stopFilter", "stopFilter");
    co_await MemoryBackend::stopFilter();
}

QCoro::Task<> RecordingBackend::setSetting(QString key, Value value) {
    // Double quotes are stripped from the dumped value, so a text value reads `gender=man` in the
    // log and tests can compare it without escapes.
    record("setSetting " + key + "=" + value.dump().remove('"'), "setSetting");
    co_await MemoryBackend::setSetting(key, value);
}

QCoro::Task<> RecordingBackend::setLanguage(QString code) {
    record("setLanguage " + code, "setLanguage");
    co_await MemoryBackend::setLanguage(code);
}

QCoro::Task<> RecordingBackend::setAutostart(bool on) {
    record(QStringLiteral("setAutostart ") + (on ? "true" : "false"), "setAutostart");
    co_await MemoryBackend::setAutostart(on);
}

QCoro::Task<QString> RecordingBackend::diagnosticsReport() {
    record("diagnosticsReport", "diagnosticsReport");
    // The answer is the text the test put in `report`; MemoryBackend is not asked.
    const QString copy = report;
    co_return copy;
}

ShellHarness::ShellHarness(AppState::Fields fields, Options options)
    : backend(AppState::create(std::move(fields))) {
    // The prefs are set before the app exists, so the first bindings already see the wanted theme
    // and motion.
    prefs.setDark(options.dark);
    prefs.setReducedMotion(options.reducedMotion);
    app = std::make_unique<SorvilApp>(&backend, &prefs);
    view = createShellView(app.get());
    view->show();
    // Items can be looked up only once the app has a state and the QML root is loaded. The wait
    // lasts about 3 s at most.
    waitFor([this] { return app->hasState() && view->rootObject(); });
    settle();
}

// The app listens to `other`, while publish() still goes to the member `backend`. A test using
// this constructor must change the state through its own backend.
ShellHarness::ShellHarness(SorvilBackend* other, Options options)
    : backend(AppState::create()) {
    prefs.setDark(options.dark);
    prefs.setReducedMotion(options.reducedMotion);
    app = std::make_unique<SorvilApp>(other, &prefs);
    view = createShellView(app.get());
    view->show();
    waitFor([this] { return app->hasState() && view->rootObject(); });
    settle();
}

ShellHarness::~ShellHarness() {
    // The view was made from the app's pointer, and the app from pointers to the backend and
    // prefs, so they are taken down in that order.
    view.reset();
    app.reset();
}

namespace {
// Walks depth first and adds a parent before its children, so the outermost match comes first.
void collect(QQuickItem* item, const QString& name, bool visibleOnly, QList<QQuickItem*>& out) {
    if (!item) return;
    // isVisible() already takes hidden ancestors into account, but opacity() is the item's own
    // value, so transparency has to be checked at each level on the way down.
    if (visibleOnly && !item->isVisible()) return;
    if (visibleOnly && item->opacity() <= 0.0 && item->objectName() != name) {
        // A transparent branch (a hidden page) is not shown.
        return;
    }
    if (item->objectName() == name) out << item;
    for (QQuickItem* child : item->childItems())
        collect(child, name, visibleOnly, out);
}
}  // namespace

QList<QQuickItem*> ShellHarness::findAll(const QString& name) const {
    QList<QQuickItem*> out;
    // Starts at the window's content item, not the QML root, so items placed beside the root are
    // found too.
    collect(view->contentItem(), name, true, out);
    return out;
}

QQuickItem* ShellHarness::find(const QString& name, bool visibleOnly) const {
    QList<QQuickItem*> out;
    collect(view->contentItem(), name, visibleOnly, out);
    return out.isEmpty() ? nullptr : out.first();
}

bool ShellHarness::waitFor(const std::function<bool()>& ready, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!ready()) {
        // The condition is tested before the clock, so one that already holds succeeds at once,
        // and one that turns true during the last pause still counts.
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qWait(5);
    }
    return true;
}

QQuickItem* ShellHarness::waitForItem(const QString& name, int ms) {
    QQuickItem* item = nullptr;
    waitFor([&] { return (item = find(name)) != nullptr; }, ms);
    return item;
}

// The QML text must have an Item as its root. Its URL lies in the shell's QML folder, so relative
// names resolve there, and the component belongs to the view and goes with it.
QQuickItem* ShellHarness::create(const QString& qml) {
    auto* component = new QQmlComponent(view->engine(), view.get());
    component->setData(("import QtQuick\nimport QtQuick.Layouts\nimport "
                        "\"qrc:/sorvil/qml\"\nimport Sorvil 1.0 as Sorvil\n" +
                        qml)
                           .toUtf8(),
                       QUrl(QStringLiteral("qrc:/sorvil/qml/TestPart.qml")));
    QObject* obj = component->create(view->engine()->rootContext());
    if (!obj) {
        qWarning() << component->errors();
        return nullptr;
    }
    auto* item = qobject_cast<QQuickItem*>(obj);
    // The QObject parent settles the lifetime and the parent item settles where it is drawn; both
    // are needed.
    item->setParent(view->rootObject());
    item->setParentItem(view->rootObject());
    item->setZ(5000);
    settle();
    return item;
}

QPointF ShellHarness::centre(QQuickItem* item) const {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
}

// Scrolls the nearest scrolling page so that the item stands in its middle, as a user would
// before pressing it.
static void scrollIntoView(QQuickItem* item) {
    // Only the nearest Flickable, or a type derived from it such as a ListView, is moved; outer
    // ones stay where they are.
    for (QQuickItem* p = item->parentItem(); p; p = p->parentItem()) {
        if (!p->inherits("QQuickFlickable")) continue;
        QQuickItem* content = p->property("contentItem").value<QQuickItem*>();
        if (!content) return;
        const QPointF inContent = item->mapToItem(content, QPointF(0, item->height() / 2));
        const double viewH = p->height();
        // Never below 0, since std::clamp needs an ordered range. With a page 600 high and content
        // of 1000, the limit is 400: an item centred at 800 asks for 500 and gets 400, one at 100
        // asks for -200 and gets 0.
        const double maxY = std::max(0.0, p->property("contentHeight").toDouble() - viewH);
        const double y = std::clamp(inContent.y() - viewH / 2, 0.0, maxY);
        p->setProperty("contentY", y);
        return;
    }
}

// True means that the item was found and a click was sent, not that anything reacted to it.
bool ShellHarness::tap(const QString& name) {
    QQuickItem* item = waitForItem(name);
    if (!item) return false;
    scrollIntoView(item);
    // The click point is worked out after this pause, from where the item stands once scrolled.
    settle(10);
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, centre(item).toPoint());
    settle();
    return true;
}

QString ShellHarness::text(const QString& name) const {
    QQuickItem* item = find(name);
    if (!item) return {};
    // An unknown property gives an invalid QVariant, so `text` is read only when the item has no
    // `shownText`. An empty `shownText` still wins.
    const QVariant shown = item->property("shownText");
    if (shown.isValid()) return shown.toString();
    return item->property("text").toString();
}

QStringList ShellHarness::textsUnder(const QString& name) const {
    QStringList out;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        // A hidden or fully transparent item drops its whole branch, the named item included. The
        // order of the result is that of the item tree, not of positions on screen.
        if (!item->isVisible() || item->opacity() <= 0.0) return;
        if (item->inherits("QQuickText")) {
            const QString t = item->property("text").toString();
            if (!t.isEmpty()) out << t;
        }
        for (QQuickItem* c : item->childItems())
            walk(c);
    };
    if (QQuickItem* root = find(name)) walk(root);
    return out;
}

QString ShellHarness::notice() const {
    return app->notices()->visible() ? app->notices()->text() : QString();
}

void ShellHarness::publish(AppState::Changes changes) {
    backend.publish(backend.currentState()->copyWith(std::move(changes)));
    settle();
}

void ShellHarness::settle(int ms) {
    QTest::qWait(ms);
    QCoreApplication::processEvents();
}

void ShellHarness::reveal(const QString& pageName, const QString& name) {
    QQuickItem* page = find(pageName);
    QQuickItem* item = find(name);
    if (!page || !item) return;
    auto* content = qvariant_cast<QQuickItem*>(page->property("contentItem"));
    const double y = item->mapToItem(content, QPointF(0, 0)).y();
    const double most = page->property("contentHeight").toDouble() - page->height();
    // The item lands 40 below the page's top unless the content ends sooner. The outer max comes
    // last because `most` is negative for content shorter than the page, which then stays at 0.
    page->setProperty("contentY", std::max(0.0, std::min(most, y - 40)));
    settle(50);
}

QString ShellHarness::screenshot(const QString& fileName) {
    QString dir = qEnvironmentVariable("SORVIL_SCREENSHOT_DIR");
    // Run by hand, outside ctest: still into the build tree (the programs' folder's parent),
    // never into the checkout the run started in.
    if (dir.isEmpty()) dir = QCoreApplication::applicationDirPath() + "/../screenshots";
    QDir().mkpath(dir);
    // The pointer leaves, so that no row keeps the hover look of the last tap.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(view.get(), &leave);
    // Time for the hover look to go before the window is grabbed.
    settle(60);
    const QImage image = view->grabWindow();
    const QString path = dir + "/" + fileName;
    QDir().mkpath(QFileInfo(path).absolutePath());  // the name may hold a subfolder
    return image.save(path) ? path : QString();
}

}  // namespace sorvil::test
