#!/bin/bash
# The tunnel is reported open only once one request for the camera page
# through it has had an HTTP answer from the tunnel's ssh. A device that
# refuses the forwarding, a camera whose web server is down and another
# program on the tunnel's port fail with reasons of their own; their ssh is
# ended and not recorded.
source "$(dirname "$0")/common.sh"

case="the page answers"
reset_log
run_launcher 127.0.0.1 22 pw
expect_success
request=$(cat "$work/log/listening.1.request")
[[ $request == "GET / HTTP/1."?$'\r\n'* && $request == *$'\nHost: '"$tunnel_end"$'\r\n'* ]] ||
    fail "$case: the page was asked: $request"

# Only the tunnel's ssh may answer: another program that takes the
# connection, while ssh listens or after it has died, answers for nobody.
# the stand-in ssh's mode and page | the reason's key | the reason up to its
# next step
while IFS='|' read -r setting key reason; do
    case="$setting"
    close_tunnels
    reset_log
    env $setting "$launcher" 127.0.0.1 22 pw > "$work/out" 2> "$work/err" && status=0 || status=$?
    out=$(cat "$work/out"); err=$(cat "$work/err")
    expect_reason "$key" "$reason" 127.0.0.1
    expect_ended_unrecorded "$(cat "$work/log/tunnel.1")"
    leftovers=$(find "$TMPDIR" -mindepth 1)
    [ -z "$leftovers" ] || fail "$case: left behind: $leftovers"
done <<TABLE
FAKE_PAGE=refused|forward_refused|the device refused the port forward: root@127.0.0.1 port 22 lets no connection through to 127.0.0.1:80 (ssh: channel 1: open failed: administratively prohibited: open failed)
FAKE_PAGE=closed|web_server_silent|SSH login worked, but the camera's web server on 127.0.0.1:80 does not answer (ssh: channel 1: open failed: connect failed: Connection refused)
FAKE_SSH=intruder|port_taken_by_other|another program answered on $tunnel_end, not the tunnel's ssh; refused
FAKE_SSH=intruder-dies|tunnel_ended_early|the tunnel's ssh to root@127.0.0.1 port 22 ended while the camera page was checked
TABLE
echo "camera_page: all cases passed"
