// The links page: paste or type a web link, see what it points to, watch it with the filter on
// or save it without music; the save card follows the backend's link saver.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

#include "shell/app.h"

namespace sorvil {

// The message for a link error code.
QString linkErrorText(const Texts& t, const QString& code);
// "m:ss" below an hour, else "h:mm:ss".
QString linkDuration(int seconds);

// What the result card shows for a resolved link.
struct LinkResultView {
    QString title;
    QString body;
    QString watchLabel;
    bool showSave = false;
    bool saveEnabled = false;
    bool singingNote = false;
    bool operator==(const LinkResultView&) const = default;
};
LinkResultView linkResultView(const Texts& t, const LinkMeta& meta, const AppState& state);

// What the save card shows for the link saver's state.
struct LinkSaveView {
    bool visible = false;
    QString title;
    QString status;
    bool failed = false;
    // The backend's technical text, shown as it comes.
    QString detail;
    bool running = false;
    // Running: the progress from 0 to 1, none while it cannot be measured.
    std::optional<double> progress;
    bool canOpen = false;
    bool operator==(const LinkSaveView&) const = default;
};
LinkSaveView linkSaveView(const Texts& t, const AppState& state);

// Women's singing is muted in saves: a man's settings with the muting on and the detector there.
bool savesMuteSinging(const AppState& state);

class LinksModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(sorvil::SorvilApp* app READ app WRITE setApp NOTIFY appChanged)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    // The page's fixed texts in the current language, by message key.
    Q_PROPERTY(QVariantMap t READ labels NOTIFY refreshed)
    Q_PROPERTY(QString entryBody READ entryBody NOTIFY refreshed)
    Q_PROPERTY(bool resolving READ resolving NOTIFY refreshed)
    Q_PROPERTY(bool watching READ watching NOTIFY refreshed)
    Q_PROPERTY(QString errorLine READ errorLine NOTIFY refreshed)
    Q_PROPERTY(QString detailLine READ detailLine NOTIFY refreshed)
    Q_PROPERTY(bool hasResult READ hasResult NOTIFY refreshed)
    Q_PROPERTY(QString resultKey READ resultKey NOTIFY refreshed)
    Q_PROPERTY(QString resultTitle READ resultTitle NOTIFY refreshed)
    Q_PROPERTY(QString resultBody READ resultBody NOTIFY refreshed)
    Q_PROPERTY(QString watchLabel READ watchLabel NOTIFY refreshed)
    Q_PROPERTY(bool showSave READ showSave NOTIFY refreshed)
    Q_PROPERTY(bool saveEnabled READ saveEnabled NOTIFY refreshed)
    Q_PROPERTY(bool singingNote READ singingNote NOTIFY refreshed)
    Q_PROPERTY(bool saveCard READ saveCard NOTIFY refreshed)
    Q_PROPERTY(QString saveTitle READ saveTitle NOTIFY refreshed)
    Q_PROPERTY(QString saveStatus READ saveStatus NOTIFY refreshed)
    Q_PROPERTY(bool saveFailed READ saveFailed NOTIFY refreshed)
    Q_PROPERTY(QString saveDetail READ saveDetail NOTIFY refreshed)
    Q_PROPERTY(bool saveRunning READ saveRunning NOTIFY refreshed)
    Q_PROPERTY(QVariant saveProgress READ saveProgress NOTIFY refreshed)
    Q_PROPERTY(bool saveCanOpen READ saveCanOpen NOTIFY refreshed)

  public:
    explicit LinksModel(QObject* parent = nullptr);

    SorvilApp* app() const { return app_; }
    void setApp(SorvilApp* app);
    QString text() const { return text_; }
    void setText(const QString& text);

    QVariantMap labels() const { return labels_; }
    QString entryBody() const;
    bool resolving() const { return resolving_; }
    bool watching() const { return watching_; }
    QString errorLine() const { return error_.value_or(QString()); }
    QString detailLine() const { return detail_.value_or(QString()); }
    bool hasResult() const { return result_.has_value(); }
    QString resultKey() const { return result_ ? result_->url : QString(); }
    QString resultTitle() const { return resultView_.title; }
    QString resultBody() const { return resultView_.body; }
    QString watchLabel() const { return resultView_.watchLabel; }
    bool showSave() const { return resultView_.showSave; }
    bool saveEnabled() const { return resultView_.saveEnabled; }
    bool singingNote() const { return resultView_.singingNote; }
    bool saveCard() const { return saveView_.visible; }
    QString saveTitle() const { return saveView_.title; }
    QString saveStatus() const { return saveView_.status; }
    bool saveFailed() const { return saveView_.failed; }
    QString saveDetail() const { return saveView_.detail; }
    bool saveRunning() const { return saveView_.running; }
    QVariant saveProgress() const;
    bool saveCanOpen() const { return saveView_.canOpen; }

    // The field's submit action and the Open button.
    Q_INVOKABLE void open();
    Q_INVOKABLE void paste();
    Q_INVOKABLE void watch();
    Q_INVOKABLE void save();
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void play();
    Q_INVOKABLE void show();

  signals:
    void appChanged();
    void textChanged();
    void refreshed();

  private:
    void refresh();
    void showFailure(const BackendException& e);

    QPointer<SorvilApp> app_;
    QString text_;
    std::optional<LinkMeta> result_;
    bool resolving_ = false;
    bool watching_ = false;
    std::optional<QString> error_;
    std::optional<QString> detail_;
    int request_ = 0;
    LinkResultView resultView_;
    LinkSaveView saveView_;
    QVariantMap labels_;
};

}  // namespace sorvil
