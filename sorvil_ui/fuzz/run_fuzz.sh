#!/usr/bin/env bash
# A bounded fuzz run of the settings reader from a few seeds. Usage: run_fuzz.sh FUZZER
set -euo pipefail
fuzzer=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus"
cd "$work/corpus"
printf '%s' '{"gender": "man", "audio_stereo": true, "filter_off_apps": "a.exe,b.exe", "lang": "ar"}' > plain
printf '%s' '{"blur_strictness": 2, /* note */ "prayer_method": 15, // end
"keep_singing": true,}' > hand_edited
printf '{"hold_silence": false,\0 "prayer_place": "caf\xe9", "x": 1e999, "y": [[], {}]}' > odd_bytes
printf '%s' '{"prayer_sms_text": "\ud83d\ude00 \u0000 \q", "k": [1, 2.5, -3e-2, null]}' > escapes
# Deeper than the reader keeps: the value is read through and left out.
printf '{"keep_singing": true, "x": %s1, {"k": "v"}%s, "audio_stereo": false}' \
    "$(printf '[%.0s' $(seq 70))" "$(printf ']%.0s' $(seq 70))" > deep
cd "$work"
"$fuzzer" -max_total_time="${FUZZ_SECONDS:-20}" -runs=5000000 -timeout=10 -rss_limit_mb=2048 \
    -max_len=8192 -print_final_stats=1 "$work/corpus"
