#!/usr/bin/env bash
# Signs Windows programs, installers and MSI packages in place (Authenticode,
# SHA-256) with osslsigncode, when a code-signing certificate is given:
#   QTT_SIGNING_CERTIFICATE    the PKCS#12 file (.p12 or .pfx) with the
#                              certificate, its chain and its private key
#   QTT_SIGNING_PASSWORD       that file's password
#   QTT_SIGNING_TIMESTAMP_URL  optional: an RFC 3161 time-stamping server,
#                              whose time stamp keeps the signatures valid
#                              after the certificate has expired
# Without QTT_SIGNING_CERTIFICATE it signs nothing and says nothing (the
# packaging calls it for every file it would sign; scripts/package.sh says
# once that the packages are not signed).
#   packaging/sign.sh DESCRIPTION FILE...
# DESCRIPTION is what Windows shows as the signed program's name (for an
# MSI, in the administrator-rights prompt).
set -euo pipefail
[ -n "${QTT_SIGNING_CERTIFICATE:-}" ] || exit 0
description=$1
shift
command -v osslsigncode >/dev/null ||
    { echo "sign: osslsigncode is not installed (scripts/setup.sh package installs it)" >&2; exit 1; }
[ -r "$QTT_SIGNING_CERTIFICATE" ] || { echo "sign: cannot read $QTT_SIGNING_CERTIFICATE" >&2; exit 1; }

private=$(mktemp -d)
trap 'rm -rf "$private"' EXIT
# The password reaches osslsigncode in a file that only this user can read,
# never on a command line, which every user of the machine can see.
(umask 077 && printf '%s' "${QTT_SIGNING_PASSWORD-}" > "$private/password")
stamp=()
[ -z "${QTT_SIGNING_TIMESTAMP_URL:-}" ] || stamp=(-ts "$QTT_SIGNING_TIMESTAMP_URL")
for file in "$@"; do
    osslsigncode sign -pkcs12 "$QTT_SIGNING_CERTIFICATE" -readpass "$private/password" -h sha256 \
        -n "$description" "${stamp[@]}" -in "$file" -out "$private/signed" >"$private/log" 2>&1 ||
        { echo "sign: osslsigncode could not sign $file:" >&2; cat "$private/log" >&2; exit 1; }
    # In place, keeping the file's permissions.
    cat "$private/signed" > "$file"
    rm "$private/signed"
    echo "sign: signed $(basename "$file")"
done
