#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>

#include <optional>
#include <vector>

#include "shell/app.h"

namespace sorvil {

// The pages the home screen offers for these capabilities, in their fixed order.
QStringList homePages(const Capabilities& caps);
// The page shown for the stored page name: its place in `pages`, the first page when absent.
int shownPageIndex(const QStringList& pages, const QString& current);

// The text of an engine problem by its code.
QString engineErrorText(const Texts& t, const BackendMessage& message);

struct DetailText {
    QString text;
    bool problem = false;
    bool operator==(const DetailText&) const = default;
};
// The detail line under "Filtering is on".
DetailText filteringDetail(const Texts& t, const AppState& state);

// What the power section shows for a state.
struct PowerView {
    bool on = false;
    bool busy = false;
    QString title;
    QString detail;  // empty: no detail line
    bool warn = false;
    std::optional<QString> technical;
    bool releaseSilence = false;
    bool preview = false;
    bool operator==(const PowerView&) const = default;
};
PowerView powerView(const Texts& t, const AppState& state);

// One switch row of a settings card.
struct SwitchRow {
    QString key;     // the setting and control key
    QString testId;  // the accessibility identifier
    QString title;
    QString subtitle;
    bool warn = false;
    bool value = false;
    bool operator==(const SwitchRow&) const = default;
};
// The rows of the filter options card (the keep-singing switch of its own follows them).
std::vector<SwitchRow> filterOptionRows(const Texts& t, const AppState& state);

// The gender chooser: the marked row for a stored gender and the value of a chosen row.
int genderChoiceIndex(const QString& gender);
std::optional<QString> genderOfChoice(int index);

// The home screen's view model: pages, the power section and the two settings cards.
class HomeModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(sorvil::SorvilApp* app READ app WRITE setApp NOTIFY appChanged)
    Q_PROPERTY(QStringList pages READ pages NOTIFY refreshed)
    Q_PROPERTY(QString currentPage READ currentPage NOTIFY currentPageChanged)
    Q_PROPERTY(int shownIndex READ shownIndex NOTIFY currentPageChanged)
    Q_PROPERTY(bool powerOn READ powerOn NOTIFY refreshed)
    Q_PROPERTY(bool powerBusy READ powerBusy NOTIFY refreshed)
    Q_PROPERTY(QString powerTitle READ powerTitle NOTIFY refreshed)
    Q_PROPERTY(QString powerDetail READ powerDetail NOTIFY refreshed)
    Q_PROPERTY(bool powerWarn READ powerWarn NOTIFY refreshed)
    Q_PROPERTY(QString powerTechnical READ powerTechnical NOTIFY refreshed)
    Q_PROPERTY(bool showRelease READ showRelease NOTIFY refreshed)
    Q_PROPERTY(bool showPreview READ showPreview NOTIFY refreshed)
    Q_PROPERTY(QString powerLabel READ powerLabel NOTIFY refreshed)
    Q_PROPERTY(QVariantList filterOptions READ filterOptions NOTIFY refreshed)
    Q_PROPERTY(bool showAutostart READ showAutostart NOTIFY refreshed)
    Q_PROPERTY(bool autostart READ autostart NOTIFY refreshed)
    Q_PROPERTY(QString genderLabel READ genderLabel NOTIFY refreshed)
    Q_PROPERTY(int genderIndex READ genderIndex NOTIFY refreshed)
    Q_PROPERTY(QString languageLabel READ languageLabel NOTIFY refreshed)
    Q_PROPERTY(QString versionLine READ versionLine NOTIFY refreshed)
    Q_PROPERTY(QString diagNote READ diagNote NOTIFY refreshed)
    Q_PROPERTY(bool phone READ phone NOTIFY refreshed)
    Q_PROPERTY(bool linksPanel READ linksPanel NOTIFY refreshed)
    Q_PROPERTY(bool showLicences READ showLicences NOTIFY refreshed)

  public:
    explicit HomeModel(QObject* parent = nullptr);

    SorvilApp* app() const { return app_; }
    void setApp(SorvilApp* app);

    QStringList pages() const { return pages_; }
    QString currentPage() const { return current_; }
    int shownIndex() const { return shownPageIndex(pages_, current_); }

