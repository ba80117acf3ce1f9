// The user's side of the protection lock: what happens when the backend refuses a change as
// "protected" (ask for the PIN or start the wait), the PIN and wait dialogs, and the card on the
// settings page. The flows run as coroutines; every dialog is shown by the window's
// ProtectDialogs view and answered through this object. A flow stops as soon as the view that
// started it is gone, and nothing is sent after that. No PIN is ever logged or shown.
#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "protection/protect_view.h"
#include "shell/action.h"
#include "shell/app.h"

namespace sorvil {

class ProtectionUi : public QObject {
    Q_OBJECT
    // The dialog shown now: "" (none), "pin", "wait" or "confirm".
    Q_PROPERTY(QString dialog READ dialog NOTIFY dialogChanged)
    Q_PROPERTY(QString title READ title NOTIFY dialogChanged)
    Q_PROPERTY(QString message READ message NOTIFY dialogChanged)
    Q_PROPERTY(QString error READ error NOTIFY dialogChanged)
    // The PIN dialog's fields: control key suffixes and labels.
    Q_PROPERTY(QStringList pinFields READ pinFieldNames NOTIFY dialogChanged)
    Q_PROPERTY(QStringList pinLabels READ pinLabels NOTIFY dialogChanged)
    // Raised for every new dialog, so that a dialog shown again starts empty.
    Q_PROPERTY(int serial READ serial NOTIFY dialogChanged)
    Q_PROPERTY(QString okText READ okText NOTIFY dialogChanged)
    Q_PROPERTY(QString cancelText READ cancelText NOTIFY dialogChanged)
    Q_PROPERTY(QString startText READ startText NOTIFY dialogChanged)

  public:
    explicit ProtectionUi(SorvilApp* app, QObject* parent = nullptr);
    ~ProtectionUi() override;

    // The one object of a window, made on first use.
    static ProtectionUi* of(SorvilApp* app, QObject* owner);

    QString dialog() const { return dialog_; }
    QString title() const { return title_; }
    QString message() const { return message_; }
    QString error() const { return error_; }
    QStringList pinFieldNames() const;
    QStringList pinLabels() const;
    int serial() const { return serial_; }
    QString okText() const;
    QString cancelText() const;
    QString startText() const;

    Q_INVOKABLE QString mapDigits(const QString& typed) const { return mapPinDigits(typed); }
    // The PIN dialog's OK: closes with the texts, or shows why not and stays.
    Q_INVOKABLE void pinOk(const QStringList& texts);
    // "Start waiting" of the wait dialog, OK of the confirmation.
    Q_INVOKABLE void accept();
    // Cancel, or the dialog closed any other way.
    Q_INVOKABLE void dismiss();

    // The present moment, wall clock; tests set their own.
    void setNow(std::function<QDateTime()> now) { now_ = std::move(now); }
    QDateTime now() const { return now_ ? now_() : QDateTime::currentDateTime(); }
    QString timeText(const QDateTime& t) const;
    SorvilApp* app() const { return app_; }

    // The flows.
    QCoro::Task<> onProtected(ActionContext ctx, BackendException e);
    QCoro::Task<> askProtected(ActionContext ctx, std::int64_t delayMinutes,
                               std::optional<QDateTime> dueAt, QString need, QString what,
                               Value value);
    QCoro::Task<> setPinFlow(ActionContext ctx, bool pinSet);
    QCoro::Task<> removePinFlow(ActionContext ctx);
    QCoro::Task<> chooseDelayFlow(ActionContext ctx, std::int64_t current, int choice);
    QCoro::Task<> confirmFlow(ActionContext ctx);
    QCoro::Task<> cancelFlow(ActionContext ctx);

    struct Answer {
        bool ok = false;
        QStringList pins;
    };
    struct Slot;

  signals:
    void dialogChanged();

  private:
    // Sends what the PIN dialog's fields hold, in the order of the fields.
    using Action = std::function<QCoro::Task<std::optional<ValueMap>>(QStringList pins)>;

    // Shows a dialog and waits for its answer; none when it was dismissed or the window went.
    QCoro::Task<std::optional<Answer>> show(QString kind, QString title, QString message,
                                            QString error, QList<PinField> fields);
    QCoro::Task<std::optional<ValueMap>> call(ActionContext ctx, QString name, ValueMap args);
    void report(const ActionContext& ctx, const ValueMap& answer);
    // Asks for PINs until the answer is not a wrong PIN, then reports it.
    QCoro::Task<> withPin(ActionContext ctx, QString title, QString message, QList<PinField> fields,
                          Action action);
    void finish(std::optional<Answer> answer);
    void resumeFinished();
    const Texts& texts() const;

