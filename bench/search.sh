#!/usr/bin/env bash
# Times the full-text index, search, conversations and the list against notmuch, mu and
# mairix on the same messages in the same run, and prints a Markdown table. The store (a
# Maildir and the same messages as one mbox, the corpus cycled) is made and the peers are
# timed by the peers' tool (make_store.py, bench.py); ours is search_bench, in-process
# and in the list pane of the viewer, offscreen.
#   SEARCH_MESSAGES    messages in the store (default 50000)
#   SEARCH_PEERS_DIR   the peers' tool (default: ../shared/tools/search_peers beside the tree)
#   SEARCH_SKIP_PEERS  1: time ours only, beside the peers' figures of the last run
#   KORVEL_CORPUS_DIR  the messages cycled (default: ../shared/corpus beside the tree)
#   BENCH_BUILD_DIR    build directory (default: build-search at the top of the tree; the
#                      viewer is built too, which mailbox.sh's build leaves out)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
build="${BENCH_BUILD_DIR:-$root/build-search}"
peers="${SEARCH_PEERS_DIR:-$(cd "$root/.." && pwd)/shared/tools/search_peers}"
corpus="${KORVEL_CORPUS_DIR:-$(cd "$root/.." && pwd)/shared/corpus}"
count="${SEARCH_MESSAGES:-50000}"
out="$here/out/search/$count"
store="$out/store"
mkdir -p "$out"

source "$root/deps.sh"
install_missing "${BUILD_PACKAGES[@]}" "${BENCH_SEARCH_PACKAGES[@]}"

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORVEL_BUILD_BENCH=ON \
    -DKORVEL_BUILD_APP=ON -DKORVEL_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target search_bench

[ -f "$store/all.mbox" ] || python3 "$peers/make_store.py" "$store" "$count" "$corpus"
if [ "${SEARCH_SKIP_PEERS:-0}" != 1 ] || [ ! -f "$out/peers/results.json" ]; then
  python3 "$peers/bench.py" "$store" "$out/peers" --only notmuch,mu,mairix | tee "$out/peers.log"
fi

# Each of ours from a cold index: in-process figures, then the window building the index
# and reopening it.
bench="$build/app/search_bench"
for kind in mbox maildir; do
  case $kind in
    mbox) path="$store/all.mbox" ;;
    maildir) path="$store/Maildir" ;;
  esac
  cache="$out/cache-$kind"
  rm -rf "$cache"
  "$bench" "$path" "$cache" | tee "$out/$kind.txt"
  rm -rf "$cache"
  "$bench" --window "$path" "$cache" | tee "$out/window-$kind-built.txt"
  "$bench" --window "$path" "$cache" | tee "$out/window-$kind-reopened.txt"
done
echo
python3 "$here/search_table.py" "$out/peers/results.json" "$out"
