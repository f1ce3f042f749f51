#!/usr/bin/env bash
# Calibrates every product of the product table through `fpdhost calibrate`, as its hosts acquire
# it: the plain drive, prep acquisition (trigger mode 3, prep capture 1: dark/light groups for the
# products of image group kind 3) and paired defect frames (exposure mode 0x81). Prints one line per
# run and a summary; exits 1 when a run fails. Not part of CI: a whole walk takes minutes.
#
#   bash scripts/walk-products.sh [--size WxH] [--jobs N] [--fpdhost PATH] [--drives "plain prep paired"]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
size=256x256
jobs=4
fpdhost=$root/build/release/bin/fpdhost
drives="plain prep paired"
while [ $# -gt 0 ]; do
    case $1 in
    --size) size=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --fpdhost) fpdhost=$2; shift 2 ;;
    --drives) drives=$2; shift 2 ;;
    *) echo "walk-products.sh: unknown option '$1'" >&2; exit 2 ;;
    esac
done
[ -x "$fpdhost" ] || { echo "walk-products.sh: no $fpdhost (build the fpdhost target first)" >&2; exit 2; }

# The product codes, as the table lists them.
codes=$(sed -n '/kProductCodes\[\] = {/,/};/p' "$root/settings/ProdManager.cpp" | tr -c '0-9\n' ' ' | tr ' ' '\n' |
    grep -E '^[0-9]+$' | grep -v '^$')
[ "$(echo "$codes" | wc -l)" -eq 168 ] || { echo "walk-products.sh: expected 168 product codes" >&2; exit 2; }

scratch=$(mktemp -d /tmp/walk-products.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

run_one() {
    local fpdhost=$1 size=$2 scratch=$3 drive=$4 code=$5
    local args=()
    case $drive in
    plain) ;;
    prep) args=(--param 2019=3 --param 2032=1) ;;
    paired) args=(--param 2050=0x81) ;;
    esac
    local dir=$scratch/$drive-$code log=$scratch/$drive-$code.log status=0
    "$fpdhost" calibrate --workdir "$dir" --product "$code" --size "$size" "${args[@]}" >"$log" 2>&1 || status=$?
    local kind failure
    kind=$(grep -o 'image group kind [0-9]' "$log" | head -1 | cut -d' ' -f4)
    failure=$(grep -E 'FAILED|UNUSABLE|needs the algorithm library|does not acquire|: Err[A-Z][A-Za-z]* \((-?[1-9])' "$log" |
        grep -v 'ErrOk' | head -1 | sed 's/^ *//' || true)
    printf '%-6s %4s  kind %s  %s  %s\n' "$drive" "$code" "${kind:--}" "$([ $status -eq 0 ] && echo passed || echo FAILED)" "$failure"
    rm -rf "$dir"
}
export -f run_one

for drive in $drives; do
    for code in $codes; do
        echo "$drive $code"
    done
done | xargs -P "$jobs" -n 2 bash -c 'run_one "$0" "$1" "$2" "$3" "$4"' "$fpdhost" "$size" "$scratch" >"$scratch/results"

sort -k1,1 -k2,2n "$scratch/results"
total=$(wc -l <"$scratch/results")
failed=$(grep -c ' FAILED ' "$scratch/results" || true)
echo "walked $total runs ($drives) at $size: $((total - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
