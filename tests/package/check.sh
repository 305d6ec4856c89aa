#!/usr/bin/env bash
# The Debian package end to end: builds it from its own build folder (program
# targets only), checks it with lintian, desktop-file-validate and appstreamcli,
# installs it with apt, starts the installed program as an ordinary user with a
# fresh home in a private Xvfb (and a private network namespace: the shipped
# settings synchronize at start, and no traffic may leave the machine), checks
# that the user's copy of the settings was made and written at exit while the
# shipped files stayed as installed, runs the command-line client as that user
# (its help, its manual page, a query nobody answers, and --nts loading
# OpenSSL), then purges the package and checks that nothing of it is left.
# Usage: tests/package/check.sh [BUILD_DIR]   (default build/package; needs root)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/package}
user=tidewell-check

fail() { echo "package check: FAILED: $*" >&2; exit 1; }
if [ "$(id -u)" -ne 0 ]; then
  echo "package check: skipped (installing a package needs root)"
  exit 0
fi
if dpkg-query -W -f='${Status}' tidewell 2>/dev/null | grep -q installed; then
  echo "package check: skipped (a tidewell package is installed here; it is left alone)"
  exit 0
fi
. tests/app/xtray.sh
missing=$(xtray_missing notray) && fail "$missing is not installed"

# Build: Debian's hardening flags, the program targets only.
export CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
export LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTIDEWELL_TESTS=OFF \
  -DTIDEWELL_SYSTEM_INSTALL=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target tidewell tidewell-settime tidewell-sntp tidewell_dist
rm -f "$build"/tidewell_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$PWD/$build"/tidewell_*.deb)
echo "== package: $deb"
dpkg-deb --field "$deb"

echo "== lintian"
status=0
lintian --fail-on error --tag-display-limit 0 "$deb" || status=$?
[ $status -eq 0 ] || fail "lintian reports errors"

apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 -y -qq "$@"; }
cleanup_user=
home=
cleanup() {
  xtray_cleanup
  [ -n "$home" ] && rm -rf "$home"
  [ -n "$cleanup_user" ] && userdel "$user" 2>/dev/null
  if dpkg-query -W -f='${Status}' tidewell 2>/dev/null | grep -q installed; then
    apt_get purge tidewell >/dev/null 2>&1 || true
  fi
}
trap cleanup EXIT
trap 'exit 143' TERM INT

