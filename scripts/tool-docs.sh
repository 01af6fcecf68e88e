#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Makes the tool's man page and its bash and zsh completion from the tool's
# own help texts (seclabel help, seclabel help COMMAND), so that neither can
# drift from --help.
#   scripts/tool-docs.sh TOOL VERSION OUTDIR
# writes OUTDIR/seclabel.1.gz, OUTDIR/seclabel.bash-completion, OUTDIR/_seclabel.
set -euo pipefail
tool=$1 version=$2 out=$3
mkdir -p "$out"

# The commands, as the command list names them (not "help").
commands=$("$tool" help | awk '/^commands:/{on=1; next} on && /^  [a-z]/{print $1} on && /^$/{exit}' |
  grep -vx help)
[[ -n "$commands" ]] || { echo "tool-docs: no commands in \"$tool help\"" >&2; exit 1; }

# roff text: backslashes escaped, minus signs as such, no line read as a request.
roff() { sed -e 's/\\/\\e/g' -e 's/-/\\-/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"; }

# The option names of one command's help: the words before the description.
options_of() {
  "$tool" help "$1" | awk '/^  -/{sub(/^  /, ""); split($0, part, /   +/); print part[1]}' |
    tr ',' '\n' | awk '{print $1}' | grep '^-'
}

man=$out/seclabel.1
{
  echo ".TH SECLABEL 1 \"\" \"seclabel $version\" \"User Commands\""
  echo ".SH NAME"
  echo "seclabel \\- protect, restore, inspect and relabel files under security labels"
  echo ".SH SYNOPSIS"
  "$tool" help | awk '/^usage:/{sub(/^usage: /, ""); print; next} /^       /{sub(/^ +/, ""); print; next} {exit}' |
    roff | sed 's/^/.B /; s/$/\n.br/'
  echo ".SH DESCRIPTION"
  echo "seclabel does every job of the seclabel core library from a shell. It loads"
  echo "the core library beside itself, or where an install puts it, and the library"
  echo "its label engine beside the library's own file. Every command below takes"
  echo "\\fB\\-q\\fR, \\fB\\-\\-quiet\\fR (no status lines, only errors) and \\fB\\-h\\fR, \\fB\\-\\-help\\fR."
  echo ".SH COMMANDS"
  for c in $commands; do
    echo ".SS $c"
    "$tool" help "$c" | awk -v man="$man" '
      BEGIN { part = "usage" }
      part == "usage" && /^$/ { part = "summary"; next }
      part == "usage" { sub(/^usage: /, ""); sub(/^       /, ""); print "U " $0; next }
      part == "summary" && /^$/ { part = "options"; next }
      part == "summary" { print "S " $0; next }
      part == "options" && /^$/ { part = "details"; print "D "; next }
      part == "options" { sub(/^  /, ""); n = split($0, p, /   +/); d = ""; for (i = 2; i <= n; i++) d = d p[i]; print "O " p[1] "\t" d; next }
      { print "D " $0 }' |
      while IFS= read -r line; do
        kind=${line:0:1} text=${line:2}
        case $kind in
          U) printf '.nf\n.B %s\n.fi\n' "$(roff <<<"$text")" ;;
          S) printf '.PP\n%s\n' "$(roff <<<"$text")" ;;
          O) printf '.TP\n.B %s\n%s\n' "$(roff <<<"${text%%$'\t'*}")" "$(roff <<<"${text#*$'\t'}")" ;;
          D) if [[ -z "$text" ]]; then echo ".PP"; else roff <<<"$text"; fi ;;
        esac
      done
    echo ".PP"
  done
  echo ".SH EXIT STATUS"
  "$tool" help | awk '/^Exit status:/{on=1} on' | roff
  echo ".SH FILES"
  echo ".TP"
  echo ".B Tavelin.ini"
  echo "The configuration file beside the core library, which holds the stored"
  echo "credentials; where that file cannot be written, the one in"
  echo "\\fI\${XDG_CONFIG_HOME:\\-\$HOME/.config}/seclabel/\\fR (\\fBseclabel device status\\fR says which)."
  echo ".TP"
  echo ".B label.keystore, label.token"
  echo "The engine's keys, in the key home (\\fBseclabel keys where\\fR)."
  echo ".SH SEE ALSO"
  echo "The README of the seclabel sources, and docs/cli.md for worked examples."
} > "$man"
gzip -9n -f "$man"

# bash: the command, then its options.
{
  echo "# bash completion for seclabel, made from its help texts"
  echo "_seclabel() {"
  echo "  local cur=\${COMP_WORDS[COMP_CWORD]} command=\${COMP_WORDS[1]}"
  echo "  if [[ \$COMP_CWORD -eq 1 ]]; then"
  echo "    COMPREPLY=(\$(compgen -W \"$(echo $commands) help --version --quiet --help\" -- \"\$cur\"))"
  echo "    return"
  echo "  fi"
  echo "  local options="
  echo "  case \$command in"
  for c in $commands; do echo "    $c) options=\"$(options_of "$c" | tr '\n' ' ' | sed 's/ $//')\" ;;"; done
  echo "    help) COMPREPLY=(\$(compgen -W \"$(echo $commands)\" -- \"\$cur\")); return ;;"
  echo "  esac"
  echo "  if [[ \$cur == -* ]]; then"
  echo "    COMPREPLY=(\$(compgen -W \"\$options\" -- \"\$cur\"))"
  echo "  else"
  echo "    COMPREPLY=(\$(compgen -f -- \"\$cur\"))"
  echo "  fi"
  echo "}"
  echo "complete -o filenames -F _seclabel seclabel"
} > "$out/seclabel.bash-completion"

# zsh: the same words.
{
  echo "#compdef seclabel"
  echo "# zsh completion for seclabel, made from its help texts"
  echo "local -a commands"
  echo "commands=("
  "$tool" help | awk '/^commands:/{on=1; next} on && /^  [a-z]/{n=$1; $1=""; sub(/^ +/, ""); gsub(/'"'"'/, ""); print "  '"'"'" n ":" $0 "'"'"'"} on && /^$/{exit}'
  echo ")"
  echo "if (( CURRENT == 2 )); then"
  echo "  _describe 'seclabel command' commands"
  echo "  return"
  echo "fi"
  echo "local -a options"
  echo "case \$words[2] in"
  for c in $commands; do echo "  $c) options=($(options_of "$c" | tr '\n' ' ' | sed 's/ $//')) ;;"; done
  echo "esac"
  echo "if [[ \$PREFIX == -* ]]; then"
  echo "  compadd -a options"
  echo "else"
  echo "  _files"
  echo "fi"
} > "$out/_seclabel"
