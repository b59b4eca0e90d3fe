#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config ccache
    qtbase5-dev libqt5svg5-dev
    libembree-dev libtbb-dev
    libassimp-dev assimp-testmodels
    libopenimageio-dev openimageio-tools libopencolorio-dev libopenexr-dev libimath-dev
    zlib1g-dev libzip-dev
    nlohmann-json3-dev libeigen3-dev libnanoflann-dev libfmt-dev
    libkissfft-dev
    libgtest-dev libgmock-dev
    xvfb xauth x11-utils fonts-dejavu-core
    libxml2-utils
    locales-all
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "All required packages are installed."
    exit 0
fi

export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update
"${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
