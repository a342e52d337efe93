# Set-up shared by the launcher's tests, sourced with the built launcher as $1:
# a private copy of the launcher (its value files live beside it, and
# known_hosts points into the test folder, never to ~/.ssh), the stand-in ssh
# first on PATH, a private runtime folder, all removed at exit.
set -euo pipefail
tests_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
cleanup_steps=()
trap 'for step in "${cleanup_steps[@]}"; do eval "$step" || true; done; rm -rf "$work"' EXIT
mkdir -p "$work/sshclient" "$work/bin" "$work/runtime" "$work/log"
launcher=$work/sshclient/LaunchLocalSSHTunnel
cp "$1" "$launcher"
cp "$tests_dir/fake-ssh" "$work/bin/ssh"
echo "$work/known_hosts" > "$work/sshclient/known_hosts"
export XDG_RUNTIME_DIR=$work/runtime FAKE_SSH_LOG=$work/log PATH=$work/bin:$PATH
unset FAKE_SSH DISPLAY

fail() { echo "FAIL: $*" >&2; exit 1; }

# Runs the launcher (with PATH=$launcher_path when set); leaves $status,
# $out and $err.
run_launcher() {
    set +e
    PATH=${launcher_path:-$PATH} "$launcher" "$@" > "$work/out" 2> "$work/err"
    status=$?
    set -e
    out=$(cat "$work/out"); err=$(cat "$work/err")
}

# The launcher failed with one "Unhandeled exception: ..." line naming $1.
expect_failure() {
    [ "$status" -ne 0 ] || fail "$case: exit status 0"
    [ -z "$out" ] || fail "$case: wrote to stdout: $out"
    [ "$(wc -l < "$work/err")" -eq 1 ] && [[ $err == "Unhandeled exception: "* ]] ||
        fail "$case: stderr is not one failure line: $err"
    [[ $err == *"$1"* ]] || fail "$case: reason does not mention '$1': $err"
}

# ssh's arguments in call N as the array ssh_args.
read_ssh_args() { mapfile -d '' ssh_args < "$work/log/argv.$1"; }

reset_log() { rm -rf "$work/log"; mkdir "$work/log"; }

# Tests that let ssh run need 127.0.0.1:8081 free.
require_free_port() {
    if (exec 3<>/dev/tcp/127.0.0.1/8081) 2>/dev/null; then
        echo "127.0.0.1:8081 is in use on this machine; skipped"
        exit 77
    fi
}
