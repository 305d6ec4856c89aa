#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running or testing Tidewell
# needs and that are not there yet. Usage: scripts/deps.sh [run|test]
set -euo pipefail
what=${1:-run}

packages=(cmake g++ make pkgconf qt6-base-dev qt6-base-dev-tools libgl-dev libcurl4-openssl-dev
          libssl-dev nettle-dev libsystemd-dev qt6-wayland qt6-translations-l10n)
if [ "$what" = test ]; then
  packages+=(libgtest-dev googletest python3 chrony iproute2 iputils-ping util-linux libcap2-bin
             xvfb xauth openbox trayer xdotool x11-utils imagemagick clang libclang-rt-14-dev
             dpkg-dev lintian desktop-file-utils appstream dbus-daemon weston)
fi

# ntpsec's ntpd, an NTS server for the tests, is unpacked into build/ntpsec
# rather than installed (installing it would remove chrony).
fetch_ntpsec() {
  local dest tmp
  dest="$(cd "$(dirname "$0")/.." && pwd)/build/ntpsec"
  [ -x "$dest/usr/sbin/ntpd" ] && return 0
  tmp=$(mktemp -d)
  chmod 755 "$tmp"  # apt's download user writes here
  if (cd "$tmp" && apt-get download -qq ntpsec) && mkdir -p "$dest" &&
     dpkg -x "$tmp"/ntpsec_*.deb "$dest"; then
    echo "ntpsec unpacked into $dest"
  else
    echo "could not fetch ntpsec; its test is skipped" >&2
  fi
  rm -rf "$tmp"
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  [ "$what" = test ] && fetch_ntpsec
  exit 0
fi

sudo=
[ "$(id -u)" -ne 0 ] && sudo=sudo
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
# The Debian chrony package starts a system daemon; the tests run their own
# chronyd on loopback, and this machine's clock is not ours to steer.
if printf '%s\n' "${missing[@]}" | grep -qx chrony && command -v systemctl >/dev/null; then
  $sudo systemctl disable --now chrony >/dev/null 2>&1 || true
fi
[ "$what" = test ] && fetch_ntpsec
exit 0
