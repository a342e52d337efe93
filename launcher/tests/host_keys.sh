#!/bin/bash
# Host keys with a stand-in ssh and the real ssh-keygen: the tool's own
# known_hosts in place of the user's, refused when ssh could not record a key
# there or others could change it, a changed key reported with both
# fingerprints and the command that forgets the old one, and that command.
source "$(dirname "$0")/common.sh"
command -v ssh-keygen > /dev/null || fail "ssh-keygen (openssh-client) is needed"

# What ssh's UserKnownHostsFile option was in call N.
known_hosts_option() {
    tr '\0' '\n' < "$work/log/argv.$1" | sed -n 's/^UserKnownHostsFile=//p'
}
mkdir -p "$HOME/.ssh"
echo "127.0.0.1 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIPersonalPersonalPersonalPersonalPersonalPer" > "$HOME/.ssh/known_hosts"
cp "$HOME/.ssh/known_hosts" "$work/personal"

case="the tool's own known_hosts under XDG_DATA_HOME, made private"
reset_log
run_launcher 127.0.0.1 22 pw
expect_success
[ "$(known_hosts_option 1)" = "\"$known_hosts\"" ] || fail "$case: UserKnownHostsFile=$(known_hosts_option 1)"
[ "$(stat -c %a "$tool_dir")" = 700 ] || fail "$case: $tool_dir has mode $(stat -c %a "$tool_dir")"

case="the tool's own known_hosts under ~/.local/share without XDG_DATA_HOME"
close_tunnels
reset_log
XDG_DATA_HOME= run_launcher 127.0.0.1 22 pw
expect_success
[ "$(known_hosts_option 1)" = "\"$HOME/.local/share/quorvel-tunnel/known_hosts\"" ] ||
    fail "$case: UserKnownHostsFile=$(known_hosts_option 1)"
close_tunnels

# value file | the known_hosts file ssh is given
while IFS='|' read -r value expected; do
    case="known_hosts value file \"$value\""
    reset_log
    mkdir -p "$work/sshclient/keys"
    echo "$value" > "$work/sshclient/known_hosts"
    run_launcher 127.0.0.1 22 pw
    rm "$work/sshclient/known_hosts"
    expect_success
    [ "$(known_hosts_option 1)" = "\"$expected\"" ] || fail "$case: UserKnownHostsFile=$(known_hosts_option 1)"
done <<TABLE
keys/hosts|$work/sshclient/keys/hosts
~/hosts|$HOME/hosts
$work/elsewhere|$work/elsewhere
TABLE
cmp -s "$HOME/.ssh/known_hosts" "$work/personal" && [ "$(ls -A "$HOME/.ssh")" = known_hosts ] ||
    fail "the personal ~/.ssh was changed"

# Refused before ssh starts: a known_hosts file (or, before the first
# device, its folder) that ssh could not write, or that others could change.
# what | set-up | the reason's key | the reason up to its next step
long=$(printf 'n%.0s' $(seq 300))
close_tunnels
while IFS='|' read -r what setup key reason; do
    case="known_hosts $what"
    reset_log
    rm -rf "$tool_dir" "$work/sshclient/known_hosts"
    mkdir -m 700 "$tool_dir"
    touch "$known_hosts"
    chmod 600 "$known_hosts"
    eval "$setup"
    run_launcher 127.0.0.1 22 pw
    expect_reason "$key" "$reason"
    [ ! -e "$work/log/count" ] || fail "$case: ssh was started"
done <<TABLE
writable by everyone|chmod 666 "$known_hosts"|known_hosts_open|the known_hosts file $known_hosts can be changed by other users, so it could not be trusted
writable by its group|chmod 620 "$known_hosts"|known_hosts_open|the known_hosts file $known_hosts can be changed by other users, so it could not be trusted
read-only|chmod 400 "$known_hosts"|known_hosts_unwritable|the known_hosts file $known_hosts is not writable by you, so ssh could not record a new device's host key
a folder|rm "$known_hosts"; mkdir "$known_hosts"|known_hosts_not_file|the known_hosts file $known_hosts is not a file
not there, its folder writable by everyone|rm "$known_hosts"; echo "$work/open/kh" > "$work/sshclient/known_hosts"; mkdir -m 777 "$work/open"|folder_open|the folder $work/open can be changed by other users, so the known_hosts file $work/open/kh could not be trusted
not there, its folder read-only|rm "$known_hosts"; echo "$work/shut/kh" > "$work/sshclient/known_hosts"; mkdir -m 500 "$work/shut"|known_hosts_unwritable|the folder $work/shut of the known_hosts file is not writable by you, so ssh could not record a new device's host key
not there, nor its folder|echo "$work/missing/kh" > "$work/sshclient/known_hosts"|folder_missing|the folder $work/missing does not exist
a symbolic link to a file of yours|mv "$known_hosts" "$work/real_kh"; ln -s "$work/real_kh" "$known_hosts"|known_hosts_link|the known_hosts file $known_hosts is a symbolic link
in the tool's folder that others can change|chmod 770 "$tool_dir"|folder_open|the folder $tool_dir can be changed by other users
not there, a file where its folder should be|echo "$work/afile/kh" > "$work/sshclient/known_hosts"; touch "$work/afile"|not_a_folder|$work/afile is not a folder
not there, its folder a link to itself|echo "$work/loop/kh" > "$work/sshclient/known_hosts"; ln -sfn loop "$work/loop"|link_unfollowable|cannot follow the symbolic link $work/loop
not there, its folder's name too long for the system|echo "$work/$long/kh" > "$work/sshclient/known_hosts"|system_refused|cannot read the folder $work/$long: File name too long
TABLE
rm -f "$work/sshclient/known_hosts"
chmod 700 "$tool_dir"
if [ "$(id -u)" = 0 ]; then
    case="known_hosts of another user"
    reset_log
    chown nobody "$known_hosts"
    run_launcher 127.0.0.1 22 pw
    expect_reason known_hosts_foreign "the known_hosts file $known_hosts belongs to another user"
    [ ! -e "$work/log/count" ] || fail "$case: ssh was started"
