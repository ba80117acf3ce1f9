/*
 * Turns a PIN into a salted text record and checks a typed PIN against such a record. Writing
 * draws a salt, derives a key and joins the three fields with colons; checking splits them,
 * derives again and compares. Nothing is kept between calls, so all that a check needs travels in
 * the record itself.
 */
#include "protection/pin_record.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/random.h>

#include <cerrno>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sorvil {
namespace {

constexpr char kHex[] = "0123456789abcdef";

QString hexOf(const std::uint8_t* bytes, std::size_t n) {
    QString out;
    out.reserve(static_cast<qsizetype>(n * 2));
    for (std::size_t i = 0; i < n; ++i) {
        out.append(QLatin1Char(kHex[bytes[i] >> 4]));
        out.append(QLatin1Char(kHex[bytes[i] & 0x0f]));
    }
    return out;
}

// Gives 0 to 15, or -1 for any other character: 'c' is 99 - 97 + 10 = 12. Capitals are read too,
// although hexOf writes small letters.
int nibble(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    return -1;
}

// Whole bytes of an even run of hex digits; none for anything else.
std::optional<std::string> bytesOf(QStringView hex) {
    // The even length keeps hex[i + 1] in range below. An empty field passes and gives an empty
    // string, so callers check the length they need.
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(static_cast<std::size_t>(hex.size() / 2));
    for (qsizetype i = 0; i < hex.size(); i += 2) {
        const int hi = nibble(hex[i]);
        const int lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>((hi << 4) | lo));
    }
    return out;
}

}  // namespace

std::optional<int> pinRecordRounds(QStringView field) {
    // Nine digits keep the sum below 1000000000, so neither the loop nor the cast to int can
    // overflow. Leading zeros pass: "007" is 7.
    if (field.isEmpty() || field.size() > 9) return std::nullopt;
    std::int64_t n = 0;
    for (QChar c : field) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        n = n * 10 + (c.unicode() - u'0');
    }
    if (n < kPinIterationsMin || n > kPinIterationsMax) return std::nullopt;
    return static_cast<int>(n);
}

DerivedKey pbkdf2Sha256(std::string_view password, std::string_view salt, int iterations) {
    DerivedKey out{};
    if (iterations < 1) throw std::invalid_argument("pbkdf2Sha256: at least one round");
    const int ok = PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                                     reinterpret_cast<const unsigned char*>(salt.data()),
                                     static_cast<int>(salt.size()), iterations, EVP_sha256(),
                                     static_cast<int>(out.size()), out.data());
    if (ok != 1) throw std::runtime_error("pbkdf2Sha256: the derivation failed");
    return out;
}

void secureRandomBytes(std::uint8_t* out, std::size_t n) {
    if (n == 0) return;
    if (RAND_bytes(out, static_cast<int>(n)) == 1) return;
    // The kernel's source, should OpenSSL's generator be unavailable.
    std::size_t done = 0;
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on from `done` until all n are filled.
    while (done < n) {
        const ssize_t got = ::getrandom(out + done, n - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("no secure random source");
        }
        done += static_cast<std::size_t>(got);
    }
}

QString pinRecord(const QString& pin, int iterations) {
    std::uint8_t salt[16];
    // A fresh salt for each record, so the same PIN set twice gives two different records.
    secureRandomBytes(salt, sizeof salt);
    const QByteArray utf8 = pin.toUtf8();
    const DerivedKey key = pbkdf2Sha256(
        std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())),
        std::string_view(reinterpret_cast<const char*>(salt), sizeof salt), iterations);
    return QString::number(iterations) + QLatin1Char(':') + hexOf(salt, sizeof salt) +
           QLatin1Char(':') + hexOf(key.data(), key.size());
}

bool pinMatches(const QString& pin, const QString& record) {
    const QList<QStringView> fields = QStringView(record).split(QLatin1Char(':'));
    if (fields.size() != 3) return false;
    const std::optional<int> rounds = pinRecordRounds(fields[0]);
    const std::optional<std::string> salt = bytesOf(fields[1]);
    const std::optional<std::string> stored = bytesOf(fields[2]);
    // Checked before the derivation, so a malformed record costs no hashing. The size check also
    // keeps (*stored)[i] in range below.
    if (!rounds || !salt || !stored || stored->size() != DerivedKey().size()) return false;
    const QByteArray utf8 = pin.toUtf8();
    const DerivedKey key = pbkdf2Sha256(
        std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())), *salt, *rounds);
    // Any differing bit stays set in `diff`, and the loop has no early exit that would tell how
    // many leading bytes agreed.
    std::uint8_t diff = 0;
    for (std::size_t i = 0; i < key.size(); ++i)
        diff |= static_cast<std::uint8_t>(key[i] ^ static_cast<std::uint8_t>((*stored)[i]));
    return diff == 0;
}

}  // namespace sorvil
