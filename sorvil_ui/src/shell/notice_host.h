#pragma once

#include <QObject>
#include <QString>

namespace sorvil {

// The window's host for short notices: one line at the bottom that goes away by itself. The
// view shows `text` while `visible`; a new notice replaces the one shown.
class NoticeHost : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(bool visible READ visible NOTIFY changed)
    Q_PROPERTY(int serial READ serial NOTIFY changed)

  public:
    static constexpr int kDurationMs = 4000;

    explicit NoticeHost(QObject* parent = nullptr);

    Q_INVOKABLE void show(const QString& text);
    Q_INVOKABLE void hide();

    QString text() const { return text_; }
    bool visible() const { return visible_; }
    int serial() const { return serial_; }

  signals:
    void changed();
    void shown(const QString& text);

  private:
    QString text_;
    bool visible_ = false;
    int serial_ = 0;
};

}  // namespace sorvil
