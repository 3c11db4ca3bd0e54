#!/usr/bin/env bash
# Installs the Debian packages the build and the Wine test run need, and the Korean locale the Wine
# prefix runs under; does nothing when all of it is present.
set -eu
packages="cmake make g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 fonts-wine xvfb xauth x11-utils fonts-nanum googletest icoutils imagemagick python3 locales zip unzip"
# Real third-party tools the tests meet as users do: installers and uninstallers (nsis, wixl), the
# Authenticode signer (osslsigncode, openssl), the guide's renderer (cmark-gfm) and a browser (chromium).
packages="$packages nsis wixl osslsigncode openssl cmark-gfm chromium"
# PyYAML, for the test that reads the hosted-runner workflow (.github/workflows/ci.yml).
packages="$packages python3-yaml"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
if [ -n "$missing" ]; then
  echo "installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  # Several builds may install at once: wait for the package lock instead of failing on it.
  $sudo_cmd apt-get -o DPkg::Lock::Timeout=600 update -qq
  $sudo_cmd apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends $missing >/dev/null
fi

# A PC room's Windows is Korean (ANSI code page 949); Wine takes its locale from LANG/LC_ALL.
if ! locale -a 2>/dev/null | grep -qix 'ko_KR\.utf-\?8'; then
  echo "generating the ko_KR.UTF-8 locale"
  if grep -q '^# *ko_KR.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    $sudo_cmd sed -i 's/^# *\(ko_KR.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  elif ! grep -q '^ko_KR.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    echo 'ko_KR.UTF-8 UTF-8' | $sudo_cmd tee -a /etc/locale.gen >/dev/null
  fi
  $sudo_cmd locale-gen >/dev/null
fi
