#!/bin/bash
# Input the launcher must refuse before starting anything: wrong argument
# count, ports and addresses that are not plain numbers (above all anything
# ssh could read as an option), bad value files, and no ssh in an absolute
# folder on PATH.
source "$(dirname "$0")/common.sh"

# refused <words expected in the reason> <launcher arguments...>
refused() {
    local reason=$1; shift
    case=$(printf '%q ' "$@")
    reset_log
    run_launcher "$@"
    expect_failure "$reason"
    [ ! -e "$work/log/count" ] || fail "$case: ssh was started"
}

refused "expected 3 arguments"
refused "expected 3 arguments" 127.0.0.1 22
refused "expected 3 arguments" 127.0.0.1 22 pw -oProxyCommand=x

for port in 0 65536 99999999999999999999999 abc -p "" +22 " 22" 0x16 22.0; do
    refused "not a port number" 127.0.0.1 "$port" pw
done

for address in -oProxyCommand=x "" 127.0.1 127.0.0.1.5 127..0.1 127.0.0.1. .127.0.0.1 127.0.0.256 \
               127.0.0.-1 0x7f.0.0.1 camera.local ::1 root@127.0.0.1 "127.0.0.1 " 127.0.0.0000000000000000000256; do
    refused "not an IPv4 address" "$address" 22 pw
done

# ssh's askpass reader stops at the first line break.
refused "line break" 127.0.0.1 22 "$(printf 'first\nsecond')"
refused "line break" 127.0.0.1 22 "$(printf 'pass\r')"

# A password longer than 1024 bytes is refused before ssh starts; one of
# 1024 bytes reaches ssh's askpass whole.
refused "the password is longer than 1024 bytes" 127.0.0.1 22 "$(head -c 1025 /dev/zero | tr '\0' p)"
refused "the password is longer than 1024 bytes" 127.0.0.1 22 "$(head -c 100000 /dev/zero | tr '\0' p)"
case="the longest password taken"
reset_log
longest=$(head -c 1022 /dev/zero | tr '\0' p)é
run_launcher 127.0.0.1 22 "$longest"
expect_success
[ "$(cat "$work/log/askpass.1")" = "$longest" ] || fail "$case: askpass did not get the password whole"
close_tunnels

# Without HOME, the home folder is the account's (here nobody's, which has
# none: the reason names it).
if as_root "no HOME: the account's home folder"; then
    case="no HOME"
    reset_log
    chmod 755 "$work" "$work/sshclient"
    nobody_home=$(getent passwd nobody | cut -d: -f6)
    set +e
    err=$(env -u HOME -u XDG_DATA_HOME setpriv --reuid=nobody --regid=nogroup --clear-groups \
          "$launcher" 127.0.0.1 22 pw 2>&1 >/dev/null)
    set -e
    [[ $err == *"$nobody_home"* ]] || fail "$case: the reason does not name nobody's home $nobody_home: $err"
    chmod 700 "$work"
fi

# Value files are read before ssh starts and are refused the same way.
# file | content | words expected in the reason
while IFS='|' read -r file content reason; do
    printf '%s\n' "$content" > "$work/sshclient/$file"
    refused "$reason" 127.0.0.1 22 pw
    rm "$work/sshclient/$file"
done <<'TABLE'
ssh_user|-oProxyCommand=x|not a user name
ssh_user|root@other|not a user name
web_port|0|not a port number
web_port|http|not a port number
web_host|127.0.0.1:22|not a host name
web_host|-R|not a host name
web_host|300.1.1.1|not an IPv4 address
known_hosts|${HOME}/known_hosts|replace by an environment variable
TABLE

# An empty or relative PATH entry stands for the current folder, which may be
# anybody's: an ssh found only that way is not used.
mkdir -p "$work/cwd/bin" "$work/empty"
cp "$tests_dir/fake-ssh" "$work/cwd/ssh"
cp "$tests_dir/fake-ssh" "$work/cwd/bin/ssh"
cd "$work/cwd"
for launcher_path in "$work/empty" "" ":" "$work/empty:" ".:$work/empty" "bin" "./bin:$work/empty"; do
    launcher_path=$launcher_path refused "ssh program" 127.0.0.1 22 pw
done
echo "refusals: all cases passed"
