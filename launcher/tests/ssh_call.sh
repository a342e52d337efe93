#!/bin/bash
# How the launcher calls ssh, seen by a stand-in ssh: the options that keep
# host key checking on, user input only in checked places, the password only
# through askpass (once), ssh's failures turned into one plain reason, the
# tunnel's ssh recorded and an earlier tunnel ended only while it is still
# that process, and the launcher not held up by the tunnel's ssh.
source "$(dirname "$0")/common.sh"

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
start_time() { awk '{ sub(/.*\) /, ""); print $20 }' "/proc/$1/stat"; }

case="tunnel with default values"
reset_log
run_launcher 127.000.000.200 0022 "$password"
expect_success
[ "$(cat "$work/log/count")" = 1 ] || fail "$case: ssh started more than once"
read_ssh_args 1
# The destination ends the command line, after "--", in decimal form.
last=$(( ${#ssh_args[@]} - 1 ))
[ "${ssh_args[$last]}" = root@127.0.0.200 ] && [ "${ssh_args[$((last - 1))]}" = -- ] ||
    fail "$case: command line does not end with -- root@127.0.0.200: ${ssh_args[*]}"
expect_pair -p 22
expect_pair -L "$tunnel_end:127.0.0.1:80"
# ssh stays the launcher's child, known by its id from its start.
[[ " ${ssh_args[*]} " == *" -f "* ]] && fail "$case: ssh was told to go to the background (-f)"
index_of -N > /dev/null
expect_pair -F none
# Nothing but the tool's own known_hosts file and the password: no global
# known_hosts, no agent (even with public keys off, ssh would ask the socket
# in SSH_AUTH_SOCK, which could be anybody's).
for required in StrictHostKeyChecking=accept-new ExitOnForwardFailure=yes BatchMode=no \
                GlobalKnownHostsFile=/dev/null IdentityAgent=none HostKeyAlias=127.0.0.200; do
    index_of "$required" > /dev/null
done
for arg in "${ssh_args[@]}"; do
    [[ $arg == *"$password"* ]] && fail "$case: the password is on ssh's command line"
    [[ ${arg,,} =~ stricthostkeychecking=(no|off) ]] && fail "$case: host key checking switched off: $arg"
    [[ ${arg,,} == *proxycommand* ]] && fail "$case: user input became an option: $arg"
    # A control master's socket would let any process of this user use the
    # logged-in session without the password.
    case $arg in -M|-S|-O|ControlMaster*|ControlPath*) fail "$case: ssh shares its session: $arg" ;; esac
done
grep -qaF -- "$password" "$work/log/env.1" && fail "$case: the password is in ssh's environment"
grep -qa '^SSH_ASKPASS_REQUIRE=force$' <(tr '\0' '\n' < "$work/log/env.1") || fail "$case: askpass is not forced"
# askpass answered once with the password and then nothing more.
[ "$(cat "$work/log/askpass.1")" = "$password" ] || fail "$case: askpass did not deliver the password"
[ ! -s "$work/log/askpass-again.1" ] && [ ! -e "$work/log/askpass-again.1.status" ] ||
    fail "$case: askpass answered a second time"
# The password was served from a fresh folder under TMPDIR, not from a fixed
# name another user could take first, to an askpass that knew the run's
# secret, and nothing of it stays behind.
askpass=$(tr '\0' '\n' < "$work/log/env.1" | sed -n 's/^QUORVEL_TUNNEL_ASKPASS=//p')
[[ $askpass =~ ^[0-9a-f]{32}:"$TMPDIR"/quorvel-askpass.[[:alnum:]]{6}/socket$ ]] ||
    fail "$case: askpass told to ask $askpass"
leftovers=$(find "$TMPDIR" -mindepth 1)
[ -z "$leftovers" ] || fail "$case: left behind: $leftovers"
# The tunnel's process is recorded: id, start time and executable.
tunnel=$(cat "$work/log/tunnel.1")
expected="$tunnel $(start_time "$tunnel")"$'\n'"$(readlink "/proc/$tunnel/exe")"
[ "$(cat "$record")" = "$expected" ] || fail "$case: record <$(cat "$record")>, not <$expected>"

case="tunnel with value files"
reset_log
printf ' admin\n' > "$work/sshclient/ssh_user"
printf '8080\n\n' > "$work/sshclient/web_port"
printf '192.168.001.002' > "$work/sshclient/web_host"
run_launcher 127.0.0.1 2222 "$password"
rm "$work/sshclient/"{ssh_user,web_port,web_host}
expect_success
read_ssh_args 1
expect_pair -- admin@127.0.0.1
expect_pair -L "$tunnel_end:192.168.1.2:8080"
# The name the launcher looks the device up by, in the form ssh-keygen -F takes.
index_of 'HostKeyAlias=[127.0.0.1]:2222' > /dev/null

# Started with SIGCHLD and SIGPIPE ignored (both are inherited), the launcher
# still ends the earlier tunnel and hands neither on to ssh.
case="earlier tunnel, signals ignored by the caller"
reset_log
run_launcher 127.0.0.1 22 pw
first=$(cat "$work/log/tunnel.1")
set +e
env --ignore-signal=CHLD --ignore-signal=PIPE "$launcher" 127.0.0.1 22 pw > "$work/out" 2> "$work/err"
status=$?
set -e
out=$(cat "$work/out"); err=$(cat "$work/err")
expect_success
running "$first" && fail "$case: the earlier tunnel still runs"
ignored=$(sed -n 's/^SigIgn:\s*//p' "$work/log/status.2")
(( (0x$ignored & (1 << 12 | 1 << 16)) == 0 )) || fail "$case: ssh was started with SIGPIPE or SIGCHLD ignored ($ignored)"

# A record whose process is no longer the tunnel's ssh: the process is left
# alone. record content | whether the process must be ended
sleep 60 &
other=$!
cleanup_steps+=("kill $other 2>/dev/null")
while IFS='|' read -r what content ended; do
    case="earlier tunnel: $what"
    close_tunnels
    reset_log
    printf '%b\n' "$(eval echo "\"$content\"")" > "$record"
    run_launcher 127.0.0.1 22 pw
    expect_success
    if [ "$ended" = yes ]; then
        running "$other" && fail "$case: the recorded process still runs"
        sleep 60 & other=$!
        cleanup_steps+=("kill $other 2>/dev/null")
    else
        running "$other" || fail "$case: the recorded process was ended"
    fi
done <<'TABLE'
another start time|$other $(( $(start_time $other) + 1 ))\n$(readlink /proc/$other/exe)|no
another executable|$other $(start_time $other)\n/usr/bin/ssh|no
no process id|not a process\n/usr/bin/ssh|no
same id, start time and executable|$other $(start_time $other)\n$(readlink /proc/$other/exe)|yes
TABLE

# A package upgrade moves a new ssh over the old one while the tunnel runs:
# /proc then shows the tunnel's executable as "<path> (deleted)". It is
# still the tunnel of that record, and is ended.
case="earlier tunnel whose ssh was replaced since"
close_tunnels
reset_log
cp "$(command -v sleep)" "$work/bin/upgraded"
"$work/bin/upgraded" 60 &
old=$!
cleanup_steps+=("kill $old 2>/dev/null")
printf '%s %s\n%s\n' "$old" "$(start_time "$old")" "$work/bin/upgraded" > "$record"
cp "$work/bin/upgraded" "$work/bin/upgraded.new"
mv "$work/bin/upgraded.new" "$work/bin/upgraded"
[[ $(readlink "/proc/$old/exe") == *" (deleted)" ]] || fail "$case: the executable was not replaced"
run_launcher 127.0.0.1 22 pw
expect_success
running "$old" && fail "$case: the earlier tunnel was taken for another program and left running"

# A launcher ended while it checks the camera page leaves its ssh on
# 127.0.0.1:8081; that ssh is on record already, so the next run ends it and
# opens its own tunnel.
case="earlier launcher ended while it checked the page"
close_tunnels
reset_log
FAKE_PAGE=silent "$launcher" 127.0.0.1 22 pw > /dev/null 2>&1 &
ended_launcher=$!
cleanup_steps+=("kill -KILL $ended_launcher 2>/dev/null")
for _ in $(seq 600); do
    [ -s "$work/log/tunnel.1" ] && [ -s "$record" ] && break
    kill -0 "$ended_launcher" 2>/dev/null || fail "$case: the first launcher ended by itself"
    sleep 0.05
done
[ -s "$record" ] || fail "$case: the tunnel was not recorded while its page was checked"
orphan=$(cat "$work/log/tunnel.1")
kill -KILL "$ended_launcher"
wait "$ended_launcher" 2>/dev/null || true
running "$orphan" || fail "$case: the tunnel ended with its launcher"
run_launcher 127.0.0.1 22 pw
expect_success
running "$orphan" && fail "$case: the earlier launcher's tunnel still runs"

# A caller whose environment already holds the askpass variable (left from
# anywhere, even empty) still gets its tunnel: only an askpass started by
# ssh, with the question as its one argument, asks for the password.
for value in "" x "0123456789abcdef0123456789abcdef:$work/tmp/none"; do
    case="the caller's environment holds QUORVEL_TUNNEL_ASKPASS=$value"
    reset_log
    QUORVEL_TUNNEL_ASKPASS=$value run_launcher 127.0.0.1 22 pw
    expect_success
done

# A launcher that was killed leaves its private folder under TMPDIR; the
# next run removes it, but not the folder of a launcher still running (it
# holds a lock on it), nor another user's.
case="private folders of killed launchers"
reset_log
mkdir -m 700 "$TMPDIR/quorvel-askpass.runner"
(exec 9< "$TMPDIR/quorvel-askpass.runner" && flock 9 && exec sleep 60) &
runner=$!
cleanup_steps+=("kill $runner 2>/dev/null")
keep=("$TMPDIR/quorvel-askpass.runner")
if as_root "$case, another user's folder"; then
    mkdir -m 700 "$TMPDIR/quorvel-askpass.others"
    chown nobody "$TMPDIR/quorvel-askpass.others"
    keep+=("$TMPDIR/quorvel-askpass.others")
fi
FAKE_SSH=gate "$launcher" 127.0.0.1 22 pw > /dev/null 2>&1 &
killed=$!
wait_for "$work/log/waiting.1" || fail "$case: ssh was not started"
kill -KILL "$killed"
wait "$killed" 2>/dev/null || true
touch "$work/log/gate"
wait_for "$work/log/tunnel.1"
close_tunnels
left=$(find "$TMPDIR" -mindepth 1 -maxdepth 1 -name 'quorvel-askpass.*' | sort)
[ "$(wc -l <<< "$left")" = $(( ${#keep[@]} + 1 )) ] || fail "$case: the killed launcher left no folder: $left"
reset_log
run_launcher 127.0.0.1 22 pw
expect_success
left=$(find "$TMPDIR" -mindepth 1 -maxdepth 1 -name 'quorvel-askpass.*' | sort)
[ "$left" = "$(printf '%s\n' "${keep[@]}" | sort)" ] || fail "$case: left <$left>"
kill "$runner"
rm -rf "${keep[@]}"

# The tool waits until our standard output and error end, as $(...) does.
# The tunnel's ssh, which goes on running, holds neither of them, nor a
# descriptor that the caller left open (3 here, the same pipe).
case="the tunnel's ssh holds none of the caller's descriptors"
reset_log
output=$(FAKE_SSH=ok "$launcher" 127.0.0.1 22 "$password" 2>&1 3>&1)
[[ $output == "Tunnel open:"* ]] || fail "$case: $output"
[ ! -e "$work/log/tunnel-ended.1" ] ||
    fail "$case: the launcher only ended once the tunnel's ssh had gone"

# How ssh fails, and the reason for it: the cases that the Windows tests
# share (ssh_failures.txt).
while IFS='|' read -r system ssh_says key reason; do
    [ "$system" = both ] || [ "$system" = linux ] || continue
    case="ssh says: $ssh_says"
    reset_log
    FAKE_SSH="fail:$ssh_says" run_launcher 127.0.0.1 22 "$password"
    expect_reason "$key" "$reason"
done < "$tests_dir/ssh_failures.txt"
# The old algorithms are offered after the client's own, only those that the
# client lists, and an option that the client does not support is left out.
# names the client does not know | options it does not support | options
# expected ("-v" for the debug lines) | options not given
while IFS='|' read -r unknown unsupported expected absent; do
    case="client without <$unknown> <$unsupported>"
    reset_log
    FAKE_SSH_UNKNOWN=$unknown FAKE_SSH_UNSUPPORTED=$unsupported run_launcher 127.0.0.1 22 pw
    expect_success
    read_ssh_args 1
    for option in $expected; do index_of "$option" > /dev/null; done
    for option in $absent; do
        [[ " ${ssh_args[*]} " == *" $option"* ]] && fail "$case: ssh was given $option: ${ssh_args[*]}"
    done
    # Only options ssh reads: asked before the connection, offline.
    grep -q '^-G .* -- root@127.0.0.1$' "$work/log/queries" || fail "$case: the options were not checked with -G"
done <<'TABLE'
||HostKeyAlgorithms=+ssh-rsa KexAlgorithms=+diffie-hellman-group14-sha1,diffie-hellman-group1-sha1 Ciphers=+aes128-cbc,aes256-cbc,3des-cbc -v GSSAPIAuthentication=no|
ssh-rsa aes128-cbc aes256-cbc 3des-cbc diffie-hellman-group1-sha1|gssapiauthentication|KexAlgorithms=+diffie-hellman-group14-sha1 -v|HostKeyAlgorithms Ciphers GSSAPIAuthentication
ssh-rsa aes128-cbc aes256-cbc 3des-cbc diffie-hellman-group1-sha1 diffie-hellman-group14-sha1||GSSAPIAuthentication=no|HostKeyAlgorithms KexAlgorithms Ciphers -v
TABLE

# What was negotiated (key exchange, host key, cipher) | the note after the
# success line ("" for none).
while IFS='|' read -r negotiated note; do
    case="negotiated $negotiated"
    reset_log
    FAKE_SSH_KEX=$negotiated run_launcher 127.0.0.1 22 pw
    [ "$status" -eq 0 ] && [ -z "$err" ] || fail "$case: status $status, stderr: $err"
    expected=$tunnel_open
    [ -n "$note" ] && expected+=$'\n'$note
    [ "$out" = "$expected" ] || fail "$case: stdout: $out"
done <<'TABLE'
curve25519-sha256 ssh-ed25519 chacha20-poly1305@openssh.com|
curve25519-sha256 rsa-sha2-512 aes128-ctr|
diffie-hellman-group14-sha1 ssh-ed25519 aes256-gcm@openssh.com|Old firmware: the camera offers only old SSH algorithms, so this tunnel uses key exchange diffie-hellman-group14-sha1; updating the camera's firmware removes them
diffie-hellman-group1-sha1 ssh-rsa aes128-cbc|Old firmware: the camera offers only old SSH algorithms, so this tunnel uses key exchange diffie-hellman-group1-sha1, host key ssh-rsa, cipher aes128-cbc; updating the camera's firmware removes them
TABLE

# The login methods the device offers | the questions ssh asks (by askpass,
# "/" between them; the launcher answers the first only) | the device's
# banner | the reason's key | the reason up to its next step.
while IFS='|' read -r methods questions banner key reason; do
    case="login refused: $methods, asked: $questions, banner: $banner"
    reset_log
    FAKE_SSH="login:$methods" FAKE_SSH_QUESTIONS=${questions//\//|} FAKE_SSH_BANNER=$banner \
        run_launcher 127.0.0.1 22 "$password"
    # (The camera's own settings page, in some next steps, is on its address.)
    expect_reason "$key" "$reason" 127.0.0.1
done <<'TABLE'
publickey|||key_logins_only|the device accepts key logins only: root@127.0.0.1 port 22 offers no password login (it offers publickey)
publickey,password|||login_refused_unasked|the device root@127.0.0.1 port 22 refused the login before it asked for the password (ssh: root@127.0.0.1: Permission denied (publickey,password).)
publickey,password|root@127.0.0.1's password: ||wrong_password|wrong password for root@127.0.0.1 port 22
publickey,password,keyboard-interactive|root@127.0.0.1's password: /(root@127.0.0.1) Password: ||wrong_password|wrong password for root@127.0.0.1 port 22: the device asked for it a second time (ssh asked twice, the launcher answers once) and refused it
publickey,password,keyboard-interactive|root@127.0.0.1's password: /Verification code: ||second_question|the device root@127.0.0.1 port 22 asked another question after the password ("Verification code:"), which the launcher cannot answer
publickey,password|root@127.0.0.1's password: /Enter root@127.0.0.1's old password: ||password_change_demanded|the device root@127.0.0.1 port 22 demands a password change at login (ssh: Enter root@127.0.0.1's old password:)
publickey,password|root@127.0.0.1's password: |Set a new password on the camera's web page.|wrong_password|wrong password for root@127.0.0.1 port 22
TABLE

# No password set (the tool hands over an empty one) for a device that asks
# for one.
case="login refused, no password set"
reset_log
FAKE_SSH="login:publickey,password" FAKE_SSH_QUESTIONS="root@127.0.0.1's password: " run_launcher 127.0.0.1 22 ""
expect_reason no_password "no password is set, and root@127.0.0.1 port 22 asks for one"

echo "ssh_call: all cases passed"
