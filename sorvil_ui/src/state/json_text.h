// Reading JSON text that a person may have edited by hand. Beside strict JSON it takes what such
// files commonly hold and what the sound filter's reader of the same files passes over: comments
// (// and /* */), a comma before a closing bracket or brace, control characters (NUL included)
// between tokens and inside strings, a leading byte-order mark, bytes that are not UTF-8
// (each read as U+FFFD), numbers beyond a double's range (read as infinities) and unknown
// escapes (read as the escaped character). A duplicate key keeps its last value.
//
// The reader keeps no call stack per level and reads only what comes before the first complete
// value's end. A value that opens deeper than `maxDepth` levels is read through (one byte a
// level) but left out: its key reads as absent, its list loses the item, and `error` says so.
// Text that is not JSON even so still gives the members of a top-level object read before the
// fault, a text cut off by the end of the file counting as read up to the end: what the sound
// filter takes from such a file.
#pragma once

#include <QString>

#include <optional>
#include <string_view>

#include "state/value.h"

namespace sorvil {

struct JsonText {
    std::optional<Value> value;  // none when the text was refused
    // Without a value: why, with the byte offset where the reader stopped. With one: what was
    // left out for being nested too deep, or empty.
    QString error;
    // Without a value: the top-level object's members before the fault; none when the text
    // does not open an object.
    std::optional<ValueMap> before;
};

JsonText readJsonText(std::string_view text, int maxDepth);

// Whether the arrays and objects of a JSON text nest at most `limit` deep (text inside strings
// does not count). Parsed values are copied and written out recursively, one call a level, so
// text from outside is checked with this before it is parsed into a tree.
bool jsonNestingWithin(std::string_view text, int limit);

}  // namespace sorvil
