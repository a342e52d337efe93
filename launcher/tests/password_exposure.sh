#!/bin/bash
# While the launcher holds the password, no other process gets at it: not
# through its command line (/proc/<pid>/cmdline, what ps shows), not through
# its memory (/proc/<pid>/environ and mem, a core dump), and not by asking
# the password socket first, as only ssh's own askpass child is answered.
source "$(dirname "$0")/common.sh"

# As root, both the launcher and the reader run without capabilities, so
# that, as between two processes of an ordinary user, only whether the
# launcher allows it decides.
plain=()
[ "$(id -u)" = 0 ] && plain=(setpriv --bounding-set=-all)

password=Cmdline-Secret-$RANDOM$RANDOM
FAKE_SSH=gate "${plain[@]}" "$launcher" 127.0.0.1 22 "$password" > "$work/out" 2> "$work/err" &
pid=$!
cleanup_steps+=('touch "$work/log/gate"; wait "$pid"')
wait_for "$work/log/waiting.1" || fail "ssh was not started: $(cat "$work/err")"

cmdline=$(tr '\0' ' ' < "/proc/$pid/cmdline")
[[ $cmdline == *"LaunchLocalSSHTunnel-main 127.0.0.1 22"* ]] || fail "not the launcher's command line: $cmdline"
[[ $cmdline == *"$password"* ]] && fail "the password is still on the command line"
"${plain[@]}" cat "/proc/$pid/environ" > /dev/null 2>&1 && fail "other processes of this user can read the launcher's memory"
core=$(awk '/^Max core file size/ { print $5 }' "/proc/$pid/limits")
[ "$core" = 0 ] || fail "the launcher may write a core dump of up to $core bytes"

# Another process of this user asks the password socket before ssh's askpass.
# It knows all that ssh's askpass is told, the run's secret included.
askpass=$(tr '\0' '\n' < "$work/log/env.1" | sed -n 's/^QUORVEL_TUNNEL_ASKPASS=//p')
[ -S "${askpass#*:}" ] || fail "no password socket at ${askpass#*:}"
stolen=$(QUORVEL_TUNNEL_ASKPASS=$askpass "$launcher" "password: " 2>/dev/null || true)
[ -z "$stolen" ] || fail "a process that ssh did not start got the password"

touch "$work/log/gate"
wait "$pid" || fail "the launcher failed: $(cat "$work/err")"
cleanup_steps=()
[ "$(cat "$work/log/askpass.1")" = "$password" ] || fail "ssh's askpass did not get the password after that"

# Started with its standard descriptors closed, the launcher has them on
# /dev/null: neither the password's pipe nor a file of its own takes their
# place, to receive what it writes.
reset_log
FAKE_SSH=gate "$launcher" 127.0.0.1 22 pw 0<&- 1>&- 2>&- &
pid=$!
cleanup_steps+=('touch "$work/log/gate"; wait "$pid"')
wait_for "$work/log/waiting.1" || fail "closed descriptors: ssh was not started"
for fd in 0 1 2; do
    [ "$(readlink "/proc/$pid/fd/$fd")" = /dev/null ] ||
        fail "closed descriptors: the launcher's descriptor $fd is $(readlink "/proc/$pid/fd/$fd"), not /dev/null"
done
touch "$work/log/gate"
wait "$pid" || fail "closed descriptors: the launcher failed"
cleanup_steps=()
echo "password_exposure: passed"
