#!/bin/bash
# Input the launcher must refuse before starting anything: wrong argument
# count, ports and addresses that are not plain numbers (above all anything
# ssh could read as an option), bad value files, and no ssh in an absolute
# folder on PATH.
source "$(dirname "$0")/common.sh"

# refused <the reason's key> <the reason up to its next step> <launcher arguments...>
refused() {
    local key=$1 reason=$2
    shift 2
    case=$(printf '%q ' "$@")
    reset_log
    run_launcher "$@"
    expect_reason "$key" "$reason"
    [ ! -e "$work/log/count" ] || fail "$case: ssh was started"
}

refused arguments_wrong "expected 3 arguments (address, port, password), got 0"
refused arguments_wrong "expected 3 arguments (address, port, password), got 2" 127.0.0.1 22
refused arguments_wrong "expected 3 arguments (address, port, password), got 4" 127.0.0.1 22 pw -oProxyCommand=x

for port in 0 65536 99999999999999999999999 abc -p "" +22 " 22" 0x16 22.0; do
    refused port_invalid "the SSH port \"$port\" is not a port number from 1 to 65535" 127.0.0.1 "$port" pw
done

for address in -oProxyCommand=x "" 127.0.1 127.0.0.1.5 127..0.1 127.0.0.1. .127.0.0.1 127.0.0.256 \
               127.0.0.-1 0x7f.0.0.1 camera.local ::1 root@127.0.0.1 "127.0.0.1 " 127.0.0.0000000000000000000256; do
    refused address_invalid "the address \"$address\" is not an IPv4 address like 192.168.0.10" "$address" 22 pw
done

# ssh's askpass reader stops at the first line break.
refused password_line_break "the password holds a line break, which ssh cannot take" 127.0.0.1 22 "$(printf 'first\nsecond')"
refused password_line_break "the password holds a line break, which ssh cannot take" 127.0.0.1 22 "$(printf 'pass\r')"

# ssh reads 1023 bytes of the password: a longer one is refused before ssh
# starts, one of 1023 bytes reaches ssh's askpass whole.
for size in 1024 100000; do
    refused password_too_long "the password is longer than 1023 bytes, more than a camera takes" \
        127.0.0.1 22 "$(head -c $size /dev/zero | tr '\0' p)"
done
case="the longest password taken"
reset_log
longest=$(head -c 1021 /dev/zero | tr '\0' p)é
run_launcher 127.0.0.1 22 "$longest"
expect_success
[ "$(cat "$work/log/askpass.1")" = "$longest" ] || fail "$case: askpass did not get the password whole"
close_tunnels

# The password's hand-over: only the entry program hands it over, only in
# the three-argument form and only on a pipe; a caller's own
# QUORVEL_TUNNEL_PASSWORD_FD is not handed on. Standard input is a pipe that
# never ends: a launcher that read the password from it would wait for ever.
mkfifo "$work/never"
# shellcheck disable=SC2034 # named in the table
main=$work/sshclient/LaunchLocalSSHTunnel-main
# program | QUORVEL_TUNNEL_PASSWORD_FD | arguments (shell words) | the reason's key | the reason up to its next step
while IFS='|' read -r program fd args key reason; do
    case="$program $args, QUORVEL_TUNNEL_PASSWORD_FD=$fd"
    reset_log
    eval "set -- $args"
    set +e
    QUORVEL_TUNNEL_PASSWORD_FD=$fd timeout 20 "$(eval echo "$program")" "$@" 0<>"$work/never" > "$work/out" 2> "$work/err"
    status=$?
    set -e
    out=$(cat "$work/out"); err=$(cat "$work/err")
    expect_reason "$key" "$reason"
    [ ! -e "$work/log/count" ] || fail "$case: ssh was started"
done <<'TABLE'
$launcher|0|127.0.0.1 22|arguments_wrong|expected 3 arguments (address, port, password), got 2
$launcher|0|--forget camera.local|address_invalid|the address "camera.local" is not an IPv4 address like 192.168.0.10
$main|0|127.0.0.1 22 secret|password_handover_wrong|the password was not handed over as the launcher's entry program hands it (QUORVEL_TUNNEL_PASSWORD_FD is "0")
$main|0|--forget 127.0.0.9|password_handover_wrong|the password was not handed over as the launcher's entry program hands it (QUORVEL_TUNNEL_PASSWORD_FD is "0")
$main|0|127.0.0.1 22 ''|password_handover_wrong|the password was not handed over as the launcher's entry program hands it (QUORVEL_TUNNEL_PASSWORD_FD is "0")
$main|abc|127.0.0.1 22 ''|password_handover_wrong|the password was not handed over as the launcher's entry program hands it (QUORVEL_TUNNEL_PASSWORD_FD is "abc")
$main|7|127.0.0.1 22 ''|password_handover_wrong|the password was not handed over as the launcher's entry program hands it (QUORVEL_TUNNEL_PASSWORD_FD is "7")
TABLE

