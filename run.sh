#!/usr/bin/env bash
# Installs what is missing, builds, and starts the viewer: ./run.sh [message.eml]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/deps.sh"
install_missing "${BUILD_PACKAGES[@]}" "${VIEWER_PACKAGES[@]}"
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$here/build" -j "$(nproc 2>/dev/null || echo 2)" --target mailview
if [ "$(id -u)" = 0 ]; then
  export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:-} --no-sandbox"
fi
args=()
[ $# -gt 0 ] && args=("$(realpath "$1")")
exec "$here/build/app/mailview" "${args[@]}"
