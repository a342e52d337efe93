#!/usr/bin/env bash
# The Windows packages as a technician meets them, under wine with a wine
# prefix, a home and Xvfb displays of the test's own (tests/windows/wine-run.sh):
#   - the portable zip, unpacked into a fresh folder, holds one folder named
#     like the zip; the program started there shows its main window, loads
#     only what that folder holds and ends with exit status 0 when its window
#     is closed (run_folder_test);
#   - the installer, run silently, installs for all users, makes its
#     Start-menu shortcut and Apps & features entry; the program started from
#     the shortcut shows its main window and ends with exit status 0 when it is
#     closed; the silent uninstall removes it all again (installer_test).
#   tests/package/windows_packages.sh PACKAGE.zip INSTALLER.exe
# The test programs come from the Windows cross build with Qt for Windows
# (QTT_WINDOWS_BUILD, by default build/windows-cross); this script builds them
# there. Exit status 77: skipped, with the reason.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
zip=$(realpath "$1")
installer=$(realpath "$2")
build=$(realpath "${QTT_WINDOWS_BUILD:-$root/build/windows-cross}")

skip() { echo "windows_packages: SKIPPED: $*"; exit 77; }
fail() { echo "windows_packages: FAILED: $*"; exit 1; }

# package-tests.txt: written by a build that has Qt for Windows.
[ -f "$build/package-tests.txt" ] ||
    skip "no Windows cross build with Qt for Windows in $build (scripts/windows-qt.sh; cmake --fresh --preset windows-cross)"
cmake --build "$build" --target run_folder_test installer_test >/dev/null || fail "the test programs did not build"
{ read -r run_folder_test; read -r installer_test; } < "$build/package-tests.txt"
publisher=$(sed -n 's/^set(CPACK_PACKAGE_VENDOR "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
[ -n "$publisher" ] || fail "no CPACK_PACKAGE_VENDOR in $build/CPackConfig.cmake"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/home"
export HOME=$scratch/home
unset DISPLAY
wine_run=("$root/tests/windows/wine-run.sh" "$scratch/wine-prefix")
status=0

echo "== a wine prefix of the test's own"
start=$SECONDS
"${wine_run[@]}" cmd /c exit
echo "wine prefix made in $((SECONDS - start)) s"

echo "== the portable zip $(basename "$zip"), unpacked and started where it is"
start=$SECONDS
unpacked="$scratch/Field kit"
mkdir "$unpacked"
(cd "$unpacked" && cmake -E tar xf "$zip")
folder=$(basename "$zip" .zip)
[ "$(ls "$unpacked")" = "$folder" ] || fail "the zip holds $(ls "$unpacked" | tr '\n' ' ')rather than one folder $folder"
version=$(tr -d '\r\n' < "$unpacked/$folder/resources/version")
case $folder in *"-$version-"*) ;; *) fail "the zip's name $folder does not carry the version $version" ;; esac
"${wine_run[@]}" "$run_folder_test" "Z:$unpacked/$folder" || status=1
echo "portable zip tested in $((SECONDS - start)) s"

echo "== the installer $(basename "$installer"): silent install, start from the Start menu, silent uninstall"
start=$SECONDS
"${wine_run[@]}" "$installer_test" "Z:$installer" "Z:$unpacked/$folder" "$publisher" || status=1
echo "installer tested in $((SECONDS - start)) s"

[ $status = 0 ] && echo "windows_packages: passed"
exit $status