echo "== install"
apt_get install --no-install-recommends "$deb" >/dev/null
files=$(dpkg -L tidewell)
desktop-file-validate /usr/share/applications/tidewell.desktop || fail "desktop-file-validate"
appstreamcli validate --no-net /usr/share/metainfo/*tidewell*.metainfo.xml ||
  fail "appstreamcli validate"
[ -x /usr/bin/tidewell ] && [ -x /usr/bin/tidewell-sntp ] &&
  [ -x /usr/libexec/tidewell/tidewell-settime ] || fail "the programs are not where they belong"
[ -z "$(find /usr/bin/tidewell /usr/bin/tidewell-sntp /usr/libexec/tidewell -perm /6000)" ] ||
  fail "the package installs a setuid or setgid program"
getcap /usr/libexec/tidewell/tidewell-settime 2>/dev/null | grep -q cap_ &&
  fail "the package gives the helper a capability"

echo "== run as an ordinary user"
if ! id "$user" >/dev/null 2>&1; then
  useradd --no-create-home --shell /usr/sbin/nologin "$user"
  cleanup_user=1
fi
home=$(mktemp -d)
chown "$user:" "$home"
chmod 0700 "$home"
xtray_start notray
trap cleanup EXIT  # xtray_start set its own
own=$home/.local/share/tidewell/dat
# unshare and setpriv exec the program in turn, so $! is the program itself.
# No system bus either: nothing here may ask for the clock to be set.
unshare --net setpriv --reuid="$user" --regid="$user" --init-groups -- \
  env -i HOME="$home" USER="$user" LOGNAME="$user" PATH=/usr/bin:/bin DISPLAY="$DISPLAY" \
  LANG=C.UTF-8 QT_QPA_PLATFORM=xcb DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent \
  /usr/bin/tidewell >"$XTRAY_WORK/tidewell.log" 2>&1 &
pid=$!
xtray_pids+=("$pid")
catches() { # the program handles SIGTERM (its mask of caught signals in /proc)
  local mask
  mask=$(awk '/^SigCgt:/ {print $2}' "/proc/$pid/status" 2>/dev/null) || return 1
  [ -n "$mask" ] && (( (16#$mask >> 14) & 1 ))
}
xtray_until 30 test -s "$own/config.dat" || fail "no per-user copy was made"
xtray_until 30 catches || fail "the program never became ready"
before=$(stat -c %i "$own/config.dat" "$own/server.dat")
kill -TERM "$pid"
xtray_until 30 test ! -e "/proc/$pid" || fail "the program did not end on SIGTERM"
wait "$pid" || fail "the program ended with status $? (log: $(cat "$XTRAY_WORK/tidewell.log"))"
[ "$(stat -c %a "$own")" = 700 ] || fail "the user's folder is not private"
[ "$(stat -c %U "$own/config.dat" "$own/server.dat" | sort -u)" = "$user" ] ||
  fail "the user's files belong to someone else"
# Both files are saved through a new file renamed over the old one.
after=$(stat -c %i "$own/config.dat" "$own/server.dat")
[ "$(head -n1 <<<"$after")" != "$(head -n1 <<<"$before")" ] || fail "config.dat was not written at exit"
[ "$(tail -n1 <<<"$after")" != "$(tail -n1 <<<"$before")" ] || fail "server.dat was not written at exit"
grep -q '^Language=' "$own/config.dat" || fail "config.dat is not a settings file"

echo "== the command-line client as an ordinary user"
[ -f /usr/share/man/man1/tidewell-sntp.1.gz ] || fail "no manual page for tidewell-sntp"
if command -v man >/dev/null; then
  [ "$(man -w tidewell-sntp)" = /usr/share/man/man1/tidewell-sntp.1.gz ] ||
    fail "man does not find tidewell-sntp"
fi
as_user() {
  setpriv --reuid="$user" --regid="$user" --init-groups -- \
    env -i HOME="$home" PATH=/usr/bin:/bin LANG=C.UTF-8 \
    DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent timeout 30 "$@"
}
sntp_run() { # status, then standard output and error, in $sntp_status, $sntp_out, $sntp_err
  sntp_status=0
  as_user /usr/bin/tidewell-sntp "$@" >"$XTRAY_WORK/sntp.out" 2>"$XTRAY_WORK/sntp.err" ||
    sntp_status=$?
  sntp_out=$(cat "$XTRAY_WORK/sntp.out")
  sntp_err=$(cat "$XTRAY_WORK/sntp.err")
}
sntp_run --help
[ $sntp_status -eq 0 ] && grep -q '^Usage: tidewell-sntp' <<<"$sntp_out" ||
  fail "tidewell-sntp --help (status $sntp_status): $sntp_err"
# A port on loopback that nobody serves: a failure with its reason.
sntp_run --timeout 300 127.0.0.1:9
[ $sntp_status -eq 1 ] && grep -q 'tidewell-sntp: 127.0.0.1' <<<"$sntp_err" ||
  fail "a query nobody answers (status $sntp_status): $sntp_err"
# --nts loads OpenSSL at its first call: a key exchange with a listener that
# never answers runs into its time-out inside the TLS handshake.
python3 -c 'import socket, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(4)
print(s.getsockname()[1], flush=True); time.sleep(30)' >"$XTRAY_WORK/listener.port" &
xtray_pids+=("$!")
xtray_until 10 test -s "$XTRAY_WORK/listener.port" || fail "no loopback listener for the --nts run"
sntp_run --nts --timeout 500 "127.0.0.1:$(cat "$XTRAY_WORK/listener.port")"
[ $sntp_status -eq 1 ] && grep -q 'key exchange with the server did not finish in time' \
  <<<"$sntp_err" || fail "tidewell-sntp --nts (status $sntp_status): $sntp_err"

dpkg --verify tidewell || fail "installed files were changed"

echo "== purge"
apt_get purge tidewell >/dev/null
left=()
while read -r path; do
  [ -e "$path" ] || continue
  dpkg -S "$path" >/dev/null 2>&1 || left+=("$path")  # kept only where another package owns it
done <<<"$files"
while read -r path; do left+=("$path"); done < <(find /usr /etc /var/lib/dpkg/info -name '*tidewell*')
[ ${#left[@]} -eq 0 ] || fail "left behind: ${left[*]}"
echo "package check: passed"
