#!/usr/bin/env bash
# The start benchmark: time to first paint, to the hosts page and idle memory of the real program
# beside WebKitGTK's own MiniBrowser showing a plain page, and the built front end alone in the
# MiniBrowser.
#
#   bench/start_page/run.sh [RUNS]     (default 5; BUILD_DIR picks the build, default build)
#
# BEFORE_DIST=/path/to/an/older/ui/dist adds that front end beside the current one, and
# BEFORE_PROGRAM=/path/to/an/older/pellmora that program beside this one, to compare two builds.
#
# Figures, 15 Dec 2026 (medians of five; Xvfb 1600 x 1000, software rendering, WebKitGTK 2.50.6;
# pinned to cores 2-7 of a machine whose other builds kept the load average at 16.1 at the start
# and 8.2 at the end, so the times are several times those of an idle machine). "Before" is the
# build with the engine's default cache model, "after" the one with the document viewer model:
#
#   subject                      window  first paint  hosts page  idle PSS   idle anonymous
#   MiniBrowser, plain page      2297 ms   4294 ms        -       183.3 MiB    64.2 MiB
#   MiniBrowser, this front end  2611 ms   5961 ms        -       186.7 MiB    93.8 MiB
#   Pellmora, after              1559 ms   4146 ms     4621 ms    242.4 MiB   101.0 MiB
#   Pellmora, before             1280 ms   2925 ms     3268 ms    240.3 MiB   101.4 MiB
#
# An earlier run the same morning (load 16.3 falling to 7.5) gave, after against before, 242.6
# against 244.4 MiB PSS beside 183.9 for the plain page, 3423 against 3428 ms to the first paint
# and 4484 against 4386 ms to the hosts page: the two builds start alike (the gap above is the
# load), and the cache model keeps 0.4 to 1.8 MiB less, within what PSS moves by between runs.
# Idle PSS stays at 1.32 x the plain page's (the aim is 1.2 x). Per process, in single runs, the
# anonymous memory is 31 MiB against MiniBrowser's 29 for the program's own process, 11 against
# 11 for the network process and 61 against 23 for the web process: the page is the difference,
# about 10 MiB of it compiled script (JavaScriptCore with its JIT off keeps 50 MiB), which no
# setting of the web view changes.
# Measured and left out, none changing the web process's memory by more than the noise: no
# back/forward page cache alone, WebGL off, hardware acceleration never, memory pressure limits
# that release only caches (100 MiB, non-critical from a third), and the main bundle written in
# ASCII so the engine keeps its source in 8-bit characters (101.2 against 101.3 MiB). A memory
# limit low enough to reach the critical level at idle (40 MiB, polled every second) did give
# back about 12 MiB of the web process's PSS in single runs, but it
# discards all compiled script and collects at every poll for as long as the page stays idle.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-build}
case $build in /*) ;; *) build=$root/$build ;; esac
export BENCH_RUNS=${1:-5}
export BENCH_PROGRAM=$build/core/pellmora
export BENCH_DIST=${BENCH_DIST:-$root/ui/dist}
exec "$root/scripts/window-test-env" node "$root/bench/start_page/start_page.bench.mjs"
