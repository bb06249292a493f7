#!/usr/bin/env bash
# Times maildump on a generated mbox of real-shaped messages (the corpus messages under
# 100 KB, cycled) against `cat` and GMime's parser in mbox mode, all in the same run, the
# file in the page cache; prints a Markdown table.
#   MBOX_MB          size of the generated mbox in MiB (default 1024)
#   BENCH_BUILD_DIR  build directory (default: build-bench at the top of the tree)
#   KORVEL_CORPUS_DIR  the messages cycled (default: ../shared/corpus beside the tree)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
build="${BENCH_BUILD_DIR:-$root/build-bench}"
corpus="${KORVEL_CORPUS_DIR:-$(cd "$root/.." && pwd)/shared/corpus}"
size="${MBOX_MB:-1024}"
out="$here/out/mailbox"
mkdir -p "$out"

if [ ! -x "$build/tools/maildump" ] || [ ! -x "$build/bench/mbox_index" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORVEL_BUILD_BENCH=ON \
    -DKORVEL_BUILD_APP=OFF -DKORVEL_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target maildump measure mbox_index
cmake --build "$build" --target gmime_mbox_peer 2>/dev/null || true

mbox="$out/bench-$size.mbox"
[ -f "$mbox" ] || python3 "$here/make_mbox.py" "$corpus" "$mbox" "$size"
messages=$(grep -c '^From bench@example.org ' "$mbox")
bytes=$(stat -c %s "$mbox")
cat "$mbox" >/dev/null  # into the page cache

result="$out/result"
# run NAME PROGRAM ARGS...: one timed run, its output thrown away; prints wall cpu peak.
run() {
  local name=$1
  shift
  "$build/bench/measure" "$result" "$@" >/dev/null 2>"$out/$name.err" || true
  read -r wall cpu peak <"$result"
  printf '%s %s %s %s\n' "$name" "$wall" "$cpu" "$peak"
}
{
  run cat cat "$mbox"
  run list "$build/tools/maildump" --list "$mbox"
  run json1 "$build/tools/maildump" --json -j 1 "$mbox"
  run json2 "$build/tools/maildump" --json -j 2 "$mbox"
  if [ -x "$build/bench/gmime_mbox_peer" ]; then run gmime "$build/bench/gmime_mbox_peer" "$mbox"; fi
  # Two processes on halves, at once: what the machine gives two that share nothing.
  start=$(date +%s.%N)
  "$build/tools/maildump" --json -j 1 --shard 0/2 "$mbox" >/dev/null 2>&1 &
  "$build/tools/maildump" --json -j 1 --shard 1/2 "$mbox" >/dev/null 2>&1
  wait
  printf 'halves %s - -\n' "$(echo "$(date +%s.%N) - $start" | bc)"
} >"$out/times"
index=$("$build/bench/mbox_index" "$mbox" "$out/bench.idx")

awk -v bytes="$bytes" -v messages="$messages" -v index_line="$index" '
  { wall[$1] = $2; cpu[$1] = $3; peak[$1] = $4 }
  function mb(b) { return b == "-" ? "-" : sprintf("%.0f MB", b / 1048576) }
  function row(name, what, ref) {
    if (!(name in wall)) return
    printf "| %s | %.2f s | %.2f s | %s | %s |\n", what, wall[name], cpu[name], mb(peak[name]),
           ref
  }
  END {
    printf "%.0f MiB mbox, %d messages; %s\n\n", bytes / 1048576, messages, index_line
    print "| run | wall | cpu | peak memory | against |"
    print "|---|---|---|---|---|"
    row("cat", "cat FILE > /dev/null", "")
    row("list", "maildump --list", sprintf("%.2f x cat", wall["list"] / wall["cat"]))
    row("gmime", "GMime parser, mbox mode, every message", sprintf("%.0f x cat", wall["gmime"] / wall["cat"]))
    row("json1", "maildump --json -j 1", "gmime" in wall ? sprintf("%.2f x GMime", wall["json1"] / wall["gmime"]) : "")
    row("json2", "maildump --json -j 2", sprintf("%.2f x -j 1", wall["json2"] / wall["json1"]))
    printf "| two --shard halves at once | %.2f s | - | - | %.2f x -j 1 |\n", wall["halves"], wall["halves"] / wall["json1"]
  }' "$out/times"
