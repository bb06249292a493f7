#!/bin/sh
# Builds the Debian package from a built tree and checks what it holds and needs, and
# that the manual pages render without a warning and name every option maildump has.
#   test_package.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

for page in "$source/tools/maildump.1" "$source/app/mailview.1"; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$page: $warnings"
done
# Every option maildump offers is in its manual page.
for option in $("$build/tools/maildump" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
  grep -q -- "$(echo "$option" | sed 's/-/\\\\-/g')" "$source/tools/maildump.1" ||
    fail "maildump.1 does not document $option"
done

(cd "$build" && cpack -G DEB -B "$work" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/mailview_*_*.deb)
contents=$(dpkg-deb -c "$deb")
for file in ./usr/bin/mailview ./usr/bin/maildump ./usr/share/applications/mailview.desktop \
            ./usr/share/icons/hicolor/scalable/apps/mailview.svg \
            ./usr/share/man/man1/maildump.1.gz ./usr/share/man/man1/mailview.1.gz; do
  echo "$contents" | grep -q " $file\$" || fail "the package lacks $file"
done
# Programs only: no tests, benchmarks or static libraries.
echo "$contents" | grep -E 'test_|bench|\.a$|/include/' && fail "the package holds build leftovers"

info=$(dpkg-deb -I "$deb")
depends=$(echo "$info" | sed -n 's/^ Depends: //p')
# The libraries opened at run time are named by hand: shlibdeps cannot see them.
for package in libqt6webenginewidgets6 libqt6widgets6 libqt6core6 libqt6webenginecore6-bin libc6 \
               libssl3 libgpgme11 libical3 libpff1 libsqlite3-0; do
  echo "$depends" | grep -q "\\b$package\\b" || fail "Depends lacks $package: $depends"
done
echo "$info" | grep -q '^ Package: mailview$' || fail "package name"
echo "$info" | grep -q '^ Architecture: ' || fail "architecture"
dpkg-deb -x "$deb" "$work/root"
grep -q '^MimeType=.*message/rfc822;.*application/mbox;' "$work/root/usr/share/applications/mailview.desktop" ||
  fail "the desktop entry does not claim message/rfc822 and application/mbox"
"$work/root/usr/bin/maildump" --version | grep -q '^maildump ' || fail "the packaged maildump does not run"
echo "ok: $(basename "$deb")"
