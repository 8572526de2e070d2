#!/usr/bin/env bash
# The bash completion made at build time, sourced as bash-completion would:
# choices from the --help texts, and after --var the variables of the run on
# the line, for whole names, the last of a comma-separated list, names with
# spaces; nothing (and quickly) where the line has no run that can be read.
# Usage: completion.sh COMPLETION_FILE MFIXDB
set -uo pipefail
completion=$1
mfixdb=$(realpath "$2")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "completion: $*" >&2; exit 1; }

"$mfixdb" synth "$scratch/run/BED.RES" --cells 4x6 --times 2 >/dev/null 2>&1 || fail "mfixdb synth failed"
printf 'not a restart file\n' >"$scratch/BAD.RES"
cd "$scratch" || exit 1

# What <TAB> offers after the words, one a line, sorted.
offers() {
  bash -c 'source "$0"
           COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
           COMPREPLY=(); _mfixdb; [ ${#COMPREPLY[@]} -eq 0 ] || printf "%s\n" "${COMPREPLY[@]}"' "$completion" "$mfixdb" "$@" | sort | tr '\n' ' '
}
check() {  # check "EXPECTED" WORD...
  local expected=$1 got
  shift
  got=$(offers "$@")
  [ "$got" = "$expected" ] || fail "mfixdb $*<TAB>: \"$got\", not \"$expected\""
}

check "render " re
check "x y z " render run/BED.RES out.png --component ""
check "csv json " stats run/BED.RES --format ""
check "P_g P_star " series run/BED.RES --var P
check "EP_g,Gas\\ Velocity " series run/BED.RES --var EP_g,Ga
check "P_g P_star " stats run --cell 1,1,1 --var P          # a folder names the run
check "P_g P_star " export run/BED out --var P              # NAME of NAME.RES too
check "ROP_s_1 " plot out.png run/BED.RES --at 0,0,0 --var RO
check "" series run/BED.RES --var NOPE
check "" series --var P                                     # no run on the line
start=$(date +%s)
check "" series BAD.RES --var P                             # a run that cannot be read: nothing
[ $(($(date +%s) - start)) -le 3 ] || fail "a run that cannot be read took more than 3 s"
echo "completion: choices, and variable names from the run on the line"
