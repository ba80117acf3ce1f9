#!/usr/bin/env bash
# A bounded fuzz run of the command-line reader from a few valid seeds. Usage: run_fuzz.sh FUZZER
set -euo pipefail
fuzzer=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus"
printf '\x08policy 2\n\x10strictness 1\nfail_cover 0\r\n' >"$work/corpus/commands"
printf '\x02  quit now\n' >"$work/corpus/quit"
printf '\x3fcaf\xc3\xa9 \xe2\x82\xac\t"\\\n' >"$work/corpus/text"
cd "$work"
"$fuzzer" -max_total_time="${FUZZ_SECONDS:-20}" -runs=5000000 -timeout=10 -rss_limit_mb=2048 \
    -max_len=4096 -print_final_stats=1 "$work/corpus"
