// The desktop backend's link operations: resolve (with a small cache that saving reuses),
// watch with the sound filter on, save, cancel, and the saved file's open and show. Failures
// are BackendException only.
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>
#include <functional>
#include <memory>
#include <optional>

#include "link_operations.h"
#include "link_saver.h"
#include "state/backend.h"

namespace sorvil {

// What the backend lends the link operations.
struct LinkHost {
    // The current state (settings, filter state and message).
    std::function<AppStatePtr()> state{};
    bool hasFilterHost = false;
    // The filter host has the women's singing detector.
    bool hasDetector = false;
    // Starts the sound filter; a failure passes through unchanged.
    std::function<QCoro::Task<>()> startFilter{};
    // Reads the filter's state again (published into state()).
    std::function<QCoro::Task<>()> refresh{};
    // Wall-clock milliseconds, for the age of the cached resolve.
    std::function<qint64()> nowMs{};
    // Opens a web link or a file with the desktop's default program.
    std::function<QCoro::Task<bool>(QString)> open{};
    std::function<void(QString)> show{};
};

class LinkDesk : public LinkOperations {
  public:
    // `saver` is null when there is no filter host or the link tools are missing.
    LinkDesk(LinkHost host, std::unique_ptr<LinkSaver> saver);

    LinkSaver* saver() const { return m_saver.get(); }

    QCoro::Task<LinkMeta> resolveLink(QString text) override;
    QCoro::Task<> watchLink(QString text) override;
    QCoro::Task<> saveLink(QString text) override;
    QCoro::Task<> cancelLinkSave() override;
    QCoro::Task<> showSavedLink() override;
    QCoro::Task<> openSavedLink() override;

    // How long a resolved link is reused for saving it.
    static constexpr qint64 kCacheMs = 30 * 60 * 1000;

  private:
    QCoro::Task<ResolvedLink> cachedResolve(QString link);
    qint64 now() const;

    LinkHost m_host;
    std::unique_ptr<LinkSaver> m_saver;
    std::optional<ResolvedLink> m_cached;
    qint64 m_cachedAt = 0;
};

}  // namespace sorvil
