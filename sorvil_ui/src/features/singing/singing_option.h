// The keep-singing switch of the filter page's options: shown only while the setting is on, so
// it can turn singing voices back to filtered but never the other way.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include "shell/app.h"

namespace sorvil {

struct SingingOptionView {
    bool visible = false;
    QString title;
    QString subtitle;
    // The voice model is missing: the subtitle says so, as a warning.
    bool warn = false;
    bool operator==(const SingingOptionView&) const = default;
};
SingingOptionView singingOptionView(const Texts& t, const AppState& s);

class SingingOptionModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(sorvil::SorvilApp* app READ app WRITE setApp NOTIFY appChanged)
    Q_PROPERTY(bool visible READ visible NOTIFY refreshed)
    Q_PROPERTY(QString title READ title NOTIFY refreshed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY refreshed)
    Q_PROPERTY(bool warn READ warn NOTIFY refreshed)

  public:
    explicit SingingOptionModel(QObject* parent = nullptr);
    SorvilApp* app() const { return app_; }
    void setApp(SorvilApp* app);
    bool visible() const { return view_.visible; }
    QString title() const { return view_.title; }
    QString subtitle() const { return view_.subtitle; }
    bool warn() const { return view_.warn; }

  signals:
    void appChanged();
    void refreshed();

  private:
    void refresh();
    QPointer<SorvilApp> app_;
    SingingOptionView view_;
};

}  // namespace sorvil
