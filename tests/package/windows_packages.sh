#!/usr/bin/env bash
# The Windows packages as a technician and an IT department meet them, under
# wine with a wine prefix, a home and Xvfb displays of the test's own
# (tests/windows/wine-run.sh):
#   - the portable zip, unpacked into a fresh folder, holds one folder named
#     like the zip, with the licences of all it bundles (licences.sh); the
#     program started there shows its main window, loads only what that
#     folder holds and ends with exit status 0 when its window is closed
#     (run_folder_test);
#   - the installer and the MSI, each installed silently over an older
#     version that holds a file this one has not, beside files of the
#     technician's own: the older version's files go, the technician's stay;
#     the Start-menu shortcut and Apps & features entry are there; the
#     program started from the shortcut shows its main window and ends with
#     exit status 0 when it is closed; the silent uninstall removes all it
#     installed and leaves the technician's files (installer_test);
#   - signing: the older versions are made here (cpack, from the package
#     build) with a throw-away code-signing certificate made here, and
#     osslsigncode verifies every signature: the installer, its uninstaller,
#     the MSI, and the program and launcher each of them installs.
#   tests/package/windows_packages.sh PACKAGE.zip INSTALLER.exe PACKAGE.msi
# The test programs come from the Windows cross build with Qt for Windows
# (QTT_WINDOWS_BUILD, by default build/windows-cross); this script builds them
# there. The older versions come from the build scripts/package.sh made the
# packages in (QTT_PACKAGE_BUILD, by default build/package-windows).
# Exit status 77: skipped, with the reason.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
zip=$(realpath "$1")
installer=$(realpath "$2")
msi=$(realpath "$3")
build=$(realpath "${QTT_WINDOWS_BUILD:-$root/build/windows-cross}")
package_build=$(realpath "${QTT_PACKAGE_BUILD:-$root/build/package-windows}")

skip() { echo "windows_packages: SKIPPED: $*"; exit 77; }
fail() { echo "windows_packages: FAILED: $*"; exit 1; }

# package-tests.txt: written by a build that has Qt for Windows.
[ -f "$build/package-tests.txt" ] ||
    skip "no Windows cross build with Qt for Windows in $build (scripts/windows-qt.sh; cmake --fresh --preset windows-cross)"
[ -f "$package_build/CPackConfig.cmake" ] || fail "no $package_build/CPackConfig.cmake (scripts/package.sh windows makes it)"
cmake --build "$build" --target run_folder_test installer_test >/dev/null || fail "the test programs did not build"
{ read -r run_folder_test; read -r installer_test; } < "$build/package-tests.txt"
publisher=$(sed -n 's/^set(CPACK_PACKAGE_VENDOR "\(.*\)")$/\1/p' "$package_build/CPackConfig.cmake")
[ -n "$publisher" ] || fail "no CPACK_PACKAGE_VENDOR in $package_build/CPackConfig.cmake"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/home"
export HOME=$scratch/home
unset DISPLAY
wine_run=("$root/tests/windows/wine-run.sh" "$scratch/wine-prefix")
status=0

echo "== the older versions, signed with a throw-away certificate"
start=$SECONDS
certificate=$scratch/certificate
mkdir "$certificate"
openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -subj "/CN=Throw-away code signer of windows_packages.sh" \
    -addext extendedKeyUsage=codeSigning -addext keyUsage=digitalSignature \
    -keyout "$certificate/key.pem" -out "$certificate/cert.pem" 2>/dev/null
openssl pkcs12 -export -inkey "$certificate/key.pem" -in "$certificate/cert.pem" -out "$certificate/cert.p12" \
    -passout pass:"throw away"
mkdir "$scratch/extra"
echo "a file of the older version only" > "$scratch/extra/obsolete.txt"
older_name=quorvel-tunnel-tool-0.0.1-win64
(cd "$package_build" && QTT_SIGNING_CERTIFICATE=$certificate/cert.p12 QTT_SIGNING_PASSWORD="throw away" \
    cpack -G "NSIS;External" -B "$scratch/older" -D CPACK_PACKAGE_VERSION=0.0.1 -D CPACK_NSIS_COMPRESSOR=zlib \
          -D CPACK_PACKAGE_FILE_NAME=$older_name -D "CPACK_INSTALLED_DIRECTORIES=$scratch/extra;." >"$scratch/cpack.log") ||
    { cat "$scratch/cpack.log"; fail "cpack did not make the older versions"; }
older_installer=$scratch/older/$older_name.exe
older_msi=$scratch/older/$older_name.msi
echo "older versions made in $((SECONDS - start)) s"
verify() {
    osslsigncode verify -CAfile "$certificate/cert.pem" -in "$1" >"$scratch/verify.log" 2>&1 ||
        { cat "$scratch/verify.log"; echo "FAIL signature of $2"; status=1; return; }
    echo "ok   signature of $2"
}
verify "$older_installer" "the installer"
verify "$older_msi" "the MSI"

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
"$root/tests/package/licences.sh" "$unpacked/$folder/licenses/README.txt" "$unpacked/$folder" || status=1
"${wine_run[@]}" "$run_folder_test" "Z:$unpacked/$folder" || status=1
echo "portable zip tested in $((SECONDS - start)) s"

for kind in nsis msi; do
    if [ $kind = nsis ]; then
        older=$older_installer new=$installer programs=(quorvel-tunnel-tool.exe LaunchLocalSSHTunnel.exe Uninstall.exe)
    else
        older=$older_msi new=$msi programs=(quorvel-tunnel-tool.exe LaunchLocalSSHTunnel.exe)
    fi
    echo "== $(basename "$new"): silent upgrade from $(basename "$older"), start from the Start menu, silent uninstall"
    start=$SECONDS
    "${wine_run[@]}" "$installer_test" $kind "Z:$older" "Z:$new" "Z:$unpacked/$folder" "$publisher" \
        "Z:$scratch/installed-$kind" || status=1
    for program in "${programs[@]}"; do
        verify "$scratch/installed-$kind/$program" "$program as the older $kind package installs it"
    done
    echo "$kind package tested in $((SECONDS - start)) s"
done

[ $status = 0 ] && echo "windows_packages: passed"
exit $status
