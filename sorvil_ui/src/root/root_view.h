#pragma once

#include <QQuickView>

#include <memory>

namespace sorvil {

class SorvilApp;

// Registers the shell's C++ view types with QML (once per process) and selects the Basic style
// that the views re-colour.
void registerShellTypes();

// The root view in a window of its own: 520 by 860, titled with the app's name, the app object
// reachable as `sorvil` from every view.
std::unique_ptr<QQuickView> createShellView(SorvilApp* app);

}  // namespace sorvil
