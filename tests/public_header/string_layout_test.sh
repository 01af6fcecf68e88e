#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds config_path_client as a C++14 caller with the given compiler and
# flags against the built library, and runs it in a fresh folder with its own
# engine home and user key.
#   string_layout_test.sh INCLUDE_DIR LIBRARY_DIR SOURCE COMPILER [FLAGS...]
set -euo pipefail
include=$1 libdir=$2 source=$3; shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/home" "$work/config" "$work/run"
"$@" -std=c++14 -Wall -Wextra -Wpedantic -Werror -I"$include" "$source" -o "$work/client" \
  -L"$libdir" -lseclabelcore -Wl,-rpath,"$libdir"
LABEL_ENGINE_HOME="$work/home" XDG_CONFIG_HOME="$work/config" "$work/client" "$work/run"
