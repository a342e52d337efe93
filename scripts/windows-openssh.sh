#!/usr/bin/env bash
# Provides Windows' OpenSSH client of each version in the field (7.7, 8.1, 8.6,
# 9.5), ssh.exe and ssh-keygen.exe, in .cache/windows-openssh/<version>/, for
# the launcher's tests against the real client under wine. Prints the folder.
#   scripts/windows-openssh.sh          copy the prebuilt programs when their checksums hold, else build
#   scripts/windows-openssh.sh --check  only tell (exit 0 or 1) whether they are there or can be copied
# The prebuilt programs and the sources are looked for in QTT_WINDOWS_OPENSSH
# (default: ../shared/windows-openssh beside the repository): bin/<version>/ with
# bin/SHA256SUMS, else built from src/ with its recipe/ (mingw-w64, about 2
# minutes a version on 2 cores; 9.5 with a static OpenSSL built first, about 3
# minutes more). That folder is only read.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
mode=${1:-}
shared=${QTT_WINDOWS_OPENSSH:-$root/../shared/windows-openssh}
dest=$root/.cache/windows-openssh
versions=(7.7 8.1 8.6 9.5)
programs=(ssh.exe ssh-keygen.exe)

# The release tag of each version, and whether it is built with OpenSSL.
tag() { case $1 in 7.7) echo v7.7.2.0 ;; 8.1) echo v8.1.0.0 ;; 8.6) echo v8.6.0.0 ;; 9.5) echo v9.5.0.0 ;; esac; }
crypto() { case $1 in 9.5) echo openssl ;; *) echo none ;; esac; }

ready() {
    local v p
    for v in "${versions[@]}"; do
        for p in "${programs[@]}"; do [ -f "$dest/$v/$p" ] || return 1; done
    done
    [ -f "$dest/SOURCE.txt" ]
}
prebuilt_holds() {
    [ -f "$shared/bin/SHA256SUMS" ] && (cd "$shared/bin" && sha256sum --status -c SHA256SUMS)
}

if ready; then
    [ "$mode" = --check ] && exit 0
    echo "$dest"
    exit 0
fi
if [ "$mode" = --check ]; then
    prebuilt_holds
    exit
fi

mkdir -p "$root/.cache"
tmp=$(mktemp -d "$root/.cache/windows-openssh-new.XXXXXX")
chmod 755 "$tmp"
trap 'rm -rf "$tmp"' EXIT
if prebuilt_holds; then
    echo "windows-openssh: copying the programs from $shared/bin" >&2
    for v in "${versions[@]}"; do
        mkdir -p "$tmp/$v"
        cp "${programs[@]/#/$shared/bin/$v/}" "$tmp/$v/"
    done
    echo "Copied from $shared/bin (checked against its SHA256SUMS)." > "$tmp/SOURCE.txt"
else
    [ -d "$shared/recipe" ] && [ -d "$shared/src" ] \
        || { echo "windows-openssh: neither prebuilt programs (with matching checksums) nor the sources and recipe in $shared" >&2; exit 1; }
    echo "windows-openssh: building the clients from $shared/src (about 12 minutes)" >&2
    # The recipe is copied, so that the build writes nothing beside it.
    work=$tmp/work
    mkdir -p "$work"
    cp -r "$shared/recipe" "$work/recipe"
    chmod -R u+w "$work/recipe"
    for v in "${versions[@]}"; do
        if [ "$(crypto "$v")" = openssl ] && [ ! -f "$work/ossl-win/lib64/libcrypto.a" ]; then
            OUT=$work "$work/recipe/build-openssl.sh" >&2
        fi
        SRC=$shared/src OUT=$work "$work/recipe/build.sh" "$(tag "$v")" "$(crypto "$v")" >&2
        b=$work/b-$(tag "$v")
        [ "$(crypto "$v")" = none ] || b=$b-ossl
        mkdir -p "$tmp/$v"
        for p in "${programs[@]}"; do x86_64-w64-mingw32-strip -o "$tmp/$v/$p" "$b/$p"; done
    done
    rm -rf "$work"
    echo "Built from $shared/src with its recipe." > "$tmp/SOURCE.txt"
fi
rm -rf "$dest"
mv "$tmp" "$dest"
trap - EXIT
echo "$dest"
