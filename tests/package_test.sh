#!/usr/bin/env bash
# Builds the Debian package with the README's command, twice: from two
# copies of the tree in different places, seconds apart, the second under
# umask 077, and the two must be the same bytes. Then checks what it holds
# and says of itself, extracts it and runs the extracted binary.
#   package_test.sh CMAKE_COMMAND SOURCE_DIR VERSION
test_name="package test"
# shellcheck source=SCRIPTDIR/shell.sh
. "$(dirname "$0")/shell.sh"
cmake=$1 source=$2 version=$3
need dpkg-deb dpkg
need lintian lintian

# pack COPY: copies the tree to COPY, packs it there as the README says,
# and prints the one package built.
pack() {
    local debs
    mkdir -p "$1"
    tar -C "$source" --exclude=./build --exclude=./.git -cf - . | tar -C "$1" -xf -
    (cd "$1" && "$cmake" --workflow --preset package >"$root/log" 2>&1) ||
        fail "packaging failed: $(cat "$root/log")"
    debs=("$1"/build/package/quillmoth_*.deb)
    [[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "not exactly one package: ${debs[*]}"
    echo "${debs[0]}"
}
deb=$(pack "$root/one")
sleep 1
again=$(umask 077 && pack "$root/two/elsewhere")
cmp "$deb" "$again" >/dev/null ||
    fail "two builds of one tree differ ($(cmp "$deb" "$again" 2>&1 | head -n 1)): $(diff <(dpkg-deb -c "$deb") <(dpkg-deb -c "$again") | head -5)"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = quillmoth ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), not $version"
[ "$(field Section)" = utils ] || fail "Section: $(field Section)"
field Depends | grep -q 'libc6 (>= ' || fail "Depends not computed: $(field Depends)"
[ "$(field Description | wc -l)" -gt 2 ] || fail "no long description: $(field Description)"

# Every directory may be entered by all, every file read by all.
contents=$(dpkg-deb --contents "$deb")
listed=$(awk '{ print $6 }' <<<"$contents")
for file in ./usr/bin/quillmoth ./usr/share/man/man1/quillmoth.1.gz \
    ./usr/share/doc/quillmoth/copyright ./usr/share/doc/quillmoth/changelog.gz; do
    grep -qxF "$file" <<<"$listed" || fail "the package lacks $file"
done
modes=$(awk '{ print $1 }' <<<"$contents" | LC_ALL=C sort -u | tr '\n' ' ')
[ "$modes" = "-rw-r--r-- -rwxr-xr-x drwxr-xr-x " ] || fail "modes other than 0644, 0755: $modes"

# lintian keeps scratch files in TMPDIR; it gets one of its own.
mkdir "$root/lintian-tmp"
TMPDIR=$root/lintian-tmp lintian --fail-on error,warning "$deb" >"$root/lintian" 2>&1 ||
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
