#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QString>

#include <optional>

namespace sorvil {

// The colour of a status line: an explicit colour wins, else the error colour when warned, else
// the body style's colour.
QColor statusTextColor(const std::optional<QColor>& explicitColor, bool warn, const QColor& error,
                       const QColor& body);

// A progress bar's value: none runs without a value, anything else is limited to 0..1.
std::optional<double> progressValue(std::optional<double> value);

// The line-art icons of the interface, drawn with the painter so that they need no icon font or
// image plugin. Names: equalizer, blur, link, build, settings, power, language, expand_more,
// expand_less, radio_on, radio_off, copy, location, search, add.
class SorvilIcon : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
    Q_PROPERTY(bool filled READ filled WRITE setFilled NOTIFY changed)

  public:
    explicit SorvilIcon(QQuickItem* parent = nullptr);

    QString name() const { return name_; }
    void setName(const QString& n);
    QColor color() const { return color_; }
    void setColor(const QColor& c);
    bool filled() const { return filled_; }
    void setFilled(bool f);

    void paint(QPainter* painter) override;

  signals:
    void changed();

  private:
    QString name_;
    QColor color_ = Qt::black;
    bool filled_ = false;
};

// A small spinner for BusyLabel, drawn by the painter (the software renderer has no shaders).
class SorvilSpinner : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
    Q_PROPERTY(double phase READ phase WRITE setPhase NOTIFY changed)
    Q_PROPERTY(double stroke READ stroke WRITE setStroke NOTIFY changed)

  public:
    explicit SorvilSpinner(QQuickItem* parent = nullptr);
    QColor color() const { return color_; }
    void setColor(const QColor& c);
    double phase() const { return phase_; }
    void setPhase(double p);
    double stroke() const { return stroke_; }
    void setStroke(double s);
    void paint(QPainter* painter) override;

  signals:
    void changed();

  private:
    QColor color_ = Qt::black;
    double phase_ = 0;
    double stroke_ = 2;
};

}  // namespace sorvil
