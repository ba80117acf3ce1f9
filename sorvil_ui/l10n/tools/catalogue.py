"""Loading and checking of the message catalogue's source files.

The source is a folder holding:
  schema.json     every key in accessor order, with its parameters ([name, kind(, count)])
  languages.json  the supported languages: code, own name, direction, app name, chooser order
  labels.json     the toolkit's own button labels per language (OK, cancel, paste, ...)
  rules.json      cross-key and fixed-text rules the texts must keep
  texts/<code>.json  one flat object key -> text per language

Texts mark a parameter as {name} and a build setting as @NAME@. Characters that cannot be
seen are written as JSON escapes, never literally, so reviewers can see them.

Every problem is reported as "<file or lang>:<key>: [reason] detail"; the reason tags are what
the tests look for.
"""

import json
import os
import re

KINDS = ("text", "int", "any")

# Characters a reviewer cannot see; they must be written as \\uXXXX escapes in the files.
INVISIBLE = {
    "\u00a0": "no-break space",
    "\u200b": "zero-width space",
    "\u200c": "zero-width non-joiner",
    "\u200d": "zero-width joiner",
    "\u200e": "left-to-right mark",
    "\u200f": "right-to-left mark",
    "\u202a": "left-to-right embedding",
    "\u202b": "right-to-left embedding",
    "\u202c": "pop directional formatting",
    "\u202f": "narrow no-break space",
    "\u2060": "word joiner",
    "\u2066": "left-to-right isolate",
    "\u2067": "right-to-left isolate",
    "\u2069": "pop directional isolate",
    "\ufeff": "byte order mark",
}
RLM = "\u200f"

PLACEHOLDER = re.compile(r"\{([A-Za-z][A-Za-z0-9]*)\}")
TOKEN = re.compile(r"@([A-Z][A-Z0-9_]*)@")

QUOTES_DEFAULT = ["\u201c", "\u201d"]


class CatalogueError(Exception):
    pass


class Problems:
    def __init__(self):
        self.items = []

    def add(self, where, key, reason, detail=""):
        self.items.append(f"{where}:{key}: [{reason}] {detail}".rstrip())

    def __bool__(self):
        return bool(self.items)


def _no_duplicates(pairs, where, problems):
    out = {}
    for k, v in pairs:
        if k in out:
            problems.add(where, k, "duplicate-key", "the key is given twice")
        out[k] = v
    return out


def read_json(path, problems, where=None, check_invisible=True):
    """Reads a JSON file, reporting literal invisible characters and duplicate keys."""
    where = where or os.path.basename(path)
    with open(path, "rb") as f:
        raw = f.read()
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError as e:
        problems.add(where, "-", "not-utf8", str(e))
        return None
    if check_invisible:
        for lineno, line in enumerate(text.split("\n"), 1):
            for ch in line:
                if ch in INVISIBLE:
                    problems.add(where, f"line {lineno}", "literal-invisible",
                                 f"literal {INVISIBLE[ch]} (U+{ord(ch):04X}); write it as "
                                 f"\\u{ord(ch):04x}")
    try:
        return json.loads(text, object_pairs_hook=lambda p: _no_duplicates(p, where, problems))
    except json.JSONDecodeError as e:
        problems.add(where, "-", "bad-json", str(e))
        return None


def escape_text(s):
    """JSON string literal of s with invisible characters escaped."""
    body = json.dumps(s, ensure_ascii=False)
    return "".join(f"\\u{ord(c):04x}" if c in INVISIBLE else c for c in body)


def dump_texts(texts, order):
    """A language file: one key a line, in schema order, invisible characters escaped."""
    keys = [k for k in order if k in texts] + [k for k in texts if k not in order]
    lines = [f"  {json.dumps(k)}: {escape_text(texts[k])}" for k in keys]
    return "{\n" + ",\n".join(lines) + "\n}\n"


