// The lists of apps kept out of the protection (heard unfiltered, shown without covers): what
// the feature map "fix" says, the picker's candidates and the stored value of a list.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

#include "shell/app.h"
#include "state/value.h"

namespace sorvil {

// A read-only view of the feature map "fix".
struct FixInfo {
    ValueMap map;
    static FixInfo of(const AppState& s) { return {s.feature(QStringLiteral("fix"))}; }
    bool filterApps() const { return isTrue("filterApps"); }
    bool blurApps() const { return isTrue("blurApps"); }
    bool blurAppsShown() const { return map.contains(QStringLiteral("blurApps")); }
    std::optional<QString> blurAppsReason() const;
    bool handCover() const { return isTrue("handCover"); }
    int handCovers() const { return intOf("handCovers"); }
    bool blurRunning() const { return isTrue("blurRunning"); }
    int notes() const { return intOf("notes"); }
    bool notesShown() const { return map.contains(QStringLiteral("notes")); }
    // The display name of an app: its entry in "labels" when not empty, else the name.
    QString label(const QString& name) const;

  private:
    bool isTrue(const char* key) const;
    int intOf(const char* key) const;
};

// One candidate of the picker.
struct FixApp {
    QString package;
    QString label;
    std::optional<QByteArray> icon;
    // None for an item that is not a map or whose package is empty, not a text or holds a
    // comma (such a name could not be stored in a comma-joined list).
    static std::optional<FixApp> fromMap(const Value& item);
    bool operator==(const FixApp&) const = default;
};

// The new value of a list setting: the list without empty names and repeats, with `add` added
// and `remove` removed, sorted by character code, joined by commas.
QString fixAppsValue(const QStringList& list, const std::optional<QString>& add = std::nullopt,
                     const std::optional<QString>& remove = std::nullopt);

// One card's list ("filter_off_apps" or "blur_off_apps").
class FixAppsModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(sorvil::SorvilApp* app READ app WRITE setApp NOTIFY appChanged)
    Q_PROPERTY(QString settingKey READ settingKey WRITE setSettingKey NOTIFY appChanged)
    Q_PROPERTY(QVariantMap t READ labels NOTIFY refreshed)
    // The card is shown.
    Q_PROPERTY(bool shown READ shown NOTIFY refreshed)
    // Why the list cannot be added to ("" when it can).
    Q_PROPERTY(QString reason READ reason NOTIFY refreshed)
    Q_PROPERTY(bool canAdd READ canAdd NOTIFY refreshed)
    // One map per name: "name", "label", "removeTip".
    Q_PROPERTY(QVariantList rows READ rows NOTIFY refreshed)
    Q_PROPERTY(bool desktop READ desktop NOTIFY refreshed)

  public:
    explicit FixAppsModel(QObject* parent = nullptr);
    SorvilApp* app() const { return app_; }
    void setApp(SorvilApp* app);
    QString settingKey() const { return key_; }
    void setSettingKey(const QString& key);
    QVariantMap labels() const { return labels_; }
    bool shown() const { return shown_; }
    QString reason() const { return reason_; }
    bool canAdd() const { return canAdd_; }
    QVariantList rows() const { return rows_; }
    bool desktop() const { return desktop_; }

    // The names the setting holds now.
    QStringList current() const;

    Q_INVOKABLE void remove(const QString& name);
    // Asks the backend for the candidates; `pick` follows with them.
    Q_INVOKABLE void add();
    // The picker's choice, added to the list as it stands now.
    Q_INVOKABLE void choose(const QString& package);

  signals:
    void appChanged();
    void refreshed();
    // Each candidate a map: "package", "label", "showPackage", "icon" (a data address of the
    // icon's bytes, "" without them).
    void pick(const QVariantList& candidates);

  private:
    void refresh();
    void store(const QString& value);

    QPointer<SorvilApp> app_;
    QString key_ = QStringLiteral("filter_off_apps");
    QVariantMap labels_;
    bool shown_ = false;
    QString reason_;
    bool canAdd_ = false;
    QVariantList rows_;
    bool desktop_ = true;
};

}  // namespace sorvil
