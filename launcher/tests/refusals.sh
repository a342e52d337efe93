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
