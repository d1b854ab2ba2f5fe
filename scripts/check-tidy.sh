#!/bin/sh
# clang-tidy (.clang-tidy) on the C++ sources of the app, the command line and the host that
# changed: since the merge base with origin/main, or since the previous commit when there is no
# origin/main or HEAD is on it. Uses the compile commands of a configured build folder
# (default: build). Any warning fails the check. A changed header is checked through the source
# file of the same name beside it.
set -eu
cd "$(dirname "$0")/.."
build="${1:-${BUILD_DIR:-build}}"
if [ ! -f "$build/compile_commands.json" ]; then
    echo "clang-tidy: $build/compile_commands.json is missing; configure the build first" >&2
    exit 2
fi

base=""
if git rev-parse -q --verify origin/main >/dev/null; then
    base=$(git merge-base HEAD origin/main)
fi
if [ -z "$base" ] || [ "$base" = "$(git rev-parse HEAD)" ]; then
    base=$(git rev-parse -q --verify HEAD~1 || true)
fi
if [ -z "$base" ]; then
    echo "clang-tidy: no earlier commit to compare with, nothing checked"
    exit 0
fi

# Added and modified files only: a file that was only moved keeps what it had.
changed=$(git diff --name-only --diff-filter=AM "$base" -- \
    'app/*.cpp' 'app/*.h' 'cli/*.cpp' 'cli/*.h' 'host/*.cpp' 'host/*.h')
sources=""
for file in $changed; do
    case "$file" in
    *.h) file="${file%.h}.cpp" ;;
    esac
    if [ -f "$file" ] && grep -qF "\"file\": \"$PWD/$file\"" "$build/compile_commands.json"; then
        case " $sources " in
        *" $file "*) ;;
        *) sources="$sources $file" ;;
        esac
    fi
done
if [ -z "$sources" ]; then
    echo "clang-tidy: no changed source since $(git rev-parse --short "$base")"
    exit 0
fi

count=$(echo $sources | wc -w)
echo "clang-tidy: $count changed source(s) since $(git rev-parse --short "$base")"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
# shellcheck disable=SC2086 # one file name a word
printf '%s\n' $sources | xargs -P 2 -n 2 clang-tidy -p "$build" --quiet --warnings-as-errors='*' \
    >"$log" 2>&1 || status=$?
# Leave out clang-tidy's count of what it found (and filtered) in system headers.
grep -v ' generated\.$' "$log" || true
if [ "$status" -ne 0 ]; then
    echo "clang-tidy: warnings in the changed sources (above)" >&2
    exit 1
fi
echo "clang-tidy: no warnings"
