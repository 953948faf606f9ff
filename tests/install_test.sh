#!/usr/bin/env bash
# Installs the build into a temporary prefix and runs the installed binary
# the way a user would.
set -euo pipefail
build=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() {
    echo "install test: $*" >&2
    exit 1
}

cmake --install "$build" --prefix "$root/usr" >/dev/null
bin=$root/usr/bin/quillmoth
page=$root/usr/share/man/man1/quillmoth.1
[ -x "$bin" ] || fail "no executable at $bin"
[ -f "$page" ] || fail "no man page at $page"
if command -v groff >/dev/null; then
    warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
    [ -z "$warnings" ] || fail "the man page does not render cleanly: $warnings"
fi

mkdir "$root/work"
cd "$root/work"
printf '1 2 3 -4\n+5 006\n7 8\n' >user_contacts.txt
status=0
"$bin" >stdout 2>stderr || status=$?
[ "$status" -eq 0 ] || fail "exit status $status"
printf 'Quillmoth Problem - Start\n' | cmp -s - stdout || fail "standard output: $(cat stdout)"
[ ! -s stderr ] || fail "standard error: $(cat stderr)"
printf '{ 1 , 2 , 3 },  \n{ -4 , 5 , 6 },  \n' | cmp -s - solutions.txt ||
    fail "solutions.txt: $(cat solutions.txt)"
echo "install test: installed binary and man page work"
