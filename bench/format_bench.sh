#!/bin/sh
# Renders the five sample scenes through `corvana render` in each runtime at 16:9 and 9:16
# 1080p, and compares each render with its floor: one re-encode of the render's own output with
# the same encoder settings (libx264 CRF 20, preset medium, yuv420p, AAC). A format costs nothing
# beyond its pixels when the ratio render / floor is no worse at 9:16 than at 16:9.
# Then a 2160p motion render: the frames per second the whole render reached (drawing and
# encoding at once) against the frames per second its floor encodes. Equal figures mean the
# drawing keeps the encoder fed.
#
# usage: bench/format_bench.sh [path/to/corvana] [runtimes]   (default: build/cli/corvana,
#        "ffmpeg motion")
# Needs ffmpeg and a speech tool named `say` (the Linux stand-ins are found beside corvana).
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
corvana=${1:-"$here/build/cli/corvana"}
runtimes=${2:-"ffmpeg motion"}
[ -x "$corvana" ] || { echo "format_bench: no corvana program at $corvana (build first)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/corvana-format-bench.XXXXXX")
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
since() { awk -v s="$1" -v e="$(now)" 'BEGIN { printf "%.2f", e - s }'; }

# render NAME RUNTIME FORMAT SIZE: renders with an empty scene cache into NAME.mp4; prints the
# wall seconds.
render() {
    start=$(now)
    TMPDIR="$work" XDG_CACHE_HOME="$work/cache-$1" "$corvana" render "$work/sample.json" \
        --runtime "$2" --format "$3" --size "$4" -o "$work/$1.mp4" \
        > "$work/$1.result" 2> "$work/$1.progress" || { cat "$work/$1.progress" >&2; exit 1; }
    since "$start"
}

# floor NAME: re-encodes NAME.mp4 with the renders' settings; prints the wall seconds.
floor() {
    start=$(now)
    ffmpeg -hide_banner -loglevel error -y -i "$work/$1.mp4" \
        -c:v libx264 -crf 20 -preset medium -pix_fmt yuv420p -c:a aac "$work/$1-floor.mp4"
    since "$start"
}

frames() {
    ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets \
        -of default=nw=1:nk=1 "$work/$1.mp4"
}

printf '%-8s %-6s %-6s %8s %8s %8s\n' runtime format size render floor ratio
for runtime in $runtimes; do
    for format in 16:9 9:16; do
        name="$runtime-$(echo "$format" | tr ':' '_')"
        wall=$(render "$name" "$runtime" "$format" 1080p)
        base=$(floor "$name")
        awk -v r="$runtime" -v f="$format" -v w="$wall" -v b="$base" \
            'BEGIN { printf "%-8s %-6s %-6s %7.2fs %7.2fs %8.2f\n", r, f, "1080p", w, b, w / b }'
    done
done

case " $runtimes " in *" motion "*)
    wall=$(render uhd motion 16:9 2160p)
    base=$(floor uhd)
    n=$(frames uhd)
    awk -v n="$n" -v w="$wall" -v b="$base" 'BEGIN {
        printf "motion 16:9 2160p, %d frames\n", n
        printf "  drawn and encoded:   %.2f frames/s (render %.2f s, narration included)\n", n / w, w
        printf "  encoded alone:       %.2f frames/s (floor %.2f s)\n", n / b, b
        printf "  render / floor:      %.2f\n", w / b
    }' ;;
esac
