# What the man pages and the bash completion are made from: mfixdb's own
# --help texts, read when mfixdb is built. Sourced by man-pages.sh and
# completion.sh; $MFIXDB is the program.

# mfixdb's --help (with a command: that command's). The default of --jobs is
# the cores of the machine that runs it, shown as such rather than as the
# build machine's count.
help_text() {
  "$MFIXDB" "$@" --help | sed -E 's/^(  -j,--jobs [^ =]*)=[0-9]+/\1=the number of cores/'
}

# The commands, one a line: the first word of each line of Subcommands:.
commands() {
  help_text | awk '/^Subcommands:/ { on = 1; next } on && /^  [a-z]/ { print $1 } on && /^$/ { on = 0 }'
}

# A command's one-line description, as Subcommands: gives it.
description() {
  help_text | awk -v c="$1" '/^Subcommands:/ { on = 1; next }
    on && $1 == c { sub(/^  [^ ]+ +/, ""); print; exit }'
}

# The options of a command (none: mfixdb's own), one a line: the names
# joined by commas, a tab, and the value's type as --help gives it (empty
# for a flag), e.g. "-j,--jobs<TAB>N=the number of cores".
options() {
  help_text "$@" | awk '/^Options:/ { on = 1; next } on && /^[^ ]/ { on = 0 }
    on && /^  -/ { line = substr($0, 3); sub(/  .*/, "", line)
      names = line; sub(/ .*/, "", names); type = substr(line, length(names) + 2)
      print names "\t" type }'
}

# The positional arguments of a command, in order, one a line.
positionals() {
  help_text "$@" | awk '/^Positionals:/ { on = 1; next } on && /^[^ ]/ { on = 0 } on && /^  [A-Z]/ { print $1 }'
}
