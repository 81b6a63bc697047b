#!/usr/bin/env bash
# The terminal page benchmark: the real program's terminal beside `ssh -tt` on the same sshd.
#
#   bench/terminal_page/run.sh [FILE_MIB]      (default 256; BUILD_DIR picks the build, default build)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-build}
case $build in /*) ;; *) build=$root/$build ;; esac
export BENCH_FILE_MIB=${1:-256}
export PELLMORA_HARNESS=$build/core/pellmora-window-harness
export PELLMORA_SSH_PEER=$build/core/pellmora-ssh-peer
. "$root/scripts/lib/node-path"
cd "$root/ui"
exec "$root/scripts/window-test-env" node_modules/.bin/vitest run -c "$root/bench/page.vitest.config.ts" terminal_page/
