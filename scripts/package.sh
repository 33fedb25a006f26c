#!/usr/bin/env bash
# Builds the Debian package of Tavimor and checks it.
#   scripts/package.sh [--install-check] [BUILD_DIR]
# Builds the program and its desktop files in BUILD_DIR (default build/),
# makes BUILD_DIR/package/tavimor_VERSION_ARCH.deb with CPack, validates the
# desktop entry (desktop-file-validate) and the AppStream metainfo
# (appstreamcli), and runs lintian on the package, which must report no error.
# With --install-check it then installs the package with apt, runs
# /usr/bin/tavimor --version and --help with no display, and removes the
# package again (unless a tavimor package was installed before); this needs
# root or sudo.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

install_check=0
if [ "${1:-}" = "--install-check" ]; then install_check=1; shift; fi
build_dir="$(realpath -m "${1:-$root/build}")"
app_id=org.tavimor.Tavimor

"$root/scripts/install-deps.sh"
CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}" "$root/scripts/build.sh" "$build_dir" plain tavimor tavimor_desktop_files

echo "Validating the desktop entry and the metainfo"
desktop-file-validate "$root/packaging/$app_id.desktop"
appstreamcli validate --no-net --explain "$root/packaging/$app_id.metainfo.xml"

out="$build_dir/package"
rm -rf "$out"
(cd "$build_dir" && cpack -G DEB -B "$out" >"$build_dir/cpack.log") || {
    cat "$build_dir/cpack.log" >&2
    exit 1
}
deb=$(find "$out" -maxdepth 1 -name 'tavimor_*.deb' | head -n 1)
[ -n "$deb" ] || { echo "package.sh: cpack made no package" >&2; exit 1; }
echo "Built $deb"

echo "Running lintian"
lintian --fail-on error "$deb"

[ "$install_check" -eq 1 ] || exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
apt_opts=(-y -qq --no-install-recommends -o DPkg::Lock::Timeout=300)

# One install check at a time on this machine: another run's removal must
# not pull the program away under this one.
exec 9>"${TMPDIR:-/tmp}/tavimor-package-check.lock"
flock 9

installed_before=0
if dpkg-query -W -f='${Status}' tavimor 2>/dev/null | grep -q "install ok installed"; then installed_before=1; fi
# shellcheck disable=SC2317  # run by the trap
remove_package() {
    if [ "$installed_before" -eq 0 ]; then
        $SUDO env DEBIAN_FRONTEND=noninteractive apt-get remove "${apt_opts[@]}" tavimor >/dev/null
    fi
}
trap remove_package EXIT

echo "Installing $deb"
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install "${apt_opts[@]}" "$deb" >/dev/null
for f in /usr/bin/tavimor /usr/share/applications/$app_id.desktop /usr/share/metainfo/$app_id.metainfo.xml \
    /usr/share/icons/hicolor/48x48/apps/$app_id.png /usr/share/man/man1/tavimor.1.gz; do
    [ -e "$f" ] || { echo "package.sh: the installed package lacks $f" >&2; exit 1; }
done
version=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM /usr/bin/tavimor --version)
echo "/usr/bin/tavimor --version: $version"
[[ $version =~ ^Tavimor\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "package.sh: unexpected version text" >&2; exit 1; }
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM /usr/bin/tavimor --help | grep -q '^Usage: tavimor' ||
    { echo "package.sh: /usr/bin/tavimor --help failed" >&2; exit 1; }

trap - EXIT
remove_package
if [ "$installed_before" -eq 0 ] && [ -e /usr/bin/tavimor ]; then
    echo "package.sh: /usr/bin/tavimor is still there after removing the package" >&2
    exit 1
fi
echo "Package installed, run and removed again: OK"
