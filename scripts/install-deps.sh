#!/usr/bin/env bash
# Installs the Debian packages Kelmora needs, where missing.
#   install-deps.sh          building, running and testing (make run, make test): everything
#   install-deps.sh package  building the Debian packages only (make package)
#   install-deps.sh bench    everything, and the peer the benchmark measures against (make bench)
set -euo pipefail

# Building the programs, the library, the Designer plugin, the API reference and the packages.
package_build=(
  build-essential cmake pkg-config ccache
  qt6-base-dev libgl-dev
  qt6-tools-dev qt6-tools-dev-tools libqt6opengl6-dev qt6-l10n-tools
  doxygen qt6-documentation-tools
  dpkg-dev file librsvg2-bin
)
# What the test suite adds: GoogleTest, clang for the fuzzers, X and Wayland servers and the
# desktop's pieces, the package checkers, the ABI check and the virtual machine of the rig.
test_suite=(
  libgtest-dev googletest
  clang-14 libclang-rt-14-dev
  fonts-noto-cjk
  xvfb xauth x11-utils imagemagick xdotool xclip libxcb1-dev openbox
  python3-xlib python3-pyatspi at-spi2-core dbus dbus-x11
  designer-qt6
  fakeroot desktop-file-utils appstream groff-base lintian
  abigail-tools
  weston qt6-wayland
  qemu-system-x86 busybox-static kmod cpio
)

# The benchmark's peer: CuteCom, the lightest common serial terminal, receives beside the program.
bench=(cutecom)

case "${1:-all}" in
  package) packages=("${package_build[@]}") ;;
  all) packages=("${package_build[@]}" "${test_suite[@]}") ;;
  bench) packages=("${package_build[@]}" "${test_suite[@]}" "${bench[@]}") ;;
  *) echo "usage: $0 [package|all|bench]" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
