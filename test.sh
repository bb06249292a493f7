#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: plainly; under AddressSanitizer
# and UndefinedBehaviorSanitizer; the programs that work on several threads under
# ThreadSanitizer (the viewer's WebEngine is not instrumented); then fuzzes every target
# for a short while.
# Any failure exits non-zero.
#
#   ./test.sh           everything
#   ./test.sh --quick   the plain build and its tests only
#
# KORVEL_CORPUS_DIR=DIR points the tests at the sample messages (default ../shared/corpus);
# FUZZ_SECONDS sets the fuzzing time per target (default 15; fuzz/run.sh alone: 20).
set -euo pipefail
cd "$(dirname "$0")"

quick=0
case "${1:-}" in
  "") ;;
  --quick) quick=1 ;;
  *) echo "usage: $0 [--quick]" >&2; exit 2 ;;
esac

source ./deps.sh
install_missing "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"

JOBS=$(nproc 2>/dev/null || echo 2)
export QT_QPA_PLATFORM=offscreen
if [ "$(id -u)" = 0 ]; then
  export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:-} --no-sandbox"
fi
common=()
[ -n "${KORVEL_CORPUS_DIR:-}" ] && common+=("-DKORVEL_CORPUS_DIR=$KORVEL_CORPUS_DIR")

started=$SECONDS
phase() { echo "== $1 ($((SECONDS - started)) s so far)"; }

# Ninja schedules the compiler better than make; a tree made with one stays with it.
generator() {
  if [ -f "$1/CMakeCache.txt" ]; then
    sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$1/CMakeCache.txt"
  elif command -v ninja >/dev/null; then
    echo Ninja
  else
    echo "Unix Makefiles"
  fi
}

# build DIR CMAKE-ARGS...: configures and builds everything that DIR is set up for, with
# the compilers in CC and CXX when set (a tree made with other compilers is made anew),
# at the niceness in NICE when set.
build() {
  local dir=$1
  shift
  if [ -n "${CXX:-}" ] && [ -f "$dir/CMakeCache.txt" ] &&
     ! grep -qx "CMAKE_CXX_COMPILER:[A-Z]*=$(command -v "$CXX")" "$dir/CMakeCache.txt"; then
    rm -rf "$dir"
  fi
  cmake -S . -B "$dir" -G "$(generator "$dir")" "${common[@]}" "$@" >/dev/null
  ${NICE:+nice -n "$NICE"} cmake --build "$dir" -j "$JOBS"
}

# Line tables are all a backtrace or a sanitizer report needs, and much less to compile
# and link than full debug information.
phase "plain build"
build build -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
  -DKORVEL_BUILD_BENCH=ON -DKORVEL_UNITY=OFF
if [ "$quick" = 1 ]; then
  ctest --test-dir build --output-on-failure -j "$JOBS"
  phase "plain tests passed"
  exit 0
fi

# The plain tests run while the sanitizer build starts beside them at low priority: the
# viewer's tests leave processors idle while they wait for WebEngine.
phase "plain tests, and the sanitizer build (AddressSanitizer, UndefinedBehaviorSanitizer)"
ctest --test-dir build --output-on-failure -j "$JOBS" >build/ctest.log 2>&1 &
plain_tests=$!
# Both sanitizer builds use clang, as the fuzzers do: it compiles them in half the time.
# -O1 runs the tests two to three times faster than -O0 and keeps the reports exact. The
# fuzz targets are built in the same tree: the library is compiled once, with coverage
# for the fuzzer, and the tests run on that same instrumented library; in batches of
# files, which halves its compile time here, where speed is not measured.
CC=clang CXX=clang++ NICE=10 build build-asan -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" \
  -DKORVEL_SANITIZE=ON -DKORVEL_BUILD_BENCH=OFF -DKORVEL_BUILD_FUZZ=ON -DKORVEL_UNITY=ON
plain_ok=0
wait "$plain_tests" || plain_ok=$?
cat build/ctest.log
[ "$plain_ok" = 0 ] || exit 1
phase "plain tests passed; sanitizer tests"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$JOBS"

# The fuzzers run for a fixed time, two at a time, which leaves a processor idle in the
# last round: the thread-sanitizer build and tests run beside them at low priority.
fuzzing=""
if [ -x fuzz/run.sh ]; then
  phase "fuzzing (short), and beside it the thread-sanitizer build and tests"
  mkdir -p fuzz/out
  FUZZ_BUILD_DIR="$PWD/build-asan" FUZZ_SECONDS="${FUZZ_SECONDS:-15}" fuzz/run.sh \
    >fuzz/out/run.log 2>&1 &
  fuzzing=$!
  trap 'kill "$fuzzing" 2>/dev/null || true' EXIT
else
  phase "thread-sanitizer build and tests"
fi
CC=clang CXX=clang++ NICE=10 build build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1" -DKORVEL_TSAN=ON -DKORVEL_BUILD_APP=OFF \
  -DKORVEL_BUILD_BENCH=OFF
nice -n 10 ctest --test-dir build-tsan --output-on-failure -j "$JOBS"
if [ -n "$fuzzing" ]; then
  phase "thread-sanitizer tests passed; waiting for the fuzzers"
  fuzz_ok=0
  wait "$fuzzing" || fuzz_ok=$?
  trap - EXIT
  cat fuzz/out/run.log
  [ "$fuzz_ok" = 0 ] || exit 1
fi
phase "all tests passed"
