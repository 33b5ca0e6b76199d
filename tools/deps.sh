#!/usr/bin/env bash
# Installs the Debian 12 packages the program and its tests need, when any is missing.
set -eu
pkgs=(cmake g++ ninja-build pkg-config qt6-base-dev qt6-base-dev-tools libx11-dev zlib1g-dev
      unixodbc unixodbc-dev tdsodbc freetds-bin qtkeychain-qt6-dev gnome-keyring
      xvfb xauth x11-utils trayer xdotool imagemagick pigz python3 openssl desktop-file-utils
      fonts-dejavu-core libacl1-dev acl faketime qt6-translations-l10n libisal-dev locales
      libssl-dev age exfatprogs exfat-fuse e2fsprogs libcurl4-openssl-dev
      python3-aiosmtpd python3-prometheus-client python3-boto3 libssh-dev openssh-server)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
# The program's users run Turkish systems, and the tests run under that locale
# as well as the neutral one; a fresh machine has only C.UTF-8.
if ! locale -a 2>/dev/null | grep -qix 'tr_TR\.utf-\?8'; then
  echo "Generating the locale tr_TR.UTF-8"
  $SUDO localedef -i tr_TR -f UTF-8 tr_TR.UTF-8
fi