# The entry program hands the environment on whole, or refuses: cut short,
# it could lose a setting such as XDG_DATA_HOME.
case="more environment variables than the entry program hands on"
reset_log
# shellcheck disable=SC2046 # a word each
set +e
env $(printf 'QTT_FILLER_%d=x ' $(seq 5000)) "$launcher" 127.0.0.1 22 pw > "$work/out" 2> "$work/err"
status=$?
set -e
out=$(cat "$work/out"); err=$(cat "$work/err")
expect_reason environment_too_big "the launcher was started with more than 4094 environment variables"

case="no launcher proper beside the entry program"
mv "$work/sshclient/LaunchLocalSSHTunnel-main" "$work/main-aside"
run_launcher 127.0.0.1 22 pw
mv "$work/main-aside" "$work/sshclient/LaunchLocalSSHTunnel-main"
expect_reason launcher_proper_missing "cannot start the launcher beside its entry program"

# No descriptor left for the pipe of the password.
case="no pipe for the password"
set +e
(ulimit -n 3 && exec "$launcher" 127.0.0.1 22 pw) > "$work/out" 2> "$work/err"
status=$?
set -e
out=$(cat "$work/out"); err=$(cat "$work/err")
expect_reason system_refused "cannot make a pipe for the password"

# Run as another account, without HOME: the home folder is the account's
# (nobody's, where it cannot make the tool's folder; an id without an
# account has none at all), and the tool's folder must be the account's own.
if as_root "other accounts"; then
    chmod 755 "$work" "$work/sshclient"
    mkdir -p -m 755 "$work/rootdata/quorvel-tunnel"
    nobody_home=$(getent passwd nobody | cut -d: -f6)
    # user | XDG_DATA_HOME | the reason's key | the reason up to its next step
    while IFS='|' read -r user data_home key reason; do
        case="as $user, XDG_DATA_HOME=$data_home"
        reset_log
        set +e
        env -u HOME -u XDG_DATA_HOME ${data_home:+XDG_DATA_HOME=$(eval echo "$data_home")} \
            setpriv --reuid="$user" --regid=nogroup --clear-groups "$launcher" 127.0.0.1 22 pw > "$work/out" 2> "$work/err"
        status=$?
        set -e
        out=$(cat "$work/out"); err=$(cat "$work/err")
        expect_reason "$key" "$(eval echo "\"$reason\"")"
    done <<'TABLE'
nobody||system_refused|cannot create the folder $nobody_home: Permission denied
54321||home_missing|cannot find this user's home folder: HOME is not set to an absolute path, and the account names none
nobody|$work/rootdata|data_folder_foreign|the folder $work/rootdata/quorvel-tunnel belongs to another user
TABLE
    chmod 700 "$work"
fi

# Value files are read before ssh starts and are refused the same way.
# file | content | the reason after 'the value file sshclient/<file> holds "<content>"'
while IFS='|' read -r file content reason; do
    printf '%s\n' "$content" > "$work/sshclient/$file"
    refused value_file_invalid "the value file sshclient/$file holds \"$content\"$reason" 127.0.0.1 22 pw
    rm "$work/sshclient/$file"
done <<'TABLE'
ssh_user|-oProxyCommand=x|, which is not a user name
ssh_user|root@other|, which is not a user name
web_port|0|, which is not a port number from 1 to 65535
web_port|http|, which is not a port number from 1 to 65535
web_host|127.0.0.1:22|, which is not a host name or IPv4 address
web_host|-R|, which is not a host name or IPv4 address
web_host|300.1.1.1|, which is not an IPv4 address like 192.168.0.10
TABLE
# shellcheck disable=SC2016 # as it stands in the file
echo '${HOME}/known_hosts' > "$work/sshclient/known_hosts"
# shellcheck disable=SC2016
refused known_hosts_dollar "the known_hosts file \"$work/sshclient/"'${HOME}'"/known_hosts\" holds \"\${\", which ssh would replace by an environment variable" 127.0.0.1 22 pw
rm "$work/sshclient/known_hosts"

# An empty or relative PATH entry stands for the current folder, which may be
# anybody's: an ssh found only that way is not used.
mkdir -p "$work/cwd/bin" "$work/empty"
cp "$tests_dir/fake-ssh" "$work/cwd/ssh"
cp "$tests_dir/fake-ssh" "$work/cwd/bin/ssh"
cd "$work/cwd"
for launcher_path in "$work/empty" "" ":" "$work/empty:" ".:$work/empty" "bin" "./bin:$work/empty"; do
    launcher_path=$launcher_path refused ssh_missing "the ssh program (OpenSSH client) was not found on PATH" 127.0.0.1 22 pw
done
echo "refusals: all cases passed"
