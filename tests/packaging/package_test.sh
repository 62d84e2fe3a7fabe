#!/usr/bin/env bash
# package_test.sh install|debian BUILD_DIR VERSION
#   install: `cmake --install` into a DESTDIR; the installed programs run and
#            the manual pages render.
#   debian:  `cpack -G DEB`; the package's control data names the runtime
#            libraries' packages, it holds the programs and manual pages, and
#            the programs unpacked from it run.
set -euo pipefail
kind=$1
build=$2
version=$3

work=$(mktemp -d "${TMPDIR:-/tmp}/velloc-packaging.XXXXXX")
trap 'rm -rf "$work"' EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Runs one installed tree's programs: PREFIX is the directory holding bin/.
check_programs() {
  local prefix=$1 out status
  set +e
  out=$("$prefix/bin/velloc" -v 2>&1); status=$?
  set -e
  [ "$status" -eq 0 ] || fail "velloc -v exited with $status"
  [ "$out" = "tessra-1_3_3" ] || fail "velloc -v printed '$out'"
  set +e
  out=$("$prefix/bin/velloc-repo" --help 2>&1); status=$?
  set -e
  [ "$status" -eq 0 ] || fail "velloc-repo --help exited with $status"
  case "$out" in *"velloc-repo init REPO"*) ;; *) fail "velloc-repo --help printed '$out'" ;; esac
  set +e
  "$prefix/bin/velloc-repo" >/dev/null 2>&1; status=$?
  set -e
  [ "$status" -eq 2 ] || fail "velloc-repo without a command exited with $status, not 2"
}

check_man_pages() {
  local mandir=$1 page rendered warnings
  for page in velloc velloc-repo; do
    if [ ! -f "$mandir/$page.1.gz" ]; then fail "no manual page $page.1.gz"; continue; fi
    rendered=$(zcat "$mandir/$page.1.gz" | LC_ALL=C.UTF-8 groff -man -Tutf8 -P-cbu -ww 2>"$work/groff.err") ||
      fail "groff failed on $page.1"
    warnings=$(cat "$work/groff.err")
    [ -z "$warnings" ] || fail "groff warns about $page.1: $warnings"
    for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" EXAMPLES; do
      grep -q "^$section" <<<"$rendered" || fail "$page.1 has no $section section"
    done
  done
  zcat "$mandir/velloc.1.gz" | grep -q '\.dbrc' || fail "velloc.1 does not describe .dbrc"
}

case "$kind" in
install)
  DESTDIR="$work/stage" cmake --install "$build" --prefix /usr >"$work/install.log"
  check_programs "$work/stage/usr"
  check_man_pages "$work/stage/usr/share/man/man1"
  ;;
debian)
  (cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log") ||
    { cat "$work/cpack.log" >&2; exit 1; }
  deb=$(ls "$work"/out/*.deb)
  [ "$(basename "$deb")" = "velloc_${version}_$(dpkg --print-architecture).deb" ] ||
    fail "package file named $(basename "$deb")"
  info=$(dpkg-deb -I "$deb")
  grep -q "^ Package: velloc$" <<<"$info" || fail "package name: $info"
  grep -q "^ Version: $version$" <<<"$info" || fail "package version: $info"
  depends=$(dpkg-deb -f "$deb" Depends)
  names=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//')
  for lib in libcfitsio10 libsybdb5 libsqlite3-0 libc6 libstdc++6; do
    grep -Fqx "$lib" <<<"$names" || fail "Depends lacks $lib: $depends"
  done
  contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
  for file in ./usr/bin/velloc ./usr/bin/velloc-repo \
              ./usr/share/man/man1/velloc.1.gz ./usr/share/man/man1/velloc-repo.1.gz; do
    grep -qx "$file" <<<"$contents" || fail "package lacks $file"
  done
  dpkg-deb -x "$deb" "$work/unpacked"
  check_programs "$work/unpacked/usr"
  check_man_pages "$work/unpacked/usr/share/man/man1"
  ;;
*)
  echo "usage: package_test.sh install|debian BUILD_DIR VERSION" >&2
  exit 2
  ;;
esac

[ "$failures" -eq 0 ] || exit 1
echo "packaging $kind: ok"
