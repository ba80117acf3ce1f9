/*
 * Checks the Value and ValueMap types that carry loosely typed data between JSON, QVariant and the
 * program. The common rule is that a value keeps its kind: integer, real, boolean and text stay
 * apart in equality, in the readers and through both conversions. Maps keep insertion order for
 * listing and output but ignore it when compared.
 */
#include <gtest/gtest.h>

#include <QStringList>

#include "state/value.h"

namespace sorvil {
namespace {

TEST(Value, KeepsBooleansIntegersAndRealsApart) {
    EXPECT_EQ(Value(true).type(), Value::Type::Bool);
    EXPECT_EQ(Value(5).type(), Value::Type::Int);
    EXPECT_EQ(Value(5.0).type(), Value::Type::Real);
    EXPECT_EQ(Value("x").type(), Value::Type::Text);
    // Equality looks at the kind before the number, so 5 and 5.0 differ, and neither 1 nor 0
    // stands in for true or null.
    EXPECT_FALSE(Value(5) == Value(5.0));
    EXPECT_FALSE(Value(1) == Value(true));
    EXPECT_FALSE(Value(0) == Value());
    // Readers never convert between kinds (a real also reads as a real from an integer).
    EXPECT_EQ(Value(5.9).toInt(), 0);
    EXPECT_EQ(Value(5).toReal(), 5.0);
    EXPECT_FALSE(Value(1).toBool());
    EXPECT_TRUE(Value("true").toText() == "true");
    EXPECT_FALSE(Value("true").isTrue());
    // Reading a number as a list or map gives an empty container, not an error.
    EXPECT_TRUE(Value(3).toList().empty());
    EXPECT_TRUE(Value(3).toMap().isEmpty());
}

TEST(Value, JsonRoundTripKeepsKindsAndKeyOrder) {
    // ordered_json keeps the keys as written, where the plain json type would sort them. "u" is
    // 2^64 - 1, too large for a signed 64-bit integer, so it becomes a real and is dumped as
    // 1.8446744073709552e+19, while 5.0 keeps its ".0".
    const auto j = nlohmann::ordered_json::parse(
        R"({"z":5,"a":5.0,"m":true,"n":null,"l":[1,"x",{"k":-2}],"u":18446744073709551615})");
    const Value v = Value::fromJson(j);
    const ValueMap& m = v.toMap();
    ASSERT_EQ(m.keys(), (std::vector<QString>{"z", "a", "m", "n", "l", "u"}));
    EXPECT_TRUE(m.value("z").isInt());
    EXPECT_TRUE(m.value("a").isReal());
    EXPECT_TRUE(m.value("m").isTrue());
    EXPECT_TRUE(m.value("n").isNull());
    EXPECT_EQ(m.value("l").toList().at(2).toMap().value("k"), Value(-2));
    EXPECT_TRUE(m.value("u").isReal());  // beyond the integer range
    EXPECT_EQ(
        v.dump(),
        R"({"z":5,"a":5.0,"m":true,"n":null,"l":[1,"x",{"k":-2}],"u":1.8446744073709552e+19})");
}

TEST(Value, VariantEdgeKeepsKinds) {
    const ValueMap m{{"b", true}, {"i", 7}, {"r", 0.5}, {"t", "é"}, {"l", ValueList{1, "a"}}};
    const QVariantMap vm = m.toVariantMap();
    EXPECT_EQ(vm.value("b").typeId(), QMetaType::Bool);
    EXPECT_EQ(vm.value("i").typeId(), QMetaType::LongLong);
    EXPECT_EQ(vm.value("r").typeId(), QMetaType::Double);
    EXPECT_EQ(ValueMap::fromVariantMap(vm), m);

    // A plain int inside a QVariant is accepted as an integer, although the outward conversion
    // above yields LongLong.
    EXPECT_EQ(Value::fromVariant(QVariant(3)), Value(3));
    EXPECT_EQ(Value::fromVariant(QVariant(3.0)), Value(3.0));
    EXPECT_EQ(Value::fromVariant(QVariant(QStringList{"a", "b"})), Value(ValueList{"a", "b"}));
    EXPECT_TRUE(Value::fromVariant(QVariant()).isNull());
    // A byte array matches none of the value kinds and turns into null.
    EXPECT_TRUE(Value::fromVariant(QVariant(QByteArray("x"))).isNull());
}

TEST(ValueMap, InsertKeepsPlaceAndEqualityIgnoresOrder) {
    ValueMap m{{"a", 1}, {"b", 2}};
    m.insert("a", 3);
    m.insert("c", 4);
    EXPECT_EQ(m.keys(), (std::vector<QString>{"a", "b", "c"}));
    EXPECT_EQ(m.value("a"), Value(3));
    EXPECT_TRUE(m.value("missing").isNull());
    EXPECT_EQ(m, (ValueMap{{"c", 4}, {"b", 2}, {"a", 3}}));
    // Order is ignored but kinds are not: 3.0 in place of 3 is enough to make the maps differ.
    EXPECT_FALSE(m == (ValueMap{{"c", 4}, {"b", 2}, {"a", 3.0}}));
    EXPECT_TRUE(m.remove("b"));
    EXPECT_FALSE(m.remove("b"));
    EXPECT_EQ(m.size(), 2u);
}

// Large maps look keys up through an index; it must stay true through replacing and removing.
TEST(ValueMap, LargeMapsFindEveryKeyThroughChanges) {
    ValueMap m;
    for (int i = 0; i < 40; ++i)
        m.insert(QString::number(i), i);
    m.insert("5", "five");  // replaced in place
    EXPECT_TRUE(m.remove("0"));
    EXPECT_FALSE(m.remove("0"));
    for (int i = 1; i < 40; ++i)
        ASSERT_EQ(m.value(QString::number(i)), i == 5 ? Value("five") : Value(i)) << i;
    EXPECT_FALSE(m.contains("0"));
    EXPECT_EQ(m.keys().front(), "1");
    // Removing "0" moves each later entry one place forward, so "5" now stands at position 4. An
    // index that still held the old positions would return a neighbour's value.
    EXPECT_EQ(m.keys()[4], "5");
    // Removing from the front shifts every remaining entry each time, the hardest case for stored
    // positions, and takes the map from large to small.
    while (m.size() > 3)
        m.remove(m.keys().front());
    EXPECT_EQ(m.keys(), (std::vector<QString>{"37", "38", "39"}));
    EXPECT_EQ(m.value("38"), Value(38));
    // "1" was removed in the loop above, so inserting it again shows that no stale entry for it
    // was left behind.
    m.insert("1", 1);
    EXPECT_EQ(m.value("1"), Value(1));
    const ValueMap copy = m;
    EXPECT_EQ(copy, m);
}

}  // namespace
}  // namespace sorvil
