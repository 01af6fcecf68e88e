#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Windows tool, under wine, with every kind of name the file system
# holds: Latin, Chinese and mixed names as arguments and found under -r, and
# paths beyond 260 characters in every command that takes a file.
#   windows_names.sh WINDOWS_TOOL WINE_RUN LABEL_JSON
# Exit status 0 when every check passes.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../common/script_preamble.sh"

tool=$1 wine_run=$2 label_json=$3
# wine turns the Unix names and arguments into UTF-16 by the Unix locale.
export LC_ALL=C.UTF-8
work=$(mktemp -d "${TMPDIR:-/tmp}/seclabel-names.XXXXXX")
trap '[[ -n "${KEEP:-}" ]] || rm -rf "$work"' EXIT
mkdir -p "$work/home"

win() { LABEL_ENGINE_HOME="Z:$work/home" "$wine_run" "$tool" -q "$@" >/dev/null; }

win build-label "$(w "$label_json")" -o "$(w "$work/label.der")" || exit 1
label=$(w "$work/label.der")

# Names as arguments: each protected, verified, looked at and restored.
names=("Résumé.txt" "中文名.txt" "mixed-Ré中文-x.txt")
mkdir -p "$work/args"
for name in "${names[@]}"; do
  plain="$work/args/$name" sealed="$work/args/$name.sl" back="$work/args/$name.back"
  printf 'content of %s\n' "$name" >"$plain"
  check "$name: protect" win protect "$(w "$plain")" "$(w "$sealed")" -l "$label"
  check "$name: the protected file has its name" test -s "$sealed"
  check "$name: verify" win verify "$(w "$sealed")"
  check "$name: status reads the size" \
    bash -c "LABEL_ENGINE_HOME='Z:$work/home' '$wine_run' '$tool' status --csv '$(w "$sealed")' 2>&1 | grep -q ',yes,'"
  check "$name: restore" win restore "$(w "$sealed")" "$(w "$back")"
  check "$name: restored byte for byte" cmp -s "$plain" "$back"
done

# The same names under -r, in a folder of a Chinese name.
tree="$work/树"
mkdir -p "$tree/sub" "$work/sealed" "$work/back" "$work/longback"
for name in "${names[@]}"; do printf 'tree %s\n' "$name" >"$tree/sub/$name"; done
check "-r protect" win protect -r "$(w "$tree")" --out-dir "$(w "$work/sealed")" -l "$label"
for name in "${names[@]}"; do
  check "-r protect wrote $name.sl" test -s "$work/sealed/树/sub/$name.sl"
done
check "-r verify" win verify -r "$(w "$work/sealed")"
check "-r status finds every file" \
  bash -c "LABEL_ENGINE_HOME='Z:$work/home' '$wine_run' '$tool' status -r --csv '$(w "$work/sealed")' | grep -c ',yes,' | grep -qx ${#names[@]}"
check "-r restore" win restore -r "$(w "$work/sealed")" --out-dir "$(w "$work/back")"
for name in "${names[@]}"; do
  check "-r restored $name" cmp -s "$tree/sub/$name" "$work/back/sealed/树/sub/$name"
done

# Long paths: a folder whose path has more than 260 characters, every command.
long="$work/$(printf 'folder-%02d/' {1..30})中文"
mkdir -p "$long"
check "the long folder's path has more than 260 characters" test "${#long}" -gt 260
printf 'long path content\n' >"$long/plain.txt"
L=$(w "$long")
check "long: protect" win protect "$L/plain.txt" "$L/plain.sl" -l "$label"
check "long: verify" win verify "$L/plain.sl"
check "long: info" win info "$L/plain.sl"
check "long: status" win status "$L/plain.sl"
check "long: restore" win restore "$L/plain.sl" "$L/back.txt"
check "long: restored byte for byte" cmp -s "$long/plain.txt" "$long/back.txt"
check "long: label" win label "$L/plain.sl" -o "$L/label.der"
check "long: fingerprint" win fingerprint "$L/label.der"
check "long: show-label" win show-label "$L/label.der" -o "$L/label.json"
check "long: build-label" win build-label "$L/label.json" -o "$L/again.der"
check "long: build-label gives the same label" cmp -s "$long/label.der" "$long/again.der"
check "long: relabel" win relabel "$L/plain.sl" -l "$L/label.der"
mkdir -p "$long/out"
check "long: protect --out-dir" win protect "$L/plain.txt" --out-dir "$L/out" -l "$label"
check "long: verify -r" win verify -r "$L/out"
check "long: restore -r --out-dir" win restore -r "$L/out" --out-dir "$(w "$work/longback")"
check "long: -r restored the file" cmp -s "$long/plain.txt" "$work/longback/out/plain.txt"

# A configuration file whose path has more than 260 characters: the
# credentials are stored there, read back and open the device.
(umask 077 && printf '4711x\n' >"$work/pin")
check "long: device enrol -c" \
  win device enrol --user longuser --pin-file "$(w "$work/pin")" -c "$L/Tavelin.ini"
check "long: the configuration file was written" grep -q '^PinCode=' "$long/Tavelin.ini"
check "long: credentials show -c" \
  bash -c "LABEL_ENGINE_HOME='Z:$work/home' '$wine_run' '$tool' credentials show -c '$L/Tavelin.ini' 2>&1 | grep -q longuser"
check "long: device open --stored -c" win device open --stored -c "$L/Tavelin.ini"
# The PIN file at a long path; credentials store into a configuration file
# whose own path is below 260 characters and whose lock file is beyond.
near="$work/$(printf 'n%.0s' {1..100})/$(printf 'e%.0s' {1..100})"
mkdir -p "$near"
N=$(w "$near")
near_ini="$N/$(printf 'c%.0s' $(seq $((257 - ${#N}))))"
check "near: the configuration path has 258 characters" test "${#near_ini}" -eq 258
cp "$work/pin" "$long/pin"
check "long: credentials store --pin-file" \
  win credentials store --user longuser --slot 0 --pin-file "$L/pin" -c "$near_ini"
check "near: the credentials were stored" \
  bash -c "LABEL_ENGINE_HOME='Z:$work/home' '$wine_run' '$tool' credentials show -c '$near_ini' 2>&1 | grep -q longuser"
# The key home backed up to a long path and put back from it.
check "long: keys backup" win keys backup "$L/keys"
check "long: the backup holds the keystore" cmp -s "$work/home/label.keystore" "$long/keys/label.keystore"
check "long: keys restore -f" win keys restore "$L/keys" -f

checks_passed name
