#!/bin/bash
# While the launcher runs, its command line as other processes see it
# (/proc/<pid>/cmdline, what ps shows) no longer holds the password.
source "$(dirname "$0")/common.sh"
require_free_port

password=Cmdline-Secret-$RANDOM$RANDOM
FAKE_SSH=wait "$launcher" 10.0.0.1 22 "$password" > "$work/out" 2> "$work/err" &
pid=$!
cleanup_steps+=('touch "$work/log/release"; wait "$pid"')
for _ in $(seq 300); do [ -e "$work/log/started" ] && break; sleep 0.1; done
[ -e "$work/log/started" ] || fail "ssh was not started: $(cat "$work/err")"

cmdline=$(tr '\0' ' ' < "/proc/$pid/cmdline")
[[ $cmdline == *"LaunchLocalSSHTunnel 10.0.0.1 22"* ]] || fail "not the launcher's command line: $cmdline"
[[ $cmdline == *"$password"* ]] && fail "the password is still on the command line"
tr '\0' '\n' < "/proc/$pid/environ" | grep -qF -- "$password" && fail "the password is in the environment"

touch "$work/log/release"
wait "$pid" || fail "the launcher failed: $(cat "$work/err")"
cleanup_steps=()
echo "password_cmdline: passed"
