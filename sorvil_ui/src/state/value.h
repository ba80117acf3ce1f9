// The dynamic value of the app logic: feature maps, invoke arguments and results, and anything
// read from or written to JSON. Booleans, integers and reals stay apart (5 is not 5.0, true is not
// 1), and maps keep the order in which their keys were first inserted.
#pragma once

#include <QHash>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>
#include <variant>
#include <vector>

namespace sorvil {

class Value;
class ValueMap;
using ValueList = std::vector<Value>;

class Value {
  public:
    enum class Type { Null, Bool, Int, Real, Text, List, Map };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : m_data(b) {}
    template <std::integral T>
    requires(!std::same_as<T, bool>) Value(T i) : m_data(static_cast<std::int64_t>(i)) {}
    template <std::floating_point T>
    Value(T d) : m_data(static_cast<double>(d)) {}
    Value(const QString& s) : m_data(s) {}
    Value(const char* utf8) : m_data(QString::fromUtf8(utf8)) {}
    // Any other pointer would silently become a boolean.
    template <typename T>
    Value(T*) = delete;
    Value(ValueList list);
    Value(ValueMap map);

    Type type() const { return static_cast<Type>(m_data.index()); }
    bool isNull() const { return type() == Type::Null; }
    bool isBool() const { return type() == Type::Bool; }
    bool isInt() const { return type() == Type::Int; }
    bool isReal() const { return type() == Type::Real; }
    bool isNumber() const { return isInt() || isReal(); }
    bool isText() const { return type() == Type::Text; }
    bool isList() const { return type() == Type::List; }
    bool isMap() const { return type() == Type::Map; }

    // Exact readers: the value when it has that type, else the neutral value (false, 0, "",
    // empty). No reader converts between types, except toReal() which also reads an integer.
    bool toBool() const;
    std::int64_t toInt() const;
    double toReal() const;
    QString toText() const;
    const ValueList& toList() const;
    const ValueMap& toMap() const;

    // True only for the boolean true.
    bool isTrue() const { return isBool() && std::get<bool>(m_data); }

    // Maps compare without regard to key order; 1 and 1.0 are different values.
    bool operator==(const Value& other) const;

    // At the QML edge. Maps become QVariantMap (sorted by key); integers become qint64.
    QVariant toVariant() const;
    // Integral types give Int, floating types Real, QStringList and QVariantList give List,
    // QVariantMap and QVariantHash give Map; anything unknown gives Null.
    static Value fromVariant(const QVariant& v);

    // JSON: integers of JSON stay integers, numbers with a fraction or exponent are reals.
    nlohmann::ordered_json toJson() const;
    static Value fromJson(const nlohmann::ordered_json& j);
    // Compact JSON text, for logs, test output and JSON details.
    QString dump() const;

  private:
    std::variant<std::monostate, bool, std::int64_t, double, QString,
                 std::shared_ptr<const ValueList>, std::shared_ptr<const ValueMap>>
        m_data;
};

// A map from text keys to values that keeps insertion order. Small maps (feature records,
// arguments) are searched in order; larger ones (a hand-edited file can hold any number of keys)
// keep a hash index beside the entries.
class ValueMap {
  public:
    using Entry = std::pair<QString, Value>;

    ValueMap() = default;
    ValueMap(std::initializer_list<Entry> entries);

    bool contains(const QString& key) const { return find(key) != nullptr; }
    // The value under `key`, or Null when there is none.
    Value value(const QString& key) const;
    const Value* find(const QString& key) const;
    // Replaces the value in place when the key exists, else appends it.
    void insert(const QString& key, Value value);
    bool remove(const QString& key);

    bool isEmpty() const { return m_entries.empty(); }
    std::size_t size() const { return m_entries.size(); }
    std::vector<QString> keys() const;
    auto begin() const { return m_entries.begin(); }
    auto end() const { return m_entries.end(); }

    bool operator==(const ValueMap& other) const;

    QVariantMap toVariantMap() const;
    static ValueMap fromVariantMap(const QVariantMap& m);

  private:
    static constexpr std::size_t kIndexFrom = 16;
    // The entry's place, size() when absent.
    std::size_t indexOf(const QString& key) const;
    void rebuildIndex();

    std::vector<Entry> m_entries;
    QHash<QString, std::size_t> m_index;  // empty below kIndexFrom entries
};

}  // namespace sorvil
