#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# scripts/wine-run.sh for the 64-bit build: wine64 in the prefix
# build-win64/wineprefix (WINEPREFIX overrides it). The win64 build's
# cross-compiling emulator.
set -euo pipefail
export SECLABEL_WINE_ARCH=win64
exec "$(dirname "${BASH_SOURCE[0]}")/wine-run.sh" "$@"
