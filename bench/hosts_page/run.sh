#!/usr/bin/env bash
# The hosts page benchmark: the real program's hosts page with a generated ~/.ssh/config of a
# few hosts beside one of thousands, in one run.
#
#   bench/hosts_page/run.sh [SMALL LARGE [ROUNDS]]   (default 100 8000 3; BUILD_DIR picks the build)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-build}
case $build in /*) ;; *) build=$root/$build ;; esac
export BENCH_SMALL=${1:-100} BENCH_LARGE=${2:-8000} BENCH_ROUNDS=${3:-3}
export PELLMORA_HARNESS=$build/core/pellmora-window-harness
. "$root/scripts/lib/node-path"
cd "$root/ui"
exec "$root/scripts/window-test-env" node_modules/.bin/vitest run -c "$root/bench/page.vitest.config.ts" hosts_page/
