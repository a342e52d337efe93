# Set-up shared by the launcher's tests, sourced with the built entry program
# as $1, the launcher proper as $2 and launcher_tables (the table of the
# launcher's reasons) as $3: a private copy of both, side by side as
# installed (the launcher's value files live beside them), the
# stand-in ssh first on PATH, and a home, data and temporary folder of the
# test's own, so nothing of the user's (~/.ssh, the tool's known_hosts, the
# record of a live tunnel) is read or touched; all removed at exit. ctest runs
# these scripts in a network namespace of their own, so 127.0.0.1:8081 is
# theirs alone.
set -euo pipefail
tests_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(cd "$(mktemp -d)" && pwd -P)
cleanup_steps=()
# Background stand-ins end once $work/end exists or $work is gone.
trap 'for step in "${cleanup_steps[@]}"; do eval "$step" || true; done; touch "$work/end"; rm -rf "$work"' EXIT
mkdir -p "$work/sshclient" "$work/bin" "$work/home" "$work/data" "$work/tmp" "$work/log"
launcher=$work/sshclient/LaunchLocalSSHTunnel
cp "$1" "$launcher"
cp "$2" "$work/sshclient/LaunchLocalSSHTunnel-main"
cp "$tests_dir/fake-ssh" "$work/bin/ssh"
"$3" reasons > "$work/reasons"
# The device's host key, which the stand-in ssh records as a new device's.
ssh-keygen -q -t ed25519 -N '' -C device -f "$work/device_key"
export HOME=$work/home XDG_DATA_HOME=$work/data TMPDIR=$work/tmp FAKE_SSH_LOG=$work/log \
       FAKE_SSH_END=$work/end FAKE_SSH_TUNNELS=$work/tunnels FAKE_SSH_HOST_KEY=$work/device_key.pub \
       PATH=$work/bin:$PATH
unset FAKE_SSH FAKE_PAGE DISPLAY XDG_RUNTIME_DIR
tool_dir=$XDG_DATA_HOME/quorvel-tunnel
known_hosts=$tool_dir/known_hosts
record=$tool_dir/tunnel-process.txt

fail() { echo "FAIL: $*" >&2; exit 1; }

# The tunnel's end and the line of a tunnel that is open, as the tool sees
# them.
tunnel_end=127.0.0.1:8081
tunnel_open="Tunnel open: the camera page answers on http://$tunnel_end/"

# Cases that need root (another user's files) run only as root; elsewhere
# they are skipped with the reason, and fail when CI=true.
as_root() {
    [ "$(id -u)" = 0 ] && return 0
    [ "${CI:-}" = true ] && fail "$1 needs root, which CI must give"
    echo "SKIP: $1 (needs root)"
    return 1
}

# Runs the launcher (with PATH=$launcher_path when set, even empty); leaves $status,
# $out and $err.
run_launcher() {
    set +e
    PATH=${launcher_path-$PATH} "$launcher" "$@" > "$work/out" 2> "$work/err"
    status=$?
    set -e
    out=$(cat "$work/out"); err=$(cat "$work/err")
}

# expect_reason KEY TEXT [VALUE...]: the launcher failed with one line, the
# reason KEY of its table (launcher/reasons.inc): TEXT, which starts with
# that reason's opening words, then "; " and its next step, with the VALUEs
# in place of the next step's {name}s.
expect_reason() {
    local key=$1 text=$2 pattern next value
    shift 2
    IFS=$'\t' read -r pattern next < <(grep "^$key"$'\t' "$work/reasons" | cut -f2-)  || true
    [ -n "$next" ] || fail "$case: the table has no reason $key"
    # shellcheck disable=SC2053 # a pattern
    [[ $text == $pattern* ]] || fail "$case: '$text' does not open as the reason $key does ($pattern)"
    for value in "$@"; do
        [[ $next =~ \{[a-z_\'\ ]+\} ]] && next=${next/"${BASH_REMATCH[0]}"/"$value"}
    done
    [ "$status" -ne 0 ] || fail "$case: exit status 0"
    [ -z "$out" ] || fail "$case: wrote to stdout: $out"
    [ "$(wc -l < "$work/err")" -eq 1 ] || fail "$case: stderr is not one line: $err"
    [ "$err" = "Unhandeled exception: $text; $next" ] ||
        fail "$case: the reason is not
    <Unhandeled exception: $text; $next>, but
    <$err>"
}

expect_success() {
    [ "$status" -eq 0 ] && [ -z "$err" ] || fail "$case: status $status, stderr: $err"
    [ "$out" = "$tunnel_open" ] || fail "$case: stdout: $out"
}

# ssh's arguments in call N as the array ssh_args.
read_ssh_args() { mapfile -d '' ssh_args < "$work/log/argv.$1"; }

reset_log() { rm -rf "$work/log"; mkdir "$work/log"; }

# Process $1 runs (an ended one may stay a zombie for a while).
running() { [ -r "/proc/$1/status" ] && ! grep -q '^State:\s*Z' "/proc/$1/status"; }

# The ssh with process id $1 has been ended and no tunnel is recorded: what
# every failure after ssh started must leave.
expect_ended_unrecorded() {
    running "$1" && fail "$case: the tunnel's ssh still runs"
    [ ! -e "$record" ] || fail "$case: a tunnel is recorded"
}

# Ends every tunnel the stand-in ssh left, as a case that starts afresh
# without the launcher's record needs.
close_tunnels() {
    local pid
    for pid in $(cat "$work/tunnels" 2>/dev/null); do
        kill "$pid" 2>/dev/null || true
        while running "$pid"; do sleep 0.05; done
    done
    rm -f "$work/tunnels"
}

# Waits up to 30 s for file $1.
wait_for() {
    for _ in $(seq 300); do [ -e "$1" ] && return 0; sleep 0.1; done
    return 1
}
