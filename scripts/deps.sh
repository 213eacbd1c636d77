#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, only those missing.
# Usage: scripts/deps.sh [build|run|test]...
set -euo pipefail

build_pkgs=(build-essential cmake pkg-config qtbase5-dev qtbase5-dev-tools
            libusb-1.0-0-dev libfreeimage-dev libqt5x11extras5-dev libxcb1-dev nettle-dev)
run_pkgs=(xvfb xauth fonts-wqy-microhei libqt5svg5 qttranslations5-l10n)
test_pkgs=(libumockdev-dev umockdev ansible-core xvfb xauth fonts-wqy-microhei libqt5svg5 clang libclang-rt-14-dev
           libx11-dev desktop-file-utils appstream lintian dpkg-dev file srecord
           debhelper mmdebstrap zlib1g-dev clang-format qttranslations5-l10n locales openbox
           dbus-daemon python3-dbusmock diffoscope-minimal)

want=()
want_zh_locale=
for kind in "${@:-build}"; do
  case "$kind" in
    build) want+=("${build_pkgs[@]}") ;;
    run)   want+=("${build_pkgs[@]}" "${run_pkgs[@]}") ;;
    test)  want+=("${build_pkgs[@]}" "${test_pkgs[@]}"); want_zh_locale=1 ;;
    *) echo "deps.sh: unknown set '$kind'" >&2; exit 2 ;;
  esac
done

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi

# The tests start the tool under zh_CN.UTF-8, as the operators' desktops run it.
zh_locale() {
  [ -n "$want_zh_locale" ] || return 0
  locale -a 2>/dev/null | grep -qix 'zh_CN.utf8' && return 0
  echo "Generating the locale zh_CN.UTF-8"
  "${sudo[@]}" localedef -i zh_CN -f UTF-8 zh_CN.UTF-8
}

missing=()
for p in $(printf '%s\n' "${want[@]}" | sort -u); do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  zh_locale
  exit 0
fi
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
zh_locale
