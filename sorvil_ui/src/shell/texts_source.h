#pragma once

// Where the shell takes its texts from: the message catalogue.
#include "shell/catalogue_texts.h"

namespace sorvil {
using Texts = CatalogueTexts;
// The catalogue of a language code, kept for the life of the process; English for a code the
// catalogue does not know.
const Texts& textsFor(const QString& language);
}  // namespace sorvil
