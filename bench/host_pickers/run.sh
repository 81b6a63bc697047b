#!/usr/bin/env bash
# The host pickers benchmark: each list of hosts outside the hosts page (the terminal picker, the
# files view's source picker, a snippet's Run menu, the New snippet dialog) opened with a few
# hosts beside thousands, in one run on the demo preview in Chromium.
#
#   bench/host_pickers/run.sh [SMALL LARGE [ROUNDS]]   (default 100 8000 5)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
export BENCH_SMALL=${1:-100} BENCH_LARGE=${2:-8000} BENCH_ROUNDS=${3:-5}
. "$root/scripts/lib/node-path"
cd "$root/ui"
exec node_modules/.bin/vitest run -c "$root/bench/preview.vitest.config.ts" host_pickers/
