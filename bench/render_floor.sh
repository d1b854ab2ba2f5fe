# Shared by render_bench.sh and motion_bench.sh (sourced, not run): the payloads, the render
# measured with its process tree's peak memory, and the floor every render is compared with:
# the render's own video re-encoded once with the render's settings (libx264 CRF 20, the
# render's preset, AAC), decoding included, in the same run.
# Expects $work (a private folder) and $corvana.

# The render payload the studio builds from the sample project (app/models/studio_models.cpp),
# one scene map a line.
sample_scenes() {
    cat <<'JSON'
{"title":"Hook","type":"hero_title","headline":"The World in Numbers","subtitle":"A zero-key showcase built from Remotion components only","seconds":3.5,"accent":"22d3ee"}
{"title":"Population","type":"stat_card","headline":"8.1B","subtitle":"People sharing one connected planet","seconds":4.0,"accent":"22d3ee"}
{"title":"Megacities","type":"bar_chart","headline":"Largest megacities","subtitle":"Population, millions","seconds":5.5,"accent":"a78bfa","chartData":[{"label":"Tokyo","value":37.0},{"label":"Delhi","value":32.0},{"label":"Shanghai","value":29.0},{"label":"Sao Paulo","value":22.0}]}
{"title":"Energy mix","type":"pie_chart","headline":"Global energy mix","subtitle":"Share by source","seconds":5.0,"accent":"f59e0b","chartData":[{"label":"Renewables","value":30.0},{"label":"Gas","value":28.0},{"label":"Coal","value":25.0},{"label":"Nuclear","value":17.0}]}
{"title":"Close","type":"text_card","headline":"Told entirely in data","subtitle":"The story of our world","seconds":5.0,"accent":"34d399"}
JSON
}

# payload N [HEADLINE]: N scenes, the sample's kinds in rotation, of 4 to 6 seconds (4, 4.5,
# ..., 6 in turn); for N = 5 the sample payload itself. HEADLINE replaces the headline of
# scene 12.
payload() {
    if [ "$1" -eq 5 ]; then
        sample_scenes | awk 'BEGIN { printf "[" } { printf "%s%s", (NR > 1 ? "," : ""), $0 }
                             END { print "]" }'
        return
    fi
    sample_scenes | awk -v n="$1" -v edit="${2:-}" '
        { kind[NR - 1] = $0 }
        END {
            printf "["
            for (i = 1; i <= n; i++) {
                s = kind[(i - 1) % 5]
                sub(/"seconds":[0-9.]+/, "\"seconds\":" 4 + ((i - 1) % 5) * 0.5, s)
                sub(/"headline":"[^"]*"/, "\"headline\":\"" \
                    (i == 12 && edit != "" ? edit : "Fact " i) "\"", s)
                printf "%s%s", (i > 1 ? "," : ""), s
            }
            print "]"
        }'
}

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

# timed NAME COMMAND...: runs COMMAND (standard output to NAME.out, errors to NAME.err) and
# writes NAME.wall (seconds), NAME.cpu (user + system seconds of it and its children) and
# NAME.mib (peak memory of its process tree).
timed() {
    name=$1
    shift
    start=$(now)
    /usr/bin/time -f '%U %S' -o "$work/$name.time" "$@" > "$work/$name.out" 2> "$work/$name.err" &
    pid=$!
    peak_memory "$pid" > "$work/$name.peak"
    wait "$pid" || { cat "$work/$name.err" >&2; exit 1; }
    end=$(now)
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f\n", e - s }' > "$work/$name.wall"
    tail -n 1 "$work/$name.time" | awk '{ printf "%.2f\n", $1 + $2 }' > "$work/$name.cpu"
    awk '{ printf "%.0f\n", $1 / 1024 }' "$work/$name.peak" > "$work/$name.mib"
}

# render NAME RUNTIME CACHE PAYLOAD [OPTIONS...]: renders PAYLOAD to NAME.mp4 with the scene
# cache in CACHE; NAME.video holds the video's seconds.
render() {
    name=$1 runtime=$2 cache=$3 input=$4
    shift 4
    timed "$name" env TMPDIR="$work" XDG_CACHE_HOME="$cache" \
        "$corvana" render "$input" --runtime "$runtime" -o "$work/$name.mp4" "$@"
    sed 's/.*"seconds":\([0-9.eE+-]*\).*/\1/' "$work/$name.out" > "$work/$name.video"
}

# floor NAME PRESET: re-encodes NAME.mp4 once as the render encodes (CRF 20, PRESET, AAC) into
# NAME.floor.mp4; writes NAME.floor.{wall,cpu,mib}.
floor() {
    timed "$1.floor" ffmpeg -hide_banner -loglevel error -y -i "$work/$1.mp4" -map 0:v:0 \
        -map 0:a:0 -c:v libx264 -crf 20 -preset "$2" -pix_fmt yuv420p -c:a aac \
        "$work/$1.floor.mp4"
}

r() { cat "$work/$1"; }

# report NAME LABEL: the render against its floor.
report() {
    awk -v label="$2" -v wall="$(r "$1.wall")" -v cpu="$(r "$1.cpu")" -v mib="$(r "$1.mib")" \
        -v video="$(r "$1.video")" -v fwall="$(r "$1.floor.wall")" \
        -v fcpu="$(r "$1.floor.cpu")" -v fmib="$(r "$1.floor.mib")" 'BEGIN {
        printf "%s (video %.3f s)\n", label, video
        printf "  render:   %7.2f s wall  %7.2f s cpu  %5d MiB peak (all processes)\n", wall, cpu, mib
        printf "  floor:    %7.2f s wall  %7.2f s cpu  %5d MiB peak (re-encode of its own video)\n", fwall, fcpu, fmib
        printf "  render / floor:  %.2f wall, %.2f cpu\n", wall / fwall, cpu / fcpu
    }'
}
