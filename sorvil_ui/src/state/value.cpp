/*
 * Implements a tagged value that can be null, a bool, an integer, a real, text, a list or a map,
 * with conversions to and from QVariant and JSON. Nested lists and maps are converted recursively.
 * The map keeps its entries in insertion order in a vector, and adds a key-to-position index once
 * it is large enough. Every change to the entries must keep that index in step, because lookups
 * rely on it alone whenever it is not empty.
 */
#include "state/value.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>

namespace sorvil {
namespace {

// The list and map getters return references, so a value of another type needs an empty object
// that outlives the call.
const ValueList& emptyList() {
    static const ValueList l;
    return l;
}

const ValueMap& emptyMap() {
    static const ValueMap m;
    return m;
}

}  // namespace

// The contents are const behind a shared pointer, so copies of a Value share one block and none
// can change it for the others.
Value::Value(ValueList list) : m_data(std::make_shared<const ValueList>(std::move(list))) {}
Value::Value(ValueMap map) : m_data(std::make_shared<const ValueMap>(std::move(map))) {}

bool Value::toBool() const {
    return isTrue();
}

// A real is not truncated: 2.5 gives 0, the same as text or null.
std::int64_t Value::toInt() const {
    return isInt() ? std::get<std::int64_t>(m_data) : 0;
}

// Integers are widened, which is exact up to 2^53; 9007199254740993 comes back as
// 9007199254740992.
double Value::toReal() const {
    if (isReal()) return std::get<double>(m_data);
    if (isInt()) return static_cast<double>(std::get<std::int64_t>(m_data));
    return 0.0;
}

QString Value::toText() const {
    return isText() ? std::get<QString>(m_data) : QString();
}

// The reference points into the shared block, so it must not be used after the last Value holding
// that block is gone.
const ValueList& Value::toList() const {
    return isList() ? *std::get<std::shared_ptr<const ValueList>>(m_data) : emptyList();
}

const ValueMap& Value::toMap() const {
    return isMap() ? *std::get<std::shared_ptr<const ValueMap>>(m_data) : emptyMap();
}

bool Value::operator==(const Value& other) const {
    // No conversion between number types: the integer 1 and the real 1.0 are unequal.
    if (type() != other.type()) return false;
    switch (type()) {
        case Type::Null:
            return true;
        case Type::Bool:
            return std::get<bool>(m_data) == std::get<bool>(other.m_data);
        case Type::Int:
            return std::get<std::int64_t>(m_data) == std::get<std::int64_t>(other.m_data);
        case Type::Real:
            return std::get<double>(m_data) == std::get<double>(other.m_data);
        case Type::Text:
            return std::get<QString>(m_data) == std::get<QString>(other.m_data);
        case Type::List:
            return toList() == other.toList();
        case Type::Map:
            return toMap() == other.toMap();
    }
    return false;
}

QVariant Value::toVariant() const {
    switch (type()) {
        case Type::Null:
            return {};
        case Type::Bool:
            return QVariant(std::get<bool>(m_data));
        case Type::Int:
            return QVariant(static_cast<qint64>(std::get<std::int64_t>(m_data)));
        case Type::Real:
            return QVariant(std::get<double>(m_data));
        case Type::Text:
            return QVariant(std::get<QString>(m_data));
        case Type::List: {
            QVariantList out;
            for (const Value& v : toList())
                out.append(v.toVariant());
            return out;
        }
        case Type::Map:
            // QVariantMap sorts by key, so insertion order does not survive a round trip through
            // QVariant.
            return toMap().toVariantMap();
    }
    return {};
}

Value Value::fromVariant(const QVariant& v) {
    if (!v.isValid() || v.isNull()) return {};
    switch (v.typeId()) {
        case QMetaType::Bool:
            return v.toBool();
        case QMetaType::Int:
        case QMetaType::Short:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::Long:
        case QMetaType::LongLong:
            return static_cast<std::int64_t>(v.toLongLong());
        case QMetaType::UInt:
        case QMetaType::UShort:
        case QMetaType::UChar:
        case QMetaType::ULong:
        case QMetaType::ULongLong: {
            const qulonglong u = v.toULongLong();
            // A cast would wrap to a negative number, so 9223372036854775808 becomes a real, while
            // 9223372036854775807 still fits as an integer.
            if (u > static_cast<qulonglong>(std::numeric_limits<std::int64_t>::max()))
                return static_cast<double>(u);
            return static_cast<std::int64_t>(u);
        }
        case QMetaType::Float:
        case QMetaType::Double:
            return v.toDouble();
        case QMetaType::QString:
            return v.toString();
        case QMetaType::QStringList: {
            ValueList out;
            for (const QString& s : v.toStringList())
                out.emplace_back(s);
            return out;
        }
        case QMetaType::QVariantList: {
            ValueList out;
            for (const QVariant& e : v.toList())
                out.push_back(fromVariant(e));
            return out;
        }
        case QMetaType::QVariantMap:
            return ValueMap::fromVariantMap(v.toMap());
        case QMetaType::QVariantHash: {
            const QVariantHash h = v.toHash();
            // A hash has no stable order; going through the sorted map gives the entries a
            // repeatable one.
            QVariantMap m;
            for (auto it = h.begin(); it != h.end(); ++it)
                m.insert(it.key(), it.value());
            return ValueMap::fromVariantMap(m);
        }
        // A variant of a type not listed above becomes null without any report.
        default:
            return {};
    }
}

nlohmann::ordered_json Value::toJson() const {
    switch (type()) {
        case Type::Null:
            return nullptr;
        case Type::Bool:
            return std::get<bool>(m_data);
        case Type::Int:
            return std::get<std::int64_t>(m_data);
        case Type::Real: {
            const double d = std::get<double>(m_data);
            // JSON has no NaN or infinity.
            if (!std::isfinite(d)) return nullptr;
            return d;
        }
        case Type::Text:
            return std::get<QString>(m_data).toStdString();
        case Type::List: {
            // Created explicitly as an array, because a default-constructed JSON value would write
            // an empty list as null instead of [].
            auto out = nlohmann::ordered_json::array();
            for (const Value& v : toList())
                out.push_back(v.toJson());
            return out;
        }
        case Type::Map: {
            // The ordered JSON object keeps the map's insertion order, which is how the settings
            // file gets its keys in table order.
            auto out = nlohmann::ordered_json::object();
            for (const auto& [k, v] : toMap())
                out[k.toStdString()] = v.toJson();
            return out;
        }
    }
    return nullptr;
}

Value Value::fromJson(const nlohmann::ordered_json& j) {
    using J = nlohmann::ordered_json;
    switch (j.type()) {
        case J::value_t::null:
            return {};
        case J::value_t::boolean:
            return j.get<bool>();
        case J::value_t::number_integer:
            return j.get<std::int64_t>();
        // The JSON parser stores non-negative whole numbers as unsigned, so a plain 5 arrives here
        // and is brought back to the signed type. Only numbers above the signed range turn into
        // reals.
        case J::value_t::number_unsigned: {
            const auto u = j.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return static_cast<double>(u);
            return static_cast<std::int64_t>(u);
        }
        case J::value_t::number_float:
            return j.get<double>();
        case J::value_t::string:
            return QString::fromStdString(j.get<std::string>());
        case J::value_t::array: {
            ValueList out;
            out.reserve(j.size());
            for (const auto& e : j)
                out.push_back(fromJson(e));
            return out;
        }
        case J::value_t::object: {
            ValueMap out;
            for (auto it = j.begin(); it != j.end(); ++it)
                out.insert(QString::fromStdString(it.key()), fromJson(it.value()));
            return out;
        }
        default:
            return {};
    }
}

// The indent of -1 gives a single line. The replace handler substitutes invalid UTF-8, where the
// default handler would throw.
QString Value::dump() const {
    return QString::fromStdString(
        toJson().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

// Going through insert keeps keys unique: a=1, b=2, a=3 ends as a=3, b=2.
ValueMap::ValueMap(std::initializer_list<Entry> entries) {
    for (const auto& [k, v] : entries)
        insert(k, v);
}

// Returns the entry count when the key is absent, so callers compare the result with the size. An
// empty index means a small map, which is scanned instead.
std::size_t ValueMap::indexOf(const QString& key) const {
    if (!m_index.isEmpty()) {
        const auto it = m_index.constFind(key);
        return it == m_index.cend() ? m_entries.size() : *it;
    }
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].first == key) return i;
    return m_entries.size();
}

// The pointer goes into the entry vector, so an insert or remove may leave it dangling; use it
// before changing the map.
const Value* ValueMap::find(const QString& key) const {
    const std::size_t i = indexOf(key);
    return i < m_entries.size() ? &m_entries[i].second : nullptr;
}

void ValueMap::rebuildIndex() {
    m_index.clear();
    // Below the threshold the index stays empty, which is the sign for indexOf to scan.
    if (m_entries.size() < kIndexFrom) return;
    m_index.reserve(qsizetype(m_entries.size()));
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        m_index.insert(m_entries[i].first, i);
}

// A missing key and a stored null both give null here; find tells them apart.
Value ValueMap::value(const QString& key) const {
    const Value* v = find(key);
    return v ? *v : Value();
}

void ValueMap::insert(const QString& key, Value value) {
    const std::size_t i = indexOf(key);
    if (i < m_entries.size()) {
        // Overwriting keeps the entry's position, so the index stays valid and the order is
        // unchanged. Settings merged over the defaults therefore stay in table order.
        m_entries[i].second = std::move(value);
        return;
    }
    m_entries.emplace_back(key, std::move(value));
    // An existing index only needs the new last position; otherwise the entry that reaches the
    // threshold causes the whole index to be built.
    if (!m_index.isEmpty())
        m_index.insert(key, m_entries.size() - 1);
    else if (m_entries.size() >= kIndexFrom)
        rebuildIndex();
}

bool ValueMap::remove(const QString& key) {
    auto it = std::find_if(m_entries.begin(), m_entries.end(),
                           [&](const Entry& e) { return e.first == key; });
    if (it == m_entries.end()) return false;
    m_entries.erase(it);
    // Erasing moves every later entry down by one, so the stored positions are rebuilt. If the map
    // has shrunk below the threshold, this leaves the index empty and lookups scan again.
    if (!m_index.isEmpty()) rebuildIndex();
    return true;
}

std::vector<QString> ValueMap::keys() const {
    std::vector<QString> out;
    out.reserve(m_entries.size());
    for (const auto& e : m_entries)
        out.push_back(e.first);
    return out;
}

// Order does not count: a=1, b=2 equals b=2, a=1. With equal sizes and unique keys, checking one
// direction is enough.
bool ValueMap::operator==(const ValueMap& other) const {
    if (size() != other.size()) return false;
    for (const auto& [k, v] : m_entries) {
        const Value* o = other.find(k);
        if (!o || !(*o == v)) return false;
    }
    return true;
}

QVariantMap ValueMap::toVariantMap() const {
    QVariantMap out;
    for (const auto& [k, v] : m_entries)
        out.insert(k, v.toVariant());
    return out;
}

// Entries arrive sorted by key, and that becomes the insertion order of the result.
ValueMap ValueMap::fromVariantMap(const QVariantMap& m) {
    ValueMap out;
    for (auto it = m.begin(); it != m.end(); ++it)
        out.insert(it.key(), Value::fromVariant(it.value()));
    return out;
}

}  // namespace sorvil
