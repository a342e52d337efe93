#!/usr/bin/env bash
# Provides Windows' OpenSSH client of each version in the field (7.7, 8.1, 8.6,
# 9.5), ssh.exe and ssh-keygen.exe, in .cache/windows-openssh/<version>/, for
# the launcher's tests against the real client under wine. Prints the folder.
#   scripts/windows-openssh.sh          copy the prebuilt programs when their checksums hold, else build
#   scripts/windows-openssh.sh --check  only tell (exit 0 or 1) whether they are there or can be copied
# The prebuilt programs and the sources are looked for in QTT_WINDOWS_OPENSSH
# (default: ../shared/windows-openssh beside the repository): bin/<version>/ with
# bin/SHA256SUMS, else built from src/ with its recipe/ (mingw-w64, about 2
# minutes a version on 2 cores, and a static OpenSSL built first, about 3
# minutes more). 8.1 and 8.6 are built with OpenSSL 3.0 in any case (the
# prebuilt ones lack it, so they reach no device with only an RSA host key),
# with openssl3-tail.h beside this script added to the recipe's configuration.
# That folder is only read.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
mode=${1:-}
shared=${QTT_WINDOWS_OPENSSH:-$root/../shared/windows-openssh}
dest=$root/.cache/windows-openssh
versions=(7.7 8.1 8.6 9.5)
programs=(ssh.exe ssh-keygen.exe)

# The release tag of each version, and whether it is built with OpenSSL (7.7
# cannot be: it reaches into structures that OpenSSL 1.1 made opaque).
tag() { case $1 in 7.7) echo v7.7.2.0 ;; 8.1) echo v8.1.0.0 ;; 8.6) echo v8.6.0.0 ;; 9.5) echo v9.5.0.0 ;; esac; }
crypto() { case $1 in 7.7) echo none ;; *) echo openssl ;; esac; }

ready() {
    local v p
    for v in "${versions[@]}"; do
        for p in "${programs[@]}"; do [ -f "$dest/$v/$p" ] || return 1; done
    done
    # (what each was made from, a line each: of this script's making)
    grep -q '^8\.1: ' "$dest/SOURCE.txt" 2>/dev/null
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
# The recipe is copied, so that the build writes nothing beside it, with this
# project's addition for OpenSSL 3.0 (see openssl3-tail.h).
work=$tmp/work
prepare_recipe() {
    [ -d "$shared/recipe" ] && [ -d "$shared/src" ] || return 1
    [ ! -d "$work/recipe" ] || return 0
    mkdir -p "$work"
    cp -r "$shared/recipe" "$work/recipe"
    chmod -R u+w "$work/recipe"
    cat "$root/scripts/windows-openssh/openssl3-tail.h" >>"$work/recipe/config-mingw-tail.h"
}
# build <version>: the version built from its source into $tmp/<version>.
build() {
    local v=$1 b
    prepare_recipe || return 1
    if [ "$(crypto "$v")" = openssl ] && [ ! -f "$work/ossl-win/lib64/libcrypto.a" ]; then
        OUT=$work "$work/recipe/build-openssl.sh" >"$work/openssl.log" 2>&1 \
            || { tail -n 20 "$work/openssl.log" >&2; return 1; }
    fi
    SRC=$shared/src OUT=$work "$work/recipe/build.sh" "$(tag "$v")" "$(crypto "$v")" >&2 || return 1
    b=$work/b-$(tag "$v")
    [ "$(crypto "$v")" = none ] || b=$b-ossl
    mkdir -p "$tmp/$v"
    for p in "${programs[@]}"; do x86_64-w64-mingw32-strip -o "$tmp/$v/$p" "$b/$p"; done
    echo "$v: built from $shared/src/openssh-portable-$(tag "$v").tar.xz with its recipe ($(crypto "$v"))." >>"$tmp/SOURCE.txt"
}
copy() {
    local v=$1 why=$2
    mkdir -p "$tmp/$v"
    cp "${programs[@]/#/$shared/bin/$v/}" "$tmp/$v/"
    echo "$v: copied from $shared/bin (checked against its SHA256SUMS)$why." >>"$tmp/SOURCE.txt"
}
if prebuilt_holds; then
    # The prebuilt 8.1 and 8.6 are without OpenSSL (no RSA): built with it here
    # when that works, else taken as they are.
    for v in "${versions[@]}"; do
        if [ "$v" = 8.1 ] || [ "$v" = 8.6 ]; then
            echo "windows-openssh: building $v with OpenSSL (about 3 minutes, the first one 5 more)" >&2
            build "$v" || copy "$v" ", without OpenSSL: building it with OpenSSL failed"
        else
            copy "$v" ""
        fi
    done
else
    echo "windows-openssh: no prebuilt programs with matching checksums in $shared/bin;" \
         "building the clients from $shared/src (about 15 minutes)" >&2
    for v in "${versions[@]}"; do
        build "$v" || { echo "windows-openssh: cannot build $v from $shared" >&2; exit 1; }
    done
fi
rm -rf "$work"
rm -rf "$dest"
mv "$tmp" "$dest"
trap - EXIT
echo "$dest"
