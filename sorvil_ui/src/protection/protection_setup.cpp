/*
 * Reads and writes the lock's JSON store and puts the lock together on a backend.
 * installProtection loads the store into a core, gives the core callbacks that read the backend's
 * current settings, wraps it in a gate and makes that gate the backend's guard. Each publish
 * copies the gate's section into the backend's features, then starts or stops the checkpoint timer
 * depending on whether something is pending. The closures share that timer and a weak pointer to
 * the gate.
 */
#include "protection/protection_setup.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <sys/stat.h>

#include <sorvil/atomic_file.h>

#include "state/json_text.h"

namespace sorvil {
namespace {

constexpr std::size_t kStoreMaxBytes = 1 << 20;
constexpr int kStoreMaxDepth = 32;

}  // namespace

Json loadProtectStore(const QString& path) {
    std::string text;
    if (path.isEmpty() || !read_file(QFile::encodeName(path).toStdString(), text))
        return Json::object();
    // Both limits apply to the raw text, before a tree is built from it: 1,048,576 bytes still
    // pass, one more gives an empty store.
    if (text.size() > kStoreMaxBytes || !jsonNestingWithin(text, kStoreMaxDepth))
        return Json::object();
    Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return Json::object();
    return j;
}

bool saveProtectStore(const QString& path, const Json& store) {
    const QFileInfo info(path);
    QDir().mkpath(info.absolutePath());
    const std::string file = QFile::encodeName(path).toStdString();
    // Invalid UTF-8 in a string is written as U+FFFD; with the default handler dump() would throw.
    const std::string text = store.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (!write_file_atomic(file, text)) return false;
    // A temporary file left behind by an older writer keeps its mode through the rename.
    ::chmod(file.c_str(), 0600);
    return true;
}

ProtectionGate& installProtection(MemoryBackend& backend, ProtectionSetup setup) {
    std::shared_ptr<ProtectionClock> clock = setup.clock ? setup.clock : makeDesktopClock();
    const QString path = setup.storePath;
    MemoryBackend* b = &backend;

    ProtectionCore::Sources sources;
    sources.delayMinutes = [b] {
        return std::int64_t(b->currentState()->settings().protectDelayMinutes);
    };
    sources.setting = [b](const QString& key) {
        return b->currentState()->settings().toMap().value(key);
    };
    // File errors leave the store in memory, which stays the truth for this process.
    if (!path.isEmpty())
        sources.saved = [path](const Json& store) { saveProtectStore(path, store); };
    auto core = std::make_unique<ProtectionCore>(loadProtectStore(path), clock, std::move(sources),
                                                 setup.iterations);

    ProtectionGate::Apply apply = setup.apply;
    if (!apply) {
        apply = [b](QString what, Value value) -> QCoro::Task<> {
            if (what == QLatin1String("stop")) return b->applyStop();
            return b->applySetting(std::move(what), std::move(value));
        };
    }

    auto* timer = new QTimer(&backend);
    timer->setInterval(ProtectionSetup::kCheckpointMs);
    // The gate's constructor needs publishFeature, and publishFeature needs the gate, so the
    // closure looks it up in a slot filled afterwards. The slot is weak because a shared pointer
    // here would let the gate keep itself alive through its own callback.
    auto gateSlot = std::make_shared<std::weak_ptr<ProtectionGate>>();
    ProtectionGate::Publish publishFeature = [b, timer, gateSlot] {
        const std::shared_ptr<ProtectionGate> gate = gateSlot->lock();
        if (!gate) return;
        const ValueMap section = gate->section();
        const AppStatePtr s = b->currentState();
        Features features = s->features();
        features.insert(ProtectionGate::featureName(), section);
        b->publish(s->copyWith({.features = features}));
        if (section.value(QStringLiteral("pending")).isMap()) {
            if (!timer->isActive()) timer->start();
        } else {
            timer->stop();
        }
    };

    auto gate = std::make_shared<ProtectionGate>(std::move(core), std::move(apply), publishFeature);
    *gateSlot = gate;
    QObject::connect(timer, &QTimer::timeout, timer, [gateSlot, publishFeature] {
        if (const auto g = gateSlot->lock()) {
            // The checkpoint comes first, so that the section published next is read after it.
            g->core().checkpoint();
            publishFeature();
        }
    });
    gate->registerWith(backend);
    ProtectionGate& ref = *gate;
    backend.setGuard(gate);
    publishFeature();
    return ref;
}

}  // namespace sorvil
