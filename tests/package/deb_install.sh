#!/usr/bin/env bash
# The Debian package as a technician meets it: lintian finds no errors, its
# copyright file names the licences of the fonts it bundles
# (licences.sh), `apt-get install ./<package>.deb` installs it with a manual
# page for its command, the command that the desktop entry starts and a
# technician types (`quorvel-tunnel-tool`, on PATH), started from the home
# folder in a terminal, as the desktop starts the entry (Terminal=true),
# shows the main window with the package's version on a private Xvfb and its
# console lines in that terminal, the tunnel launcher it would start runs,
# and `apt-get remove` leaves nothing of the package behind.
#   tests/package/deb_install.sh PACKAGE.deb
# With QTT_DEB_SCREENSHOT=FILE.png it also saves the screen with the window.
# Exit status 77: skipped, with the reason (not root, the package or one of
# its files already on this machine, or apt would have to add packages).
# The machine is left as it was found, also when the test fails.
set -euo pipefail
deb=$(realpath "$1")
name=$(dpkg-deb -f "$deb" Package)
version=$(dpkg-deb -f "$deb" Version)
title="Quorvel Camera Tunnel Tool v$version"
apt_get=(apt-get -y -q -o DPkg::Lock::Timeout=600 -o Dpkg::Use-Pty=0)
export DEBIAN_FRONTEND=noninteractive

skip() { echo "deb_install: SKIPPED: $*"; exit 77; }
fail() { echo "deb_install: FAILED: $*"; exit 1; }
dpkg_status() { dpkg-query -W -f='${db:Status-Status}' "$name" 2>/dev/null || true; }
installed() { local s; s=$(dpkg_status); [ -n "$s" ] && [ "$s" != not-installed ]; }
# Every path the package holds, as an absolute path without a trailing slash.
package_paths() { dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -e 's|^\.||' -e 's|/$||' | grep -v '^$'; }

echo "== lintian"
lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian reports errors"

# Where the package may put files: its command, its program, data and
# launcher folders, the desktop entry, the hicolor icons, the manual page,
# its doc folder and its lintian overrides.
allowed="^/usr(/bin(/$name)?|/share(/applications(/[^/]*\\.desktop)?|/icons(/hicolor(/[^/]+(/apps(/$name\\.[a-z]+)?)?)?)?|/man(/man1(/$name\\.1\\.gz)?)?|/$name(/.*)?|/doc(/$name(/.*)?)?|/lintian(/overrides(/$name)?)?)?|/libexec(/$name(/.*)?)?)?\$"
stray=$(package_paths | grep -Ev "$allowed" || true)
[ -z "$stray" ] || fail "files outside the package's places: $stray"

echo "== licences"
unpacked=$(mktemp -d)
dpkg-deb -x "$deb" "$unpacked"
licences_ok=0
"$(dirname "$0")/licences.sh" "$unpacked/usr/share/doc/$name/copyright" "$unpacked" || licences_ok=1
rm -rf "$unpacked"
[ $licences_ok = 0 ] || fail "the copyright file does not cover what the package holds"

[ "$(id -u)" = 0 ] || skip "installing a package needs root"
installed && skip "$name is already installed here (dpkg status: $(dpkg_status)); it is left alone"
before=()
while read -r path; do
    if [ -e "$path" ] || [ -L "$path" ]; then
        [ -d "$path" ] && [ ! -L "$path" ] || skip "$path exists already and would be replaced"
    else
        before+=("$path")
    fi
done < <(package_paths)
plan=$(apt-get -s install "$deb" 2>&1) || fail "apt-get cannot install the package: $plan"
more=$(awk -v n="$name" '$1 == "Inst" && $2 != n {print $2}' <<<"$plan")
[ -z "$more" ] || skip "apt-get would also install $(echo $more) (scripts/setup.sh test installs them)"

