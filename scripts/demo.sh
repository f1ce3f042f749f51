#!/usr/bin/env bash
# Installs what is missing, builds the engine and the command-line host (Release) and calibrates the
# host's synthetic panel through the engine: templates from frame series, test images corrected and
# measured, pictures written. Arguments go to `fpdhost calibrate` (for example --size 512x512 --seed 7
# --workdir DIR).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup-deps.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$root/build/release" --target fpdhost -j "$(nproc)"
exec "$root/build/release/bin/fpdhost" calibrate "$@"
