#!/bin/sh
# Installs the Debian packages the build, the program and the tests need.
# Does nothing when they are all present already.
set -eu

PACKAGES="
build-essential
cmake
ccache
pkg-config
qtbase5-dev
qtbase5-dev-tools
libqt5sql5-sqlite
libqt5serialport5-dev
libqt5websockets5-dev
libqt5svg5-dev
qttranslations5-l10n
zlib1g-dev
libqrencode-dev
libnanopb-dev
nanopb
protobuf-compiler
libquazip1-qt5-dev
libxml2-utils
qrencode
zbar-tools
unzip
zip
sqlite3
openssl
xvfb
xauth
clang-14
libclang-rt-14-dev
"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

[ -z "$missing" ] && exit 0

SUDO=""
if [ "$(id -u)" != "0" ]; then
    SUDO="sudo"
fi
echo "Installing:$missing"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y --no-install-recommends $missing
