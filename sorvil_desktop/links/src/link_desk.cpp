/*
 * Carries out the link operations on top of a LinkSaver and the functions lent by the backend.
 * Input text is first reduced to one normalized link; resolving fills a one-entry cache, and
 * saving takes the description from there if it is still fresh. A LinkError from the saver is
 * turned into a BackendException on the way out. With no saver, resolving gives just the link and
 * its host, saving is refused, and cancelling, showing and opening do nothing. Watching does not
 * use the saver; it waits for the filter and then opens the link.
 */
#include "link_desk.h"

#include <QDateTime>
#include <QFileInfo>

#include <qcoro/qcorotimer.h>
#include <chrono>

using namespace std::chrono_literals;

namespace sorvil {

namespace {

BackendException fromLinkError(const LinkError& e) {
    return BackendException(e.code(), e.detail());
}

QString checkedLink(const QString& text) {
    const std::optional<QUrl> url = findLink(text);
    if (!url) throw BackendException(QStringLiteral("invalid_url"));
    return linkText(*url);
}

}  // namespace

LinkDesk::LinkDesk(LinkHost host, std::unique_ptr<LinkSaver> saver)
    : m_host(std::move(host)), m_saver(std::move(saver)) {
    // Default openers are filled in where the host gave none, so later code can call both without
    // a check.
    if (!m_host.open) m_host.open = [](QString path) { return openWithSystem(std::move(path)); };
    if (!m_host.show) m_host.show = [](QString path) { showInFolder(path); };
}

qint64 LinkDesk::now() const {
    return m_host.nowMs ? m_host.nowMs() : QDateTime::currentMSecsSinceEpoch();
}

QCoro::Task<ResolvedLink> LinkDesk::cachedResolve(QString link) {
    const qint64 at = now();
    // An entry stamped 1,000,000 is reused up to 2,799,999 and resolved again from 2,800,000. A
    // clock set back to before the stamp also makes it stale.
    if (m_cached && m_cached->meta.url == link && at - m_cachedAt < kCacheMs && at >= m_cachedAt)
        co_return *m_cached;
    try {
        auto t = m_saver->resolve(link);
        ResolvedLink resolved = co_await std::move(t);
        m_cached = resolved;
        m_cachedAt = at;
        co_return resolved;
    } catch (const LinkError& e) {
        throw fromLinkError(e);
    }
}

QCoro::Task<LinkMeta> LinkDesk::resolveLink(QString text) {
    const std::optional<QUrl> url = findLink(text);
    if (!url) throw BackendException(QStringLiteral("invalid_url"));
    const QString link = linkText(*url);
    if (!m_saver) {
        LinkMeta meta;
        meta.url = link;
        meta.site = url->host();
        co_return meta;
    }
    // An explicit resolve asks the downloader anew, even for the same link; the result is then
    // there for `saveLink`.
    m_cached.reset();
    auto t = cachedResolve(link);
    const ResolvedLink resolved = co_await std::move(t);
    co_return resolved.meta;
}

QCoro::Task<> LinkDesk::watchLink(QString text) {
    const QString link = checkedLink(text);
    if (!m_host.hasFilterHost)
        throw BackendException(QStringLiteral("filter_failed"),
                               QStringLiteral("no filter in this build"));
    // Reads the state afresh on each call, since `refresh` publishes a new one during the wait.
    auto filterState = [this] { return m_host.state()->filter().state; };
    if (filterState() != FilterState::filtering) {
        const FilterState s = filterState();
        // In these two states no second start is requested; the loop below waits for them to
        // change.
        if (s != FilterState::starting && s != FilterState::modelFailed) {
            auto start = m_host.startFilter();
            co_await std::move(start);
        }
        const qint64 deadline = QDateTime::currentMSecsSinceEpoch() + 10000;
        while (filterState() != FilterState::filtering &&
               QDateTime::currentMSecsSinceEpoch() < deadline) {
            const FilterState now = filterState();
            // A state other than these two ends the wait before the 10 seconds are over. This
            // local `now` is a filter state and hides the clock method.
            if (now != FilterState::starting && now != FilterState::modelFailed) break;
            auto pause = QCoro::sleepFor(300ms);
            co_await std::move(pause);
            auto refresh = m_host.refresh();
            co_await std::move(refresh);
        }
        if (filterState() != FilterState::filtering) {
            const auto& message = m_host.state()->filter().message;
            throw BackendException(QStringLiteral("filter_failed"),
                                   message ? message->text : QString());
        }
    }
    auto open = m_host.open(link);
    const bool opened = co_await std::move(open);
    if (!opened)
        throw BackendException(QStringLiteral("failed"),
                               QStringLiteral("the browser did not open"));
}

QCoro::Task<> LinkDesk::saveLink(QString text) {
    if (!m_saver) throw BackendException(QStringLiteral("unsupported"), QStringLiteral("saveLink"));
    if (m_saver->busy()) throw BackendException(QStringLiteral("busy"));
    const QString link = checkedLink(text);
    const SorvilSettings settings = m_host.state()->settings();
    const bool muteWomen = settings.gender == QLatin1String("man") && settings.muteWomenSinging;
    // Checked before resolving, so a missing detector is reported without running the downloader.
    if (muteWomen && (!m_host.hasDetector || !m_saver->config().tools.detectorModel))
        throw BackendException(
            QStringLiteral("failed"),
            QStringLiteral("the women's singing detector is not in this installation"));
    auto t = cachedResolve(link);
    ResolvedLink resolved = co_await std::move(t);
    if (resolved.meta.live) throw BackendException(QStringLiteral("live"));
    if (!resolved.choice) throw BackendException(QStringLiteral("no_format"));
    // Asked again because another save may have begun while this coroutine was suspended in
    // `cachedResolve`.
    if (m_saver->busy()) throw BackendException(QStringLiteral("busy"));
    try {
        m_saver->save(std::move(resolved), muteWomen);
    } catch (const LinkError& e) {
        throw fromLinkError(e);
    }
}

QCoro::Task<> LinkDesk::cancelLinkSave() {
    if (m_saver) m_saver->cancel();
    co_return;
}

QCoro::Task<> LinkDesk::showSavedLink() {
    if (!m_saver) co_return;
    const auto& path = m_saver->info().path;
    if (path) m_host.show(*path);
}

QCoro::Task<> LinkDesk::openSavedLink() {
    if (!m_saver) co_return;
    const auto path = m_saver->info().path;
    // The file may have been moved or deleted since the save; then nothing is opened and no error
    // is raised.
    if (!path || !QFileInfo(*path).isFile()) co_return;
    auto open = m_host.open(*path);
    co_await std::move(open);
}

}  // namespace sorvil
