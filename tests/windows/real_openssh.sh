#!/usr/bin/env bash
# The Windows launcher with the real Windows OpenSSH client of one version,
# under wine, against Debian's OpenSSH server on 127.0.0.1: one table of
# cases, which ctest runs once per client version, in a network namespace of
# its own (tests/own_network.sh), so 127.0.0.1:8081 is the test's alone.
#   real_openssh.sh <LaunchLocalSSHTunnel.exe> <folder of the clients> <version> [<logins>]
# The folder of the clients (scripts/windows-openssh.sh makes it) holds
# <version>/ssh.exe and ssh-keygen.exe; they are put where Windows has them,
# C:\Windows\System32\OpenSSH, in a wine prefix of the test's own, and the
# launcher where the installer puts it. <logins> (default 0) more launches with
# the right password follow the table, each of which must open the tunnel.
# Needs root (a test account for the server, added and removed again); without
# it, the clients, sshd or wine the test says why and is skipped (77), and
# fails when CI=true.
set -euo pipefail
launcher=$1 clients=$2 version=$3 logins=${4:-0}

skip() {
    if [ "${CI:-}" = true ]; then echo "FAIL: $1; CI must run this test"; exit 1; fi
    echo "SKIP: $1"
    exit 77
}
[ "$(id -u)" = 0 ] || skip "needs root to add a test account for the SSH server"
[ -f "$clients/$version/ssh.exe" ] && [ -f "$clients/$version/ssh-keygen.exe" ] \
    || skip "no Windows OpenSSH $version in $clients (scripts/windows-openssh.sh provides it)"
for tool in /usr/sbin/sshd ssh-keygen useradd chpasswd python3 wine wineboot wineserver setpriv; do
    command -v "$tool" >/dev/null || skip "needs $tool (scripts/setup.sh test installs it)"
done
[ -f "$launcher" ] || { echo "FAIL: no launcher at $launcher"; exit 1; }

