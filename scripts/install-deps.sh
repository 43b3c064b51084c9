#!/usr/bin/env bash
# Installs every Debian package the project needs that is missing (and stops the TFTP server
# service that installing tftpd-hpa starts), and generates the de_DE.UTF-8 locale when the machine
# lacks it. Quick when all are there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config
  clang libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev
  qt6-base-dev libqt6opengl6-dev libgl-dev libglu1-mesa-dev
  xvfb xauth libgl1-mesa-dri libglx-mesa0 libxcb1-dev
  xdotool imagemagick python3 fonts-liberation2
  clang-format
  iproute2 curl tftpd-hpa
  valgrind
  locales
)

# A package counts as there when it is installed, whatever the user wants of it (held, marked
# for removal): only one that is not there is installed.
missing=()
for p in "${packages[@]}"; do
  if [ "$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null)" != installed ]; then
    missing+=("$p")
  fi
done

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# tftpd-hpa only ever runs inside a test's own network namespace. Its package starts and enables
# the system service when it is installed: when this run installed it, that is undone. A
# tftpd-hpa the machine had before is left as it was, running or not.
if [[ " ${missing[*]} " == *" tftpd-hpa "* ]]; then
  if [ -d /run/systemd/system ]; then
    "${sudo_cmd[@]}" systemctl disable --now tftpd-hpa >/dev/null 2>&1 || true
  else
    "${sudo_cmd[@]}" service tftpd-hpa stop >/dev/null 2>&1 || true
    "${sudo_cmd[@]}" update-rc.d tftpd-hpa disable >/dev/null 2>&1 || true
  fi
fi

# The file round-trip tests also run in a comma-decimal locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  echo "generating the de_DE.UTF-8 locale"
  "${sudo_cmd[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
