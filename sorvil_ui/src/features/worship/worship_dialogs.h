// The dialogs of the prayer-times screens. A flow shows one with `show` and waits for its answer;
// the card's QML draws whichever dialog is current and answers it. When the host goes away, a
// flow still waiting gets no answer, and goes on only after the host is gone, so that it finds
// its screen gone and stops.
#pragma once

#include <QObject>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <qcoro/qcorotask.h>
#include <memory>
#include <optional>

namespace sorvil {

struct WorshipDialogRequest {
    // "ask" (a reason with Cancel and Continue), "tell" (a text with OK), "confirm" (a text,
    // Cancel and `button`, whose control key is `text`), "choose" (one of `options`), "text" (the
    // SMS reply text, starting as `text`), "place", "locating", "custom" (`text`: the zone).
    QString kind;
    QString title;
    QString message;
    QStringList options;
    int marked = -1;
    QString text;
    QString button;
};

class WorshipDialogs : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString kind READ kind NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(QStringList options READ options NOTIFY changed)
    Q_PROPERTY(int marked READ marked NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(QString button READ button NOTIFY changed)
    // The list of the place dialog and the invalid flag of the custom place dialog.
    Q_PROPERTY(QVariantList results READ results NOTIFY detailsChanged)
    Q_PROPERTY(bool invalid READ invalid NOTIFY detailsChanged)
    Q_PROPERTY(int serial READ serial NOTIFY changed)

  public:
    explicit WorshipDialogs(QObject* parent = nullptr);
    ~WorshipDialogs() override;

    QString kind() const { return request_.kind; }
    QString title() const { return request_.title; }
    QString message() const { return request_.message; }
    QStringList options() const { return request_.options; }
    int marked() const { return request_.marked; }
    QString text() const { return request_.text; }
    QString button() const { return request_.button; }
    QVariantList results() const { return results_; }
    bool invalid() const { return invalid_; }
    int serial() const { return serial_; }
    bool open() const { return !request_.kind.isEmpty(); }

    void setResults(QVariantList results);
    void setInvalid(bool invalid);

    // Shows a dialog (closing one still open without an answer) and waits: the answer, or none
    // when it was dismissed or the host went away.
    QCoro::Task<std::optional<QVariant>> show(WorshipDialogRequest request);
    // Closes the dialog with this answer.
    Q_INVOKABLE void answer(const QVariant& value);
    // Closes the dialog without an answer.
    Q_INVOKABLE void dismiss();

    struct Slot;

  signals:
    void changed();
    void detailsChanged();
    // Text typed into the place dialog's search field; the dialog's own flow listens.
    void searchEdited(const QString& text);
    // OK of the custom place dialog with the fields' texts.
    void customEntered(const QString& lat, const QString& lon, const QString& tz);

  private:
    void finish(std::optional<QVariant> value);

    WorshipDialogRequest request_;
    QVariantList results_;
    bool invalid_ = false;
    int serial_ = 0;
    std::shared_ptr<Slot> current_;

  public:
    Q_INVOKABLE void edited(const QString& text) { emit searchEdited(text); }
    Q_INVOKABLE void custom(const QString& lat, const QString& lon, const QString& tz) {
        emit customEntered(lat, lon, tz);
    }
};

}  // namespace sorvil
