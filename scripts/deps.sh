#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing;
# further package names may be given as arguments.
set -euo pipefail
packages=(cmake g++ make libwxgtk3.2-dev wx-common wx3.2-i18n zlib1g-dev libgtest-dev gettext xvfb xauth xdg-utils exfat-fuse exfatprogs fuse3 libfuse3-dev fusefat dosfstools)
# Extra packages a caller names, e.g. the screenshot script's tools.
packages+=("$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
