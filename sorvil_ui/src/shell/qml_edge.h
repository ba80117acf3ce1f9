// Values that views hand to C++. A number from QML is a real unless it was an integer literal or
// an `int` property: Math.round(2.4), parseInt() and arithmetic all give reals. Settings and
// invoke arguments tell integers from reals, so every value from QML passes through here once.
#pragma once

#include <QVariant>

#include "state/value.h"

namespace sorvil {

// Value::fromVariant, with every finite real that is a whole number within the 64-bit range
// (in lists and maps too) made an integer.
Value valueFromQml(const QVariant& v);
ValueMap mapFromQml(const QVariantMap& m);

}  // namespace sorvil
