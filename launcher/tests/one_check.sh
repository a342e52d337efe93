#!/bin/bash
# One tunnel check at a time for each user: a run that starts while another
# checks its tunnel waits until that one has ended, then ends its tunnel
# and opens its own, so both succeed. (A killed launcher holds nothing:
# stopped.sh; a wait that runs out names the other check: time_limit.sh.)
source "$(dirname "$0")/common.sh"

# Checks made with -G, the last query before a run's lock.
option_checks() { grep -c '^-G ' "$work/log/queries" 2>/dev/null || true; }

case="a second run while the first checks its tunnel"
reset_log
FAKE_SSH=gate "$launcher" 127.0.0.1 22 pw > "$work/first.out" 2> "$work/first.err" &
first=$!
cleanup_steps+=("kill $first 2>/dev/null")
wait_for "$work/log/waiting.1" || fail "$case: the first run's ssh did not start"
"$launcher" 127.0.0.2 22 pw > "$work/second.out" 2> "$work/second.err" &
second=$!
cleanup_steps+=("kill $second 2>/dev/null")
# The second run has come as far as its lock.
for _ in $(seq 300); do [ "$(option_checks)" -ge 2 ] && break; sleep 0.1; done
[ "$(option_checks)" -ge 2 ] || fail "$case: the second run did not get as far as its lock"
touch "$work/log/gate"
set +e
wait "$first"; first_status=$?
wait "$second"; second_status=$?
set -e
for run in first second; do
    status=${run}_status; status=${!status}
    out=$(cat "$work/$run.out"); err=$(cat "$work/$run.err")
    [ "$status" = 0 ] && [ -z "$err" ] && [ "$out" = "$tunnel_open" ] ||
        fail "$case: the $run run: status $status, stdout <$out>, stderr <$err>"
done
# The second run started its ssh only once the first had ended, and ended
# the first's tunnel: one tunnel, the second's, is left.
[ "$(cat "$work/log/count")" = 2 ] || fail "$case: ssh started $(cat "$work/log/count") times"
running "$(cat "$work/log/tunnel.1")" && fail "$case: the first run's tunnel still runs"
running "$(cat "$work/log/tunnel.2")" || fail "$case: the second run's tunnel does not run"
[[ $(tr '\0' ' ' < "$work/log/argv.2") == *" root@127.0.0.2 " ]] ||
    fail "$case: the second ssh is not the second run's"
echo "one_check: all cases passed"
