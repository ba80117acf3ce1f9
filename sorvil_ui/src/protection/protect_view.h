// What the protection card and its dialogs show, decided without a window: the names of
// protected changes and of waits, the times as the user reads them, the card's lines, and the
// PIN entry rules.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <string_view>

#include "shell/texts_source.h"
#include "state/value.h"

namespace sorvil {

// The eight waits the chooser offers, in minutes.
const QList<int>& protectDelayChoices();

QString protectDelayLabel(const Texts& t, std::int64_t minutes);
// The user's name for a protected change.
QString protectWhat(const Texts& t, const QString& what, const Value& value);

// The hour and minute of `time` in the language's clock style (24-hour when `use24h`); on the
// next day "tomorrow at ..."; on any other day a short date and the time.
QString protectTime(const Texts& t, const QString& language, const QDateTime& time,
                    const QDateTime& now, bool use24h);
// Whether the system's own clock style is the 24-hour one.
bool systemUses24h();

struct ProtectPending {
    QString what;
    Value value;
    QDateTime dueAt;
    QDateTime confirmUntil;
    bool readyFlag = false;
    // Ready when the backend says so or the due time has passed since.
    bool ready(const QDateTime& now) const { return readyFlag || now >= dueAt; }
};

// The feature "protect" as the card reads it.
struct ProtectInfo {
    bool pinSet = false;
    std::int64_t delayMinutes = 0;
    std::optional<ProtectPending> pending;
    std::optional<QDateTime> lockedUntil;
    std::optional<ValueMap> prompt;

    static ProtectInfo from(const ValueMap& feature);
};

// The card's lines for one moment. Empty texts are not shown.
struct ProtectCardView {
    QString delayText;
    bool pinSet = false;
    QString lockedText;
    QString pendingText;
    bool pendingReady = false;
    bool pendingShown = false;
    QString limitsText;
};
ProtectCardView protectCardView(const Texts& t, const QString& language, const ProtectInfo& info,
                                const QString& platform, const QDateTime& now, bool use24h);

// A PIN field's text as typed: digits of any script become ASCII digits (so Arabic-Indic,
// Persian and Bengali keyboards work), anything else is dropped, at most 8 are kept.
QString mapPinDigits(const QString& typed);

// The kinds of PIN entry, in this order.
enum class PinField { current, newPin, again };
QString pinFieldName(PinField f);  // "current", "newPin", "again"
QString pinFieldLabel(const Texts& t, PinField f);
// The error the dialog's OK shows for these texts, or none when it may close.
std::optional<QString> pinDialogError(const Texts& t, const QList<PinField>& fields,
                                      const QStringList& texts);

// The catalogue's UTF-8 texts as Qt text, and Qt text handed to a catalogue parameter (the
// bytes live as long as the argument).
namespace protect_text {
inline QString q(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}
struct Utf8 {
    explicit Utf8(const QString& s) : bytes(s.toUtf8()) {}
    operator std::string_view() const {
        return std::string_view(bytes.constData(), std::size_t(bytes.size()));
    }
    QByteArray bytes;
};
}  // namespace protect_text

}  // namespace sorvil
