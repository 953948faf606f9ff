# shellcheck shell=bash
# Shared by the shell tests: strict mode, a scratch directory, failing,
# skipping, and one run of a shipped quillmoth on a small input, checked to
# the byte. The script that sources it sets test_name first, what every
# message starts with; sourcing it makes root, a scratch directory removed
# when the script exits.
: "${test_name:?set test_name before sourcing shell.sh}"
set -euo pipefail
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

fail() {
    echo "$test_name: $*" >&2
    exit 1
}

# With QUILLMOTH_NO_SKIP=1 (or a build configured with QUILLMOTH_NO_SKIP=ON)
# a check that cannot run fails; elsewhere it is skipped with exit status
# 77, which CTest counts as a skip, and the reason is noted for the summary
# ctest prints after the run.
cannot_run() {
    [ "${QUILLMOTH_NO_SKIP:-${QUILLMOTH_NO_SKIP_BUILT_IN:-0}}" = 1 ] &&
        fail "$* (QUILLMOTH_NO_SKIP is set: every test must run)"
    echo "$test_name: skipped: $*"
    [ -z "${QUILLMOTH_SKIP_LOG:-}" ] || echo "$test_name: $*" >>"$QUILLMOTH_SKIP_LOG"
    exit 77
}

# need TOOL PACKAGE: the tool must be there.
need() {
    command -v "$1" >/dev/null || cannot_run "$1 is not installed (Debian's $2)"
}

# run_shipped BINARY VERSION: runs it as a user would, in a fresh directory.
run_shipped() {
    local bin=$1 version=$2 dir status=0
    dir=$(mktemp -d "$root/run.XXXXXX")
    [ "$("$bin" --version)" = "quillmoth $version" ] || fail "--version says: $("$bin" --version)"
    printf '1 2 3 -4\n+5 006\n7 8\n' >"$dir/user_contacts.txt"
    (cd "$dir" && "$bin" >stdout 2>stderr) || status=$?
    [ "$status" -eq 0 ] || fail "exit status $status"
    printf 'Quillmoth Problem - Start\n' | cmp -s - "$dir/stdout" || fail "standard output: $(cat "$dir/stdout")"
    [ ! -s "$dir/stderr" ] || fail "standard error: $(cat "$dir/stderr")"
    printf '{ 1 , 2 , 3 },  \n{ -4 , 5 , 6 },  \n' | cmp -s - "$dir/solutions.txt" ||
        fail "solutions.txt: $(cat "$dir/solutions.txt")"
}

# check_manual PAGE.gz VERSION CHANGELOG.gz: renders cleanly, carries the
# version, and is dated as the release: SOURCE_DATE_EPOCH when it is set,
# else the day the top changelog entry names, which is not in the future.
check_manual() {
    need groff groff-base
    local warnings stamp day
    stamp=$(zcat "$3" | sed -n 's/^ -- .*>  //p' | head -n 1)
    [ "$(date -u -d "$stamp" +%s)" -le "$(date +%s)" ] ||
        fail "the changelog's top entry is dated in the future: $stamp"
    if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
        day=$(date -u -d "@$SOURCE_DATE_EPOCH" +%F)
    else
        day=$(date -u -d "$(cut -d ' ' -f 2-4 <<<"$stamp")" +%F) ||
            fail "the changelog's top entry has no date: $stamp"
    fi
    zcat "$1" | head -n 1 | grep -qF "\"quillmoth $2\"" || fail "the manual page is not of version $2"
    zcat "$1" | head -n 1 | grep -qF " $day " || fail "the manual page is not dated $day: $(zcat "$1" | head -n 1)"
    warnings=$(zcat "$1" | groff -man -Tutf8 -ww -z 2>&1)
    [ -z "$warnings" ] || fail "the manual page does not render cleanly: $warnings"
}
