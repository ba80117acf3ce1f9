#pragma once

#include <QIcon>
#include <QImage>

namespace sorvil::runner {

// The program's icon, drawn from its shapes at any size (the installed PNGs come from here too).
QImage drawIcon(int size);
QIcon programIcon();

}  // namespace sorvil::runner
