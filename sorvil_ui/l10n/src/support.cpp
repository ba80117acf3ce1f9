/*
 * Builds locales from language tags, writes argument values into texts and finds the catalogue in
 * scope. Locale::parse only splits a tag into language, script and region; the Locale constructor
 * does the normalising, so a parsed and a directly constructed locale end up with the same fields.
 * Everything works on ASCII ranges, never on the process locale.
 */
#include <array>
#include <charconv>
#include <stdexcept>
#include <utility>

#include "sorvil/l10n/app_localizations.h"
#include "text_join.h"

namespace sorvil::l10n {

namespace {

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool allAlpha(std::string_view s) {
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    // An empty part passes the loop unchallenged, so it is refused here.
    return !s.empty();
}

bool allDigits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return !s.empty();
}

// Retired ISO 639 codes and their replacements.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kObsolete = {{
    {"in", "id"},
    {"iw", "he"},
    {"ji", "yi"},
    {"jw", "jv"},
    {"mo", "ro"},
}};

}  // namespace

std::string canonicalLanguageCode(std::string_view code) {
    std::string out;
    out.reserve(code.size());
    for (char c : code)
        out += lower(c);
    // The whole lowered code must match: "IW" gives "he", while "ind" stays as it is.
    for (const auto& [old, current] : kObsolete)
        if (out == old) return std::string(current);
    return out;
}

Locale::Locale(std::string_view language, std::string_view script, std::string_view country)
    : languageCode(canonicalLanguageCode(language)) {
    // "LATN" and "latn" both become "Latn".
    for (std::size_t i = 0; i < script.size(); ++i)
        scriptCode += i == 0 ? upper(script[i]) : lower(script[i]);
    for (char c : country)
        countryCode += upper(c);
}

Locale Locale::parse(std::string_view tag) {
    // POSIX names carry an encoding after '.' and a modifier after '@'.
    if (auto cut = tag.find_first_of(".@"); cut != std::string_view::npos) tag = tag.substr(0, cut);
    std::string_view parts[3];
    std::size_t n = 0;
    while (!tag.empty()) {
        const auto sep = tag.find_first_of("-_");
        const std::string_view part = tag.substr(0, sep);
        tag = sep == std::string_view::npos ? std::string_view{} : tag.substr(sep + 1);
        if (n == 0) {
            parts[n++] = part;
        } else if (n == 1 && part.size() == 4 && allAlpha(part)) {
            parts[1] = part;
            // At 2 the script place is taken, so a second four-letter part ends the parse. "pt_BR"
            // skips this step and leaves the script empty.
            n = 2;
        } else if ((part.size() == 2 && allAlpha(part)) || (part.size() == 3 && allDigits(part))) {
            parts[2] = part;
            break;  // what follows the region is a variant
        } else {
            // An unknown part ends the reading, even if a region follows: "de-1996-AT" keeps only
            // "de".
            break;
        }
    }
    return Locale(parts[0], parts[1], parts[2]);
}

std::string Locale::toString() const {
    std::string out = languageCode;
    if (!scriptCode.empty()) out += "_" + scriptCode;
    if (!countryCode.empty()) out += "_" + countryCode;
    return out;
}

void appendInteger(std::string& out, std::int64_t value) {
    char buf[24];
    // The longest value, the lowest int64, takes 20 characters, so the buffer cannot run out.
    // to_chars writes no terminator; res.ptr marks the end.
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, res.ptr);
}

void appendAny(std::string& out, const Arg& value) {
    if (const auto* text = std::get_if<std::string_view>(&value))
        out += *text;
    else
        appendInteger(out, std::get<std::int64_t>(value));
}

const AppLocalizations& AppLocalizations::of(const LocalizationScope& scope) {
    const AppLocalizations* found = scope.nearest();
    // The result is a reference, so an empty chain of scopes has to throw.
    if (found == nullptr)
        throw std::logic_error("AppLocalizations.of: no message catalogue in scope");
    return *found;
}

}  // namespace sorvil::l10n
