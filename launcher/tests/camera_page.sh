#!/bin/bash
# The tunnel is reported open only once one request for the camera page
# through it has had an HTTP answer. A device that refuses the forwarding and
# a camera whose web server is down fail with reasons of their own; their
# ssh is ended and not recorded.
source "$(dirname "$0")/common.sh"

case="the page answers"
reset_log
run_launcher 127.0.0.1 22 pw
expect_success
request=$(cat "$work/log/listening.1.request")
[[ $request == "GET / HTTP/1."?$'\r\n'* && $request == *$'\nHost: 127.0.0.1:8081\r\n'* ]] ||
    fail "$case: the page was asked: $request"

# what the device does | words expected in the reason
while IFS='|' read -r page reason; do
    case="page $page"
    reset_log
    FAKE_PAGE=$page run_launcher 127.0.0.1 22 pw
    expect_failure "$reason"
    expect_ended_unrecorded "$(cat "$work/log/tunnel.1")"
    leftovers=$(find "$TMPDIR" -mindepth 1)
    [ -z "$leftovers" ] || fail "$case: left behind: $leftovers"
done <<'TABLE'
refused|the device refused the port forward: root@127.0.0.1 port 22 lets no connection through to 127.0.0.1:80 (ssh: channel 1: open failed: administratively prohibited: open failed)
closed|SSH login worked, but the camera's web server on 127.0.0.1:80 does not answer (ssh: channel 1: open failed: connect failed: Connection refused)
TABLE
echo "camera_page: all cases passed"