class Schema:
    def __init__(self, data, problems):
        self.keys = []  # ordered key names
        self.params = {}  # key -> [(name, kind, count)]
        self.entries = {}
        for e in data.get("keys", []):
            key = e.get("key")
            if not isinstance(key, str) or not re.fullmatch(r"[a-z][A-Za-z0-9]*", key):
                problems.add("schema", str(key), "bad-schema", "key names are lower camel case")
                continue
            if key in self.entries:
                problems.add("schema", key, "duplicate-key", "the key is declared twice")
                continue
            params = []
            for p in e.get("params", []):
                name, kind = p[0], p[1]
                count = p[2] if len(p) > 2 else 1
                if kind not in KINDS or not PLACEHOLDER.fullmatch("{" + name + "}"):
                    problems.add("schema", key, "bad-schema", f"parameter {p}")
                params.append((name, kind, count))
            if len({p[0] for p in params}) != len(params):
                problems.add("schema", key, "bad-schema", "a parameter name is given twice")
            self.keys.append(key)
            self.params[key] = params
            self.entries[key] = e


class Source:
    """All source files of one catalogue folder, with the problems found while reading them."""

    def __init__(self, folder, text_files=None):
        self.folder = folder
        self.problems = Problems()
        p = self.problems
        self.schema = Schema(read_json(os.path.join(folder, "schema.json"), p) or {}, p)
        langs = read_json(os.path.join(folder, "languages.json"), p) or {}
        self.languages = langs.get("languages", [])
        self.codes = [l["code"] for l in self.languages]
        self.chooser_order = langs.get("chooserOrder", [])
        self.labels = read_json(os.path.join(folder, "labels.json"), p) or {}
        self.rules = read_json(os.path.join(folder, "rules.json"), p) or {}
        # The language files present; a supported language without one is pending.
        if text_files is None:
            text_files = {}
            tdir = os.path.join(folder, "texts")
            for name in sorted(os.listdir(tdir)) if os.path.isdir(tdir) else []:
                if name.endswith(".json"):
                    text_files[name[:-5]] = os.path.join(tdir, name)
        self.texts = {}
        for code, path in sorted(text_files.items()):
            if code not in self.codes:
                p.add(code, "-", "unknown-language", f"{path} is not a supported language")
                continue
            data = read_json(path, p, where=code)
            if data is not None:
                self.texts[code] = data

    def language(self, code):
        return next(l for l in self.languages if l["code"] == code)

    def label(self, code, name):
        """The toolkit's own label; languages the toolkit does not cover use English."""
        per = self.labels.get(code) or self.labels.get("en", {})
        return per.get(name, self.labels.get("en", {}).get(name))

    def quotes(self, code):
        q = self.rules.get("quotes", {})
        return q.get(code, q.get("*", QUOTES_DEFAULT))

    def pending(self):
        return [c for c in self.codes if c not in self.texts]


def _langs(rule, codes):
    spec = rule.get("langs", "*")
    return list(codes) if spec == "*" else list(spec)


def _except(rule, codes):
    return [c for c in _langs(rule, codes) if c not in rule.get("except", [])]


def check(src):
    """Runs every check; returns the list of problems (empty when the catalogue is sound)."""
    p = src.problems
    schema = src.schema
    codes = src.codes
    _check_meta(src, p)
    for code, texts in src.texts.items():
        _check_language(src, code, texts, p)
    _check_rules(src, p)
    return p.items


def _check_meta(src, p):
    if len(set(src.codes)) != len(src.codes):
        p.add("languages", "-", "bad-languages", "a code is listed twice")
    if sorted(src.chooser_order) != sorted(src.codes):
        p.add("languages", "chooserOrder", "bad-languages", "must list every code once")
    for l in src.languages:
        if l.get("direction") not in ("ltr", "rtl"):
            p.add("languages", l.get("code"), "bad-languages", "direction is ltr or rtl")
    names = {"ok", "cancel", "paste", "copy", "share", "closeTooltip", "deleteTooltip", "dismiss"}
    for code, per in src.labels.items():
        if code.startswith("_"):
            continue
        if code not in src.codes:
            p.add("labels", code, "unknown-language", "not a supported language")
            continue
        if set(per) != names:
            p.add("labels", code, "bad-labels", f"labels are exactly {sorted(names)}")


