# Debian packages the build needs, and a helper that installs only the missing ones.
BUILD_PACKAGES=(cmake g++ make pkg-config python3
  qt6-base-dev qt6-webengine-dev libgl-dev
  nlohmann-json3-dev libcli11-dev libssl-dev libgpgme-dev libical-dev libsqlite3-dev)
TEST_PACKAGES=(tzdata openssl gnupg gpgsm gpg-agent ninja-build libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev xauth xvfb)
# What the viewer needs to show mail in every script: Chinese, Japanese and Korean glyphs
# are missing from the fonts a minimal system has, and would show as boxes.
VIEWER_PACKAGES=(fonts-noto-cjk)
# The window's translations are compiled at build time (lrelease).
BUILD_PACKAGES+=(qt6-l10n-tools)
# Outlook's .pst/.ost archives are read through libpff (whose header includes libbfio's).
BUILD_PACKAGES+=(libpff-dev libbfio-dev)
# maildump's shards run on a Dask cluster and under GNU parallel (tests/maildump).
TEST_PACKAGES+=(python3-distributed parallel)
# Only for the mailbox bench: GMime's parser in mbox mode, the peer measured against.
BENCH_MAILBOX_PACKAGES=(libgmime-3.0-dev)
# Only for the Outlook bench: the tools it is measured against.
BENCH_OUTLOOK_PACKAGES=(pst-utils pff-tools)
# Only for the search bench: the indexers it is measured against, and what their timing
# script runs them under.
BENCH_SEARCH_PACKAGES=(notmuch maildir-utils mairix sqlite3 time)
# Qt's own dialogs in Russian; the package test (dpkg-shlibdeps, man --warnings) and the
# check that printing keeps text (pdftotext).
VIEWER_PACKAGES+=(qt6-translations-l10n)
TEST_PACKAGES+=(qt6-translations-l10n dpkg-dev man-db poppler-utils)
# Only for tools/screenshot.sh.
SCREENSHOT_PACKAGES=(xvfb xauth xdotool imagemagick)

install_missing() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" = 0 ] || sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
