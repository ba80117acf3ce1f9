#include "texts_source.h"

namespace sorvil {

const Texts& textsFor(const QString&) {
    static const InterimTexts english;
    return english;
}

}  // namespace sorvil