def _check_language(src, code, texts, p):
    schema = src.schema
    if not isinstance(texts, dict):
        p.add(code, "-", "bad-json", "a language file is one object")
        return
    for key in schema.keys:
        if key not in texts:
            p.add(code, key, "missing-key", "the language has no text for this key")
    for key, text in texts.items():
        if key not in schema.params:
            p.add(code, key, "extra-key", "the schema has no such key")
            continue
        if not isinstance(text, str):
            p.add(code, key, "not-text", "the value must be a text")
            continue
        _check_text(src, code, key, text, p)
    lang = src.language(code)
    if texts.get("appName") != lang.get("appName"):
        p.add(code, "appName", "app-name", f"must be {lang.get('appName')!r}")


def _check_text(src, code, key, text, p):
    entry = src.schema.entries[key]
    if text == "":
        p.add(code, key, "empty-text", "texts are never empty")
    for ch in text:
        if ord(ch) < 0x20 and ch != "\n" or ch == "\x7f":
            p.add(code, key, "control-char", f"U+{ord(ch):04X} is not allowed (only line feeds)")
            break
    # Parameters: every declared one used exactly its count, nothing else in braces.
    used = PLACEHOLDER.findall(text)
    declared = {name: count for name, _, count in src.schema.params[key]}
    for name in sorted(set(used)):
        if name not in declared:
            p.add(code, key, "unknown-param", f"{{{name}}} is not a parameter of this key")
    for name, count in declared.items():
        n = used.count(name)
        if n != count:
            p.add(code, key, "param-count", f"{{{name}}} is used {n} times, expected {count}")
    if "{" in PLACEHOLDER.sub("", text) or "}" in PLACEHOLDER.sub("", text):
        p.add(code, key, "stray-brace", "braces only mark parameters")
    tokens = TOKEN.findall(text)
    allowed = entry.get("tokens", [])
    for t in sorted(set(tokens)):
        if t not in allowed:
            p.add(code, key, "unknown-token", f"@{t}@ is not a build setting of this key")
    for t in allowed:
        if tokens.count(t) != 1:
            p.add(code, key, "token-count", f"@{t}@ must stand once")
    if entry.get("paramLast"):
        last = src.schema.params[key][-1][0]
        if not text.endswith("{" + last + "}"):
            p.add(code, key, "param-last", f"the text must end with {{{last}}}")
    if "endsWith" in entry and not text.endswith(entry["endsWith"]):
        p.add(code, key, "ends-with", f"the text must end with {entry['endsWith']!r}")
    if "..." in text:
        p.add(code, key, "ellipsis", "write the ellipsis as the one character U+2026")


