#include "shell/texts_source.h"

#include <map>
#include <memory>

namespace sorvil {

const Texts& textsFor(const QString& language) {
    // Views and actions hold references to these; they live until the process ends.
    static std::map<QString, std::unique_ptr<const Texts>> loaded;
    const QString code =
        l10n::findLanguage(language.toStdString()) ? language : QStringLiteral("en");
    std::unique_ptr<const Texts>& slot = loaded[code];
    if (!slot)
        slot = std::make_unique<const Texts>(
            l10n::lookupAppLocalizations(l10n::Locale(code.toStdString())));
    return *slot;
}

bool textsRtl(const Texts& texts) {
    const l10n::LanguageInfo* shown = l10n::findLanguage(texts.catalogue().localeName());
    return shown && shown->direction == l10n::TextDirection::rightToLeft;
}

}  // namespace sorvil
