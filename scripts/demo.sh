#!/usr/bin/env bash
# Installs what is missing, builds the engine and the command-line host (Release) and runs the
# host's demo. Arguments are passed to `fpdhost demo` (for example --product 12 --workdir DIR).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup-deps.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$root/build/release" --target fpdhost -j "$(nproc)"
exec "$root/build/release/bin/fpdhost" demo "$@"
