// The prayer-times card of the settings page with its SMS reply and tones sections. What it shows
// is worked out from the feature map "worship" and the settings into rows (the tests read them);
// what it does runs as flows that stop once the card is gone.
#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QVariantList>

#include <vector>

#include "features/worship/worship_dialogs.h"
#include "features/worship/worship_info.h"
#include "shell/app.h"

namespace sorvil {

// One row of the card. Kinds: "value" (a label and a button), "button" (a tonal button), "status"
// (a status line), "small" (a small note), "switch", "times" (the table of today), "line" (a
// status line with a button under it), "heading", "text", "tone" and "log".
struct WorshipRow {
    QString kind;
    QString key;     // the element key, "" for none
    QString testId;  // a switch's accessibility identifier; a tone's play control
    QString text;
    QString subtitle;  // a switch's subtitle; a tone's "in use" text
    QString button;
    QString action;  // what a press or a toggle does
    bool warn = false;
    bool enabled = true;
    bool value = false;
    QStringList names;  // times: the prayers; log: the lines
    QStringList hms;    // times: their times
    bool operator==(const WorshipRow&) const = default;
};

struct WorshipCardView {
    bool visible = false;
    QString title;
    QString body;
    std::vector<WorshipRow> rows;
    bool smsShown = false;
    std::vector<WorshipRow> sms;
    std::vector<WorshipRow> tones;
};

// The missing-permission marker: "", "dnd", "phone" or "sms".
WorshipCardView worshipCardView(const Texts& t, const WorshipInfo& info,
                                const SorvilSettings& settings, const QString& marker);
std::vector<WorshipRow> worshipSmsRows(const Texts& t, const WorshipInfo& info,
                                       const SorvilSettings& settings, const QString& missing);
std::vector<WorshipRow> worshipToneRows(const Texts& t, const WorshipInfo& info);

// `_num` of the custom place dialog: trims, reads "," as "." and U+2212 as "-", and parses a
// finite real number; anything else gives none.
std::optional<double> worshipNumber(const QString& text);

class WorshipCardModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(sorvil::SorvilApp* app READ app WRITE setApp NOTIFY appChanged)
    Q_PROPERTY(bool shown READ shown NOTIFY refreshed)
    Q_PROPERTY(QString title READ title NOTIFY refreshed)
    Q_PROPERTY(QString body READ body NOTIFY refreshed)
    Q_PROPERTY(QVariantList rows READ rows NOTIFY refreshed)
    Q_PROPERTY(bool smsShown READ smsShown NOTIFY refreshed)
    Q_PROPERTY(QVariantList smsRows READ smsRows NOTIFY refreshed)
    Q_PROPERTY(QVariantList toneRows READ toneRows NOTIFY refreshed)
    Q_PROPERTY(sorvil::WorshipDialogs* dialogs READ dialogs CONSTANT)
    // Labels of the dialogs: ok, cancel, continue, textDefault, locationSettings, openSound,
    // search, noMatch, useLocation, custom, lat, lon, zone, invalid, locating, smsHint.
    Q_PROPERTY(QVariantMap labels READ labels NOTIFY refreshed)

  public:
    explicit WorshipCardModel(QObject* parent = nullptr);

    SorvilApp* app() const { return app_; }
    void setApp(SorvilApp* app);
    bool shown() const { return view_.visible; }
    QString title() const { return view_.title; }
    QString body() const { return view_.body; }
    QVariantList rows() const;
    bool smsShown() const { return view_.smsShown; }
    QVariantList smsRows() const;
    QVariantList toneRows() const;
    WorshipDialogs* dialogs() { return &dialogs_; }
    QVariantMap labels() const;
    const WorshipCardView& view() const { return view_; }
    QString marker() const { return marker_; }

    // A button of a row, by its action.
    Q_INVOKABLE void press(const QString& action);
    // A switch of a row, by its action.
    Q_INVOKABLE void toggle(const QString& action, bool on);

    // The time limits of the waits; tests shorten them.
    std::chrono::milliseconds askLimit{300000};
    std::chrono::milliseconds locateLimit{45000};
    int searchDelayMs = 200;

    using Self = QPointer<WorshipCardModel>;
    static QCoro::Task<bool> ask(Self self, ActionContext ctx, QString kind, QString reason);
    static QCoro::Task<> set(Self self, ActionContext ctx, QString key, Value value);
    static QCoro::Task<> turnOnSilent(Self self, ActionContext ctx);
    static QCoro::Task<> turnOnMute(Self self, ActionContext ctx);
    static QCoro::Task<> turnOnSms(Self self, ActionContext ctx);
    static QCoro::Task<> askExtras(Self self, ActionContext ctx);
    static QCoro::Task<> chooseValue(Self self, ActionContext ctx, QString key, QString title,
                                     QStringList options, std::vector<int> values, int marked);
    static QCoro::Task<> invokeOnly(ActionContext ctx, QString name, ValueMap args);
    static QCoro::Task<> setTone(Self self, ActionContext ctx, QString id);
    static QCoro::Task<> editSmsText(Self self, ActionContext ctx);
    static QCoro::Task<> choosePlace(Self self, ActionContext ctx);
    static QCoro::Task<> useMyLocation(Self self, ActionContext ctx);
    static QCoro::Task<> askOnly(Self self, ActionContext ctx, QString kind, QString reason);
    static QCoro::Task<> search(Self self, ActionContext ctx, QString query);
    static QCoro::Task<> customOk(Self self, ActionContext ctx, QString lat, QString lon,
                                  QString tz, int serial);

    // The reply text as its field holds it: at most 300 UTF-16 code units, the unit the
    // backend counts, without a half surrogate pair at the end.
    static constexpr int kSmsTextMax = 300;
    Q_INVOKABLE static QString capSmsText(const QString& text);

  signals:
    void appChanged();
    void refreshed();

  private:
    void refresh();
    void run(std::function<QCoro::Task<>(Self, ActionContext)> flow);
    const Texts& texts() const;
    WorshipInfo info() const;
    const SorvilSettings& settings() const;

    QPointer<SorvilApp> app_;
    WorshipDialogs dialogs_;
    WorshipCardView view_;
    QString marker_;
    QTimer searchTimer_;
    QString searchQuery_;
    int searchCounter_ = 0;
    std::vector<ValueMap> cities_;
};

}  // namespace sorvil
