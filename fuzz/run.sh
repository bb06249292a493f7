#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for FUZZ_SECONDS
# (default 20), as many at once as there are processors (FUZZ_JOBS). Inputs kept in
# fuzz/regressions/<target>/ are replayed first. Exits
# non-zero when any target finds a crash, a leak, a timeout or a failed check; the
# reproducer is left in fuzz/out/artifacts/.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
seconds="${FUZZ_SECONDS:-20}"
# FUZZ_BUILD_DIR: a tree already configured with KORVEL_BUILD_FUZZ=ON (test.sh passes its
# sanitizer tree, so the library is compiled once for both); by default a tree of its own.
build="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
out="$here/out"

source "$root/deps.sh"
install_missing cmake make clang libclang-rt-14-dev python3

if [ -z "${FUZZ_BUILD_DIR:-}" ]; then
  generator=()
  [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null && generator=(-G Ninja)
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKORVEL_BUILD_FUZZ=ON -DKORVEL_BUILD_APP=OFF -DKORVEL_BUILD_TESTS=OFF \
    -DKORVEL_BUILD_BENCH=OFF >/dev/null
fi

targets=(fuzz_codec fuzz_headerwords fuzz_charset fuzz_maildate fuzz_message fuzz_tnef fuzz_ical fuzz_cfb fuzz_mapi
         fuzz_mbox)
jobs="${FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}"
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

python3 "$here/make_seeds.py" "$out/seeds"
mkdir -p "$out/artifacts"

declare -A max_len=([fuzz_codec]=4096 [fuzz_headerwords]=4096 [fuzz_charset]=4096
                    [fuzz_maildate]=256 [fuzz_message]=65536 [fuzz_tnef]=65536
                    [fuzz_ical]=16384 [fuzz_cfb]=65536 [fuzz_mapi]=16384 [fuzz_mbox]=65536)
declare -A dict=([fuzz_headerwords]=mime.dict [fuzz_message]=mime.dict
                 [fuzz_maildate]=date.dict [fuzz_ical]=ical.dict)

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# fuzz_one TARGET: replays, then fuzzes; all output goes to out/TARGET.log. On failure
# says what failed on stdout.
fuzz_one() {
  local t=$1 bin="$build/fuzz/$1" log="$out/$1.log"
  : >"$log"
  if [ -d "$here/regressions/$t" ] && [ -n "$(ls -A "$here/regressions/$t")" ]; then
    if ! "$bin" -timeout=20 "$here/regressions/$t"/* >>"$log" 2>&1; then
      echo "$t (regression)"
      return 1
    fi
  fi
  mkdir -p "$out/corpus/$t"
  local opts=(-max_total_time="$seconds" -max_len="${max_len[$t]}" -timeout=20 -rss_limit_mb=2560
              -print_final_stats=1 -artifact_prefix="$out/artifacts/$t-")
  [ -n "${dict[$t]:-}" ] && opts+=(-dict="$here/${dict[$t]}")
  if ! "$bin" "${opts[@]}" "$out/corpus/$t" "$out/seeds/$t" >>"$log" 2>&1; then
    echo "$t"
    return 1
  fi
}

echo "== fuzzing ${targets[*]} for ${seconds}s each, $jobs at a time"
failed=()
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  if fuzz_one "$t" >"$out/$t.result"; then rm -f "$out/$t.result"; fi &
done
wait || true
for t in "${targets[@]}"; do
  if [ -e "$out/$t.result" ]; then
    msg=$(cat "$out/$t.result")
    failed+=("${msg:-$t}")
    echo "== $t failed:"
    tail -n 60 "$out/$t.log"
  else
    echo "== $t"
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+ *DONE)' "$out/$t.log" || true
  fi
  rm -f "$out/$t.result"
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found problems in: ${failed[*]} (reproducers in $out/artifacts)"
  exit 1
fi
echo "== fuzzing: no crashes"
