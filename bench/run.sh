#!/usr/bin/env bash
# Builds a Release tree with the benchmarks, maildump and the GMime peer, writes the
# benchmark messages and their variations, times maildump against the peer on each, on
# the scaling series and on the archive, then runs the micro-benchmarks.
#   BENCH_RUNS      runs per program and message (default 5)
#   BENCH_FILTER    regular expression passed to --benchmark_filter (default: all)
#   BENCH_BUILD_DIR build directory (default: build-bench at the top of the tree)
#   SERIES_MAX_MB   largest Base64 message of the scaling series (default 500)
#   ARCHIVE_COUNT   messages in the archive folder (default 100000; 0 leaves it out)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
build="${BENCH_BUILD_DIR:-$root/build-bench}"
corpus="$here/out/corpus"

source "$root/deps.sh"
install_missing cmake g++ make pkg-config python3 nlohmann-json3-dev libcli11-dev libssl-dev \
  libgmime-3.0-dev libbenchmark-dev

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORVEL_BUILD_BENCH=ON \
  -DKORVEL_BUILD_APP=OFF -DKORVEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target korvel_bench maildump gmime_peer measure

# The generator is deterministic: regenerate only when it changed.
stamp="$corpus/.generator.sha256"
sum="$(sha256sum "$here/make_corpus.py" | cut -d' ' -f1)"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$sum" ]; then
  echo "== writing the benchmark messages"
  python3 "$here/make_corpus.py" "$corpus"
  echo "$sum" >"$stamp"
fi

echo "== maildump --save against GMime (whole processes)"
python3 "$here/compare.py" --ours "$build/tools/maildump" --peer "$build/bench/gmime_peer" \
  --corpus "$corpus" --runs "${BENCH_RUNS:-5}" --work "$here/out"

# Variations of the same kinds of mail from other seeds and in other proportions.
variants="$here/out/variants"
stamp="$variants/.generator.sha256"
sum="$(cat "$here/make_variants.py" "$here/make_corpus.py" | sha256sum | cut -d' ' -f1)"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$sum" ]; then
  echo
  echo "== writing the variations"
  python3 "$here/make_variants.py" "$variants"
  echo "$sum" >"$stamp"
fi
echo
echo "== variations: maildump --save against GMime"
python3 "$here/compare.py" --ours "$build/tools/maildump" --peer "$build/bench/gmime_peer" \
  --corpus "$variants" --runs "${BENCH_RUNS:-5}" --work "$here/out"

echo
echo "== scaling series (maildump --save, and GMime on the same files)"
python3 "$here/make_series.py" series "$here/out/series"
python3 "$here/compare.py" --ours "$build/tools/maildump" --peer "$build/bench/gmime_peer" \
  --series "$here/out/series" --runs "${BENCH_RUNS:-5}" --work "$here/out"

count="${ARCHIVE_COUNT:-100000}"
if [ "$count" != 0 ]; then
  archive="$here/out/archive-$count"
  [ -d "$archive" ] || python3 "$here/make_series.py" archive "$archive" "$count"
  echo
  echo "== archive: a folder of $count messages"
  python3 "$here/compare.py" --ours "$build/tools/maildump" --peer "$build/bench/gmime_peer" \
    --archive "$archive" --runs 3 --work "$here/out"
fi

echo
echo "== micro-benchmarks"
"$build/bench/korvel_bench" --corpus="$corpus" --benchmark_filter="${BENCH_FILTER:-.}"
