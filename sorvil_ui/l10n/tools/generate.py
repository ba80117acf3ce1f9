#!/usr/bin/python3
"""Generates the C++ message catalogue from its source folder.

Runs the checker first and writes nothing when the source is unsound. Build settings that texts
carry as @NAME@ are given with --set NAME=VALUE.

Output (in --out):
  include/sorvil/l10n/app_localizations.h        the abstract catalogue, lookup and loader
  include/sorvil/l10n/app_localizations_<code>.h one class per language with texts
  app_localizations.cpp, app_localizations_<code>.cpp
"""

import argparse
import os
import sys

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import catalogue  # noqa: E402

CPP_TYPE = {"text": "std::string_view", "int": "std::int64_t", "any": "const Arg&"}
ARG_TYPE = {"text": "std::string_view", "int": "std::int64_t"}


def class_name(code):
    return "AppLocalizations" + code[:1].upper() + code[1:]


def cxx_literal(s, width=72):
    """A C++ string literal of s's UTF-8 bytes: non-ASCII as three-digit octal escapes, which
    never run into the next character and do not depend on the compiler's input charset."""
    pieces, cur, n = [], [], 0
    for b in s.encode("utf-8"):
        if b == 0x0A:
            e = "\\n"
        elif b == 0x22:
            e = '\\"'
        elif b == 0x5C:
            e = "\\\\"
        elif b == 0x3F:
            e = "\\?"  # keeps "??x" from ever reading as a trigraph
        elif 0x20 <= b < 0x7F:
            e = chr(b)
        else:
            e = f"\\{b:03o}"
        cur.append(e)
        n += len(e)
        if n >= width:
            pieces.append("".join(cur))
            cur, n = [], 0
    if cur or not pieces:
        pieces.append("".join(cur))
    return " ".join(f'"{p}"' for p in pieces) + "sv"


def signature(params):
    return ", ".join(f"{CPP_TYPE[kind]} {name}" for name, kind, _ in params)


def split_text(text):
    """[(is_param, value)] pieces of a text whose build settings are already substituted."""
    out, pos = [], 0
    for m in catalogue.PLACEHOLDER.finditer(text):
        if m.start() > pos:
            out.append((False, text[pos:m.start()]))
        out.append((True, m.group(1)))
        pos = m.end()
    if pos < len(text):
        out.append((False, text[pos:]))
    return out


def substitute(text, settings):
    return catalogue.TOKEN.sub(lambda m: settings[m.group(1)], text)


def comment_text(s):
    s = s.replace("\n", "\\n").replace("*/", "* /")
    return s if len(s) <= 90 else s[:87] + "..."


