// The options of a desktop backend kept inside one temporary folder, with no sound filter and
// no refresh unless a test asks for one.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>

#include "desktop_backend.h"

namespace sorvil::test {

inline DesktopOptions optionsInside(const QString& root) {
    DesktopOptions options;
    options.appFolder = root + "/app";
    options.settingsFile = root + "/config/Sorvil/settings.json";
    options.preferredLanguages = QStringList{"en"};
    options.filterStateDir = root + "/state";
    options.autostartFolder = root + "/config/autostart";
    options.makeHost = [](const QString&) -> std::shared_ptr<FilterHost> { return nullptr; };
    options.refreshMs = 3600 * 1000;
    return options;
}

}  // namespace sorvil::test
