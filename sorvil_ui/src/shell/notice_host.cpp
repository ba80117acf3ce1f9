/*
 * Shows one notice at a time and hides it when its timer runs out.
 */
#include "shell/notice_host.h"

#include <QTimer>

namespace sorvil {

NoticeHost::NoticeHost(QObject* parent) : QObject(parent) {}

void NoticeHost::show(const QString& text) {
    text_ = text;
    visible_ = true;
    const int serial = ++serial_;
    emit changed();
    emit shown(text);
    QTimer::singleShot(kDurationMs, this, [this, serial] {
        // A replaced notice's timer holds an older serial, so it cannot hide the newer one early.
        if (serial == serial_) hide();
    });
}

void NoticeHost::hide() {
    if (!visible_) return;
    visible_ = false;
    emit changed();
}

}  // namespace sorvil