work=$(mktemp -d)
chmod 755 "$work"   # apt's download user reads the package from here
xvfb=; tool=
cleanup() {
    [ -z "$tool" ] || kill "$tool" 2>/dev/null || true
    [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
    if installed; then
        echo "deb_install: removing $name again"
        "${apt_get[@]}" purge "$name" >/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
cp "$deb" "$work/"

echo "== apt-get install ./$(basename "$deb")"
"${apt_get[@]}" install "$work/$(basename "$deb")"
[ "$(dpkg_status)" = installed ] || fail "dpkg status after install: $(dpkg_status)"

entries=$(dpkg -L "$name" | grep '^/usr/share/applications/.*\.desktop$' || true)
[ "$(echo "$entries" | grep -c .)" = 1 ] || fail "expected one desktop entry, found: $entries"
desktop-file-validate "$entries" || fail "desktop-file-validate finds faults in $entries"
field() { sed -n "s/^$1=//p" "$entries"; }
exec_line=$(field Exec); icon=$(field Icon); terminal=$(field Terminal)
echo "desktop entry: Exec=$exec_line Icon=$icon Terminal=$terminal"
# The console lines are the technician's to read; without a terminal they
# would go to no window.
[ "$terminal" = true ] || fail "Terminal=$terminal: started from the menu, the console lines would show nowhere"
dpkg -L "$name" | grep -q "^/usr/share/icons/hicolor/.*/apps/$icon\.\(png\|svg\)$" ||
    fail "no hicolor icon named $icon"
case $exec_line in *[%\"\'\\]*) fail "Exec=$exec_line: field codes and quoting are not handled here" ;; esac
dpkg -L "$name" | grep -q "^/usr/share/man/man1/$name\.1\.gz$" || fail "no manual page for $name"

# A desktop session's plain environment, with a home of its own, where a
# terminal opens and where a desktop starts an entry without Path.
read -r -a command <<<"$exec_line"
# A stand-in ping first on PATH: should a check start, nothing is sent to
# the default address.
mkdir -p "$work/stand-in"
printf '#!/bin/sh\necho "stand-in ping: nothing sent"\nexit 1\n' > "$work/stand-in/ping"
chmod 755 "$work/stand-in/ping"
session=(env -i PATH="$work/stand-in":/usr/bin:/bin HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime")
mkdir -m 700 "$work/home" "$work/runtime"
program=$(cd "$work/home" && "${session[@]}" sh -c 'command -v "$1"' sh "${command[0]}") ||
    fail "Exec's ${command[0]} is not on PATH"
dpkg -S "$program" 2>/dev/null | grep -q "^$name:" || fail "Exec starts $program, which is not the package's"
typed=$(cd "$work/home" && "${session[@]}" sh -c 'command -v "$1"' sh "$name") || fail "no command $name on PATH"
[ "$typed" = "$program" ] || fail "the command $name is $typed, but the desktop entry starts $program"

launcher=/usr/share/$name/sshclient/LaunchLocalSSHTunnel
[ -x "$launcher" ] || fail "no launcher at $launcher"
dpkg -S "$(readlink -f "$launcher")" 2>/dev/null | grep -q "^$name:" || fail "$launcher is not the package's"
answer=$("$launcher" 2>&1 >/dev/null) && fail "the launcher accepted no arguments"
case $answer in "Unhandeled exception: "*) ;; *) fail "the launcher did not run: $answer" ;; esac
echo "launcher: $answer"

echo "== start the command in a terminal, as the desktop starts the entry and a technician types it, from the home folder, on Xvfb"
fifo=$work/display
mkfifo "$fifo"
# -noreset: the polls below connect and leave; without it the server would
# reset each time and could turn the program's own connection away.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$fifo" >/dev/null 2>"$work/xvfb.err" &
xvfb=$!
read -r display < "$fifo" || fail "Xvfb did not start: $(cat "$work/xvfb.err")"
# The terminal: script(1) gives the command a terminal of its own and keeps
# what shows there in $work/terminal.
(cd "$work/home" && exec "${session[@]}" DISPLAY=":$display" script -q -e -f -c "$exec_line" "$work/terminal") \
    </dev/null >/dev/null 2>&1 &
tool=$!
shown() { cat "$work/terminal" 2>/dev/null || true; }
wait_seconds=300
deadline=$((SECONDS + wait_seconds))
until xwininfo -display ":$display" -name "$title" 2>/dev/null | grep -q IsViewable; do
    kill -0 "$tool" 2>/dev/null || fail "the program ended without a window: $(shown)"
    [ "$SECONDS" -lt "$deadline" ] || fail "no window \"$title\" after $wait_seconds s"
    sleep 0.1
done
echo "window \"$title\" shown"
if shown | grep -q '^Error'; then fail "the program reported: $(shown)"; fi
if [ -n "${QTT_DEB_SCREENSHOT:-}" ]; then
    DISPLAY=":$display" import -window root "$QTT_DEB_SCREENSHOT"
fi
# Open Tunnel (the address field has the focus; two Tabs lead to the
# button) opens a check, which writes the address to the console; nothing
# is sent to the network.
window=$(xwininfo -display ":$display" -name "$title" | sed -n 's/.*Window id: \(0x[0-9a-f]*\).*/\1/p')
DISPLAY=":$display" python3 "$(dirname "$0")/../press_keys.py" "$window" Tab Tab space ||
    fail "cannot press keys in the window"
line="SSH host IP Address: 172.16.0.100 "
until shown | grep -qF "$line"; do
    kill -0 "$tool" 2>/dev/null || fail "the program ended: $(shown)"
    [ "$SECONDS" -lt "$deadline" ] || fail "no console line \"$line\" in the terminal: $(shown)"
    sleep 0.1
done
echo "console line in the terminal: $line"
kill "$tool"; wait "$tool" 2>/dev/null || true; tool=

echo "== apt-get remove $name"
"${apt_get[@]}" remove "$name"
# Without conffiles or maintainer scripts, remove leaves no "config-files"
# state behind that only a purge would clear.
! installed || fail "dpkg status after remove: $(dpkg_status)"
ls /var/lib/dpkg/info/"$name".* >/dev/null 2>&1 && fail "dpkg still keeps $(ls /var/lib/dpkg/info/"$name".*)"
left=()
for path in "${before[@]}"; do
    if [ -e "$path" ] || [ -L "$path" ]; then left+=("$path"); fi
done
[ ${#left[@]} = 0 ] || fail "left behind: ${left[*]}"
echo "deb_install: passed"
