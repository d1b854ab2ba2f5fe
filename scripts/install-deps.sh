#!/bin/sh
# Installs what building, running and testing Corvana Studio needs on Debian 12 / Ubuntu,
# skipping apt entirely when everything is already there.
set -eu

packages="cmake ninja-build g++ pkg-config clang-format dpkg-dev file appstream desktop-file-utils
qt6-base-dev qt6-base-dev-tools qt6-svg-dev qcoro-qt6-dev qtkeychain-qt6-dev nlohmann-json3-dev
libgtest-dev libgmock-dev libbenchmark-dev clang-tidy
libcpp-httplib-dev libsodium-dev libsqlite3-dev libpq-dev libcurl4-openssl-dev postgresql
ffmpeg espeak-ng flite festival festvox-us-slt-hts sox xdg-utils
dbus gnome-keyring libsecret-1-0 xvfb xauth
fonts-dejavu-core fonts-liberation2 fonts-inter fonts-jetbrains-mono
fonts-material-design-icons-iconfont"

missing=""
for package in $packages; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $package"
    fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
echo "Installing:$missing"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
# shellcheck disable=SC2086 # the list is meant to split into words
$sudo apt-get install -y -q --no-install-recommends $missing