fi
rm -rf "$tool_dir" "$work/open" "$work/shut"

# ssh that cannot write known_hosts only warns and logs in anyway, so any key
# would be accepted next time: stopped before it gets the password.
case="ssh could not record the host key"
reset_log
FAKE_SSH=unrecorded run_launcher 127.0.0.1 22 Unrecorded-Secret
unrecorded="ssh could not record the host key of root@127.0.0.1 port 22 in $known_hosts (is its disk full?), and would then accept any device at that address; refused"
expect_reason host_key_unrecorded "$unrecorded"
grep -qs Unrecorded-Secret "$work/log/askpass.1" && fail "$case: the password was served"
[ ! -e "$work/log/tunnel.1" ] || fail "$case: the tunnel was left up"

# ssh on a full disk records nothing and says nothing: the tunnel is up, but
# any key would be accepted next time. Found after the login, so it is
# ended, and nothing is recorded of it.
case="ssh recorded no host key and said nothing"
reset_log
FAKE_SSH=unwritten run_launcher 127.0.0.1 22 pw
expect_reason host_key_unrecorded "$unrecorded"
expect_ended_unrecorded "$(cat "$work/log/tunnel.1")"

# known_hosts as ssh is given it: a last line without its line break gets
# one, so that the key ssh appends stands on a line of its own; a file that
# is not text (a damaged one) is refused before ssh starts.
case="known_hosts whose last line lacks its line break"
close_tunnels
reset_log
printf '[127.0.0.9]:2222 %s' "$(cut -d' ' -f1,2 "$work/device_key.pub")" > "$known_hosts"
run_launcher 127.0.0.1 22 pw
expect_success
for host in '[127.0.0.9]:2222' 127.0.0.1; do
    ssh-keygen -F "$host" -f "$known_hosts" > /dev/null || fail "$case: $host is not on a line of its own"
done
while IFS='|' read -r what content; do
    case="known_hosts $what"
    close_tunnels
    reset_log
    printf "$content" > "$known_hosts"
    run_launcher 127.0.0.1 22 pw
    expect_reason known_hosts_damaged "the known_hosts file $known_hosts holds bytes that are not text (NUL), as a damaged file does, so the host keys recorded in it cannot be trusted, and no password was sent"
    [ ! -e "$work/log/count" ] || fail "$case: ssh was started"
done <<'TABLE'
of NUL bytes only|\0\0\0\0
with a NUL byte in a line|127.0.0.1 ssh-ed25519 AAAA\0AAA\n
TABLE
rm -f "$known_hosts"

# A device's first key, appended by ssh, is written through to the disk with
# its folder's entry before the tunnel is reported open.
case="a first key written through to the disk"
close_tunnels
reset_log
# (LeakSanitizer, in a sanitizer build, cannot run under strace.)
ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
    strace -qq -e trace=openat,fsync -o "$work/trace" "$launcher" 127.0.0.1 22 pw > "$work/out" 2> "$work/err" ||
    fail "$case: $(cat "$work/err")"
# A descriptor opened on $1 (the launcher's own, as strace follows only it)
# and then synced.
synced() {
    local fd
    while read -r fd; do
        grep -Eq "^fsync\($fd\) *= 0" "$work/trace" && return 0
    done < <(grep -F "\"$1\"" "$work/trace" | grep -v ENOENT | sed -n 's/^openat(.* = *\([0-9]*\)$/\1/p')
    return 1
}
synced known_hosts || fail "$case: known_hosts was not synced: $(grep -e fsync -e known_hosts "$work/trace")"
synced "$tool_dir" || fail "$case: the folder $tool_dir was not synced"

