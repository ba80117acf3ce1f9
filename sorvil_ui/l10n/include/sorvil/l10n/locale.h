#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace sorvil::l10n {

class AppLocalizations;

// A language code in canonical form: lower case, obsolete codes replaced by current ones
// ("in" -> "id", "iw" -> "he", ...).
std::string canonicalLanguageCode(std::string_view code);

// A locale as the interface sees it. Only the language picks the catalogue; script and
// region are kept for the locale's text form.
struct Locale {
    std::string languageCode;  // canonical
    std::string scriptCode;    // "Latn", or empty
    std::string countryCode;   // "BR", "419", or empty

    Locale() = default;
    explicit Locale(std::string_view language, std::string_view script = {},
                    std::string_view country = {});

    // Reads "pt_BR", "pt-BR", "sr-Latn-RS" or a POSIX name such as "fa_AF.UTF-8"; variants
    // and modifiers are dropped.
    static Locale parse(std::string_view tag);

    // language[_Script][_COUNTRY], e.g. "pt_BR".
    std::string toString() const;

    bool operator==(const Locale&) const = default;
};

enum class TextDirection { leftToRight, rightToLeft };

// An argument of a text looked up by key name.
using Arg = std::variant<std::string_view, std::int64_t>;

// Where a screen element finds its catalogue: the nearest scope up the chain that holds one.
class LocalizationScope {
  public:
    explicit LocalizationScope(const AppLocalizations* catalogue,
                               const LocalizationScope* parent = nullptr)
        : catalogue_(catalogue), parent_(parent) {}

    const AppLocalizations* nearest() const {
        for (const LocalizationScope* s = this; s != nullptr; s = s->parent_)
            if (s->catalogue_ != nullptr) return s->catalogue_;
        return nullptr;
    }

  private:
    const AppLocalizations* catalogue_;
    const LocalizationScope* parent_;
};

}  // namespace sorvil::l10n
