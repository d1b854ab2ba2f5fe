#!/bin/sh
# Builds the Debian package from a release build, installs it with apt into this machine and
# runs the installed programs from their installed paths: `corvana doctor` and a screenshot of
# the studio's window. Also validates the desktop entry and the AppStream metainfo.
# Needs root (or sudo) to install the package.
set -eu
cd "$(dirname "$0")/.."
build="${PACKAGE_BUILD_DIR:-build-package}"
out="$(pwd)/$build/check"

# A folder the tests were built in already holds the programs the package installs (tests and
# benchmarks install nothing), so CI packages that build instead of compiling everything again.
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCORVANA_BUILD_TESTS=OFF -DCORVANA_BUILD_BENCHMARKS=OFF
fi
cmake --build "$build"
(cd "$build" && cpack -G DEB)
deb=$(ls "$build"/corvana-studio_*.deb | head -n 1)
echo "Package: $deb"

desktop-file-validate packaging/linux/studio.corvana.CorvanaStudio.desktop
appstreamcli validate --no-net "$build/packaging/studio.corvana.CorvanaStudio.metainfo.xml"

if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
# apt resolves the package's dependencies; a path with a slash names a local file.
case "$deb" in /*) ;; *) deb="./$deb" ;; esac
$sudo apt-get install -y -q --no-install-recommends "$deb"

for file in /usr/bin/corvana_studio /usr/bin/corvana /usr/bin/corvana-accounts \
    /usr/libexec/corvana-studio/bin/say /usr/libexec/corvana-studio/bin/afinfo \
    /usr/libexec/corvana-studio/bin/afplay /usr/libexec/corvana-studio/bin/open \
    /usr/share/applications/studio.corvana.CorvanaStudio.desktop \
    /usr/share/icons/hicolor/scalable/apps/studio.corvana.CorvanaStudio.svg \
    /usr/share/metainfo/studio.corvana.CorvanaStudio.metainfo.xml; do
    [ -e "$file" ] || { echo "package-check: $file is not installed" >&2; exit 1; }
done
appstreamcli validate --no-net /usr/share/metainfo/studio.corvana.CorvanaStudio.metainfo.xml

# From a neutral folder, so nothing of the source or build tree is found by accident; no model
# server and no update manifest answer here, which doctor reports without failing.
mkdir -p "$out"
cd /tmp
CORVANA_UPDATE_URL="http://127.0.0.1:9/version.json" /usr/bin/corvana doctor | tee "$out/doctor.txt"
grep -q "^speech    ok       /usr/libexec/corvana-studio/bin/say" "$out/doctor.txt"
grep -q "^update    unknown  not checked" "$out/doctor.txt"
/usr/bin/corvana --version
/usr/bin/corvana-accounts --help > /dev/null
/usr/bin/corvana_studio --screenshot "$out/studio.png"
[ -s "$out/studio.png" ] || { echo "package-check: no screenshot" >&2; exit 1; }
echo "Package check: $deb installs and runs ($out/studio.png)"