def _check_rules(src, p):
    r = src.rules
    texts = src.texts
    keys = set(src.schema.keys)

    def known(rule_name, *ks):
        ok = True
        for k in ks:
            if k not in keys:
                p.add("rules", k, "bad-rules", f"{rule_name} names a key the schema lacks")
                ok = False
        return ok

    def get(code, key):
        t = texts.get(code, {}).get(key)
        return t if isinstance(t, str) else None

    for rule in r.get("same", []):
        a, b = rule["keys"]
        if not known("same", a, b):
            continue
        for code in _langs(rule, src.codes):
            if code in texts and get(code, a) is not None and get(code, a) != get(code, b):
                p.add(code, a, "not-same", f"must be the same text as {b}")
    for rule in r.get("differs", []):
        a, b = rule["keys"]
        if not known("differs", a, b):
            continue
        for code in _langs(rule, src.codes):
            if code in texts and get(code, a) is not None and get(code, a) == get(code, b):
                p.add(code, a, "not-different", f"must differ from {b}")
    for rule in r.get("sameAcross", []):
        a, b = rule["langs"]
        for key in rule["keys"]:
            if known("sameAcross", key) and a in texts and b in texts and get(a, key) != get(b, key):
                p.add(a, key, "not-same", f"must be the same text as in {b}")
    for rule in r.get("labels", []):
        key, name = rule["key"], rule["label"]
        if not known("labels", key):
            continue
        for code in _except(rule, src.codes):
            want = src.label(code, name)
            if code in texts and get(code, key) != want:
                p.add(code, key, "not-label", f"must be the toolkit's {name} label {want!r}")
    for rule in r.get("exact", []):
        code, key, want = rule["lang"], rule["key"], rule["text"]
        if known("exact", key) and code in texts and get(code, key) != want:
            p.add(code, key, "not-exact", f"must be exactly {want!r}")
    for rule in r.get("quotesKey", []):
        key, quoted = rule["key"], rule["quoted"]
        if not known("quotesKey", key, quoted):
            continue
        for code in _except(rule, src.codes):
            t, q = get(code, key), get(code, quoted)
            if code not in texts or t is None or q is None:
                continue
            if rule.get("bare"):
                needle = q
            else:
                open_q, close_q = src.quotes(code)
                needle = open_q + q + close_q
            if needle not in t:
                p.add(code, key, "not-quoted", f"must quote {quoted} as {needle!r}")
    _check_rlm(src, p, get)
    _check_endings(src, p, get)
    _check_product_name(src, p, get)
    for rule in r.get("forbidChars", []):
        for code in _langs(rule, src.codes):
            for key, t in texts.get(code, {}).items():
                if not isinstance(t, str):
                    continue
                bad = [c for c in rule["chars"] if c in PLACEHOLDER.sub("", TOKEN.sub("", t))]
                if bad:
                    p.add(code, key, "punctuation", f"{rule['why']}: {''.join(bad)!r}")


def _check_rlm(src, p, get):
    """Right-to-left marks stand only where a rule places them."""
    allowed = {}
    for rule in src.rules.get("rlm", []):
        for code in _langs(rule, src.codes):
            for key in rule["keys"]:
                allowed[(code, key)] = rule
    for code, texts in src.texts.items():
        for key, t in texts.items():
            if not isinstance(t, str):
                continue
            rule = allowed.get((code, key))
            n = t.count(RLM)
            if rule is None:
                if n:
                    p.add(code, key, "rlm", "no right-to-left mark belongs in this text")
            elif rule["where"] == "start":
                if not t.startswith(RLM) or n != 1:
                    p.add(code, key, "rlm", "the text begins with one right-to-left mark")
            elif rule["where"] == "aroundQuotes":
                open_q, close_q = src.quotes(code)
                want = rule["count"]
                pairs = t.count(RLM + open_q) + t.count(close_q + RLM)
                if n != want or pairs != want:
                    p.add(code, key, "rlm",
                          f"a right-to-left mark goes before and after each quoted name ({want})")


def _check_endings(src, p, get):
    """Texts that end in an ellipsis in English do so in every language."""
    en = src.texts.get("en", {})
    for key, t in en.items():
        if not isinstance(t, str) or not t.endswith("\u2026"):
            continue
        for code in src.texts:
            other = get(code, key)
            if other is not None and not other.endswith("\u2026"):
                p.add(code, key, "ellipsis", "must end with U+2026 as in English")


def _check_product_name(src, p, get):
    """Latin-script languages never carry the Arabic-script name; Arabic-script ones keep the
    Latin name only where the rules allow (commands, folder and tone names)."""
    rule = src.rules.get("productName")
    if not rule:
        return
    latin, arabic = rule["latin"], rule["arabic"]
    for code, texts in src.texts.items():
        script_name = src.language(code).get("appName")
        allow = set(rule.get("latinAllowed", {}).get(code, [])) | set(
            rule.get("latinAllowed", {}).get("*", []))
        for key, t in texts.items():
            if not isinstance(t, str):
                continue
            if script_name == latin and arabic in t:
                p.add(code, key, "product-name", f"this language writes the name {latin!r}")
            if script_name == arabic and key not in allow and re.search(latin + r"(?![\w-])", t):
                p.add(code, key, "product-name", f"this language writes the name {arabic!r}")
