#!/usr/bin/env bash
# Run inside a fresh Debian root where `apt install ./mfixdb_VERSION_ARCH.deb`
# has installed the package, with nothing else of the project there: what a
# user of the package does, from the installed files only.
#   check_installed.sh VERSION
set -euo pipefail
version=$1
fail() { echo "check_installed: $*" >&2; exit 1; }
has() {  # has WHAT TEXT PATTERN (an extended regular expression)
  grep -qE -- "$3" <<<"$2" || fail "$1: no \"$3\" in: $2"
}
run=/tmp/mfixdb-check/BED.RES
rm -rf /tmp/mfixdb-check

[ "$(command -v mfixdb)" = /usr/bin/mfixdb ] || fail "mfixdb is not /usr/bin/mfixdb on the PATH"
out=$(mfixdb --version)
has "mfixdb --version" "$out" "^mfixdb $version$"
has "mfixdb --version" "$out" "^plug-in MFIX $version \(MFIX_$version\) for host [0-9.]+: /usr/lib/.*/korvo/databases/libMMFIXDatabase.so$"
has "mfixdb --version" "$out" "^VTK 9\."

mfixdb synth "$run" --cells 6x10 --times 3 --quiet
out=$(mfixdb info "$run")
has "mfixdb info" "$out" "Fluid +60 cells"
out=$(mfixdb export "$run" /tmp/mfixdb-check/vtk --quiet)
[ "$out" = /tmp/mfixdb-check/vtk/BED.pvd ] && [ -s "$out" ] || fail "mfixdb export: $out"
# Fluid, Inlet and Outlet (Walls only with --show-walls).
[ "$(ls /tmp/mfixdb-check/vtk/BED_0002/ | wc -l)" = 3 ] || fail "mfixdb export: not three blocks in the last state"
out=$(mfixdb render "$run" /tmp/mfixdb-check/ep.png --var EP_g --quiet)
[ "$(head -c 8 /tmp/mfixdb-check/ep.png | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
  fail "mfixdb render: $out is no PNG"

out=$(MANWIDTH=200 man -P cat mfixdb-export 2>&1)
has "man mfixdb-export" "$out" "mfixdb-export - writes a run as VTK XML"
has "man mfixdb-export" "$out" "--grid \{blocks,structured\}"
# The default of --jobs is the user's cores, not the count of the machine that built the page.
has "man mfixdb-export" "$out" "--jobs .*=the number of cores"
for page in $(mfixdb --help | awk '/^Subcommands:/ { on = 1; next } on && /^  [a-z]/ { print "mfixdb-" $1 }') mfixdb; do
  man -w "$page" >/dev/null 2>&1 || fail "no man page $page"
done

# Completion as bash-completion loads it on the first <TAB> after "mfixdb".
complete_words() {  # complete_words WORD... : what <TAB> offers after them
  bash -c 'source /usr/share/bash-completion/bash_completion
           complete -p mfixdb >/dev/null 2>&1 || _completion_loader mfixdb
           [ "$(complete -p mfixdb)" = "complete -F _mfixdb mfixdb" ] || exit 3
           COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
           _mfixdb; printf "%s\n" "${COMPREPLY[@]}"' completion "$@"
}
[ "$(complete_words mfixdb ex)" = export ] || fail "mfixdb ex<TAB>: $(complete_words mfixdb ex)"
[ "$(complete_words mfixdb export --gr)" = --grid ] || fail "mfixdb export --gr<TAB>"
[ "$(complete_words mfixdb export --grid "" | sort | tr '\n' ' ')" = "blocks structured " ] || fail "--grid <TAB>"
[ "$(complete_words mfixdb info /tmp/mfixdb-check/B)" = "$run" ] || fail "mfixdb info RUN<TAB>"
[ "$(complete_words mfixdb series "$run" --var EP)" = EP_g ] ||
  fail "mfixdb series RUN --var EP<TAB>: $(complete_words mfixdb series "$run" --var EP)"
touch /tmp/mfixdb-check/notes.txt
[ "$(complete_words mfixdb stats /tmp/mfixdb-check/ | sort | tr '\n' ' ')" = "$run /tmp/mfixdb-check/vtk " ] ||
  fail "mfixdb stats <TAB>: not the run files and folders: $(complete_words mfixdb stats /tmp/mfixdb-check/)"

# Debian's own interpreter, no PYTHONPATH: the same values as mfixdb's stats.
stats_mean=$(mfixdb stats "$run" --var EP_g --times 2:2 --block Fluid -q | awk -F, 'NR == 2 { print $6 }')
out=$(env -u PYTHONPATH /usr/bin/python3 -c "
import mfixdb, sys
with mfixdb.open(sys.argv[1]) as run:
    mean = run.read('EP_g', -1).astype('float64').mean()
    print(mfixdb.__version__, len(run), abs(mean - float(sys.argv[2])) < 1e-6 * abs(mean))
" "$run" "$stats_mean")
[ "$out" = "$version 3 True" ] || fail "python3 -c 'import mfixdb': $out, not $version 3 True (stats' mean $stats_mean)"
echo "check_installed: mfixdb $version as installed: --version, synth, info, export, render, man pages, completion, Python"
