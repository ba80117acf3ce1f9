// The user's settings: the table of the 27 keys with their types, defaults and ranges, the
// validator of setSetting, and the settings record carried in AppState.
//
// "Characters" in length limits are UTF-16 code units (QString::size()), and lists are sorted by
// UTF-16 code unit, so the app and the files agree whatever the script.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

#include "state/value.h"

namespace sorvil {

struct SettingKey {
    enum class Type { Bool, Int, Text };
    QString key{};
    Type type{};
    Value defaultValue{};
    // Inclusive bounds of an integer key.
    std::int64_t low = 0;
    std::int64_t high = 0;
};

class SettingKeys {
  public:
    // All 27 rows in table order (the order of the defaults, of validation and of the file).
    static const std::vector<SettingKey>& all();
    static const SettingKey* find(const QString& key);
    // Every key with its default, in table order.
    static const ValueMap& defaults();
    // The error text for storing `value` under `key`, or none when it may be stored.
    static std::optional<QString> validate(const QString& key, const Value& value);
};

// Immutable once built; AppState holds it behind a pointer to const. `show_notification_text`
// passes validation but has no field: it is dropped whenever the record is rebuilt.
struct SorvilSettings {
    QString gender{};
    bool muteWomenSinging = false;
    bool silenceUnfilterable = true;
    bool blurOn = true;
    bool blurWomen = false;
    bool blurNudity = false;
    bool blurFailCover = true;
    int blurStrictness = 0;
    bool audioStereo = false;
    bool holdSilence = true;
    bool simpleMode = false;
    QString simpleChannel = QStringLiteral("alarm");
    // Sorted by UTF-16 code unit, no duplicates, no empty items.
    QStringList filterOffApps{};
    QStringList blurOffApps{};
    bool keepSinging = false;
    bool prayerSilent = false;
    int prayerSilentMinutes = 20;
    bool prayerAdhanMute = false;
    int prayerAdhanMinutes = 5;
    QString prayerPlace{};
    int prayerMethod = 0;
    int prayerAsr = 0;
    bool prayerSmsReply = false;
    int prayerSmsDelaySeconds = 5;
    QString prayerSmsText{};
    int protectDelayMinutes = 0;

    bool isMan() const { return gender == QLatin1String("man"); }

    // The 26 keys the record holds, in table order; lists joined with "," and no blanks.
    ValueMap toMap() const;
    // Never fails: wrong types fall back to defaults, numbers are clamped, lists normalised. A
    // list may come as a comma list or as an array of names; array names holding a comma are
    // dropped, since the file could not keep them apart.
    static SorvilSettings fromMap(const ValueMap& map);

    bool operator==(const SorvilSettings&) const = default;
};

// Sorting and comparing by UTF-16 code unit (not by locale, not by code point).
bool utf16Less(const QString& a, const QString& b);

}  // namespace sorvil
