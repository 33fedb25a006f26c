#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the demo and the package need; quiet when all are present.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ ccache pkg-config
  qt6-base-dev libgl-dev
  libldap-dev libsasl2-dev libsasl2-modules-gssapi-mit krb5-user libkrb5-dev libssl-dev nlohmann-json3-dev
  libsystemd-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  samba samba-ad-dc samba-ad-provision ldap-utils openssl bind9-host
  xvfb xauth x11-utils
  dpkg-dev file desktop-file-utils appstream lintian
  clang libclang-rt-14-dev
  at-spi2-core python3-pyatspi dbus-daemon
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq >/dev/null
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
