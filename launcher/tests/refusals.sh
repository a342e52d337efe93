#!/bin/bash
# Input the launcher must refuse before starting anything: wrong argument
# count, ports and addresses that are not plain numbers (above all anything
# ssh could read as an option), bad value files, and no ssh on PATH.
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
refused "expected 3 arguments" 10.0.0.1 22
refused "expected 3 arguments" 10.0.0.1 22 pw -oProxyCommand=x

for port in 0 65536 99999999999999999999999 abc -p "" +22 " 22" 0x16 22.0; do
    refused "not a port number" 10.0.0.1 "$port" pw
done

for address in -oProxyCommand=x "" 10.0.1 10.0.0.1.5 10..0.1 10.0.0.1. .10.0.0.1 10.0.0.256 \
               10.0.0.-1 0x0a.0.0.1 camera.local ::1 root@10.0.0.1 "10.0.0.1 " 1.2.3.0000000000000000000256; do
    refused "not an IPv4 address" "$address" 22 pw
done

# ssh's askpass reader stops at the first line break.
refused "line break" 10.0.0.1 22 "$(printf 'first\nsecond')"
refused "line break" 10.0.0.1 22 "$(printf 'pass\r')"

# Value files are read before ssh starts and are refused the same way.
# file | content | words expected in the reason
while IFS='|' read -r file content reason; do
    printf '%s\n' "$content" > "$work/sshclient/$file"
    refused "$reason" 10.0.0.1 22 pw
    rm "$work/sshclient/$file"
done <<'TABLE'
ssh_user|-oProxyCommand=x|not a user name
ssh_user|root@other|not a user name
web_port|0|not a port number
web_port|http|not a port number
web_host|10.0.0.1:22|not a host name
web_host|-R|not a host name
web_host|300.1.1.1|not an IPv4 address
TABLE

mkdir "$work/empty"
launcher_path=$work/empty refused "ssh program" 10.0.0.1 22 pw
echo "refusals: all cases passed"
