#include "texts_source.h"

#include <QHash>

namespace sorvil {

const Texts& textsFor(const QString& language) {
    // Views and actions hold references to these; they live until the process ends.
    static QHash<QString, const Texts*> loaded;
    const QString code =
        l10n::findLanguage(language.toStdString()) ? language : QStringLiteral("en");
    auto it = loaded.find(code);
    if (it != loaded.end()) return **it;
    const Texts* texts = new Texts(l10n::lookupAppLocalizations(l10n::Locale(code.toStdString())));
    loaded.insert(code, texts);
    return *texts;
}

}  // namespace sorvil
