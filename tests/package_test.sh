#!/usr/bin/env bash
# Builds the Debian package the way the package preset does, in a private
# build directory, checks what it holds and says of itself, then extracts it
# and runs the extracted binary.
#   package_test.sh CMAKE_COMMAND CPACK_COMMAND SOURCE_DIR VERSION
set -euo pipefail
test_name="package test"
cmake=$1 cpack=$2 source=$3 version=$4
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
. "$(dirname "$0")/shell.sh"
need dpkg-deb dpkg
need lintian lintian

build=$root/build
(cd "$source" && "$cmake" --preset package -B "$build" >"$root/log" 2>&1 &&
    "$cmake" --build "$build" >>"$root/log" 2>&1 &&
    cd "$build" && "$cpack" -G DEB >>"$root/log" 2>&1) || fail "packaging failed: $(cat "$root/log")"
debs=("$build"/quillmoth_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "not exactly one package: ${debs[*]}"
deb=${debs[0]}

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = quillmoth ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), not $version"
[ "$(field Section)" = utils ] || fail "Section: $(field Section)"
field Depends | grep -q 'libc6 (>= ' || fail "Depends not computed: $(field Depends)"
[ "$(field Description | wc -l)" -gt 2 ] || fail "no long description: $(field Description)"

listed=$(dpkg-deb --contents "$deb" | awk '{ print $6 }')
for file in ./usr/bin/quillmoth ./usr/share/man/man1/quillmoth.1.gz \
    ./usr/share/doc/quillmoth/copyright; do
    grep -qxF "$file" <<<"$listed" || fail "the package lacks $file"
done

lintian --fail-on error,warning "$deb" >"$root/lintian" 2>&1 ||
    fail "lintian: $(grep -v '^running with root privileges' "$root/lintian")"

dpkg-deb --extract "$deb" "$root/tree"
grep -q 'MIT' "$root/tree/usr/share/doc/quillmoth/copyright" || fail "copyright names no licence"
check_manual "$root/tree/usr/share/man/man1/quillmoth.1.gz" "$version"
run_shipped "$root/tree/usr/bin/quillmoth" "$version"
echo "$test_name: $(basename "$deb") is lintian-clean and its binary works"