def gen_header(src, with_texts):
    schema = src.schema
    en = src.texts.get("en", {})
    out = []
    w = out.append
    w("// Generated from the catalogue's source files; do not edit.")
    w("#pragma once")
    w("")
    w("#include <array>")
    w("#include <cstdint>")
    w("#include <memory>")
    w("#include <optional>")
    w("#include <span>")
    w("#include <string>")
    w("#include <string_view>")
    w("")
    w('#include "sorvil/l10n/locale.h"')
    w("")
    w("namespace sorvil::l10n {")
    w("")
    w("class AppLocalizationsDelegate;")
    w("")
    w("// The message catalogue: one accessor per key. Plain texts are views of static data;")
    w("// texts with parameters are joined from constant pieces and the arguments.")
    w("class AppLocalizations {")
    w("public:")
    w("    virtual ~AppLocalizations() = default;")
    w("")
    w("    // Code of the language whose texts this object holds.")
    w("    virtual std::string_view localeName() const = 0;")
    w("")
    w("    // The catalogue in force for the screen element under `scope`; throws")
    w("    // std::logic_error when no catalogue is in scope.")
    w("    static const AppLocalizations& of(const LocalizationScope& scope);")
    w("    static const AppLocalizationsDelegate& delegate();")
    w("")
    for key in schema.keys:
        params = schema.params[key]
        if key in en:
            w(f"    // {comment_text(en[key])}")
        if params:
            w(f"    virtual std::string {key}({signature(params)}) const = 0;")
        else:
            w(f"    virtual std::string_view {key}() const = 0;")
    w("};")
    w("")
    codes = src.codes
    w("// The supported languages, in the order the lookup compares them.")
    w(f"inline constexpr std::array<std::string_view, {len(codes)}> kSupportedLanguages = {{")
    w("    " + ", ".join(f'"{c}"' for c in codes) + "};")
    w("// The order of the language chooser.")
    w(f"inline constexpr std::array<std::string_view, {len(codes)}> kChooserOrder = {{")
    w("    " + ", ".join(f'"{c}"' for c in src.chooser_order) + "};")
    w("")
    w("struct LanguageInfo {")
    w("    std::string_view code;")
    w("    std::string_view ownName;  // as the language chooser lists it")
    w("    TextDirection direction;")
    w("    bool hasTexts;  // false: the lookup gives the English texts until the file lands")
    w("};")
    w("")
    w("std::span<const LanguageInfo> languages();")
    w("// The entry for a language code (canonicalised first), or nullptr when unsupported.")
    w("const LanguageInfo* findLanguage(std::string_view code);")
    w("")
    w("// A new catalogue for the locale's language; region and script play no part. Throws")
    w("// std::runtime_error for a language outside the supported ones.")
    w("std::unique_ptr<AppLocalizations> lookupAppLocalizations(const Locale& locale);")
    w("")
    w("// The catalogue's loader for the interface's localization machinery.")
    w("class AppLocalizationsDelegate {")
    w("public:")
    w("    bool isSupported(const Locale& locale) const;")
    w("    // Completes at once: the texts are compiled in.")
    w("    std::unique_ptr<AppLocalizations> load(const Locale& locale) const;")
    w("    // A replaced loader keeps the catalogue already loaded.")
    w("    bool shouldReload(const AppLocalizationsDelegate& old) const;")
    w("};")
    w("")
    w("// Access by key name, for views that name texts by key.")
    w("enum class ParamKind { text, integer, any };")
    w("struct ParamInfo {")
    w("    std::string_view name;")
    w("    ParamKind kind;")
    w("    int count;  // how often the text puts it in")
    w("};")
    w("struct KeyInfo {")
    w("    std::string_view key;")
    w("    std::span<const ParamInfo> params;")
    w("};")
    w("std::span<const KeyInfo> keys();")
    w("// The text of `key` with `args` in accessor order; nullopt for an unknown key or")
    w("// arguments that do not fit its parameters.")
    w("std::optional<std::string> textByKey(const AppLocalizations& catalogue, std::string_view key,")
    w("                                     std::span<const Arg> args);")
    w("")
    w("}  // namespace sorvil::l10n")
    w("")
    return "\n".join(out)


def gen_lang_header(src, code):
    schema = src.schema
    cls = class_name(code)
    out = []
    w = out.append
    w("// Generated from the catalogue's source files; do not edit.")
    w("#pragma once")
    w("")
    w('#include "sorvil/l10n/app_localizations.h"')
    w("")
    w("namespace sorvil::l10n {")
    w("")
    w(f"class {cls} final : public AppLocalizations {{")
    w("public:")
    w("    std::string_view localeName() const override;")
    for key in schema.keys:
        params = schema.params[key]
        if params:
            w(f"    std::string {key}({signature(params)}) const override;")
        else:
            w(f"    std::string_view {key}() const override;")
    w("};")
    w("")
    w("}  // namespace sorvil::l10n")
    w("")
    return "\n".join(out)


