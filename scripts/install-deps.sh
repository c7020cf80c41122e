#!/bin/sh
# Installs the Debian packages the build, the program and the tests need.
# Does nothing when they are all present already.
set -eu

PACKAGES="
build-essential
cmake
ninja-build
lld
ccache
pkg-config
qtbase5-dev
qtbase5-dev-tools
libqt5sql5-sqlite
libsqlite3-dev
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
fonts-dejavu-core
clang-14
clang-tools-14
libclang-rt-14-dev
rabbitmq-server
python3-stomp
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

# The STOMP tests run a broker node of their own on loopback
# (scripts/stomp-broker.sh); the packaged service is not wanted running.
case " $missing " in
*" rabbitmq-server "*)
    if [ -d /run/systemd/system ]; then
        $SUDO systemctl disable --now rabbitmq-server >/dev/null 2>&1 || true
    else
        $SUDO service rabbitmq-server stop >/dev/null 2>&1 || true
    fi
    ;;
esac
