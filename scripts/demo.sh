#!/usr/bin/env bash
# Installs what is missing (Debian packages), builds the Release configuration and runs fpctl's scripted demo of
# each unit, both on the simulated reader through the real driver:
#   - the secure unit: two fingers are enrolled through the secure pipeline's adapters (the reader's controller
#     enrolls and matches), then identified, verified and deleted;
#   - the host unit: fingers 102 and 101 of the bundled prints are enrolled from windows of impressions 1-3 through
#     the host sensor adapter stand-in, hostmatcher (the algorithm library enrolls and matches) and hoststore, then
#     finger 102 is identified and verified from impression 4 (a touch its enrollment never saw), and deleted.
# The demos' data go to a fresh temporary folder.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"

build="${FP_DEMO_BUILD_DIR:-$root/build/release}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFP_TESTS=OFF -DFP_BENCH=OFF > /dev/null
cmake --build "$build" --parallel "$(nproc)" --target fpctl

data="$(mktemp -d "${TMPDIR:-/tmp}/fpctl-demo.XXXXXX")"
trap 'rm -rf "$data"' EXIT
status=0
echo "#### The secure unit"
"$build/tools/fpctl/fpctl" --data "$data" demo || status=1
echo
echo "#### The host unit"
"$build/tools/fpctl/fpctl" --unit host --data "$data" demo || status=1
exit $status
