#!/bin/sh
# Renders the sample project's five scenes with the fast renderer through `corvana render`
# and compares the time taken with one single ffmpeg encode of a video of the same length and
# the same encoder settings, the floor for a design that encodes each clip and then the join.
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

now() { date +%s.%N; }

# The render's files go to the bench's own temporary folder.
start=$(now)
TMPDIR="$work" "$corvana" render "$work/sample.json" --runtime ffmpeg -o "$work/sample.mp4" \
    > "$work/result.json" 2> "$work/progress.txt" ||
    { cat "$work/progress.txt" >&2; exit 1; }
end=$(now)
video=$(sed 's/.*"seconds":\([0-9.eE+-]*\).*/\1/' "$work/result.json")

# One encode of a video of the same length: the same source, size, rate and encoder settings.
single_start=$(now)
ffmpeg -hide_banner -loglevel error -y \
    -f lavfi -i "color=c=0x0F172A:s=1920x1080:rate=30:duration=$video" \
    -f lavfi -i "anullsrc=channel_layout=stereo:sample_rate=44100" \
    -vf "vignette=PI/4.5" -map 0:v:0 -map 1:a:0 \
    -c:v libx264 -crf 20 -preset medium -pix_fmt yuv420p -c:a aac -t "$video" "$work/single.mp4"
single_end=$(now)

awk -v s="$start" -v e="$end" -v v="$video" -v ss="$single_start" -v se="$single_end" 'BEGIN {
    wall = e - s; single = se - ss
    printf "render wall seconds:        %.2f\n", wall
    printf "video seconds:              %.2f\n", v
    printf "render wall / video:        %.2f\n", wall / v
    printf "single encode wall seconds: %.2f\n", single
    printf "single encode wall / video: %.2f\n", single / v
}'
