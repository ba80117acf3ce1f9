// The screen page's blur controls over the app state: the power section and the "What to blur"
// card (its switches, the strictness row and the fail-cover switch).
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "features/blur/blur_view.h"
#include "shell/app.h"

namespace sorvil {

// Each displayed value is a cached copy written by refresh, so the getters agree with one another:
// they come from the same state snapshot. They share the one refreshed signal, so a binding is
// read again after each refresh even when its own value did not change. The option setters go to
// the backend and leave the cache alone.
class BlurModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(sorvil::SorvilApp* app READ app WRITE setApp NOTIFY appChanged)
    // The controls' fixed texts in the current language, by message key.
    Q_PROPERTY(QVariantMap t READ labels NOTIFY refreshed)
    Q_PROPERTY(QString body READ body NOTIFY refreshed)
    Q_PROPERTY(bool active READ active NOTIFY refreshed)
    Q_PROPERTY(bool busy READ busy NOTIFY refreshed)
    Q_PROPERTY(QString powerLabel READ powerLabel NOTIFY refreshed)
    Q_PROPERTY(QString title READ title NOTIFY refreshed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY refreshed)
    Q_PROPERTY(bool statusWarn READ statusWarn NOTIFY refreshed)
    Q_PROPERTY(bool showSetup READ showSetup NOTIFY refreshed)
    Q_PROPERTY(bool women READ women NOTIFY refreshed)
    Q_PROPERTY(bool nudity READ nudity NOTIFY refreshed)
    Q_PROPERTY(int strictness READ strictness NOTIFY refreshed)
    Q_PROPERTY(QString strictLabel READ strictLabel NOTIFY refreshed)
    Q_PROPERTY(QStringList strictOptions READ strictOptions NOTIFY refreshed)
    Q_PROPERTY(bool failValue READ failValue NOTIFY refreshed)
    Q_PROPERTY(bool failEnabled READ failEnabled NOTIFY refreshed)
    Q_PROPERTY(QString failSubtitle READ failSubtitle NOTIFY refreshed)
    Q_PROPERTY(bool showFailNote READ showFailNote NOTIFY refreshed)

  public:
    explicit BlurModel(QObject* parent = nullptr);

    SorvilApp* app() const { return app_; }
    // Accepts null, which detaches the model: later presses do nothing and the last values stay
    // readable.
    void setApp(SorvilApp* app);

    QVariantMap labels() const { return labels_; }
    QString body() const { return body_; }
    bool active() const { return active_; }
    bool busy() const { return busy_; }
    QString powerLabel() const { return powerLabel_; }
    QString title() const { return title_; }
    QString statusText() const { return status_.text; }
    bool statusWarn() const { return status_.warn; }
    bool showSetup() const { return showSetup_; }
    bool women() const { return card_.women; }
    bool nudity() const { return card_.nudity; }
    // Stays within 0 to 2, so after a refresh it is a valid index into strictOptions, which lists
    // the levels in the same order.
    int strictness() const { return card_.strictness; }
    QString strictLabel() const { return card_.strictLabel; }
    QStringList strictOptions() const { return strictOptions_; }
    // Reads false while failEnabled is false, even if the stored setting is true.
    bool failValue() const { return card_.failValue; }
    bool failEnabled() const { return card_.failEnabled; }
    QString failSubtitle() const { return card_.failSubtitle; }
    bool showFailNote() const { return card_.showFailNote; }

    // The power button: off while active, else the missing settings.
    Q_INVOKABLE void tapPower();
    // A switch of the card ("blur_women", "blur_nudity", "blur_fail_cover").
    Q_INVOKABLE void setOption(const QString& key, bool value);
    // Takes 0, 1 or 2 and ignores other levels.
    Q_INVOKABLE void setStrictness(int level);
    Q_INVOKABLE void openOverlaySettings();

  signals:
    // Emitted before the displayed values are recomputed, so a handler should wait for refreshed
    // to read those.
    void appChanged();
    void refreshed();

  private:
    void refresh();
    // Writes one setting through the backend, or does nothing without an app. The key is not
    // checked here, so a caller that takes it from QML must check it first.
    void set(const QString& key, Value value);

    // A QPointer turns null by itself when the app is destroyed, so it has to be tested before
    // each use.
    QPointer<SorvilApp> app_;
    QString body_;
    bool active_ = false;
    bool busy_ = false;
    QString powerLabel_;
    QString title_;
    BlurStatus status_;
    bool showSetup_ = false;
    // Until the first refresh this holds the struct's defaults: switches off, strictness 0 and
    // empty texts.
    BlurCardView card_;
    QStringList strictOptions_;
    QVariantMap labels_;
};

}  // namespace sorvil
