#!/bin/bash
# What the launcher trusts besides the known_hosts file itself: every folder
# on the way to the tool's folder, to the known_hosts file and to ssh and
# ssh-keygen found on PATH must be the user's or root's and writable by
# nobody else (a sticky folder such as /tmp may be on the way), and so must
# those programs; otherwise ssh is not started. The record of the last
# tunnel is never written through a link.
source "$(dirname "$0")/common.sh"

mkdir -p "$work/open-bin"
cp "$tests_dir/fake-ssh" "$work/open-bin/ssh"
cp "$(command -v ssh-keygen)" "$work/open-bin/ssh-keygen"
mkdir -p "$work/keygen-bin" "$work/shared/keys"
cp "$(command -v ssh-keygen)" "$work/keygen-bin/ssh-keygen"
# Puts things back as they were before each case.
restore() {
    chmod 755 "$XDG_DATA_HOME" "$work/open-bin" "$work/keygen-bin" "$work/shared" "$work/open-bin/ssh"
    chown -R "$(id -u)" "$XDG_DATA_HOME" "$work/open-bin" 2>/dev/null || true
    rm -f "$work/sshclient/known_hosts"
}

# what | set-up | PATH of the launcher | the reason's key | the reason up to
# its next step
while IFS='|' read -r what setup path key reason; do
    [[ $what == root:* ]] && { as_root "${what#root:}" || continue; }
    case="refused: $what"
    reset_log
    eval "$setup"
    launcher_path=$(eval echo "$path") run_launcher 127.0.0.1 22 pw
    restore
    expect_reason "$key" "$(eval echo "\"$reason\"")"
    [ ! -e "$work/log/count" ] || fail "$case: ssh was started"
done <<'TABLE'
the tool's folder in a folder others can change|chmod 777 "$XDG_DATA_HOME"|$PATH|folder_open|the folder $XDG_DATA_HOME can be changed by other users
root:the tool's folder in a folder of another user|chown nobody "$XDG_DATA_HOME"|$PATH|folder_foreign|the folder $XDG_DATA_HOME belongs to another user
the known_hosts file below a folder others can change|echo "$work/shared/keys/kh" > "$work/sshclient/known_hosts"; chmod 777 "$work/shared"|$PATH|folder_open|the folder $work/shared can be changed by other users, so the known_hosts file $work/shared/keys/kh could not be trusted
ssh in a folder others can change|chmod 777 "$work/open-bin"|$work/open-bin:$PATH|folder_open|the folder $work/open-bin can be changed by other users, so the program $work/open-bin/ssh could not be trusted
ssh that others can change|chmod 777 "$work/open-bin/ssh"|$work/open-bin:$PATH|program_open|the program $work/open-bin/ssh can be changed by other users, so it could not be trusted with the password
root:ssh of another user|chown nobody "$work/open-bin/ssh"|$work/open-bin:$PATH|program_foreign|the program $work/open-bin/ssh belongs to another user, so it could not be trusted with the password
ssh-keygen in a folder others can change|chmod 777 "$work/keygen-bin"|$work/keygen-bin:$PATH|folder_open|the folder $work/keygen-bin can be changed by other users, so the program $work/keygen-bin/ssh-keygen could not be trusted
TABLE

# A link on the way that another user could point elsewhere.
if as_root "a link of another user's on the way to the tool's folder"; then
    case="refused: a link of another user's on the way to the tool's folder"
    reset_log
    ln -s "$work/data" "$work/others-link"
    chown -h nobody "$work/others-link"
    XDG_DATA_HOME=$work/others-link run_launcher 127.0.0.1 22 pw
    expect_reason link_foreign "the symbolic link $work/others-link belongs to another user"
    rm "$work/others-link"
fi

# what | value of XDG_DATA_HOME (made by the set-up)
while IFS='|' read -r what setup data_home; do
    case="accepted: $what"
    close_tunnels
    reset_log
    eval "$setup"
    XDG_DATA_HOME=$(eval echo "$data_home") run_launcher 127.0.0.1 22 pw
    expect_success
done <<'TABLE'
the tool's folder in a sticky folder everyone can write, as /tmp|mkdir -m 1777 "$work/sticky"|$work/sticky
the tool's folder reached through a link of the user's|ln -s "$work/data" "$work/data-link"|$work/data-link
the tool's folder in a folder of the user's|:|$work/data
TABLE

# The folder for the password's hand-over: the user's runtime folder where
# there is one, else TMPDIR, checked as the tool's folder is; a sticky folder
# such as /tmp may hold it, an open one not.
# what | set-up | XDG_RUNTIME_DIR | TMPDIR | the folder of the run, or the
# reason's key and the reason up to its next step
while IFS='|' read -r what setup runtime tmp expected reason; do
    [[ $what == root:* ]] && { as_root "${what#root:}" || continue; }
    case="temporary folder: $what"
    close_tunnels
    reset_log
    rm -rf "$work/runtime" "$work/tmp2"
    mkdir -m 700 "$work/runtime" "$work/tmp2"
    eval "$setup"
    XDG_RUNTIME_DIR=$(eval echo "$runtime") TMPDIR=$(eval echo "$tmp") run_launcher 127.0.0.1 22 pw
    expected=$(eval echo "\"$expected\"")
    if [[ $expected == /* ]]; then
        expect_success
        askpass=$(tr '\0' '\n' < "$work/log/env.1" | sed -n 's/^QUORVEL_TUNNEL_ASKPASS=[0-9a-f]*://p')
        [[ $askpass == "$expected"/quorvel-askpass.*/socket ]] || fail "$case: the password was served from $askpass"
    else
        expect_reason "$expected" "$(eval echo "\"$reason\"")"
        [ ! -e "$work/log/count" ] || fail "$case: ssh was started"
    fi
done <<'TABLE'
the runtime folder first|:|$work/runtime|$work/tmp2|$work/runtime
no runtime folder|:||$work/tmp2|$work/tmp2
a sticky TMPDIR|chmod 1777 "$work/tmp2"||$work/tmp2|$work/tmp2
an open TMPDIR|chmod 777 "$work/tmp2"||$work/tmp2|folder_open|the folder $work/tmp2 can be changed by other users, so the password's hand-over in it could not be trusted
root:a runtime folder of another user|chown nobody "$work/runtime"|$work/runtime|$work/tmp2|folder_foreign|the folder $work/runtime belongs to another user, so the password's hand-over in it could not be trusted
TABLE
rm -rf "$work/runtime" "$work/tmp2"

# A record replaced by a link while ssh logs in (after the launcher has
# recorded ssh at its start) is replaced again, never written through.
case="the record made a symbolic link meanwhile"
close_tunnels
reset_log
echo "a file of the user's" > "$work/victim"
FAKE_SSH=gate "$launcher" 127.0.0.1 22 pw > "$work/out" 2> "$work/err" &
pid=$!
cleanup_steps+=('touch "$work/log/gate"; wait "$pid"')
wait_for "$work/log/waiting.1" || fail "$case: ssh was not started"
ln -sf "$work/victim" "$record"
touch "$work/log/gate"
wait "$pid" || fail "$case: the launcher failed: $(cat "$work/err")"
cleanup_steps=()
[ "$(cat "$work/victim")" = "a file of the user's" ] || fail "$case: the record was written through the link"
[ -f "$record" ] && [ ! -L "$record" ] || fail "$case: the record is not a file of its own"
echo "trusted_files: all cases passed"
