#!/usr/bin/env bash
# Builds the Debian package the way the package preset does, twice: in two
# private build directories, the second from a copy of the tree elsewhere
# and seconds later, and the two must be the same bytes. Then checks what it
# holds and says of itself, extracts it and runs the extracted binary.
#   package_test.sh CMAKE_COMMAND CPACK_COMMAND SOURCE_DIR VERSION
set -euo pipefail
test_name="package test"
cmake=$1 cpack=$2 source=$3 version=$4
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
. "$(dirname "$0")/shell.sh"
need dpkg-deb dpkg
need lintian lintian

# pack SOURCE BUILD: prints the one package built.
pack() {
    local debs
    (cd "$1" && "$cmake" --preset package -B "$2" >"$root/log" 2>&1 &&
        "$cmake" --build "$2" >>"$root/log" 2>&1 &&
        cd "$2" && "$cpack" -G DEB >>"$root/log" 2>&1) || fail "packaging failed: $(cat "$root/log")"
    debs=("$2"/quillmoth_*.deb)
    [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "not exactly one package: ${debs[*]}"
    echo "${debs[0]}"
}
deb=$(pack "$source" "$root/build")
mkdir "$root/copy"
tar -C "$source" --exclude=./build --exclude=./.git -cf - . | tar -C "$root/copy" -xf -
sleep 1
again=$(pack "$root/copy" "$root/copy/elsewhere")
cmp "$deb" "$again" >/dev/null ||
    fail "two builds of one tree differ: $(diff <(dpkg-deb -c "$deb") <(dpkg-deb -c "$again") | head -5)"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = quillmoth ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), not $version"
[ "$(field Section)" = utils ] || fail "Section: $(field Section)"
field Depends | grep -q 'libc6 (>= ' || fail "Depends not computed: $(field Depends)"
[ "$(field Description | wc -l)" -gt 2 ] || fail "no long description: $(field Description)"

listed=$(dpkg-deb --contents "$deb" | awk '{ print $6 }')
for file in ./usr/bin/quillmoth ./usr/share/man/man1/quillmoth.1.gz \
    ./usr/share/doc/quillmoth/copyright ./usr/share/doc/quillmoth/changelog.gz; do
    grep -qxF "$file" <<<"$listed" || fail "the package lacks $file"
done

lintian --fail-on error,warning "$deb" >"$root/lintian" 2>&1 ||
    fail "lintian: $(grep -v '^running with root privileges' "$root/lintian")"

dpkg-deb --extract "$deb" "$root/tree"
copyright=$root/tree/usr/share/doc/quillmoth/copyright
for line in '^Format: ' '^Files: \*$' '^Copyright: ' '^License: Expat$' '^ Permission is hereby granted'; do
    grep -q "$line" "$copyright" || fail "the copyright file has no line $line"
done
check_manual "$root/tree/usr/share/man/man1/quillmoth.1.gz" "$version" \
    "$root/tree/usr/share/doc/quillmoth/changelog.gz"
run_shipped "$root/tree/usr/bin/quillmoth" "$version"
echo "$test_name: $(basename "$deb") builds the same twice, is lintian-clean and its binary works"
