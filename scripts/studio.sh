#!/bin/sh
# Installs what is missing, builds the studio and starts it.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
build="${BUILD_DIR:-build}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --target corvana_studio corvana linux_tools
exec "$build/host/corvana_studio" "$@"
