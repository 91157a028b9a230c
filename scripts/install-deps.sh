#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Kelmora need, where missing.
set -euo pipefail
packages=(
  build-essential cmake pkg-config
  qt6-base-dev libgl-dev
  libgtest-dev googletest
  clang-14 libclang-rt-14-dev
  fonts-noto-cjk
  xvfb xauth x11-utils imagemagick xdotool libxcb1-dev openbox
  python3-xlib python3-pyatspi at-spi2-core dbus dbus-x11
  designer-qt6 qt6-tools-dev qt6-tools-dev-tools libqt6opengl6-dev
  dpkg-dev fakeroot desktop-file-utils appstream librsvg2-bin groff-base lintian
  weston qt6-wayland
  ccache
  qemu-system-x86 busybox-static kmod cpio
)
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
