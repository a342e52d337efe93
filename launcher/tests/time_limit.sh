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
echo "time_limit: all cases passed"
