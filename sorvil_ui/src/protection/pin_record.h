// PIN records: "<rounds>:<salt hex>:<key hex>", a PBKDF2-HMAC-SHA-256 key of the PIN under a fresh
// salt. Only the record is ever stored; the PIN itself is never kept, logged or shown.
#pragma once

#include <QList>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace sorvil {

// The rounds of every record this app writes.
inline constexpr int kPinIterations = 120000;
// Rounds a stored record may ask for. Below 1 there is no hash at all; far above the rounds this
// app writes, a hand-edited count would hold the interface for seconds or hours on every PIN
// entry. A record outside this range never matches.
inline constexpr std::int64_t kPinIterationsMin = 1;
inline constexpr std::int64_t kPinIterationsMax = 1000000;

using DerivedKey = std::array<std::uint8_t, 32>;

// PBKDF2 with HMAC-SHA-256 and one 32-byte block. `iterations` must be at least 1.
DerivedKey pbkdf2Sha256(std::string_view password, std::string_view salt, int iterations);

// A new record of `pin` with 16 salt bytes from the system's secure random source.
// `iterations` is the app's count; tests pass 1 to keep their walks fast.
QString pinRecord(const QString& pin, int iterations = kPinIterations);

// Whether `pin` derives the record's key under the record's own salt and rounds. Malformed
// records (wrong field count, a count that is not a plain decimal in range, hex that is not
// hex, a key that is not 32 bytes) never match. The keys are compared in constant time.
bool pinMatches(const QString& pin, const QString& record);

// The rounds field of a record when it is a plain decimal (digits only, no sign, no blanks) in
// the accepted range; else none.
std::optional<int> pinRecordRounds(QStringView field);

// `n` bytes from the system's secure random source.
void secureRandomBytes(std::uint8_t* out, std::size_t n);

}  // namespace sorvil
