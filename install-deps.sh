#!/bin/sh
# Installs every Debian package the project needs to build, test and run.
set -e
SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -y
# tshark checks the captures; keep dumpcap without the setuid question
echo "wireshark-common wireshark-common/install-setuid boolean false" | $SUDO debconf-set-selections
$SUDO apt-get install -y \
    build-essential g++ g++-multilib cmake ninja-build pkg-config \
    googletest libgtest-dev libgmock-dev libbenchmark-dev \
    libsnmp-dev libmotif-dev libxt-dev libxmu-dev libxext-dev libx11-dev \
    iproute2 iputils-ping xvfb tshark \
    snmpd snmp snmptrapd \
    xauth xdotool x11-apps xfonts-base xfonts-75dpi xfonts-100dpi
