#pragma once

// Where the shell takes its texts from.
#include "interim_texts.h"

namespace sorvil {
using Texts = InterimTexts;
// The catalogue of a language code; English for a code it does not know.
const Texts& textsFor(const QString& language);
}  // namespace sorvil
