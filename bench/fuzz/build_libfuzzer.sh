#!/usr/bin/env bash
# Builds a libFuzzer target with clang (AddressSanitizer and UndefinedBehaviorSanitizer) and runs it on the
# seeds that its plain driver writes out.
#   bench/fuzz/build_libfuzzer.sh [seconds] [workbook|codec]      (default 300 seconds, workbook)
# The codec target links the foundation and platform libraries of the dev build (build/dev/bin).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
out="${FUZZ_OUT:-$root/build/fuzz}"
seconds="${1:-300}"
target="${2:-workbook}"
mkdir -p "$out"
sanitize=(-std=c++2b -O1 -g -fPIC -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
case "$target" in
workbook)
    corpus="$out/corpus"
    mkdir -p "$corpus"
    flags="$(pkg-config --cflags --libs Qt6Core libzip freexl)"
    # shellcheck disable=SC2086
    clang++ "${sanitize[@]}" -I"$root/app" "$root/bench/fuzz/workbook_reader_fuzz.cpp" \
        "$root/app/core/desktop/import/workbook_reader.cpp" "$root/app/core/desktop/import/workbook_reader_csv_xls.cpp" \
        $flags -o "$out/workbook_reader_fuzz"
    driver="$root/build/dev/bin/workbook_reader_fuzz_driver"
    fuzzer="$out/workbook_reader_fuzz"
    options=(-max_len=262144 -timeout=30)
    ;;
codec)
    corpus="$out/codec_corpus"
    mkdir -p "$corpus"
    libs="$root/build/dev/bin"
    flags="$(pkg-config --cflags --libs Qt6Core)"
    # The dev build reads nlohmann's header through its precompiled header; here it is included directly.
    # shellcheck disable=SC2086
    clang++ "${sanitize[@]}" -include nlohmann/json.hpp -I"$root/app" -I"$root/foundation/include" \
        -I"$root/platform/include" "$root/bench/fuzz/entity_json_codec_fuzz.cpp" \
        "$root/app/core/database/entity_json_codec.cpp" "$root/app/core/database/detail/cloud_value_reader.cpp" \
        "$root/app/core/database/detail/value_text.cpp" -L"$libs" -Wl,-rpath,"$libs" -lveltra_foundation \
        -lveltra_platform $flags -o "$out/entity_json_codec_fuzz"
    driver="$root/build/dev/bin/entity_json_codec_fuzz_driver"
    fuzzer="$out/entity_json_codec_fuzz"
    options=(-max_len=65536 -timeout=10)
    ;;
*)
    echo "unknown target: $target (workbook or codec)" >&2
    exit 2
    ;;
esac
if [ -x "$driver" ]; then
    "$driver" --write-corpus "$corpus"
fi
"$fuzzer" -max_total_time="$seconds" -rss_limit_mb=4096 "${options[@]}" -print_final_stats=1 "$corpus"
