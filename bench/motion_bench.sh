#!/bin/sh
# Measures the Motion renderer through `corvana render --runtime motion` against its floor: its
# own video re-encoded once with the same settings (libx264 CRF 20, preset medium, AAC; decoding
# included), in the same run, for the sample project's five scenes and 24 scenes (the sample's
# kinds in rotation, 4 to 6 s each), and the five scenes as a draft (720p). For every run: wall
# seconds, user + system CPU seconds and the peak resident memory summed over its process tree.
#
# usage: bench/motion_bench.sh [path/to/corvana]    (default: build/cli/corvana)
# Needs ffmpeg, /usr/bin/time and a speech tool named `say` (the Linux stand-ins are found
# beside corvana).
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
corvana=${1:-"$here/build/cli/corvana"}
[ -x "$corvana" ] || { echo "motion_bench: no corvana program at $corvana (build first)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/corvana-motion-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
. "$here/bench/render_floor.sh"

payload 5 > "$work/p5.json"
payload 24 > "$work/p24.json"

render m5 motion "$work/cache-5" "$work/p5.json"
floor m5 medium
render m24 motion "$work/cache-24" "$work/p24.json"
floor m24 medium
render d5 motion "$work/cache-d5" "$work/p5.json" --quality draft

report m5 "Motion, five sample scenes"
report m24 "Motion, 24 scenes"
awk -v d="$(r d5.wall)" -v dc="$(r d5.cpu)" -v w="$(r m5.wall)" -v c="$(r m5.cpu)" 'BEGIN {
    printf "Motion, five sample scenes, draft (720p)\n"
    printf "  render: %.2f s wall, %.2f s cpu; draft / standard: %.2f wall, %.2f cpu\n", d, dc, d / w, dc / c
}'
