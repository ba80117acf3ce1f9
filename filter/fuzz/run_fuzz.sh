#!/usr/bin/env bash
# A bounded fuzz run of one of the filter's readers from a few seeds. Usage: run_fuzz.sh FUZZER
# SEED_FOLDER_OR_FILE...
set -euo pipefail
fuzzer=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus"
for seed in "$@"; do
    if [ -d "$seed" ]; then
        find "$seed" -maxdepth 1 -type f -name '*.json' -exec cp {} "$work/corpus/" \;
    else
        cp "$seed" "$work/corpus/"
    fi
done
cd "$work"
"$fuzzer" -max_total_time="${FUZZ_SECONDS:-20}" -runs=5000000 -timeout=10 -rss_limit_mb=2048 \
    -max_len=8192 -print_final_stats=1 "$work/corpus"
