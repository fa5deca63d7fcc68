#!/usr/bin/env bash
# Installs what is missing (Debian packages), builds the Release configuration and runs fpctl's scripted demo:
# two fingers are enrolled on the simulated reader through the real driver and the secure pipeline's adapters,
# then identified, verified and deleted. The demo's data go to a fresh temporary folder.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"

build="${FP_DEMO_BUILD_DIR:-$root/build/release}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFP_TESTS=OFF -DFP_BENCH=OFF > /dev/null
cmake --build "$build" --parallel "$(nproc)" --target fpctl

data="$(mktemp -d "${TMPDIR:-/tmp}/fpctl-demo.XXXXXX")"
trap 'rm -rf "$data"' EXIT
"$build/tools/fpctl/fpctl" --data "$data" demo
