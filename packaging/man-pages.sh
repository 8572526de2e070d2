#!/usr/bin/env bash
# Makes the man pages of mfixdb from its --help texts with help2man, so that
# they never disagree: mfixdb.1 and mfixdb-COMMAND.1 for each command,
# gzipped as Debian's man pages are, in OUTDIR.
# Usage: man-pages.sh MFIXDB OUTDIR VERSION
set -euo pipefail
MFIXDB=$(realpath "$1")
out=$2
version=$3
here=$(dirname "$0")
source "$here/help-texts.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# help2man runs "mfixdb [COMMAND] --help" through the shell: this mfixdb
# gives the help text as help_text shows it.
{
  echo '#!/usr/bin/env bash'
  echo "MFIXDB='$MFIXDB'"
  declare -f help_text
  echo 'if [ "${!#}" = --help ]; then set -- "${@:1:$#-1}"; fi'
  echo 'help_text "$@"'
} > "$work/mfixdb"
chmod +x "$work/mfixdb"

mapfile -t names < <(commands)
rm -rf "$out"
mkdir -p "$out"
page() {  # page NAME DESCRIPTION SEE-ALSO [COMMAND]
  local name=$1 summary=$2 see=$3 command=${4:-}
  printf '[SEE ALSO]\n%s\n' "$see" > "$work/see-also"
  PATH="$work:$PATH" help2man --no-info --no-discard-stderr --version-string="$version" \
    --source="mfixdb $version" --manual="mfixdb" --name="$summary" --include="$work/see-also" \
    --output="$out/$name.1" "mfixdb${command:+ $command}"
  # The page is NAME(1), named as man looks it up.
  local upper=${name^^}
  sed -i -E "s/^\\.TH MFIXDB /.TH ${upper//-/\\\\-} /" "$out/$name.1"
  [ -z "$command" ] || sed -i -E "/^\\.SH NAME/{n;s/^mfixdb $command/mfixdb\\\\-$command/}" "$out/$name.1"
  gzip -9n "$out/$name.1"
}

see=""
for c in "${names[@]}"; do see+=".BR mfixdb\\-$c (1),"$'\n'; done
page mfixdb "looks at MFIX runs through the MFIX database plug-in" "${see%,$'\n'}"
for c in "${names[@]}"; do
  page "mfixdb-$c" "$(description "$c")" ".BR mfixdb (1)" "$c"
done