def gen_lang_source(src, code, settings):
    schema = src.schema
    texts = src.texts[code]
    cls = class_name(code)
    out = []
    w = out.append
    w("// Generated from the catalogue's source files; do not edit.")
    w(f'#include "sorvil/l10n/{"app_localizations_" + code}.h"')
    w("")
    w('#include "text_join.h"')
    w("")
    w("namespace sorvil::l10n {")
    w("")
    w("using namespace std::literals;")
    w("")
    w(f"std::string_view {cls}::localeName() const {{ return {cxx_literal(code)}; }}")
    w("")
    for key in schema.keys:
        params = schema.params[key]
        raw = texts[key]
        if not params:
            w(f"std::string_view {cls}::{key}() const {{")
            w(f"    return {cxx_literal(substitute(raw, settings))};")
            w("}")
            w("")
            continue
        kinds = {name: kind for name, kind, _ in params}
        # Split before substituting, so a setting's value is never read as a parameter.
        pieces = [(is_p, v if is_p else substitute(v, settings)) for is_p, v in split_text(raw)]
        const_len = sum(len(v.encode("utf-8")) for is_p, v in pieces if not is_p)
        w(f"std::string {cls}::{key}({signature(params)}) const {{")
        w("    std::string out;")
        # 20 characters hold any 64-bit integer.
        extra = " + ".join(f"{name}.size()" if kinds[name] == "text" else "20"
                           for is_p, name in pieces if is_p and kinds[name] != "any")
        w(f"    out.reserve({const_len}{' + ' + extra if extra else ''});")
        for is_p, v in pieces:
            if not is_p:
                w(f"    out += {cxx_literal(v)};")
            elif kinds[v] == "text":
                w(f"    out += {v};")
            elif kinds[v] == "int":
                w(f"    appendInteger(out, {v});")
            else:
                w(f"    appendAny(out, {v});")
        w("    return out;")
        w("}")
        w("")
    w("}  // namespace sorvil::l10n")
    w("")
    return "\n".join(out)


def gen_source(src):
    schema = src.schema
    out = []
    w = out.append
    w("// Generated from the catalogue's source files; do not edit.")
    w('#include "sorvil/l10n/app_localizations.h"')
    w("")
    w("#include <stdexcept>")
    w("#include <variant>")
    w("")
    for code in sorted(src.texts):
        w(f'#include "sorvil/l10n/app_localizations_{code}.h"')
    w("")
    w("namespace sorvil::l10n {")
    w("")
    w("using namespace std::literals;")
    w("")
    w("namespace {")
    w("")
    w("constexpr LanguageInfo kLanguages[] = {")
    for l in src.languages:
        d = "TextDirection::rightToLeft" if l["direction"] == "rtl" else "TextDirection::leftToRight"
        has = "true" if l["code"] in src.texts else "false"
        w(f"    {{{cxx_literal(l['code'])}, {cxx_literal(l['ownName'])}, {d}, {has}}},")
    w("};")
    w("")
    w("}  // namespace")
    w("")
    w("std::span<const LanguageInfo> languages() { return kLanguages; }")
    w("")
    w("const LanguageInfo* findLanguage(std::string_view code) {")
    w("    const std::string canonical = canonicalLanguageCode(code);")
    w("    for (const LanguageInfo& info : kLanguages)")
    w("        if (info.code == canonical) return &info;")
    w("    return nullptr;")
    w("}")
    w("")
    w("std::unique_ptr<AppLocalizations> lookupAppLocalizations(const Locale& locale) {")
    w("    // The fields of a Locale may have been set directly: canonicalise again, as the")
    w("    // loader's supported test does.")
    w("    const std::string code = canonicalLanguageCode(locale.languageCode);")
    for c in src.codes:
        target = c if c in src.texts else "en"
        note = "" if c in src.texts else "  // no texts yet: English"
        w(f'    if (code == "{c}") return std::make_unique<{class_name(target)}>();{note}')
    w("    throw std::runtime_error(")
    w('        "AppLocalizations.delegate failed to load unsupported locale \\"" + locale.toString() +')
    w('        "\\". Please report this problem together with the catalogue generator\'s "')
    w('        "configuration (its source folder and build settings).");')
    w("}")
    w("")
    w("bool AppLocalizationsDelegate::isSupported(const Locale& locale) const {")
    w("    return findLanguage(locale.languageCode) != nullptr;")
    w("}")
    w("")
    w("std::unique_ptr<AppLocalizations> AppLocalizationsDelegate::load(const Locale& locale) const {")
    w("    return lookupAppLocalizations(locale);")
    w("}")
    w("")
    w("bool AppLocalizationsDelegate::shouldReload(const AppLocalizationsDelegate&) const {")
    w("    return false;")
    w("}")
    w("")
    w("const AppLocalizationsDelegate& AppLocalizations::delegate() {")
    w("    static const AppLocalizationsDelegate instance;")
    w("    return instance;")
    w("}")
    w("")
    w("namespace {")
    w("")
    kind_enum = {"text": "ParamKind::text", "int": "ParamKind::integer", "any": "ParamKind::any"}
    for key in schema.keys:
        params = schema.params[key]
        if params:
            w(f"constexpr ParamInfo kParams_{key}[] = {{")
            for name, kind, count in params:
                w(f'    {{"{name}"sv, {kind_enum[kind]}, {count}}},')
            w("};")
    w("")
    w("using Caller = std::optional<std::string> (*)(const AppLocalizations&, std::span<const Arg>);")
    w("")
    for key in schema.keys:
        params = schema.params[key]
        w(f"std::optional<std::string> call_{key}(const AppLocalizations& c, std::span<const Arg> a) {{")
        w(f"    if (a.size() != {len(params)}) return std::nullopt;")
        call_args = []
        for i, (name, kind, _) in enumerate(params):
            if kind == "any":
                call_args.append(f"a[{i}]")
                continue
            w(f"    const auto* p{i} = std::get_if<{ARG_TYPE[kind]}>(&a[{i}]);")
            w(f"    if (p{i} == nullptr) return std::nullopt;")
            call_args.append(f"*p{i}")
        if params:
            w(f"    return c.{key}({', '.join(call_args)});")
        else:
            w(f"    return std::string(c.{key}());")
        w("}")
    w("")
    w("struct Entry {")
    w("    KeyInfo info;")
    w("    Caller call;")
    w("};")
    w("")
    w("const Entry kEntries[] = {")
    for key in schema.keys:
        ps = f"kParams_{key}" if schema.params[key] else "std::span<const ParamInfo>{}"
        w(f'    {{{{"{key}"sv, {ps}}}, &call_{key}}},')
    w("};")
    w("")
    w("const std::vector<KeyInfo>& keyInfos() {")
    w("    static const std::vector<KeyInfo> infos = [] {")
    w("        std::vector<KeyInfo> v;")
    w("        for (const Entry& e : kEntries) v.push_back(e.info);")
    w("        return v;")
    w("    }();")
    w("    return infos;")
    w("}")
    w("")
    w("}  // namespace")
    w("")
    w("std::span<const KeyInfo> keys() { return keyInfos(); }")
    w("")
    w("std::optional<std::string> textByKey(const AppLocalizations& catalogue, std::string_view key,")
    w("                                     std::span<const Arg> args) {")
    w("    for (const Entry& e : kEntries)")
    w("        if (e.info.key == key) return e.call(catalogue, args);")
    w("    return std::nullopt;")
    w("}")
    w("")
    w("}  // namespace sorvil::l10n")
    w("")
    return "\n".join(out).replace("#include <variant>", "#include <variant>\n#include <vector>")