scratch=$(mktemp -d)
chmod 755 "$scratch"
random_text() { python3 -c 'import secrets; print(secrets.token_hex(6))'; }
user=qttwin$(random_text)
# A blank, a quote and a backslash in the password: each reaches ssh as typed.
password="pw \"q\\ $(random_text)"
pids=()
cleanup() {
    WINEPREFIX=$scratch/wine wineserver -k 2>/dev/null || true
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    userdel "$user" 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The device: a camera page, and two SSH servers of the test account, one
# forwarding, one refusing to. Their ports are free ones above 8081.
useradd --no-create-home --home-dir /nonexistent --shell /bin/sh "$user"
printf '%s:%s\n' "$user" "$password" | chpasswd
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
answers() { python3 -c 'import socket,sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1)' "$1" 2>/dev/null; }
wait_until() {  # wait_until <what> <command>...: up to 30 s
    local what=$1; shift
    for _ in $(seq 300); do "$@" && return 0; sleep 0.1; done
    echo "FAIL: $what"; exit 1
}
mkdir -p "$scratch/page"
echo '<html><body>Quorvel camera page, real client</body></html>' >"$scratch/page/index.html"
web_port=$(free_port)
python3 -m http.server --bind 127.0.0.1 --directory "$scratch/page" "$web_port" >/dev/null 2>&1 &
pids+=($!)
wait_until "the camera page did not start" answers "$web_port"

mkdir -p /run/sshd
ssh-keygen -q -t ed25519 -N '' -f "$scratch/key1"
ssh-keygen -q -t ed25519 -N '' -f "$scratch/key2"
ssh-keygen -q -t rsa -b 2048 -N '' -f "$scratch/rsa_key"
declare -A sshd_pid
# start_sshd <name> <port> <host key> <AllowTcpForwarding>
start_sshd() {
    local name=$1 port=$2 key=$3 forwarding=$4
    if [ -n "${sshd_pid[$name]:-}" ]; then
        kill "${sshd_pid[$name]}"
        wait "${sshd_pid[$name]}" 2>/dev/null || true
    fi
    cat >"$scratch/sshd-$name.conf" <<EOF
Port $port
ListenAddress 127.0.0.1
HostKey $scratch/$key
PidFile $scratch/sshd-$name.pid
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication no
UsePAM no
PermitRootLogin no
AllowUsers $user
AllowTcpForwarding $forwarding
StrictModes no
LogLevel VERBOSE
EOF
    /usr/sbin/sshd -D -E "$scratch/sshd-$name.log" -f "$scratch/sshd-$name.conf" &
    sshd_pid[$name]=$!
    pids+=($!)
    wait_until "sshd $name did not start" answers "$port"
}
device_port=$(free_port) refusing_port=$(free_port) changing_port=$(free_port) rsa_port=$(free_port)
start_sshd device "$device_port" key1 local
start_sshd refusing "$refusing_port" key1 no
start_sshd changing "$changing_port" key1 local
start_sshd rsa "$rsa_port" rsa_key local

# The technician's Windows: the client where Windows has it, the launcher
# where the installer puts it.
export WINEPREFIX=$scratch/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY
wineboot --init >"$scratch/wineboot.log" 2>&1 || { cat "$scratch/wineboot.log"; exit 1; }
openssh=$WINEPREFIX/drive_c/windows/system32/OpenSSH
mkdir -p "$openssh"
cp "$clients/$version/ssh.exe" "$clients/$version/ssh-keygen.exe" "$openssh/"
tool_dir='C:\Program Files\Quorvel Camera Tunnel Tool'
sshclient="$WINEPREFIX/drive_c/Program Files/Quorvel Camera Tunnel Tool/sshclient"
mkdir -p "$sshclient"
cp "$launcher" "$sshclient/LaunchLocalSSHTunnel.exe"
printf '%s' "$user" >"$sshclient/ssh_user"
printf '%s' "$web_port" >"$sshclient/web_port"

# launch <SSH port> <password> [<wrapper>...]: the launcher as the tool runs
# it, from the install folder, its output in out and err.
launch() {
    local port=$1 pass=$2
    shift 2
    (cd "$WINEPREFIX/drive_c/Program Files/Quorvel Camera Tunnel Tool" &&
        "$@" wine "$tool_dir\\sshclient\\LaunchLocalSSHTunnel.exe" 127.0.0.1 "$port" "$pass" \
            >"$scratch/out" 2>"$scratch/err" </dev/null) || true
    tr -d '\r' <"$scratch/out" >"$scratch/out.txt"
    tr -d '\r' <"$scratch/err" >"$scratch/err.txt"
}
opened() { grep -q '^Tunnel open: ' "$scratch/out.txt" && [ ! -s "$scratch/err.txt" ]; }
reason() { grep -q "^Unhandeled exception: .*$1" "$scratch/err.txt"; }
page_through_tunnel() {
    python3 -c 'import urllib.request; assert b"real client" in urllib.request.urlopen("http://127.0.0.1:8081/", timeout=10).read()'
}
# Lines that sshd logged since the mark set by mark_log <name>.
mark_log() { wc -l <"$scratch/sshd-$1.log" >"$scratch/mark-$1"; }
logged_since() { tail -n +$(($(cat "$scratch/mark-$1") + 1)) "$scratch/sshd-$1.log"; }

# The cases: each sets the scene, runs the launcher and checks what it said.
case_first_contact() {
    launch "$device_port" "$password"
    opened && page_through_tunnel
}
case_second_run_replaces_the_tunnel() {
    launch "$device_port" "$password"
    opened && page_through_tunnel
}
case_changed_key_refused_before_the_password() {
    launch "$changing_port" "$password"
    opened || return 1
    start_sshd changing "$changing_port" key2 local
    mark_log changing
    launch "$changing_port" "$password"
    reason "is not the one recorded for that address" && reason "--forget 127.0.0.1 $changing_port" &&
        ! logged_since changing | grep -q 'password'
}
case_wrong_password() {
    mark_log device
    launch "$device_port" "not the password"
    reason "wrong password for " && logged_since device | grep -q 'Failed password'
}
case_forward_refused() {
    launch "$refusing_port" "$password"
    reason "the device refused the port forward"
}
case_page_down() {
    free_port >"$sshclient/web_port"
    launch "$device_port" "$password"
    printf '%s' "$web_port" >"$sshclient/web_port"
    reason "does not answer"
}
case_port_taken() {
    # (The first case: no tunnel of ours holds the port yet.)
    python3 -c '
import socket, time
s = socket.socket()
s.bind(("127.0.0.1", 8081))
s.listen()
print(s.getsockname()[1], flush=True)
time.sleep(600)' >"$scratch/taken" &
    local holder=$!
    wait_until "127.0.0.1:8081 was not taken" test -s "$scratch/taken"
    launch "$device_port" "$password"
    kill "$holder"
    wait "$holder" 2>/dev/null || true
    reason "127.0.0.1:8081 is in use by another program"
}
case_rsa_only_device() {
    # A device with an RSA host key only, as many cameras have. The real
    # clients have RSA; those built here without OpenSSL (7.7: see the
    # clients' README) have not, so for them this case is left out.
    if ! wine 'C:\Windows\System32\OpenSSH\ssh.exe' -Q key 2>/dev/null | grep -q '^ssh-rsa'; then
        left_out="this build of the client has no RSA"
        return 77
    fi
    launch "$rsa_port" "$password"
    opened && page_through_tunnel
}
case_reserved_port() {
    # As in a range that Windows reserves: no program may listen on 8081.
    # Wine's server binds the sockets of its programs, so it runs under
    # that rule too, from its start.
    wineserver -k 2>/dev/null || true
    echo 8082 >/proc/sys/net/ipv4/ip_unprivileged_port_start
    launch "$device_port" "$password" setpriv --inh-caps=-net_bind_service --bounding-set=-net_bind_service --
    wineserver -k 2>/dev/null || true
    echo 1024 >/proc/sys/net/ipv4/ip_unprivileged_port_start
    reason "127.0.0.1:8081 is reserved by Windows"
}

# The cases, in this order (a case that returns 77 is left out, saying why in
# left_out): the port is taken before any tunnel of ours holds it.
cases=(
    port_taken
    first_contact
    second_run_replaces_the_tunnel
    changed_key_refused_before_the_password
    wrong_password
    forward_refused
    page_down
    rsa_only_device
    reserved_port
)
for c in "${cases[@]}"; do
    for name in "${!sshd_pid[@]}"; do mark_log "$name"; done
    outcome=0
    "case_$c" || outcome=$?
    if [ "$outcome" = 0 ]; then
        echo "ok   $version $c"
    elif [ "$outcome" = 77 ]; then
        echo "left out: $version $c: $left_out"
    else
        fail "$version $c"
        sed 's/^/     out: /' "$scratch/out.txt"
        sed 's/^/     err: /' "$scratch/err.txt"
        for name in "${!sshd_pid[@]}"; do logged_since "$name" | sed "s/^/     sshd $name: /"; done
    fi
done

# Logins with the right password, one after another: each must open the
# tunnel (the password hand-over must never fail).
for i in $(seq "$logins"); do
    mark_log device
    launch "$device_port" "$password"
    if ! opened; then
        fail "$version login $i of $logins with the right password"
        sed 's/^/     err: /' "$scratch/err.txt"
        logged_since device | sed 's/^/     sshd: /'
        break
    fi
done
[ "$logins" = 0 ] || [ "$failures" != 0 ] || echo "ok   $version $logins logins with the right password"

[ "$failures" = 0 ] || { echo "$failures case(s) failed with Windows OpenSSH $version"; exit 1; }
echo "all cases passed with Windows OpenSSH $version"
