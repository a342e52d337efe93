#!/bin/bash
# How the launcher calls ssh, seen by a stand-in ssh: the options that keep
# host key checking on, user input only in checked places, the password only
# through askpass (once), ssh's failures turned into one plain reason, and
# the launcher not held up by a background ssh that keeps standard error.
source "$(dirname "$0")/common.sh"
require_free_port

password='pa ss"-oProxyCommand=x;$(id)'

# Position of argument $1 in ssh_args, or fail.
index_of() {
    local i
    for i in "${!ssh_args[@]}"; do [ "${ssh_args[$i]}" = "$1" ] && { echo "$i"; return; }; done
    fail "$case: ssh got no argument '$1': ${ssh_args[*]}"
}
# Argument $1 is followed by $2.
expect_pair() {
    local i; i=$(index_of "$1")
    [ "${ssh_args[$((i + 1))]}" = "$2" ] || fail "$case: '$1' is followed by '${ssh_args[$((i + 1))]}', not '$2'"
}

case="tunnel with default values"
reset_log
run_launcher 010.001.000.200 0022 "$password"
[ "$status" -eq 0 ] && [ -z "$err" ] || fail "$case: status $status, stderr: $err"
[ "$out" = "Tunnel open: the camera page answers on http://127.0.0.1:8081/" ] || fail "$case: stdout: $out"
[ "$(cat "$work/log/count")" = 1 ] || fail "$case: ssh started more than once"
read_ssh_args 1
# The destination ends the command line, after "--", in decimal form.
last=$(( ${#ssh_args[@]} - 1 ))
[ "${ssh_args[$last]}" = root@10.1.0.200 ] && [ "${ssh_args[$((last - 1))]}" = -- ] ||
    fail "$case: command line does not end with -- root@10.1.0.200: ${ssh_args[*]}"
expect_pair -p 22
expect_pair -L 127.0.0.1:8081:127.0.0.1:80
index_of -f > /dev/null
index_of -N > /dev/null
expect_pair -F none
for required in StrictHostKeyChecking=accept-new ExitOnForwardFailure=yes BatchMode=no \
                "UserKnownHostsFile=\"$work/known_hosts\""; do
    index_of "$required" > /dev/null
done
for arg in "${ssh_args[@]}"; do
    [[ $arg == *"$password"* ]] && fail "$case: the password is on ssh's command line"
    [[ ${arg,,} =~ stricthostkeychecking=(no|off) ]] && fail "$case: host key checking switched off: $arg"
    [[ ${arg,,} == *proxycommand* ]] && fail "$case: user input became an option: $arg"
done
grep -qaF -- "$password" "$work/log/env.1" && fail "$case: the password is in ssh's environment"
grep -qa '^SSH_ASKPASS_REQUIRE=force$' <(tr '\0' '\n' < "$work/log/env.1") || fail "$case: askpass is not forced"
# askpass answered once with the password and then nothing more.
[ "$(cat "$work/log/askpass.1")" = "$password" ] || fail "$case: askpass did not deliver the password"
[ ! -s "$work/log/askpass-again.1" ] && [ ! -e "$work/log/askpass-again.1.status" ] ||
    fail "$case: askpass answered a second time"
# Nothing of the password stays behind in our private folder.
leftovers=$(find "$work/runtime" -mindepth 2)
[ -z "$leftovers" ] || fail "$case: left behind: $leftovers"

case="tunnel with value files"
reset_log
printf ' admin\n' > "$work/sshclient/ssh_user"
printf '8080\n\n' > "$work/sshclient/web_port"
printf '192.168.001.002' > "$work/sshclient/web_host"
run_launcher 10.0.0.1 2222 "$password"
rm "$work/sshclient/"{ssh_user,web_port,web_host}
[ "$status" -eq 0 ] || fail "$case: status $status, stderr: $err"
read_ssh_args 1
expect_pair -- admin@10.0.0.1
expect_pair -L 127.0.0.1:8081:192.168.1.2:8080

case="earlier tunnel"
reset_log
mkdir -p "$XDG_RUNTIME_DIR/quorvel-tunnel"
touch "$XDG_RUNTIME_DIR/quorvel-tunnel/tunnel.ctl"
run_launcher 10.0.0.1 22 "$password"
[ "$status" -eq 0 ] || fail "$case: status $status, stderr: $err"
read_ssh_args 1
expect_pair -O exit
expect_pair -S "$XDG_RUNTIME_DIR/quorvel-tunnel/tunnel.ctl"
read_ssh_args 2
expect_pair -S "$XDG_RUNTIME_DIR/quorvel-tunnel/tunnel.ctl"
index_of -M > /dev/null

# The tool waits until our standard output and error end; ssh -f leaves a
# child behind that must not hold them. $(...) waits just like the tool.
case="background ssh"
reset_log
cleanup_steps+=('touch "$work/log/release"')
output=$(FAKE_SSH=fork "$launcher" 10.0.0.1 22 "$password" 2>&1)
[[ $output == "Tunnel open:"* ]] || fail "$case: $output"
[ ! -e "$work/log/child-ended" ] ||
    fail "$case: the launcher only ended once the background ssh had gone"
touch "$work/log/release"

# ssh's own words | words expected in the reason
while IFS='|' read -r ssh_says reason; do
    case="ssh says: $ssh_says"
    reset_log
    FAKE_SSH="fail:$ssh_says" run_launcher 10.0.0.1 22 "$password"
    expect_failure "$reason"
    [[ $err == *"$password"* ]] && fail "$case: the password is in the reason"
done <<'TABLE'
@@@@@@@@@@@\n@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @\n@@@@@@@@@@@\nIT IS POSSIBLE THAT SOMEONE IS DOING SOMETHING NASTY!\nHost key verification failed.|host key of root@10.0.0.1 port 22 has changed
Host key verification failed.|has changed
root@10.0.0.1: Permission denied (publickey,password).|wrong password
ssh: connect to host 10.0.0.1 port 22: Connection refused|refused
ssh: connect to host 10.0.0.1 port 22: Connection timed out|no answer
bind [127.0.0.1]:8081: Address already in use\nchannel_setup_fwd_listener_tcpip: cannot listen to port: 8081\nCould not request local forwarding.|127.0.0.1:8081 is in use by another program
kex_exchange_identification: read: Connection reset by peer|closed the SSH connection
warning: first line\nsome trouble not seen before\n\n|ssh failed: some trouble not seen before
TABLE
echo "ssh_call: all cases passed"
