// What the prayer-times screens read of the feature map "worship" that the prayer-times service
// publishes, and the names they show for its values.
#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <vector>

#include "shell/texts_source.h"
#include "state/value.h"

namespace sorvil {

// One prayer of today: its id ("fajr", ...) and the time as the service formats it.
struct WorshipTime {
    QString name;
    QString hm;
    bool operator==(const WorshipTime&) const = default;
};

struct WorshipSmsEntry {
    QString hm;
    QString number;
    bool operator==(const WorshipSmsEntry&) const = default;
};

struct WorshipTone {
    QString id;
    QString kind;  // "ring" for a ringtone, anything else a notification sound
    std::int64_t number = 0;
    bool operator==(const WorshipTone&) const = default;
};

struct WorshipNext {
    QString prayer;
    QString hm;
    bool operator==(const WorshipNext&) const = default;
};

// The text form of a value inside a list record: a text as it is, nothing as "", an integer
// (or a real without a fraction) in plain digits, anything else as its JSON text.
QString worshipTextForm(const Value& v);

// A read-only view over one feature map. A flag counts only when it is exactly true, a text only
// when it is a text, a number is cut to a whole number; anything missing or of another type reads
// as off, none, 0 or empty.
class WorshipInfo {
  public:
    WorshipInfo() = default;
    explicit WorshipInfo(ValueMap map) : m_(std::move(map)) {}

    const ValueMap& map() const { return m_; }

    bool supported() const { return b("supported"); }
    bool placeSet() const { return b("placeSet"); }
    bool placeValid() const { return b("placeValid"); }
    bool habous() const { return b("habous"); }
    std::optional<QString> placeLabel() const { return s("placeLabel"); }
    std::optional<QString> placeNear() const { return s("placeNear"); }
    std::optional<QString> zone() const { return s("zone"); }
    std::optional<QString> deviceZone() const { return s("deviceZone"); }
    std::optional<QString> silentUntilHm() const { return s("silentUntilHm"); }
    std::optional<QString> muteUntilHm() const { return s("muteUntilHm"); }
    std::optional<QString> ringtone() const { return s("ringtone"); }
    std::optional<QString> notificationTone() const { return s("notificationTone"); }
    std::int64_t silentUntil() const { return i("silentUntil"); }
    std::int64_t muteUntil() const { return i("muteUntil"); }
    bool dndAccess() const { return b("dndAccess"); }
    bool exactAlarms() const { return b("exactAlarms"); }
    bool notifications() const { return b("notifications"); }
    bool writeSettings() const { return b("writeSettings"); }
    bool smsPhone() const { return b("smsPhone"); }
    bool smsSend() const { return b("smsSend"); }
    bool location() const { return b("location"); }
    bool smsSupported() const { return b("smsSupported"); }
    bool smsRoaming() const { return b("smsRoaming"); }

    // Only an integer; a real number reads as none.
    std::optional<std::int64_t> suggestedMethod() const;
    // Only when `prayer` and `hm` are both texts.
    std::optional<WorshipNext> next() const;
    // None when `times` is not a list; elements that are not maps are skipped.
    std::optional<std::vector<WorshipTime>> times() const;
    std::vector<WorshipSmsEntry> smsLog() const;
    std::vector<WorshipTone> tones() const;

    // Whether the permission of this kind ("dnd", "exact", ...) is held.
    bool allowed(const QString& kind) const;

  private:
    bool b(const char* key) const { return m_.value(QLatin1String(key)).isTrue(); }
    std::optional<QString> s(const char* key) const;
    std::int64_t i(const char* key) const;

    ValueMap m_;
};

// The 16 calculation methods by their index (the setting prayer_method).
extern const char* const kWorshipMethodIds[16];
QString worshipMethodName(const Texts& t, std::int64_t index);
QString worshipPrayerName(const Texts& t, const QString& id);
QString worshipAsrName(const Texts& t, std::int64_t rule);

// The minute values offered for the silence and for the mute, in order.
const std::vector<int>& worshipSilentMinuteChoices();
const std::vector<int>& worshipMuteMinuteChoices();
// The SMS delays offered, in seconds.
const std::vector<int>& worshipSmsDelayChoices();
// The place of `value` among `choices`, -1 when it is not there.
int worshipChoiceIndex(const std::vector<int>& choices, std::int64_t value);

}  // namespace sorvil
