#!/usr/bin/python3
"""Checks the message catalogue's source folder; exits 1 and lists the problems when unsound."""

import argparse
import os
import sys

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import catalogue  # noqa: E402


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("folder", help="folder holding schema.json, languages.json, ... and texts/")
    ap.add_argument("--quiet", action="store_true", help="print nothing when sound")
    args = ap.parse_args(argv)
    src = catalogue.Source(args.folder)
    problems = catalogue.check(src)
    for item in problems:
        print(item, file=sys.stderr)
    if problems:
        print(f"catalogue check: {len(problems)} problem(s)", file=sys.stderr)
        return 1
    if not args.quiet:
        pending = src.pending()
        print(f"catalogue check: {len(src.schema.keys)} keys, languages {sorted(src.texts)} sound"
              + (f"; still without texts (English is used): {pending}" if pending else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
