#!/usr/bin/env bash
# Times maildump on the Outlook samples against readpst and pffexport (whole processes,
# same run). The public samples are small; nothing on this platform writes a .pst.
#   BENCH_RUNS      runs per program and sample (default 11)
#   BENCH_BUILD_DIR build directory (default: build-bench at the top of the tree)
#   OUTLOOK_SAMPLES folder of .pst/.ost/.msg files (default: ../shared/corpus-extra/outlook)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
build="${BENCH_BUILD_DIR:-$root/build-bench}"
samples="${OUTLOOK_SAMPLES:-$root/../shared/corpus-extra/outlook}"

source "$root/deps.sh"
install_missing "${BUILD_PACKAGES[@]}" "${BENCH_OUTLOOK_PACKAGES[@]}"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORVEL_BUILD_APP=OFF \
  -DKORVEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target maildump
python3 "$here/outlook_compare.py" --maildump "$build/tools/maildump" --samples "$samples" \
  --runs "${BENCH_RUNS:-11}" --work "$here/out/outlook"
