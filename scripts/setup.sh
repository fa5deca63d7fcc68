#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the demo and the benchmarks need, and the tools the READMEs'
# measuring commands use (jq, time, openssl, python3).
# Idempotent: asks dpkg first and touches apt only when something is missing.
set -euo pipefail

packages=(
  g++ make cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev
  libopencv-core-dev libopencv-imgproc-dev
  libopencv-features2d-dev libopencv-calib3d-dev
  gnuplot-nox
  clang libclang-rt-14-dev
  jq time openssl python3
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
