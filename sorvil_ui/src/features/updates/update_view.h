#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

#include <optional>
#include <vector>

#include "shell/app.h"
#include "state/value.h"

namespace sorvil {

// One status line of a card; `error` lines are drawn in the error colour.
struct CardLine {
    QString text;
    bool error = false;
    bool operator==(const CardLine&) const = default;
};

// A button: its test key, label, style ("filled", "outlined", "tonal", "text") and whether it
// can be pressed; `action` is the backend method it invokes.
struct CardButton {
    QString key;
    QString label;
    QString style;
    bool enabled = true;
    QString action;
    bool operator==(const CardButton&) const = default;
};

// What the update card shows for the feature map "update".
struct UpdateView {
    bool shown = false;
    bool autoOn = false;
    std::vector<CardLine> lines;
    bool bar = false;
    // The bar's value; none while it runs without one.
    std::optional<double> progress;
    bool stopsFilterNote = false;
    std::vector<CardButton> buttons;
};

// What the move card shows for the feature maps "move" and "update".
struct MoveView {
    bool shown = false;
    QString title;
    QString body;
    std::vector<CardLine> lines;
    bool bar = false;
    std::optional<double> progress;
    std::vector<CardButton> buttons;
};

// Bytes as megabytes: whole at 10 MB or more, else with one decimal, then " MB".
QString updateSizeText(double bytes);
UpdateView updateView(const ValueMap& update, const CatalogueTexts& texts, const QString& lang);
MoveView moveView(const ValueMap& move, const ValueMap& update, const CatalogueTexts& texts);

// The cards' view models: follow the app's state and run the buttons' actions.
class UpdateCardModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(sorvil::SorvilApp* app READ app WRITE setApp NOTIFY appChanged)
    Q_PROPERTY(QString kind READ kind WRITE setKind NOTIFY changed)
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString body READ body NOTIFY changed)
    Q_PROPERTY(bool autoOn READ autoOn NOTIFY changed)
    Q_PROPERTY(QString autoTitle READ autoTitle NOTIFY changed)
    Q_PROPERTY(QString autoBody READ autoBody NOTIFY changed)
    Q_PROPERTY(QVariantList lines READ lines NOTIFY changed)
    Q_PROPERTY(bool bar READ bar NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(QString note READ note NOTIFY changed)
    Q_PROPERTY(QVariantList buttons READ buttons NOTIFY changed)

  public:
    using QObject::QObject;
    SorvilApp* app() const { return app_; }
    void setApp(SorvilApp* app);
    // "update" (the settings page's card) or "move".
    QString kind() const { return kind_; }
    void setKind(const QString& k);

    bool shown() const { return shown_; }
    QString title() const { return title_; }
    QString body() const { return body_; }
    bool autoOn() const { return autoOn_; }
    QString autoTitle() const;
    QString autoBody() const;
    QVariantList lines() const { return lines_; }
    bool bar() const { return bar_; }
    // -1 while the bar runs without a value.
    double progress() const { return progress_; }
    QString note() const { return note_; }
    QVariantList buttons() const { return buttons_; }

    Q_INVOKABLE void press(const QString& key);
    Q_INVOKABLE void setAuto(bool on);

  signals:
    void appChanged();
    void changed();

  private:
    void refresh();
    void run(QString method, ValueMap args);

    QPointer<SorvilApp> app_;
    QString kind_ = QStringLiteral("update");
    bool shown_ = false;
    QString title_, body_, note_;
    bool autoOn_ = false;
    QVariantList lines_, buttons_;
    std::vector<CardButton> current_;
    bool bar_ = false;
    double progress_ = -1;
};

}  // namespace sorvil
