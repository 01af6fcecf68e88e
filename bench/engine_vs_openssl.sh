#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# SM3 and SM4-CTR throughput of the label engine beside OpenSSL's, on this
# machine, in one run. Builds nothing: pass the build folder (default build/).
#   bench/engine_vs_openssl.sh [build-dir]    (ROUNDS=n: best of n rounds, default 3)
set -eu

build=${1:-build}
. "$(dirname "$0")/bench_support.sh"
bench="$build/bench-programs/bench_engine"
require "$bench"
command -v openssl >/dev/null || { echo "openssl not found" >&2; exit 1; }

rounds=${ROUNDS:-3}
json=$(mktemp)
trap 'rm -f "$json"' EXIT

# bytes_per_second of the named benchmark, from Google Benchmark's JSON.
engine_rate() {
  awk -v name="\"$1\"," '
    $1 == "\"name\":" && $2 == name { found = 1 }
    found && $1 == "\"bytes_per_second\":" { gsub(",", "", $2); printf "%.0f\n", $2; exit }
  ' "$json"
}

# openssl speed prints the rate in 1000s of bytes per second, last column.
openssl_rate() {
  openssl speed -evp "$1" -seconds 2 -bytes 16384 2>/dev/null |
    awk 'END { v = $NF; sub("k$", "", v); printf "%.0f\n", v * 1000 }'
}

max() { if [ "$1" -gt "$2" ]; then echo "$1"; else echo "$2"; fi; }

# Engine and OpenSSL alternate, and each keeps its best round, so a burst of
# load on a shared machine does not decide the ratio.
sm3_engine=0 sm4_engine=0 sm3_openssl=0 sm4_openssl=0
i=0
while [ "$i" -lt "$rounds" ]; do
  "$bench" --benchmark_filter='BM_Sm3/1048576|BM_Sm4Ctr/1048576' --benchmark_min_time=2 \
    --benchmark_format=json >"$json"
  sm3_engine=$(max "$sm3_engine" "$(engine_rate BM_Sm3/1048576)")
  sm4_engine=$(max "$sm4_engine" "$(engine_rate BM_Sm4Ctr/1048576)")
  sm3_openssl=$(max "$sm3_openssl" "$(openssl_rate sm3)")
  sm4_openssl=$(max "$sm4_openssl" "$(openssl_rate sm4-ctr)")
  i=$((i + 1))
done

echo "engine CPU path: $("$build/bench-programs/engine_paths" 1 | sed -n 's/^active path: \([^;]*\);.*/\1/p')"
printf '%-10s %16s %16s %8s\n' algorithm "engine MB/s" "openssl MB/s" ratio
for row in "SM3 $sm3_engine $sm3_openssl" "SM4-CTR $sm4_engine $sm4_openssl"; do
  set -- $row
  awk -v n="$1" -v e="$2" -v o="$3" \
    'BEGIN { printf "%-10s %16.1f %16.1f %7.2fx\n", n, e / 1e6, o / 1e6, e / o }'
done
