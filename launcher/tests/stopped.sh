#!/bin/bash
# A launcher stopped at any step leaves no ssh that nobody can end: stopped
# by SIGTERM, SIGINT or SIGHUP it ends its ssh, removes its run folder and
# the record, and says so in its failure line; killed (SIGKILL), it leaves
# its ssh on record, and the next run ends it. Either way the next run opens
# its tunnel.
source "$(dirname "$0")/common.sh"

# signal | the stand-in ssh's mode and page | file of the step to stop at
while IFS='|' read -r signal setting step; do
    case="$signal $step"
    close_tunnels
    reset_log
    env $setting "$launcher" 127.0.0.1 22 pw > "$work/out" 2> "$work/err" &
    pid=$!
    cleanup_steps+=("kill -KILL $pid 2>/dev/null")
    wait_for "$work/log/$step" || fail "$case: the step was not reached: $(cat "$work/err")"
    ssh=$(cat "$work/log/pid.1")
    kill -"$signal" "$pid"
    set +e
    wait "$pid"
    status=$?
    set -e
    out=$(cat "$work/out"); err=$(cat "$work/err")
    if [ "$signal" = KILL ]; then
        running "$ssh" || fail "$case: ssh ended with its launcher"
        [ -s "$record" ] || fail "$case: ssh is not on record"
    else
        [ "$status" = 1 ] || fail "$case: exit status $status"
        how=$(case $signal in TERM) echo terminated ;; INT) echo interrupted ;; HUP) echo "hung up on" ;; esac)
        expect_reason stopped_by_signal "the launcher was $how (SIG$signal) before the tunnel was open; its ssh was ended"
        running "$ssh" && fail "$case: ssh still runs"
        [ ! -e "$record" ] || fail "$case: a tunnel is recorded"
        leftovers=$(find "$TMPDIR" -mindepth 1)
        [ -z "$leftovers" ] || fail "$case: left behind: $leftovers"
    fi
    touch "$work/log/gate"
    reset_log
    run_launcher 127.0.0.1 22 pw
    expect_success
    running "$ssh" && fail "$case: the stopped launcher's ssh still runs after the next run"
    cleanup_steps=()
done <<'TABLE'
TERM|FAKE_SSH=gate|waiting.1
TERM|FAKE_SSH=served-gate|served.1
TERM|FAKE_PAGE=silent|accepted.1
INT|FAKE_SSH=served-gate|served.1
HUP|FAKE_SSH=served-gate|served.1
KILL|FAKE_SSH=gate|waiting.1
KILL|FAKE_SSH=served-gate|served.1
KILL|FAKE_PAGE=silent|accepted.1
TABLE
echo "stopped: all cases passed"
