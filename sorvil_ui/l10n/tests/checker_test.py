#!/usr/bin/python3
"""The catalogue checker over a small sound catalogue and a table of broken language files:
each broken file must fail with its own reason, on the key it breaks."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(HERE, "..", "tools")
MINI = os.path.join(HERE, "fixtures", "mini")
BROKEN = os.path.join(HERE, "fixtures", "broken")
sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, TOOLS)
import catalogue  # noqa: E402

# broken file -> (language, key, reason) that the checker must report
CASES = {
    "missing_key.en.json": ("en", "fixCancel", "missing-key"),
    "extra_key.en.json": ("en", "fixCancelled", "extra-key"),
    "duplicate_key.en.json": ("en", "fixCancel", "duplicate-key"),
    "renamed_param.ar.json": ("ar", "stateOnDetail", "unknown-param"),
    "doubled_param.en.json": ("en", "stateOnDetail", "param-count"),
    "param_once.ar.json": ("ar", "protectDelayLongAsk", "param-count"),
    "stray_brace.en.json": ("en", "stateStarting", "stray-brace"),
    "literal_invisible.ar.json": ("ar", "line 14", "literal-invisible"),
    "gender_differs.ar.json": ("ar", "genderTitle", "not-same"),
    "cancel_label.ar.json": ("ar", "fixCancel", "not-label"),
    "exact_text.en.json": ("en", "stateStarting", "not-exact"),
    "detail_not_last.en.json": ("en", "engineErrorStartFailed", "ends-with"),
    "token_missing.en.json": ("en", "licencesIntro", "token-count"),
    "rlm_missing.ar.json": ("ar", "stateOnHelperMissing", "rlm"),
    "stray_rlm.en.json": ("en", "appName", "rlm"),
    "not_quoted.ar.json": ("ar", "onboardWhy", "not-quoted"),
    "empty_text.en.json": ("en", "genderTitle", "empty-text"),
    "latin_name.ar.json": ("ar", "licencesIntro", "product-name"),
    "ascii_question.ar.json": ("ar", "protectDelayLongAsk", "punctuation"),
    "control_char.en.json": ("en", "genderTitle", "control-char"),
    "unknown_token.en.json": ("en", "stateStarting", "unknown-token"),
    "ellipsis_lost.ar.json": ("ar", "stateStarting", "ellipsis"),
    "wrong_app_name.en.json": ("en", "appName", "app-name"),
}


def with_file(name):
    """The mini catalogue with one language file replaced by a broken one."""
    lang = name.split(".")[1]
    files = {code: os.path.join(MINI, "texts", f"{code}.json") for code in ("en", "ar")}
    files[lang] = os.path.join(BROKEN, name)
    return catalogue.Source(MINI, text_files=files)


class CheckerTest(unittest.TestCase):
    def test_sound_catalogue_passes(self):
        self.assertEqual(catalogue.check(catalogue.Source(MINI)), [])

    def test_every_broken_file_is_in_the_table(self):
        self.assertEqual(sorted(os.listdir(BROKEN)), sorted(CASES))

    def test_each_broken_file_fails_for_its_reason(self):
        for name, (lang, key, reason) in CASES.items():
            with self.subTest(file=name):
                problems = catalogue.check(with_file(name))
                want = f"{lang}:{key}: [{reason}]"
                self.assertTrue(any(p.startswith(want) for p in problems),
                                f"expected {want!r} among {problems}")

    def test_pending_language_is_reported_not_failed(self):
        src = catalogue.Source(MINI, text_files={"en": os.path.join(MINI, "texts", "en.json")})
        self.assertEqual(catalogue.check(src), [])
        self.assertEqual(src.pending(), ["ar"])

    def test_unknown_language_file_fails(self):
        src = catalogue.Source(MINI, text_files={"en": os.path.join(MINI, "texts", "en.json"),
                                                 "xx": os.path.join(MINI, "texts", "en.json")})
        self.assertIn("xx:-: [unknown-language]", " ".join(catalogue.check(src)))

    def test_escaped_invisible_characters_round_trip(self):
        text = "a\u200fb\u00a0c\u200cd"
        dumped = catalogue.dump_texts({"k": text}, ["k"])
        self.assertNotIn("\u200f", dumped)
        self.assertIn("\\u200f", dumped)
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "x.json")
            with open(path, "w", encoding="utf-8") as f:
                f.write(dumped)
            problems = catalogue.Problems()
            self.assertEqual(catalogue.read_json(path, problems), {"k": text})
            self.assertFalse(problems)


class GeneratorTest(unittest.TestCase):
    def run_generator(self, folder, out, *extra):
        return subprocess.run([sys.executable, os.path.join(TOOLS, "generate.py"), folder,
                               "--out", out, *extra], capture_output=True, text=True)

    def test_unsound_catalogue_generates_nothing(self):
        with tempfile.TemporaryDirectory() as tmp:
            folder = os.path.join(tmp, "cat")
            shutil.copytree(MINI, folder)
            shutil.copy(os.path.join(BROKEN, "param_once.ar.json"),
                        os.path.join(folder, "texts", "ar.json"))
            out = os.path.join(tmp, "out")
            res = self.run_generator(folder, out, "--set=SOURCE_URL=https://example.org/src")
            self.assertEqual(res.returncode, 1)
            self.assertIn("ar:protectDelayLongAsk: [param-count]", res.stderr)
            self.assertFalse(os.path.exists(out))

    def test_missing_build_setting_is_refused(self):
        with tempfile.TemporaryDirectory() as tmp:
            res = self.run_generator(MINI, os.path.join(tmp, "out"))
            self.assertEqual(res.returncode, 1)
            self.assertIn("SOURCE_URL", res.stderr)

    def test_setting_value_is_never_read_as_a_parameter(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "out")
            res = self.run_generator(MINI, out, "--set=SOURCE_URL=https://example.org/{delay}")
            self.assertEqual(res.returncode, 0, res.stderr)
            with open(os.path.join(out, "app_localizations_en.cpp"), encoding="utf-8") as f:
                self.assertIn('Source code: https://example.org/{delay}"sv', f.read())


if __name__ == "__main__":
    unittest.main()
