#!/usr/bin/env bash
# The start benchmark: time to first paint and idle memory of the real program beside WebKitGTK's
# own MiniBrowser showing a plain page, and the built front end alone in the MiniBrowser.
#
#   bench/start_page/run.sh [RUNS]     (default 5; BUILD_DIR picks the build, default build)
#
# BEFORE_DIST=/path/to/an/older/ui/dist adds that front end beside the current one, and
# BEFORE_PROGRAM=/path/to/an/older/pellmora that program beside this one, to compare two builds.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-build}
case $build in /*) ;; *) build=$root/$build ;; esac
export BENCH_RUNS=${1:-5}
export BENCH_PROGRAM=$build/core/pellmora
export BENCH_DIST=${BENCH_DIST:-$root/ui/dist}
exec "$root/scripts/window-test-env" node "$root/bench/start_page/start_page.bench.mjs"