# Two devices at the same address: the first one's key is recorded.
ssh-keygen -q -t ed25519 -N '' -C first -f "$work/first"
ssh-keygen -q -t ed25519 -N '' -C other -f "$work/other"
fingerprint() { ssh-keygen -l -f "$1.pub" | cut -d' ' -f2; }
key() { cut -d' ' -f1,2 "$1.pub"; }
mkdir -m 700 -p "$tool_dir"
{
    echo "127.0.0.7 $(key "$work/first")"
    echo "[127.0.0.7]:2222 $(key "$work/first")"
    echo "127.0.0.8 $(key "$work/other")"
} > "$known_hosts"
chmod 600 "$known_hosts"
offered=SHA256:OfferedKeyOfTheSecondDeviceAtThisAddress012
for port in 22 2222; do
    case="changed host key, port $port"
    reset_log
    FAKE_SSH="fail:@@@@@@@@@@@\n@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @\n@@@@@@@@@@@
IT IS POSSIBLE THAT SOMEONE IS DOING SOMETHING NASTY!\nThe fingerprint for the ED25519 key sent by the remote host is
$offered.\nOffending ED25519 key in $known_hosts:1\nHost key verification failed." run_launcher 127.0.0.7 $port pw
    expect_reason host_key_changed "the SSH host key of root@127.0.0.7 port $port is not the one recorded for that address (recorded ED25519 $(fingerprint "$work/first"), offered ED25519 $offered): another device at the same address, or someone posing as it" \
        "$launcher --forget 127.0.0.7 $port"
done

# --forget removes just that device's entry and says what it removed.
# arguments | expected output | entries left
while IFS='|' read -r args said left; do
    case="--forget $args"
    run_launcher --forget $args
    [ "$status" = 0 ] && [ -z "$err" ] || fail "$case: status $status, stderr: $err"
    [[ $out == $(eval echo "\"$said\"") ]] || fail "$case: said: $out"
    [ "$(cut -d' ' -f1 "$known_hosts" | tr '\n' ' ')" = "$left" ] || fail "$case: left $(cat "$known_hosts")"
done <<'TABLE'
127.0.0.7 2222|Removed the host key of 127.0.0.7 port 2222 (ED25519 $(fingerprint "$work/first")) from $known_hosts.*|127.0.0.7 127.0.0.8 
127.0.0.9|No host key is recorded for 127.0.0.9 port 22 in $known_hosts; nothing was removed.|127.0.0.7 127.0.0.8 
127.000.000.007|Removed the host key of 127.0.0.7 port 22 (ED25519 $(fingerprint "$work/first")) from $known_hosts.*|127.0.0.8 
TABLE

# arguments | the reason's key | the reason up to its next step
while IFS='|' read -r args key reason; do
    case="--forget $args"
    run_launcher --forget $args
    expect_reason "$key" "$reason"
done <<'TABLE'
|forget_arguments|expected --forget <address> [<SSH port>]
127.0.0.1 22 extra|forget_arguments|expected --forget <address> [<SSH port>]
camera.local|address_invalid|the address "camera.local" is not an IPv4 address like 192.168.0.10
127.0.0.1 0|port_invalid|the SSH port "0" is not a port number from 1 to 65535
-oProxyCommand=x|address_invalid|the address "-oProxyCommand=x" is not an IPv4 address like 192.168.0.10
TABLE
# ssh-keygen failing to remove the entry says why.
case="--forget, ssh-keygen fails"
cat > "$work/bin/ssh-keygen" <<EOF
#!/bin/sh
[ "\$1" = -R ] && { echo "mkstemp: Read-only file system" >&2; exit 1; }
exec $(command -v ssh-keygen) "\$@"
EOF
chmod 755 "$work/bin/ssh-keygen"
run_launcher --forget 127.0.0.8
rm "$work/bin/ssh-keygen"
expect_reason forget_failed "ssh-keygen could not remove 127.0.0.8 from $known_hosts: mkstemp: Read-only file system"

# ssh-keygen -R would put a file in the place of a link to known_hosts and
# leave the key in the file the link points to: refused, both left alone.
case="--forget with known_hosts a symbolic link"
mv "$known_hosts" "$work/linked_kh"
ln -s "$work/linked_kh" "$known_hosts"
cp "$work/linked_kh" "$work/linked_kh.before"
run_launcher --forget 127.0.0.8
expect_reason known_hosts_link "the known_hosts file $known_hosts is a symbolic link, which ssh-keygen would replace by a file"
[ -L "$known_hosts" ] && cmp -s "$work/linked_kh" "$work/linked_kh.before" || fail "$case: the file or the link was changed"
rm "$known_hosts"
mv "$work/linked_kh" "$known_hosts"

cmp -s "$HOME/.ssh/known_hosts" "$work/personal" || fail "the personal ~/.ssh/known_hosts was changed"
echo "host_keys: all cases passed"