def write_if_changed(path, content):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            if f.read() == content:
                return
    with open(path, "w", encoding="utf-8") as f:
        f.write(content)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("folder")
    ap.add_argument("--out", required=True)
    ap.add_argument("--set", action="append", default=[], metavar="NAME=VALUE")
    ap.add_argument("--list", action="store_true", help="print the language codes with texts")
    args = ap.parse_args(argv)
    src = catalogue.Source(args.folder)
    problems = catalogue.check(src)
    if problems:
        for item in problems:
            print(item, file=sys.stderr)
        print(f"catalogue check: {len(problems)} problem(s); nothing generated", file=sys.stderr)
        return 1
    if "en" not in src.texts:
        print("the English texts are required: they stand in for missing languages", file=sys.stderr)
        return 1
    settings = {}
    for item in args.set:
        name, _, value = item.partition("=")
        settings[name] = value
    needed = sorted({t for e in src.schema.entries.values() for t in e.get("tokens", [])})
    for name in needed:
        if not settings.get(name):
            print(f"build setting {name} is missing or empty (--set {name}=...)", file=sys.stderr)
            return 1
    inc = os.path.join(args.out, "include", "sorvil", "l10n")
    write_if_changed(os.path.join(inc, "app_localizations.h"), gen_header(src, src.texts))
    write_if_changed(os.path.join(args.out, "app_localizations.cpp"), gen_source(src))
    for code in sorted(src.texts):
        write_if_changed(os.path.join(inc, f"app_localizations_{code}.h"), gen_lang_header(src, code))
        write_if_changed(os.path.join(args.out, f"app_localizations_{code}.cpp"),
                         gen_lang_source(src, code, settings))
    return 0


if __name__ == "__main__":
    sys.exit(main())
