#!/usr/bin/env python3
"""Checks that the app library's includes point downward: a folder of src/ includes only from
the folders it may use (see README.md's layout table). Prints each wrong include and fails."""
import pathlib
import re
import sys

ALLOWED = {
    "state": set(),
    "shell": {"state"},
    "home": {"state", "shell"},
    "protection": {"state", "shell"},
    "features": {"state", "shell"},
    "root": {"state", "shell", "home", "protection", "features"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def wrong_includes(src):
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        folder = path.relative_to(src).parts[0]
        if folder not in ALLOWED:
            yield path, f"file outside the known folders ({', '.join(ALLOWED)})"
            continue
        for name in INCLUDE.findall(path.read_text(encoding="utf-8")):
            target = name.split("/")[0]
            if "/" not in name or target not in ALLOWED:
                continue  # a library header such as "sorvil/paths.h"
            if target != folder and target not in ALLOWED[folder]:
                yield path, f'includes "{name}": {folder}/ may not use {target}/'


def main():
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent / "src")
    faults = list(wrong_includes(src))
    for path, why in faults:
        print(f"{path}: {why}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
