#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Runs every example of docs/cli.md as written, in order, in a fresh folder
# holding the example label as label.json, with the built tool first on the
# PATH and the keys, the configuration and the home folder in that folder.
# An example is an indented line "$ COMMAND"; it must exit 0, or N when it
# ends in "# exit N". Each line shown under it must be among what it wrote:
# a message ("seclabel...") to standard error, any other line to standard
# output. A line that names the user's home folder is an illustration.
#   cli_doc_examples.sh TOOL docs/cli.md LABEL.json
set -eu
tool=$1
doc=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
label_json=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/run" "$work/home"
cp "$label_json" "$work/run/label.json"
export PATH="$(cd "$(dirname "$tool")" && pwd):$PATH"
export HOME="$work/home"
unset LABEL_ENGINE_HOME XDG_DATA_HOME XDG_CONFIG_HOME
cd "$work/run"

failures=0
count=0
# Each example, then the status lines shown under it, as "C<TAB>command" and
# "S<TAB>line" records.
awk '
  /^    \$ / { sub(/^    \$ /, ""); print "C\t" $0; shown = 1; next }
  shown && /^    / && /\/home\/alice/ { next }
  shown && /^    seclabel/ { sub(/^    /, ""); print "S\t" $0; next }
  shown && /^    / { sub(/^    /, ""); print "O\t" $0; next }
  !/^    / { shown = 0 }
' "$doc" >"$work/examples"

check() {
  [ -z "$command" ] && return 0
  count=$((count + 1))
  want=0
  case $command in
    *"# exit "*) want=${command##*# exit } ;;
  esac
  set +e
  sh -c "$command" >"$work/out" 2>"$work/err"
  got=$?
  set -e
  if [ "$got" != "$want" ]; then
    echo "FAIL: \$ $command: exit $got, not $want"
    sed 's/^/  /' "$work/err"
    failures=$((failures + 1))
  fi
  while IFS="$(printf '\t')" read -r stream line; do
    where="$work/err"
    [ "$stream" = O ] && where="$work/out"
    if ! grep -qxF -- "$line" "$where"; then
      echo "FAIL: \$ $command: no line \"$line\""
      sed 's/^/  /' "$where"
      failures=$((failures + 1))
    fi
  done <"$work/status"
}

command=""
: >"$work/status"
while IFS="$(printf '\t')" read -r kind text; do
  if [ "$kind" = C ]; then
    check
    command=$text
    : >"$work/status"
  else
    printf '%s\t%s\n' "$kind" "$text" >>"$work/status"
  fi
done <"$work/examples"
check

echo "$count examples, $failures failures"
[ "$failures" -eq 0 ] && [ "$count" -gt 0 ]
