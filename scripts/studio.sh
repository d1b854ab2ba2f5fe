#!/bin/sh
# Installs what is missing, builds the studio and its account service, starts the service on
# 127.0.0.1:8470 unless one answers there already, then starts the studio.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
build="${BUILD_DIR:-build}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --target corvana_studio corvana corvana-accounts linux_tools

if [ -z "${CORVANA_ACCOUNT_URL:-}" ]; then
    answers() {
        perl -MIO::Socket::INET -e \
            'exit(IO::Socket::INET->new(PeerAddr => "127.0.0.1:8470", Timeout => 1) ? 0 : 1)'
    }
    if ! answers; then
        data="${XDG_DATA_HOME:-$HOME/.local/share}/corvana-accounts"
        mkdir -p "$data"
        echo "Starting the account service (log: $data/service.log)"
        nohup "$build/server/corvana-accounts" --listen 127.0.0.1:8470 \
            >>"$data/service.log" 2>&1 </dev/null &
        tries=0
        until answers || [ "$tries" -ge 30 ]; do
            sleep 0.1
            tries=$((tries + 1))
        done
    fi
fi
exec "$build/host/corvana_studio" "$@"
