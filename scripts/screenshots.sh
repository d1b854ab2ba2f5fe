#!/bin/sh
# Pictures of every screen at the two window sizes the studio is made for (1100x720, its
# smallest, and 1440x900, its first), of the studio with a vertical and a square project, and
# of the render dialog, into docs/screenshots.
#
#   sh scripts/screenshots.sh [BUILD_DIR] [OUT_DIR]
set -eu
build=${1:-build}
out=${2:-docs/screenshots}
mkdir -p "$out"
export QT_QPA_PLATFORM=offscreen
"$build/tests/studio_screenshots" "$out" >/dev/null
for size in 1100x720 1440x900; do
    for view in signin home studio settings; do
        "$build/host/corvana_studio" --screenshot "$out/$view-$size.png" --view "$view" \
            --size "$size" 2>/dev/null
    done
    for format in vertical:9:16 square:1:1; do
        "$build/host/corvana_studio" --screenshot "$out/studio-${format%%:*}-$size.png" \
            --view studio --size "$size" --format "${format#*:}" 2>/dev/null
    done
done
ls "$out"
