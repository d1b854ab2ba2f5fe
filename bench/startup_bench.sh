#!/bin/sh
# Time from process start to the studio's first painted frame, over several runs of
# `corvana_studio --screenshot` (offscreen). Prints each run and the median.
set -eu
build="${1:-build}"
runs="${RUNS:-9}"
studio="$build/host/corvana_studio"
[ -x "$studio" ] || { echo "build $studio first" >&2; exit 2; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
i=0
while [ "$i" -lt "$runs" ]; do
    start=$(date +%s%N)
    frame=$(QT_QPA_PLATFORM=offscreen "$studio" --screenshot "$out/shot.png" 2>&1 |
            sed -n 's/^first frame after \([0-9]*\) ms$/\1/p')
    end=$(date +%s%N)
    echo "$(( (end - start) / 1000000 )) $frame" >> "$out/times"
    i=$((i + 1))
done
echo "run  process-wall-ms  first-frame-ms (since main)"
awk '{ printf "%3d  %15d  %14d\n", NR, $1, $2 }' "$out/times"
sort -n "$out/times" | awk '{ w[NR] = $1 } END { printf "median process start to exit: %d ms\n", w[int((NR + 1) / 2)] }'
sort -n -k2 "$out/times" | awk '{ f[NR] = $2 } END { printf "median main() to first frame: %d ms\n", f[int((NR + 1) / 2)] }'
