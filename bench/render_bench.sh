#!/bin/sh
# Measures the Fast renderer through `corvana render` against the floor of one single ffmpeg
# encode of a video of the same length and the same encoder settings, in the same run:
#  1. the sample project's five scenes, rendered with an empty scene cache;
#  2. a 24-scene project rendered with an empty cache, then again after one scene's headline
#     changed (the re-render a user waits for while iterating);
# and, for every render, the peak of the resident memory summed over corvana and every
# process it started (sampled every 0.1 s).
#
# usage: bench/render_bench.sh [path/to/corvana]    (default: build/cli/corvana)
# Needs ffmpeg and a speech tool named `say` (the Linux stand-ins are found beside corvana).
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
corvana=${1:-"$here/build/cli/corvana"}
[ -x "$corvana" ] || { echo "render_bench: no corvana program at $corvana (build first)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/corvana-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

# The render payload the studio builds from the sample project (app/models/studio_models.cpp).
cat > "$work/sample.json" <<'JSON'
[
 {"title":"Hook","type":"hero_title","headline":"The World in Numbers","subtitle":"A zero-key showcase built from Remotion components only","seconds":3.5,"accent":"22d3ee"},
 {"title":"Population","type":"stat_card","headline":"8.1B","subtitle":"People sharing one connected planet","seconds":4.0,"accent":"22d3ee"},
 {"title":"Megacities","type":"bar_chart","headline":"Largest megacities","subtitle":"Population, millions","seconds":5.5,"accent":"a78bfa","chartData":[{"label":"Tokyo","value":37.0},{"label":"Delhi","value":32.0},{"label":"Shanghai","value":29.0},{"label":"Sao Paulo","value":22.0}]},
 {"title":"Energy mix","type":"pie_chart","headline":"Global energy mix","subtitle":"Share by source","seconds":5.0,"accent":"f59e0b","chartData":[{"label":"Renewables","value":30.0},{"label":"Gas","value":28.0},{"label":"Coal","value":25.0},{"label":"Nuclear","value":17.0}]},
 {"title":"Close","type":"text_card","headline":"Told entirely in data","subtitle":"The story of our world","seconds":5.0,"accent":"34d399"}
]
JSON

# 24 scenes of four seconds; `project24 HEADLINE` puts HEADLINE on scene 12.
project24() {
    i=1
    printf '['
    while [ $i -le 24 ]; do
        headline="Fact number $i"
        [ $i -eq 12 ] && headline=$1
        [ $i -gt 1 ] && printf ','
        printf '{"title":"Part %s","type":"text_card","headline":"%s","subtitle":"Told in four seconds","seconds":4.0,"accent":"22d3ee"}' "$i" "$headline"
        i=$((i + 1))
    done
    printf ']\n'
}
project24 "Fact number 12" > "$work/p24.json"
project24 "A changed headline" > "$work/p24-edited.json"

now() { date +%s.%N; }

# The peak resident memory in KiB of process $1 and all its descendants, summed, sampled
# until it ends; prints the peak.
peak_memory() {
    peak=0
    while kill -0 "$1" 2>/dev/null; do
        kib=$(ps -e -o pid= -o ppid= -o rss= | awk -v root="$1" '
            { parent[$1] = $2; rss[$1] = $3 }
            END {
                for (p in parent) {
                    q = p
                    while (q != "" && q != 1 && q != root) q = parent[q]
                    if (q == root) sum += rss[p]
                }
                print sum + 0
            }')
        [ "$kib" -gt "$peak" ] && peak=$kib
        sleep 0.1
    done
    echo "$peak"
}

# measure NAME CACHE PAYLOAD: renders PAYLOAD with the scene cache in CACHE; writes
# NAME.wall, NAME.video and NAME.peak (MiB).
measure() {
    start=$(now)
    TMPDIR="$work" XDG_CACHE_HOME="$2" "$corvana" render "$3" --runtime ffmpeg \
        > "$work/$1.result" 2> "$work/$1.progress" &
    pid=$!
    peak_memory "$pid" > "$work/$1.peak"
    wait "$pid" || { cat "$work/$1.progress" >&2; exit 1; }
    end=$(now)
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f\n", e - s }' > "$work/$1.wall"
    sed 's/.*"seconds":\([0-9.eE+-]*\).*/\1/' "$work/$1.result" > "$work/$1.video"
    awk '{ printf "%.0f\n", $1 / 1024 }' "$work/$1.peak" > "$work/$1.mib"
}

measure sample "$work/cache-sample" "$work/sample.json"
video=$(cat "$work/sample.video")

# One encode of a video of the same length: the same source, size, rate and encoder settings.
single_start=$(now)
ffmpeg -hide_banner -loglevel error -y \
    -f lavfi -i "color=c=0x0F172A:s=1920x1080:rate=30:duration=$video" \
    -f lavfi -i "anullsrc=channel_layout=stereo:sample_rate=44100" \
    -vf "vignette=PI/4.5" -map 0:v:0 -map 1:a:0 \
    -c:v libx264 -crf 20 -preset medium -pix_fmt yuv420p -c:a aac -t "$video" "$work/single.mp4" &
single_pid=$!
peak_memory "$single_pid" > "$work/single.peak"
wait "$single_pid"
single_end=$(now)
single=$(awk -v s="$single_start" -v e="$single_end" 'BEGIN { printf "%.2f\n", e - s }')

measure full24 "$work/cache-24" "$work/p24.json"
measure edit24 "$work/cache-24" "$work/p24-edited.json"

r() { cat "$work/$1"; }
awk -v wall="$(r sample.wall)" -v v="$video" -v single="$single" \
    -v mem="$(r sample.mib)" -v smem="$(awk '{ printf "%.0f", $1 / 1024 }' "$work/single.peak")" \
    -v w24="$(r full24.wall)" -v v24="$(r full24.video)" -v m24="$(r full24.mib)" \
    -v e24="$(r edit24.wall)" -v em24="$(r edit24.mib)" 'BEGIN {
    printf "five sample scenes, empty cache\n"
    printf "  render wall seconds:          %.2f\n", wall
    printf "  video seconds:                %.2f\n", v
    printf "  render wall / video:          %.2f\n", wall / v
    printf "  single encode wall seconds:   %.2f\n", single
    printf "  render / single encode:       %.2f\n", wall / single
    printf "  peak memory, all processes:   %d MiB (single encode: %d MiB)\n", mem, smem
    printf "24 scenes, empty cache\n"
    printf "  render wall seconds:          %.2f (video %.2f s)\n", w24, v24
    printf "  peak memory, all processes:   %d MiB\n", m24
    printf "24 scenes, one headline changed\n"
    printf "  re-render wall seconds:       %.2f\n", e24
    printf "  re-render / full render:      %.1f %%\n", 100 * e24 / w24
    printf "  peak memory, all processes:   %d MiB\n", em24
}'
grep -c cached "$work/edit24.progress" | awk '{ printf "  scenes found in the cache:    %d of 24\n", $1 }'