    bool powerOn() const { return power_.on; }
    bool powerBusy() const { return power_.busy; }
    QString powerTitle() const { return power_.title; }
    QString powerDetail() const { return power_.detail; }
    bool powerWarn() const { return power_.warn; }
    QString powerTechnical() const { return power_.technical.value_or(QString()); }
    bool showRelease() const { return power_.releaseSilence; }
    bool showPreview() const { return power_.preview; }
    QString powerLabel() const;
    QVariantList filterOptions() const { return filterOptions_; }
    bool showAutostart() const;
    bool autostart() const;
    QString genderLabel() const;
    int genderIndex() const;
    QString languageLabel() const;
    QString versionLine() const;
    QString diagNote() const;
    bool phone() const;
    bool linksPanel() const;
    // Only once a licences screen is there to open.
    bool showLicences() const;

    // HomeNav.go: switch to a page when it is offered, else nothing.
    Q_INVOKABLE void go(const QString& page);
    Q_INVOKABLE void selectIndex(int index);

    Q_INVOKABLE void tapPower();
    Q_INVOKABLE void releaseSilenceTapped();
    Q_INVOKABLE void setSwitch(const QString& key, bool value);
    Q_INVOKABLE void setAutostart(bool value);
    // HomeScreen.set and startFiltering for the cards placed on the pages.
    Q_INVOKABLE void setSetting(const QString& key, const QVariant& value);
    Q_INVOKABLE void startFilteringTapped();
    Q_INVOKABLE void openLinkScreen();
    // The gender chooser's answer: 0 man, 1 woman, -1 dismissed.
    Q_INVOKABLE void pickGender(int index);
    Q_INVOKABLE void openDiagnostics();
    Q_INVOKABLE void openLicences();
    Q_INVOKABLE void copyReport(const QString& report);
    // Phone only: hand the report on through the backend.
    Q_INVOKABLE void shareReport();
    Q_INVOKABLE void sendReport();

    // HomeScreen.set and startFiltering as flows other screens can await.
    static QCoro::Task<> set(ActionContext ctx, QString key, Value value);
    static QCoro::Task<> startFiltering(ActionContext ctx);

  signals:
    void appChanged();
    void refreshed();
    void currentPageChanged();
    void diagnosticsReady(const QString& report);
    void closeDiagnostics();

  private:
    void refresh();
    // The state shown, or null before the first one.
    const AppState* shown() const;

    QPointer<SorvilApp> app_;
    QStringList pages_ = {"filter", "settings"};
    QString current_ = QStringLiteral("filter");
    PowerView power_;
    QVariantList filterOptions_;
};

// The setup section: the "done" card shows unless asked to show the setup again or in simple
// mode.
bool setupShowsDone(bool redo, const SorvilSettings& settings);

// The setup section's model: whether it shows its "done" card for the app's current state.
class SetupModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(sorvil::SorvilApp* app READ app WRITE setApp NOTIFY changed)
    Q_PROPERTY(bool redo READ redo WRITE setRedo NOTIFY changed)
    Q_PROPERTY(bool showsDone READ showsDone NOTIFY changed)

  public:
    explicit SetupModel(QObject* parent = nullptr) : QObject(parent) {}
    SorvilApp* app() const { return app_; }
    void setApp(SorvilApp* app);
    bool redo() const { return redo_; }
    void setRedo(bool redo);
    bool showsDone() const;

  signals:
    void changed();

  private:
    QPointer<SorvilApp> app_;
    bool redo_ = false;
};

// The onboarding screen's model.
class OnboardingModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(sorvil::SorvilApp* app READ app WRITE setApp NOTIFY appChanged)
    Q_PROPERTY(QString body READ body NOTIFY appChanged)

  public:
    explicit OnboardingModel(QObject* parent = nullptr) : QObject(parent) {}
    SorvilApp* app() const { return app_; }
    void setApp(SorvilApp* app);
    QString body() const;

    Q_INVOKABLE void choose(const QString& gender);

  signals:
    void appChanged();

  private:
    QPointer<SorvilApp> app_;
};

}  // namespace sorvil
