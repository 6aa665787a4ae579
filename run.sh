#!/usr/bin/env bash
# Builds Quillstead and starts it; arguments go to the program
# (source directory, backup directory, options).
set -euo pipefail
cd "$(dirname "$0")"
./scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
program=build/ui/bin/quillstead
if [ -x "$program" ]; then
  exec "$program" "$@"
fi
echo "The build did not make $program." >&2
exit 1
