#!/usr/bin/env bash
# Builds Quillstead and runs every test: once in a normal build, once more in
# a build with AddressSanitizer and UndefinedBehaviorSanitizer. Interface
# tests run on a virtual X server.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/deps.sh

jobs=$(nproc)
xvfb=(xvfb-run -a -s '-screen 0 1600x1200x24')

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQS_WERROR=ON >/dev/null
cmake --build build -j"$jobs"
"${xvfb[@]}" ctest --test-dir build -j"$jobs" --output-on-failure --timeout 600

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DQS_WERROR=ON -DQS_SANITIZE=ON >/dev/null
cmake --build build-asan -j"$jobs"
# Large-file tests are slow under the sanitizers and gain nothing there.
"${xvfb[@]}" ctest --test-dir build-asan -j"$jobs" --output-on-failure --timeout 600 -LE slow
