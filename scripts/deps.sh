#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
# Usage: scripts/deps.sh [--windows]   (--windows adds the cross compiler, Wine, the icon
# tools, NSIS, Python (the zip archive) and xdotool for the Windows packages)
set -euo pipefail
pkgs=(cmake g++ make pkg-config libcurl4-openssl-dev libpcre2-dev libgtest-dev libgmock-dev
      googletest libbenchmark-dev qt6-base-dev fonts-wqy-microhei nginx-light php-cli curl
      openssl hyperfine ca-certificates libxml2-dev zlib1g-dev wget dpkg-dev file lintian
      desktop-file-utils systemd bash-completion man-db xvfb x11-utils imagemagick
      libtomlplusplus-dev prometheus)
if [[ "${1:-}" == "--windows" ]]; then
  pkgs+=(g++-mingw-w64-x86-64-posix wine wine64 libz-mingw-w64-dev librsvg2-bin nsis python3 unzip
         bsdutils xdotool)
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  echo "installing: ${missing[*]}" >&2
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
