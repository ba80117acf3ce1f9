/*
 * Turns a QML value into a Value in two steps: the variant is first freed of any QJSValue wrapper
 * and converted, then a recursive pass rebuilds lists and maps with their whole reals as integers.
 */
#include "shell/qml_edge.h"

#include <QJSValue>

#include <cmath>
#include <cstdint>

namespace sorvil {
namespace {

Value wholeNumbersAsIntegers(const Value& v) {
    switch (v.type()) {
        case Value::Type::Real: {
            // 3.0 becomes the integer 3, while 2.5, NaN and infinities stay real. The range test
            // must precede the cast, because casting a double outside the 64-bit range is
            // undefined; -2^63 itself fits.
            const double d = v.toReal();
            // 2^63 is the first double beyond the integers.
            if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 &&
                d < 9223372036854775808.0)
                return static_cast<std::int64_t>(d);
            return v;
        }
        case Value::Type::List: {
            ValueList out;
            out.reserve(v.toList().size());
            for (const Value& e : v.toList())
                out.push_back(wholeNumbersAsIntegers(e));
            return out;
        }
        case Value::Type::Map: {
            ValueMap out;
            for (const auto& [k, e] : v.toMap())
                out.insert(k, wholeNumbersAsIntegers(e));
            return out;
        }
        default:
            return v;
    }
}

}  // namespace

Value valueFromQml(const QVariant& v) {
    // A JavaScript object or array arrives wrapped in a QJSValue.
    const QVariant plain =
        v.userType() == qMetaTypeId<QJSValue>() ? v.value<QJSValue>().toVariant() : v;
    return wholeNumbersAsIntegers(Value::fromVariant(plain));
}

ValueMap mapFromQml(const QVariantMap& m) {
    return valueFromQml(m).toMap();
}

}  // namespace sorvil
