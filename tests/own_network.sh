#!/usr/bin/env bash
# Runs a test command in a network namespace of its own, in which only a
# loopback interface exists. Fixed ports such as 127.0.0.1:8081 (the tunnel's
# and the camera page's) are then the test's alone: nothing else on this
# machine can hold them, and the test can reach no tunnel of the machine's own.
#   own_network.sh <command> [<argument>...]
# With QTT_RESERVED_PORT set, no program of the test may listen on that port
# of the namespace (a bind is denied access, as Windows denies it for the
# port ranges it reserves): unprivileged ports start above it there, and the
# command runs without the capability to bind below that.
# As root it uses `unshare --net`; otherwise an unprivileged user namespace,
# inside which the command still runs as the calling user. Where neither can
# be made it exits with 77 (skipped), and fails when CI=true.
set -euo pipefail

bring_up_loopback() {
    local ip
    ip=$(PATH=$PATH:/usr/sbin:/sbin command -v ip) || { echo "FAIL: no ip command (iproute2) to bring up loopback"; exit 1; }
    "$ip" link set lo up
    if [ -n "${QTT_RESERVED_PORT:-}" ]; then
        echo $((QTT_RESERVED_PORT + 1)) >/proc/sys/net/ipv4/ip_unprivileged_port_start
    fi
}

case ${1:-} in
    --inside-as-root)
        shift
        bring_up_loopback
        if [ -n "${QTT_RESERVED_PORT:-}" ]; then
            exec setpriv --inh-caps=-net_bind_service --bounding-set=-net_bind_service -- "$@"
        fi
        exec "$@"
        ;;
    --inside-as-user)
        # Root of the outer user namespace brings loopback up; the command
        # runs in a nested one as the caller's own user and group again.
        uid=$2 gid=$3
        shift 3
        bring_up_loopback
        exec unshare --user --map-user="$uid" --map-group="$gid" -- "$@"
        ;;
esac

[ $# -gt 0 ] || { echo "usage: own_network.sh <command> [<argument>...]" >&2; exit 2; }
if [ "$(id -u)" = 0 ] && unshare --net true 2>/dev/null; then
    exec unshare --net -- bash "$0" --inside-as-root "$@"
fi
if unshare --user --map-root-user --net true 2>/dev/null; then
    exec unshare --user --map-root-user --net -- bash "$0" --inside-as-user "$(id -u)" "$(id -g)" "$@"
fi
reason="cannot make a network namespace for this test (needs root, or unprivileged user namespaces)"
if [ "${CI:-}" = true ]; then
    echo "FAIL: $reason; CI must run it"
    exit 1
fi
echo "SKIP: $reason; without one it would share 127.0.0.1:8081 with everything else on this machine"
exit 77
