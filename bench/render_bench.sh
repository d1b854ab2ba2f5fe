#!/bin/sh
# Measures the Fast renderer through `corvana render` against its floor: its own video
# re-encoded once with the same settings (libx264 CRF 20, preset medium, AAC; decoding
# included), in the same run. Sizes: the sample project's five scenes and 24 scenes (the
# sample's kinds in rotation, 4 to 6 s each), each with an empty scene cache; then the 24 scenes
# again after one headline changed (the re-render a user waits for while iterating), and the
# five scenes as a draft (720p) against the standard render. For every run: wall seconds, user +
# system CPU seconds (the steadier figure on a busy machine) and the peak of the resident memory
# summed over every process of its tree (sampled every 0.1 s).
#
# usage: bench/render_bench.sh [path/to/corvana]    (default: build/cli/corvana)
# Needs ffmpeg, /usr/bin/time and a speech tool named `say` (the Linux stand-ins are found
# beside corvana).
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
corvana=${1:-"$here/build/cli/corvana"}
[ -x "$corvana" ] || { echo "render_bench: no corvana program at $corvana (build first)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/corvana-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
. "$here/bench/render_floor.sh"

payload 5 > "$work/p5.json"
payload 24 > "$work/p24.json"
payload 24 "A changed headline" > "$work/p24-edited.json"

render s5 ffmpeg "$work/cache-5" "$work/p5.json"
floor s5 medium
render s24 ffmpeg "$work/cache-24" "$work/p24.json"
floor s24 medium
render edit24 ffmpeg "$work/cache-24" "$work/p24-edited.json"
render d5 ffmpeg "$work/cache-d5" "$work/p5.json" --quality draft

report s5 "Fast, five sample scenes, empty cache"
report s24 "Fast, 24 scenes, empty cache"
awk -v e="$(r edit24.wall)" -v w="$(r s24.wall)" -v m="$(r edit24.mib)" 'BEGIN {
    printf "Fast, 24 scenes, one headline changed\n"
    printf "  re-render: %.2f s wall (%.1f %% of the full render), %d MiB peak\n", e, 100 * e / w, m
}'
grep -c cached "$work/edit24.err" | awk '{ printf "  scenes found in the cache: %d of 24\n", $1 }'
awk -v d="$(r d5.wall)" -v dc="$(r d5.cpu)" -v w="$(r s5.wall)" -v c="$(r s5.cpu)" 'BEGIN {
    printf "Fast, five sample scenes, draft (720p)\n"
    printf "  render: %.2f s wall, %.2f s cpu; draft / standard: %.2f wall, %.2f cpu\n", d, dc, d / w, dc / c
}'
