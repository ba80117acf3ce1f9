// The cards that answer a mistake of the protection on the spot: the notes card (note what got
// through or was hidden by mistake, show the notes as a report, copy or delete them) and the
// hand-cover card (cover a part of the screen by hand while the blur runs).
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include "features/fix/fix_apps.h"
#include "shell/app.h"

namespace sorvil {

// What a notes card shows. `where` is "filter" (the sound filter's card) or "screen" (the
// blur's card).
struct NotesCardView {
    bool shown = false;   // the map "fix" holds "notes"
    QString missedLabel;  // kind "missed"
    QString wrongLabel;   // kind "wrong"
    bool countShown = false;
    QString countText;
    bool buttonsShown = false;  // show and delete, only with notes stored
    bool operator==(const NotesCardView&) const = default;
};
NotesCardView notesCardView(const FixInfo& fix, const QString& where, bool showCount,
                            const l10n::AppLocalizations& t);

// Whether the card of `where` shows the count and its buttons: the screen page's card always;
// the filter page's only when there is no screen page (else they stand on that page only).
bool notesCountShown(const QString& where, const Capabilities& capabilities);

// What the hand-cover card shows.
struct HandCoverView {
    bool shown = false;       // the map "fix" says "handCover": true
    bool notRunning = false;  // the line saying covers need the blur running
    bool coverEnabled = false;
    bool removeShown = false;
    QString removeLabel;
    bool operator==(const HandCoverView&) const = default;
};
HandCoverView handCoverView(const FixInfo& fix, const l10n::AppLocalizations& t);

// One notes card. The report and the delete question are asked of the card's QML through
// `report` and `confirmDelete`; their answers come back through `copy` and `deleteNotes`.
class FixNotesModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(sorvil::SorvilApp* app READ app WRITE setApp NOTIFY appChanged)
    Q_PROPERTY(QString where READ where WRITE setWhere NOTIFY appChanged)
    Q_PROPERTY(QVariantMap t READ labels NOTIFY refreshed)
    Q_PROPERTY(bool shown READ shown NOTIFY refreshed)
    Q_PROPERTY(bool countShown READ countShown NOTIFY refreshed)
    Q_PROPERTY(bool buttonsShown READ buttonsShown NOTIFY refreshed)
    Q_PROPERTY(QString countText READ countText NOTIFY refreshed)
    // The phone's report dialog can also share the text or send it to support.
    Q_PROPERTY(bool phone READ phone NOTIFY refreshed)

  public:
    explicit FixNotesModel(QObject* parent = nullptr);
    SorvilApp* app() const { return app_; }
    void setApp(SorvilApp* app);
    QString where() const { return where_; }
    void setWhere(const QString& where);
    QVariantMap labels() const { return labels_; }
    const NotesCardView& view() const { return view_; }
    bool shown() const { return view_.shown; }
    bool countShown() const { return view_.countShown; }
    bool buttonsShown() const { return view_.buttonsShown; }
    QString countText() const { return view_.countText; }
    bool phone() const { return phone_; }

    // Notes a mistake of `kind` ("missed" or "wrong") for this card's place.
    Q_INVOKABLE void note(const QString& kind);
    // Fetches the report; `report` follows with its text.
    Q_INVOKABLE void showNotes();
    // The report dialog's Copy: the text goes on the clipboard, the dialog closes.
    Q_INVOKABLE void copy(const QString& text);
    Q_INVOKABLE void share();
    Q_INVOKABLE void sendToSupport();
    // The delete button; `confirmDelete` asks, and a yes comes back as `deleteNotes`.
    Q_INVOKABLE void askDelete();
    Q_INVOKABLE void deleteNotes();

  signals:
    void appChanged();
    void refreshed();
    void report(const QString& text);
    void closeReport();
    void confirmDelete();

  private:
    void refresh();

    QPointer<SorvilApp> app_;
    QString where_ = QStringLiteral("filter");
    QVariantMap labels_;
    NotesCardView view_;
    bool phone_ = false;
    int showSerial_ = 0;  // only the latest request for the report opens it
};

// The hand-cover card.
class HandCoverModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(sorvil::SorvilApp* app READ app WRITE setApp NOTIFY appChanged)
    Q_PROPERTY(QVariantMap t READ labels NOTIFY refreshed)
    Q_PROPERTY(bool shown READ shown NOTIFY refreshed)
    Q_PROPERTY(bool notRunning READ notRunning NOTIFY refreshed)
    Q_PROPERTY(bool coverEnabled READ coverEnabled NOTIFY refreshed)
    Q_PROPERTY(bool removeShown READ removeShown NOTIFY refreshed)
    Q_PROPERTY(QString removeLabel READ removeLabel NOTIFY refreshed)

  public:
    explicit HandCoverModel(QObject* parent = nullptr);
    SorvilApp* app() const { return app_; }
    void setApp(SorvilApp* app);
    QVariantMap labels() const { return labels_; }
    bool shown() const { return view_.shown; }
    bool notRunning() const { return view_.notRunning; }
    bool coverEnabled() const { return view_.coverEnabled; }
    bool removeShown() const { return view_.removeShown; }
    QString removeLabel() const { return view_.removeLabel; }

    Q_INVOKABLE void coverArea();
    Q_INVOKABLE void removeCovers();

  signals:
    void appChanged();
    void refreshed();

  private:
    void refresh();

    QPointer<SorvilApp> app_;
    QVariantMap labels_;
    HandCoverView view_;
};

}  // namespace sorvil
