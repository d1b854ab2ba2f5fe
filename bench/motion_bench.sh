#!/bin/sh
# Renders the sample project's five scenes (two charts) with the motion renderer through
# `corvana render --runtime motion`, and in the same run one single ffmpeg encode of a video of
# the same length with the same encoder settings: the floor for any renderer that encodes once.
# Prints both wall times, their ratio, and the peak memory of corvana and of its encoder.
#
# usage: bench/motion_bench.sh [path/to/corvana]    (default: build/cli/corvana)
# Needs ffmpeg and a speech tool named `say` (the Linux stand-ins are found beside corvana).
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
corvana=${1:-"$here/build/cli/corvana"}
[ -x "$corvana" ] || { echo "motion_bench: no corvana program at $corvana (build first)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/corvana-motion-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

# The render payload the studio builds from the sample project (app/models/studio_models.cpp).
sed -n '/^cat > "\$work\/sample.json"/,/^JSON/p' "$here/bench/render_bench.sh" | sed '1d;$d' \
    > "$work/sample.json"

now() { date +%s.%N; }
# The highest VmHWM (peak resident memory, kB) seen of a process until it ends.
peak_of() { grep VmHWM "/proc/$1/status" 2>/dev/null | awk '{print $2}'; }

start=$(now)
TMPDIR="$work" "$corvana" render "$work/sample.json" --runtime motion -o "$work/sample.mp4" \
    > "$work/result.json" 2> "$work/progress.txt" &
pid=$!
corvana_peak=0
encoder_peak=0
if [ -d /proc ]; then
    while kill -0 "$pid" 2>/dev/null; do
        p=$(peak_of "$pid"); [ -n "$p" ] && [ "$p" -gt "$corvana_peak" ] && corvana_peak=$p
        for child in $(cat "/proc/$pid/task/$pid/children" 2>/dev/null); do
            p=$(peak_of "$child"); [ -n "$p" ] && [ "$p" -gt "$encoder_peak" ] && encoder_peak=$p
        done
        sleep 0.2
    done
fi
wait "$pid" || { cat "$work/progress.txt" >&2; exit 1; }
end=$(now)
video=$(sed 's/.*"seconds":\([0-9.eE+-]*\).*/\1/' "$work/result.json")

# One encode of a video of the same length: the same size, rate and encoder settings.
single_start=$(now)
ffmpeg -hide_banner -loglevel error -y \
    -f lavfi -i "color=c=0x0F172A:s=1920x1080:rate=30:duration=$video" \
    -f lavfi -i "anullsrc=channel_layout=stereo:sample_rate=44100" \
    -vf "vignette=PI/4.5" -map 0:v:0 -map 1:a:0 \
    -c:v libx264 -crf 20 -preset medium -pix_fmt yuv420p -c:a aac -t "$video" "$work/single.mp4"
single_end=$(now)

awk -v s="$start" -v e="$end" -v v="$video" -v ss="$single_start" -v se="$single_end" \
    -v cp="$corvana_peak" -v ep="$encoder_peak" 'BEGIN {
    wall = e - s; single = se - ss
    printf "motion render wall seconds:   %.2f\n", wall
    printf "video seconds:                %.2f\n", v
    printf "single encode wall seconds:   %.2f\n", single
    printf "render / single encode:       %.2f\n", wall / single
    printf "peak memory corvana (MB):     %.0f\n", cp / 1024
    printf "peak memory encoder (MB):     %.0f\n", ep / 1024
}'
