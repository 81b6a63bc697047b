#!/usr/bin/env bash
# The start benchmark: time to first paint, to the hosts page and idle memory of the real program
# beside WebKitGTK's own MiniBrowser showing a plain page, and the built front end alone in the
# MiniBrowser.
#
#   bench/start_page/run.sh [RUNS]     (default 5; BUILD_DIR picks the build, default build)
#
# BEFORE_DIST=/path/to/an/older/ui/dist adds that front end beside the current one, and
# BEFORE_PROGRAM=/path/to/an/older/pellmora that program beside this one, to compare two builds
# (the two started in turn, each first in every other pair).
# breakdown.sh splits one start's idle memory by process and by kind of mapping.
#
# The display is watched by screen_probe.cpp, one X connection polled every 2 ms. Until 15 Dec
# 2026 it was sampled by spawning xwininfo and ImageMagick's import for every look, which took
# the cores the start ran on and added 0.3 to 0.7 s to every time below "Earlier" (the plain
# page's first paint fell from 1337 to 890-1021 ms with the probe, nothing else changed).
#
# This build beside the one before the transfer rows' titles (305a9b6), 17 Dec 2026: the two
# programs started in turn, five pairs, medians; load average 27 to 35 at the start and 22 at the
# end while other builds and tests ran on the machine's six cores:
#
#   subject                               window  first paint  hosts page  idle PSS   idle anonymous
#   MiniBrowser, plain page               1653 ms   2853 ms        -       178.9 MiB    64.5 MiB
#   MiniBrowser, this front end           2144 ms   3227 ms        -       215.9 MiB    83.4 MiB
#   MiniBrowser, the earlier front end    2444 ms   3974 ms        -       216.7 MiB    83.6 MiB
#   Pellmora                              1561 ms   3794 ms     4288 ms    224.5 MiB    88.0 MiB
#   Pellmora, the earlier build           1396 ms   4337 ms     5200 ms    224.4 MiB    88.1 MiB
#
# No step is slower than the earlier build's beyond the spread of a loaded machine (the window
# 165 ms later, the first paint and the hosts page earlier, memory the same); a window that took
# seconds to show did not occur in these ten starts.
#
# On an idle machine, 15 Dec 2026, with the probe (medians of five, load average below 1, all
# eight cores; MiniBrowser opens at 1024 x 768 whatever it is asked, and the second row gives it
# the program's 1280 x 800 once it has painted):
#
#   subject                               window  first paint  hosts page  idle PSS   idle anonymous
#   MiniBrowser, plain page                685 ms    979 ms        -       185.4 MiB    64.4 MiB
#   MiniBrowser, plain page at 1280x800    704 ms    985 ms        -       186.6 MiB    65.3 MiB
#   MiniBrowser, this front end            660 ms   1075 ms        -       223.1 MiB    83.4 MiB
#   Pellmora                               489 ms    904 ms     1115 ms    233.2 MiB    87.4 MiB
#
# Before the tooltips shared one layer and the hosts page one menu (the same morning, same
# machine): Pellmora 531 and 455 ms, 995 and 854 ms, 1262 and 1050 ms, 240.2 and 240.1 MiB PSS,
# 92.7 and 92.6 MiB anonymous. The frame paints within a second and before the plain page, the
# hosts page shows at 1.1 s; PSS is 1.25 times the plain page's at the same size (the aim is 1.2).
# What is left of the difference is the script engine's own: with its JIT off
# (JSC_useJIT=0 breakdown.sh) the web process keeps 10.7 MiB PSS less, of which the code it
# compiles at start is 1.1 MB (233 functions in the baseline tier, 110 in the optimising one,
# JSC_reportBaselineCompileTimes=1); the rest is the compilers' own code and state. The start
# renders the shell twice and each card once, so there are no repeated renders to save. The
# program's own process keeps 12 MiB more than MiniBrowser's: its code and the script engine
# it answers the page's messages with (JSC's code pages 3.8 against 1.3 MiB).
#
# Earlier, 15 Dec 2026, sampled with a screenshot per look (medians of five, load average 3.3
# falling to 0.02, nothing else running):
#
#   subject                            window  first paint  hosts page  idle PSS   idle anonymous
#   MiniBrowser, plain page             785 ms   1337 ms        -       185.4 MiB    64.5 MiB
#   MiniBrowser, this front end         808 ms   1656 ms        -       223.3 MiB    83.4 MiB
#   Pellmora                            630 ms   1545 ms     1865 ms    239.8 MiB    92.4 MiB
#
# Marking the main stylesheet as not blocking the first paint moved it by no more than the noise
# (3109 against 3231 ms in a loaded run of the front end).
#
# Where the idle memory goes (breakdown.sh, single runs, anonymous MiB, before the two cuts
# below): the program's own process 31 against MiniBrowser's 30 (the larger window's surface is 1
# of it), the network process 11 against 11, the web process 58 against 24. A page with the same
# style sheet and start frame but no script keeps 26 there; the rest is the script's: compiled
# code about 8 (JSC_useJIT=0 keeps that much less, the optimising tier 4 of it: the view
# library's reconciler, made hot by the start's renders), the script heap 9 after a full
# collection (JSC_logGC=1; 5 of it live), the nine host cards about 6 (a home without hosts keeps
# that much less), half of that the tooltips on them (each tooltip's root and trigger, 1.6 of it
# without compiled code; keeping a closed tooltip's content out of the page saved nothing), and
# the fonts 1.4. Two cuts came of it: the logo, drawn at 64 px at most, was a 1254 x 1254
# picture that the engine kept decoded (6 MiB, 7 to 8 with its copies) and is now 128 x 128; and
# the two dictionaries (1.2) are modules of their own, of which only the language in force loads.
#
# Figures after those cuts, 15 Dec 2026 (medians of five, load average 17 falling to 10 while
# other lanes' builds and window tests ran; PSS moved by tens of MiB with the WebKit processes
# those started, so anonymous memory is the figure to compare):
#
#   subject                            window  first paint  hosts page  idle PSS   idle anonymous
#   MiniBrowser, plain page            2926 ms   4803 ms        -       127.0 MiB    64.3 MiB
#   MiniBrowser, this front end        2586 ms   5545 ms        -       216.2 MiB    83.3 MiB
#   MiniBrowser, the earlier front end 2582 ms   5366 ms        -       165.5 MiB    91.9 MiB
#   Pellmora                           2333 ms   5111 ms     6180 ms    171.0 MiB    92.8 MiB
#   Pellmora, the earlier build        1394 ms   3468 ms     4039 ms    243.7 MiB   101.1 MiB
#
# The two programs ran one after the other there, as the load fell; started in turn (five pairs,
# each order once, load 10 to 22) they gave 92.3 and 93.3 against 100.9 and 103.0 MiB anonymous,
# 230.0 against 239.4 MiB PSS in the quieter run, and from first paint to the hosts page 698 and
# 738 against 1065 and 1350 ms (first paint itself within the noise). An earlier run the same
# morning with nothing else of WebKit running gave the plain page 183.0 MiB PSS and 64.3 MiB
# anonymous, the earlier build 240.8 and 101.1: with 8.5 MiB less the program stands near 232 MiB,
# 1.27 x the plain page (the aim is 1.2 x).
#
# In the page, from the load's start (marks read through the window tests' driver, loaded
# machine): the start page arrives at 100-140 ms, the module runs at 360-610 (parsing the one
# module), its language's dictionary is there 70-190 ms later, the shell's first render takes
# 200-400 ms, the hosts answer comes 70-300 ms after it is asked, and the nine cards are drawn
# 400-700 ms after that: the first render of the shell and of the cards (the component kit's
# menus and tooltips, run for the first time) is where the time goes.
#
# Earlier figures, 15 Dec 2026 (medians of five; Xvfb 1600 x 1000, software rendering, WebKitGTK 2.50.6;
# pinned to cores 2-7 of a machine whose other builds and window tests kept the load average at
# 10.1 at the start and 13.3 at the end, so the times are several times those of an idle
# machine). "Before" is the build with the engine's default cache model, "after" the one with the
# document viewer model:
#
#   subject                      window  first paint  hosts page  idle PSS   idle anonymous
#   MiniBrowser, plain page      1916 ms   2884 ms        -       184.0 MiB    64.5 MiB
#   MiniBrowser, this front end  1760 ms   3465 ms        -       229.7 MiB    91.7 MiB
#   Pellmora, after              1473 ms   2992 ms     3898 ms    177.6 MiB   101.2 MiB
#   Pellmora, before             1792 ms   5030 ms     5839 ms    176.9 MiB   103.2 MiB
#
# The program's PSS fell below the plain page's in that run because another program's WebKit
# processes ran meanwhile and shared the libraries' pages: PSS moves by tens of MiB with what
# else runs, and the anonymous memory is the figure to compare. Two earlier runs the same morning
# (load 16 falling to 8; the service's address was then still the built-in one) gave, after
# against before, 242.6 against 244.4 and 242.4 against 240.3 MiB PSS beside 183.9 and 183.3 for
# the plain page (101.0 against 101.4 MiB anonymous in the second), the first paint at 3423
# against 3428 and 4146 against 2925 ms, and the hosts page at 4484 against 4386 and 4621
# against 3268 ms: the two builds start alike (the gaps follow the load) and the cache model
# keeps 0.4 to 2 MiB less. Where other programs did not lower it, the program's PSS stayed at
# 1.32 x the plain page's (the aim is 1.2 x).
#
# Per process, in single runs, the anonymous memory is 31 MiB against MiniBrowser's 29 for the
# program's own process, 11 against 11 for the network process and 61 against 23 for the web
# process: the page is the difference, about 10 MiB of it compiled script (JavaScriptCore with
# its JIT off keeps 50 MiB), which no setting of the web view changes. Measured and left out,
# none changing the web process's memory by more than the noise: no back/forward page cache
# alone, WebGL off, hardware acceleration never, memory pressure limits that release only caches
# (100 MiB, non-critical from a third), and the main bundle written in ASCII so the engine keeps
# its source in 8-bit characters (101.2 against 101.3 MiB anonymous). A memory limit low enough
# to reach the critical level at idle (40 MiB, polled every second) did give back about 12 MiB of
# the web process's PSS in single runs, but it discards all compiled script and collects at every
# poll for as long as the page stays idle.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-build}
case $build in /*) ;; *) build=$root/$build ;; esac
export BENCH_RUNS=${1:-5}
export BENCH_PROGRAM=$build/core/pellmora
cmake --build "$build" --target pellmora_bench_screen_probe >/dev/null
export BENCH_PROBE=$build/bench/pellmora_bench_screen_probe
export BENCH_DIST=${BENCH_DIST:-$root/ui/dist}
exec "$root/scripts/window-test-env" node "$root/bench/start_page/start_page.bench.mjs"