    QPointer<SorvilApp> app_;
    std::function<QDateTime()> now_;
    QString dialog_, title_, message_, error_;
    QList<PinField> fields_;
    int serial_ = 0;
    std::shared_ptr<Slot> current_;
    std::vector<std::shared_ptr<Slot>> finished_;
};

// The card on the settings page.
class ProtectionCardModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(sorvil::SorvilApp* app READ app WRITE setApp NOTIFY appChanged)
    Q_PROPERTY(sorvil::ProtectionUi* ui READ ui WRITE setUi NOTIFY appChanged)
    Q_PROPERTY(QString title READ title NOTIFY refreshed)
    Q_PROPERTY(QString body READ body NOTIFY refreshed)
    Q_PROPERTY(QString delayText READ delayText NOTIFY refreshed)
    Q_PROPERTY(QString delayBody READ delayBody NOTIFY refreshed)
    Q_PROPERTY(bool pinSet READ pinSet NOTIFY refreshed)
    Q_PROPERTY(QString pinLabel READ pinLabel NOTIFY refreshed)
    Q_PROPERTY(QString pinBody READ pinBody NOTIFY refreshed)
    Q_PROPERTY(QString lockedText READ lockedText NOTIFY refreshed)
    Q_PROPERTY(QString pendingText READ pendingText NOTIFY refreshed)
    Q_PROPERTY(bool pendingShown READ pendingShown NOTIFY refreshed)
    Q_PROPERTY(bool pendingReady READ pendingReady NOTIFY refreshed)
    Q_PROPERTY(QString limitsText READ limitsText NOTIFY refreshed)
    Q_PROPERTY(QStringList delayOptions READ delayOptions NOTIFY refreshed)
    Q_PROPERTY(int delayIndex READ delayIndex NOTIFY refreshed)
    Q_PROPERTY(QString delayTitle READ delayTitle NOTIFY refreshed)
    // Button labels.
    Q_PROPERTY(QStringList labels READ labels NOTIFY refreshed)

  public:
    static constexpr int kTickMs = 15000;

    explicit ProtectionCardModel(QObject* parent = nullptr);

    SorvilApp* app() const { return app_; }
    void setApp(SorvilApp* app);
    ProtectionUi* ui() const { return ui_; }
    void setUi(ProtectionUi* ui);

    QString title() const;
    QString body() const;
    QString delayText() const { return view_.delayText; }
    QString delayBody() const;
    bool pinSet() const { return view_.pinSet; }
    QString pinLabel() const;
    QString pinBody() const;
    QString lockedText() const { return view_.lockedText; }
    QString pendingText() const { return view_.pendingText; }
    bool pendingShown() const { return view_.pendingShown; }
    bool pendingReady() const { return view_.pendingReady; }
    QString limitsText() const { return view_.limitsText; }
    QStringList delayOptions() const;
    int delayIndex() const;
    QString delayTitle() const;
    // change, protectPinRemove, protectPinSet, protectConfirm, protectCancelChange
    QStringList labels() const;

    // The wait chooser's answer: a row of the eight, or -1 when dismissed.
    Q_INVOKABLE void pickDelay(int index);
    Q_INVOKABLE void setPin();
    Q_INVOKABLE void removePin();
    Q_INVOKABLE void confirm();
    Q_INVOKABLE void cancel();
    // One tick of the redraw timer, which runs while a pending change is shown.
    Q_INVOKABLE void tick() { refresh(); }
    bool ticking() const { return timer_.isActive(); }
    int tickInterval() const { return timer_.interval(); }

  signals:
    void appChanged();
    void refreshed();

  private:
    void refresh();
    void handlePrompt(const ProtectInfo& info);
    const Texts& texts() const;
    void run(std::function<QCoro::Task<>(ActionContext, ProtectionUi*)> flow);

    QPointer<SorvilApp> app_;
    QPointer<ProtectionUi> ui_;
    ProtectInfo info_;
    ProtectCardView view_;
    QTimer timer_;
    QString lastPrompt_;
    bool promptSeen_ = false;
};

// Lets the app's refusals "protected" lead to the lock's dialogs (shown by ProtectDialogs).
ProtectionUi* installProtectionUi(SorvilApp* app, QObject* owner);

}  // namespace sorvil
