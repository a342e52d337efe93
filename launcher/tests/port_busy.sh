#!/bin/bash
# 127.0.0.1:8081 held by some other program's listener (on loopback or on all
# addresses) is a failure that names the port, and ssh is not started.
source "$(dirname "$0")/common.sh"

for bind_address in 127.0.0.1 0.0.0.0; do
    case="listener on $bind_address:${tunnel_end#*:}"
    reset_log
    rm -f "$work/listening"
    python3 -c '
import socket, sys, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((sys.argv[1], int(sys.argv[3])))
s.listen()
open(sys.argv[2], "w").close()
time.sleep(60)
' "$bind_address" "$work/listening" "${tunnel_end#*:}" &
    listener=$!
    cleanup_steps+=("kill $listener 2>/dev/null")
    wait_for "$work/listening" || fail "$case: the listener did not start"
    run_launcher 127.0.0.1 22 pw
    kill "$listener"; wait "$listener" 2>/dev/null || true
    expect_reason port_in_use "$tunnel_end is in use by another program"
    [ ! -e "$work/log/count" ] || fail "$case: ssh was started"
done
echo "port_busy: all cases passed"
