#!/bin/sh
# Fails when a C++ source differs from the project's .clang-format (a dry run: nothing is changed).
set -eu
cd "$(dirname "$0")/.."
files=$(git ls-files 'app/*.cpp' 'app/*.h' 'cli/*.cpp' 'cli/*.h' 'host/*.cpp' 'host/*.h' \
    'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' 'server/*.cpp' 'server/*.h')
# shellcheck disable=SC2086 # one file name a word
clang-format --dry-run --Werror $files
echo "Formatting: every file matches .clang-format"
