#!/usr/bin/env bash
# A bounded fuzz run of the WAV reader from a few valid seeds. Usage: run_fuzz.sh FUZZER
set -euo pipefail
fuzzer=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus"
# Seeds: one file per supported layout plus an extensible header and a chunk before the data.
/usr/bin/python3 - "$work/corpus" <<'PY'
import struct, sys, os
out = sys.argv[1]
def wav(tag, ch, bits, data, fmt_extra=b"", pre=b""):
    fmt = struct.pack("<HHIIHH", tag, ch, 48000, 48000 * ch * bits // 8, ch * bits // 8, bits) + fmt_extra
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + pre
    body += b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body
seeds = {
    "pcm16": wav(1, 2, 16, struct.pack("<4h", 0, 32767, -32768, 100)),
    "pcm24": wav(1, 1, 24, b"\x00\x00\x80\xff\xff\x7f"),
    "pcm32": wav(1, 1, 32, struct.pack("<2i", -2**31, 2**31 - 1)),
    "f32": wav(3, 2, 32, struct.pack("<4f", 0.5, -0.5, 1.0, 0.0)),
    "f64": wav(3, 1, 64, struct.pack("<2d", 0.25, -1.0)),
    "ext": wav(0xFFFE, 2, 16, struct.pack("<2h", 1, 2),
               struct.pack("<HHI", 22, 16, 3) + b"\x01\x00" + b"\x00" * 14),
    "list": wav(1, 1, 16, struct.pack("<h", 7), pre=b"LIST" + struct.pack("<I", 3) + b"abc\x00"),
}
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
PY
cd "$work"
"$fuzzer" -max_total_time="${FUZZ_SECONDS:-20}" -runs=5000000 -timeout=10 -rss_limit_mb=2048 \
    -max_len=4096 -print_final_stats=1 "$work/corpus"
