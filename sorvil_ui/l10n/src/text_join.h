#pragma once

#include <cstdint>
#include <string>

#include "sorvil/l10n/locale.h"

namespace sorvil::l10n {

// Whole numbers go into texts as ASCII digits with a leading '-', never grouped and never in
// the language's own digits, whatever the process locale.
void appendInteger(std::string& out, std::int64_t value);

// A value of either kind by its plain text form.
void appendAny(std::string& out, const Arg& value);

}  // namespace sorvil::l10n
