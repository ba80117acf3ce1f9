#include "icon.h"

#include <QPainter>
#include <QPainterPath>

namespace sorvil::runner {

QImage drawIcon(int size) {
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 64.0, size / 64.0);
    // A teal disc with a light ring: the power button of the home screen.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x0F, 0x76, 0x6E));
    p.drawEllipse(QRectF(2, 2, 60, 60));
    QPen ring(QColor(0xE6, 0xF4, 0xF1));
    ring.setWidthF(5.5);
    ring.setCapStyle(Qt::RoundCap);
    p.setPen(ring);
    p.setBrush(Qt::NoBrush);
    // The power symbol: an open arc and its stroke.
    p.drawArc(QRectF(17, 18, 30, 30), 120 * 16, 300 * 16);
    p.drawLine(QPointF(32, 13), QPointF(32, 31));
    p.end();
    return img;
}

QIcon programIcon() {
    QIcon icon;
    for (int s : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(QPixmap::fromImage(drawIcon(s)));
    return icon;
}

}  // namespace sorvil::runner
