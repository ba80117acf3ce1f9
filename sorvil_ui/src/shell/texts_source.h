#pragma once

// Where the shell takes its texts from: the message catalogue.
#include "shell/catalogue_texts.h"

namespace sorvil {
using Texts = CatalogueTexts;
// The catalogue of a language code, kept for the life of the process; English for a code the
// catalogue does not know.
const Texts& textsFor(const QString& language);
// Whether these texts read right to left: the direction of the catalogue's own language, so that
// a language shown in English until its texts exist is laid out left to right.
bool textsRtl(const Texts& texts);
}  // namespace sorvil
