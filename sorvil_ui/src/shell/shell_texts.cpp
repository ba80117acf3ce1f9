/*
 * Looks up a text by its key's name in a table generated from SORVIL_SHELL_KEYS.
 */
#include "shell/shell_texts.h"

#include <QHash>

#include <functional>

namespace sorvil {

QString ShellTexts::get(const QString& key) const {
    using Getter = QString (*)(const Texts&);
    // Built once and shared by every instance: the getters capture nothing and receive the
    // catalogue as an argument.
    static const QHash<QString, Getter> table = {
#define SORVIL_KEY_ENTRY(k) {QStringLiteral(#k), [](const Texts& t) { return QString(t.k()); }},
        SORVIL_SHELL_KEYS(SORVIL_KEY_ENTRY)
#undef SORVIL_KEY_ENTRY
    };
    auto it = table.find(key);
    return it == table.end() ? key : (*it)(texts_);
}

}  // namespace sorvil
