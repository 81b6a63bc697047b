#!/usr/bin/env bash
# Where one start's idle memory goes, per process and per kind of mapping (see breakdown.mjs).
#
#   bench/start_page/breakdown.sh                 the program (BUILD_DIR picks the build)
#   bench/start_page/breakdown.sh plain           WebKitGTK's MiniBrowser on the benchmark's plain page
#   bench/start_page/breakdown.sh COMMAND [ARGS]  any other program, started the same way
#
# Engine variables pass through: JSC_useJIT=0 bench/start_page/breakdown.sh shows what compiled
# script costs, JSC_logGC=1 prints the script heap's size after each collection.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-build}
case $build in /*) ;; *) build=$root/$build ;; esac
mini_browser=/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
if [ $# -eq 0 ]; then
  set -- "$build/core/pellmora"
elif [ "$1" = plain ]; then
  printf '%s' '<!doctype html><title>Plain</title><body style="margin:0;background:#eef1f7"><p>A plain page.</p></body>' >"$scratch/plain.html"
  set -- "$mini_browser" "file://$scratch/plain.html"
fi
"$root/scripts/window-test-env" node "$root/bench/start_page/breakdown.mjs" "$@"
