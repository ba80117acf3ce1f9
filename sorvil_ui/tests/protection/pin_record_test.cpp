#include <gtest/gtest.h>

#include <QRegularExpression>

#include <string>

#include "protection/pin_record.h"

namespace sorvil {
namespace {

std::string hex(const DerivedKey& k) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (auto b : k) {
        out += d[b >> 4];
        out += d[b & 15];
    }
    return out;
}

TEST(Pbkdf2, MatchesTheSha256Vectors) {
    using namespace std::string_literals;
    struct Case {
        std::string password, salt;
        int rounds;
        std::string key;
    };
    // RFC 6070's inputs under HMAC-SHA-256, one 32-byte block (the last is the first 16 bytes'
    // block of the NUL-holding vector).
    const Case cases[] = {
        {"password", "salt", 1, "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
        {"password", "salt", 2, "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43"},
        {"password", "salt", 4096,
         "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1"},
        {"pass\0word"s, "sa\0lt"s, 4096,
         "89b69d0516f829893c696226650a86878c029ac13ee276509d5ae58b6466a724"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hex(pbkdf2Sha256(c.password, c.salt, c.rounds)), c.key) << c.password;
}

TEST(PinRecord, RoundTripsAtTheAppsCountWithAFreshSalt) {
    const QString a = pinRecord("2468");
    const QString b = pinRecord("2468");
    EXPECT_TRUE(QRegularExpression("^120000:[0-9a-f]{32}:[0-9a-f]{64}$").match(a).hasMatch())
        << a.toStdString();
    EXPECT_FALSE(a.section(':', 0, 0).contains("2468"));  // salt and key are random hex
    EXPECT_NE(a.section(':', 1, 1), b.section(':', 1, 1));
    EXPECT_TRUE(pinMatches("2468", a));
    EXPECT_FALSE(pinMatches("2469", a));
    EXPECT_FALSE(pinMatches("", a));
}

TEST(PinRecord, MalformedRecordsNeverMatch) {
    const QString good = pinRecord("1234", 1);
    ASSERT_TRUE(pinMatches("1234", good));
    const QString salt = good.section(':', 1, 1);
    const QString key = good.section(':', 2, 2);
    const QString cases[] = {
        "",
        "1:" + salt,                              // two fields
        "1:" + salt + ":" + key + ":",            // four fields
        "x:" + salt + ":" + key,                  // count not an integer
        "+1:" + salt + ":" + key,                 // signed
        " 1:" + salt + ":" + key,                 // blank
        "0:" + salt + ":" + key,                  // no rounds: a free hash
        "-1:" + salt + ":" + key,                 // negative
        "99999999999:" + salt + ":" + key,        // would hold the interface for hours
        "1000001:" + salt + ":" + key,            // just above the accepted range
        "1:" + salt.left(31) + ":" + key,         // odd salt
        "1:" + salt + ":" + key.left(63),         // odd key
        "1:" + salt + ":" + key.left(62),         // key of the wrong length
        "1:" + salt + ":" + key + "00",           // key too long
        "1:" + salt.left(30) + "zz:" + key,       // salt not hex
        "1:" + salt + ":" + key.left(62) + "g0",  // key not hex
    };
    for (const QString& record : cases)
        EXPECT_FALSE(pinMatches("1234", record)) << record.toStdString();
    // The rounds a record may ask for, at the ends of the range.
    const std::pair<const char*, std::optional<int>> rounds[] = {
        {"1", 1},
        {"120000", 120000},
        {"1000000", 1000000},
        {"1000001", std::nullopt},
        {"0", std::nullopt},
        {"-5", std::nullopt},
        {"+5", std::nullopt},
        {"5 ", std::nullopt},
        {"", std::nullopt},
        {"99999999999", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& [field, expected] : rounds)
        EXPECT_EQ(pinRecordRounds(QString(field)), expected) << field;
    // Hex of either case is read.
    EXPECT_TRUE(pinMatches("1234", "1:" + salt + ":" + key));
    EXPECT_TRUE(pinMatches("1234", "1:" + salt.toUpper() + ":" + key.toUpper()));
}

}  // namespace
}  // namespace sorvil
