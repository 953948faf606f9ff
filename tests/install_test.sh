#!/usr/bin/env bash
# Installs the build into a temporary prefix and runs the installed binary
# the way a user would.
#   install_test.sh CMAKE_COMMAND BUILD_DIR VERSION
test_name="install test"
# shellcheck source=SCRIPTDIR/shell.sh
. "$(dirname "$0")/shell.sh"
cmake=$1 build=$2 version=$3

"$cmake" --install "$build" --prefix "$root/usr" >/dev/null
for file in bin/quillmoth share/man/man1/quillmoth.1.gz share/doc/quillmoth/copyright \
    share/doc/quillmoth/changelog.gz; do
    [ -f "$root/usr/$file" ] || fail "nothing installed at $file"
done
check_manual "$root/usr/share/man/man1/quillmoth.1.gz" "$version" \
    "$root/usr/share/doc/quillmoth/changelog.gz"
run_shipped "$root/usr/bin/quillmoth" "$version"
echo "$test_name: installed binary and manual page work"
