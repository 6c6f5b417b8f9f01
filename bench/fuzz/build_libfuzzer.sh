#!/usr/bin/env bash
# Builds the workbook readers' libFuzzer target with clang (AddressSanitizer and UndefinedBehaviorSanitizer)
# and runs it on the seeds that the plain driver writes out.
#   bench/fuzz/build_libfuzzer.sh [seconds]        (default 300)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
out="${FUZZ_OUT:-$root/build/fuzz}"
seconds="${1:-300}"
mkdir -p "$out/corpus"
flags="$(pkg-config --cflags --libs Qt6Core libzip freexl)"
# shellcheck disable=SC2086
clang++ -std=c++2b -O1 -g -fPIC -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$root/app" "$root/bench/fuzz/workbook_reader_fuzz.cpp" \
    "$root/app/core/desktop/import/workbook_reader.cpp" "$root/app/core/desktop/import/workbook_reader_csv_xls.cpp" \
    $flags -o "$out/workbook_reader_fuzz"
driver="$root/build/dev/bin/workbook_reader_fuzz_driver"
if [ -x "$driver" ]; then
    "$driver" --write-corpus "$out/corpus"
fi
"$out/workbook_reader_fuzz" -max_total_time="$seconds" -rss_limit_mb=4096 -max_len=262144 -timeout=30 \
    -print_final_stats=1 "$out/corpus"
