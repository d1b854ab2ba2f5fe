#!/bin/sh
# The Motion renderer's encoder memory against the number of scenes: renders a payload of 5 and
# one of 200 short narrated scenes (every third a bar chart) with `corvana render --runtime
# motion` and prints, for each, the peak resident memory (VmHWM) of the encoder (the ffmpeg that
# reads the frames) and of corvana itself, with the wall time.
#
# usage: bench/motion_memory_bench.sh [path/to/corvana] [SCENES...]   (default: 5 200)
# Needs ffmpeg and a speech tool named `say` (the Linux stand-ins are found beside corvana), and
# /proc. The 200-scene render makes about 200 s of 1080p video: expect several minutes.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
corvana=${1:-"$here/build/cli/corvana"}
[ $# -gt 0 ] && shift
counts=${*:-"5 200"}
[ -x "$corvana" ] || { echo "motion_memory_bench: no corvana program at $corvana" >&2; exit 2; }
[ -d /proc/self ] || { echo "motion_memory_bench: needs /proc" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/corvana-motion-memory.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

# N scenes of 1.5 s, each narrated; every third a bar chart of four entries.
payload() {
    awk -v n="$1" 'BEGIN {
        printf "["
        for (i = 1; i <= n; i++) {
            if (i > 1) printf ","
            if (i % 3 == 0)
                printf "{\"type\":\"bar_chart\",\"title\":\"Chart %d\",\"headline\":\"Scene %d\",\"subtitle\":\"\",\"seconds\":1.5,\"chartData\":[{\"label\":\"A\",\"value\":%d},{\"label\":\"B\",\"value\":20},{\"label\":\"C\",\"value\":30},{\"label\":\"D\",\"value\":40}]}", i, i, i
            else
                printf "{\"type\":\"text_card\",\"title\":\"Beat %d\",\"headline\":\"Scene %d\",\"subtitle\":\"\",\"seconds\":1.5}", i, i
        }
        printf "]\n"
    }'
}

kb() { awk '/^VmHWM/ {print $2}' "/proc/$1/status" 2>/dev/null || true; }

now() { date +%s.%N; }

for n in $counts; do
    payload "$n" > "$work/payload-$n.json"
    start=$(now)
    TMPDIR="$work" XDG_CACHE_HOME="$work/cache" "$corvana" render "$work/payload-$n.json" \
        --runtime motion -o "$work/out-$n.mp4" > "$work/result-$n.json" 2> "$work/progress-$n.txt" &
    pid=$!
    own=0
    encoder=0
    while kill -0 "$pid" 2>/dev/null; do
        p=$(kb "$pid"); [ -n "$p" ] && [ "$p" -gt "$own" ] && own=$p
        for child in $(cat "/proc/$pid/task/$pid/children" 2>/dev/null); do
            # The encoder is the ffmpeg that reads raw frames from its standard input.
            if { tr '\0' ' ' < "/proc/$child/cmdline"; } 2>/dev/null | grep -q -- '-f rawvideo'; then
                p=$(kb "$child"); [ -n "$p" ] && [ "$p" -gt "$encoder" ] && encoder=$p
            fi
        done
        sleep 0.2
    done
    wait "$pid" || { tail -5 "$work/progress-$n.txt" >&2; exit 1; }
    end=$(now)
    awk -v n="$n" -v s="$start" -v e="$end" -v ep="$encoder" -v cp="$own" 'BEGIN {
        printf "%4d scenes: encoder peak %4.0f MB, corvana peak %4.0f MB, wall %.1f s\n",
               n, ep / 1024, cp / 1024, e - s
    }'
done
