#!/bin/bash
# The launcher's overall time limit, with the build of the launcher for this
# test whose limit is 3 s instead of 45 s: an ssh that never opens the
# tunnel is stopped, and a camera page that never answers ends the tunnel;
# each is reported, and neither leaves a process or a record behind.
source "$(dirname "$0")/common.sh"

case="ssh never opens the tunnel"
reset_log
FAKE_SSH=hang run_launcher 127.0.0.1 22 pw
expect_reason time_limit_reached "no tunnel after 3 seconds to root@127.0.0.1 port 22; ssh was stopped"
ssh_pid=$(sed -n 's/^Pid:\s*//p' "$work/log/status.1")
expect_ended_unrecorded "$ssh_pid"

case="the camera page never answers"
reset_log
FAKE_PAGE=silent run_launcher 127.0.0.1 22 pw
expect_reason web_server_silent "SSH login worked, but the camera's web server on 127.0.0.1:80 does not answer (no answer in time)"
expect_ended_unrecorded "$(cat "$work/log/tunnel.1")"

# Another check holds the lock longer than its time limit (and half as much
# again): the reason names it; once it has ended, the next run goes ahead.
case="another check that does not end"
reset_log
mkdir -p "$tool_dir"
(
    exec 9<> "$tool_dir/tunnel-check.lock"
    flock 9
    echo "root@127.0.0.9 port 2222" > "$tool_dir/tunnel-check.lock"
    touch "$work/held"
    while [ ! -e "$work/release" ] && [ -d "$work" ]; do sleep 0.1; done
) &
holder=$!
cleanup_steps+=("kill $holder 2>/dev/null")
wait_for "$work/held" || fail "$case: the other check did not take the lock"
run_launcher 127.0.0.1 22 pw
expect_reason another_check_running "another tunnel check to root@127.0.0.9 port 2222 is still running"
[ ! -e "$work/log/count" ] || fail "$case: ssh was started"
touch "$work/release"
wait "$holder"
run_launcher 127.0.0.1 22 pw
expect_success
echo "time_limit: all cases passed"
