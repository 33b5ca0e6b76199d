#!/usr/bin/env bash
# Installs the Debian 12 packages the program and its tests need, when any is missing.
set -eu
pkgs=(cmake g++ ninja-build pkg-config qt6-base-dev qt6-base-dev-tools libx11-dev zlib1g-dev
      unixodbc unixodbc-dev tdsodbc freetds-bin qtkeychain-qt6-dev gnome-keyring
      xvfb xauth x11-utils trayer xdotool imagemagick pigz python3 openssl desktop-file-utils
      fonts-dejavu-core libacl1-dev acl faketime qt6-translations-l10n libisal-dev e2fsprogs)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
