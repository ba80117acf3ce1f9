/*
 * Fills the two link hooks in the desktop options: a check for the tools in an engine folder, and
 * a factory that builds a LinkDesk for a backend. The desk reaches the backend through the lambdas
 * in LinkHost, and save progress returns through `onChange` as a copy of the current state with a
 * new `linkSave`. The lambdas hold the backend through a QPointer, which turns null when it is
 * destroyed, so a late call does nothing or gets a fresh state.
 */
#include "desktop_links.h"

#include <QPointer>

#include "link_desk.h"
#include "sorvil/paths.h"

namespace sorvil {

void useLinkSaver(DesktopOptions& options) {
    if (!options.findLinkTools)
        options.findLinkTools = [](const QString& engineFolder) {
            return LinkTools::find(engineFolder).has_value();
        };
    if (options.makeLinks) return;
    // Copied out because the factory may be called after `options` is gone.
    const QProcessEnvironment env = options.env;
    options.makeLinks = [env](DesktopBackend& backend) -> std::shared_ptr<LinkOperations> {
        const auto& host = backend.host();
        const auto tools = host ? LinkTools::find(host->engineFolder()) : std::nullopt;
        QPointer<DesktopBackend> b(&backend);

        LinkHost linkHost;
        linkHost.state = [b] {
            DesktopBackend* const from = b.data();
            return from ? from->currentState() : AppState::create();
        };
        linkHost.hasFilterHost = host != nullptr;
        linkHost.hasDetector = host && host->hasDetector();
        linkHost.startFilter = [b]() -> QCoro::Task<> {
            DesktopBackend* const on = b.data();
            if (!on) co_return;
            auto t = on->startFilter();
            co_await std::move(t);
        };
        linkHost.refresh = [b]() -> QCoro::Task<> {
            DesktopBackend* const on = b.data();
            if (!on) co_return;
            auto t = on->refresh();
            co_await std::move(t);
        };
        // Without a host or the tools: resolving and watching only.
        if (!host || !tools) return std::make_shared<LinkDesk>(std::move(linkHost), nullptr);

        LinkSaver::Config config;
        config.tools = *tools;
        // Without a local data folder the work folder falls under the current directory, as
        // "./Sorvil/links".
        const QString local = QString::fromStdString(paths::local_app_data());
        config.workFolder =
            (local.isEmpty() ? QStringLiteral(".") : local) + QStringLiteral("/Sorvil/links");
        config.folders = savedFolders();
        config.env = env;
        config.onChange = [b](const LinkSaveInfo& info) {
            DesktopBackend* const to = b.data();
            if (to) to->publish(to->currentState()->copyWith({.linkSave = info}));
        };
        return std::make_shared<LinkDesk>(std::move(linkHost),
                                          std::make_unique<LinkSaver>(std::move(config)));
    };
}

}  // namespace sorvil
