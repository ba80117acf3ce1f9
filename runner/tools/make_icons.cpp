// Writes the program's icon as hicolor PNGs: make_icons OUT_DIR
// (OUT_DIR/NxN/apps/sorvil.png for each size), drawn from the same shapes as the running
// program's icon.
#include <QDir>
#include <QGuiApplication>

#include <cstdio>

#include "icon.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icons OUT_DIR\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString dir = out + QStringLiteral("/%1x%1/apps").arg(size);
        if (!QDir().mkpath(dir) ||
            !sorvil::runner::drawIcon(size).save(dir + QStringLiteral("/sorvil.png"))) {
            std::fprintf(stderr, "make_icons: cannot write %s\n", qPrintable(dir));
            return 1;
        }
    }
    return 0;
}
