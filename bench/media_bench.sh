#!/bin/sh
# A 12-scene Motion render with one of the user's pictures behind every scene and a music bed,
# against the floor: a re-encode of the render's own output with the same encoder settings.
# Then the same with a clip behind every scene. Prints wall times and ratios.
#
# usage: bench/media_bench.sh [path/to/corvana]    (default: build/cli/corvana)
# Needs ffmpeg and a speech tool named `say` (the Linux stand-ins are found beside corvana).
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
corvana=${1:-"$here/build/cli/corvana"}
[ -x "$corvana" ] || { echo "media_bench: no corvana program at $corvana (build first)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/corvana-media-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }
ff -f lavfi -i "testsrc2=s=2400x1600" -frames:v 1 "$work/picture.png"
ff -f lavfi -i "testsrc2=s=1280x720:rate=30" -t 4 -pix_fmt yuv420p "$work/clip.mp4"
ff -f lavfi -i "sine=frequency=220" -t 20 "$work/music.m4a"

payload() { # $1: background file name
    printf '['
    i=1
    while [ $i -le 12 ]; do
        [ $i -gt 1 ] && printf ','
        printf '{"title":"Scene %d","headline":"Headline %d","subtitle":"A line under it",' $i $i
        printf '"seconds":4,"background":"%s"}' "$1"
        i=$((i + 1))
    done
    printf ']\n'
}
payload picture.png > "$work/pictures.json"
payload clip.mp4 > "$work/clips.json"

now() { date +%s.%N; }

run() { # $1: payload name; prints "render floor"
    start=$(now)
    TMPDIR="$work" XDG_CACHE_HOME="$work/cache" "$corvana" render "$work/$1.json" \
        --runtime motion --music "$work/music.m4a" -o "$work/$1.mp4" \
        > /dev/null 2> "$work/$1.log" || { cat "$work/$1.log" >&2; exit 1; }
    end=$(now)
    floor_start=$(now)
    ff -i "$work/$1.mp4" -c:v libx264 -crf 20 -preset medium -rc-lookahead 20 \
        -pix_fmt yuv420p -c:a aac "$work/$1-floor.mp4"
    floor_end=$(now)
    echo "$start $end $floor_start $floor_end"
}

for kind in pictures clips; do
    set -- $(run $kind)
    awk -v k="$kind" -v s="$1" -v e="$2" -v fs="$3" -v fe="$4" 'BEGIN {
        printf "%-8s motion render wall seconds: %.2f\n", k, e - s
        printf "%-8s floor (re-encode) seconds:  %.2f\n", k, fe - fs
        printf "%-8s render / floor:             %.2f\n", k, (e - s) / (fe - fs)
    }'
done
