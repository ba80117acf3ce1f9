#pragma once

#include <QDBusMessage>
#include <QObject>

// The desktop's light or dark preference and its reduced-motion setting.
class SystemPrefs : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool dark READ dark NOTIFY darkChanged)
    Q_PROPERTY(bool reducedMotion READ reducedMotion NOTIFY reducedMotionChanged)

  public:
    using QObject::QObject;

    bool dark() const { return dark_; }
    bool reducedMotion() const { return reducedMotion_; }

  signals:
    void darkChanged();
    void reducedMotionChanged();

  protected:
    void updateDark(bool dark);
    void updateReducedMotion(bool reduced);

  private:
    bool dark_ = false;
    bool reducedMotion_ = false;
};

// Reads the freedesktop settings portal on the session bus and follows its changes. Without a
// bus or a portal the defaults stay: light, animations on.
class PortalSystemPrefs : public SystemPrefs {
    Q_OBJECT

  public:
    explicit PortalSystemPrefs(QObject* parent = nullptr);

    // The portal's values mapped to ours; public for tests.
    static bool darkFromColorScheme(unsigned scheme) { return scheme == 1; }

  private slots:
    void onSettingChanged(const QDBusMessage& message);

  private:
    void read(const QString& ns, const QString& key);
    void apply(const QString& ns, const QString& key, const QVariant& value);
};

// Settable preferences for tests and previews.
class FakeSystemPrefs : public SystemPrefs {
    Q_OBJECT

  public:
    using SystemPrefs::SystemPrefs;
    void setDark(bool dark) { updateDark(dark); }
    void setReducedMotion(bool reduced) { updateReducedMotion(reduced); }
};
