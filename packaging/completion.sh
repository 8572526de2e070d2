#!/usr/bin/env bash
# Writes the bash completion of mfixdb on standard output, made from its
# --help texts so that it never disagrees with them: the commands, each
# command's options, an option's choices ({a,b} in --help), run files
# (*.RES) and folders for RUN, folders for OUTDIR, files for the rest; after
# --var the variables of the run on the line (mfixdb info --names RUN).
# Usage: completion.sh MFIXDB
set -euo pipefail
MFIXDB=$(realpath "$1")
source "$(dirname "$0")/help-texts.sh"

# One case branch: the options (every name), the options that take a value
# as NAME=TYPE words, and the positional arguments, of a command ("": mfixdb;
# its own options, such as --plugin, are a command's too).
branch() {
  local command=$1 names="" valued="" line name type
  while IFS=$'\t' read -r line type; do
    names+=" ${line//,/ }"
    # An optional value ([SECONDS]) is left for the user to type.
    if [ -n "$type" ] && [ "${type:0:1}" != "[" ]; then
      for name in ${line//,/ }; do valued+=" $name=${type%% *}"; done
    fi
  done < <(options ${command:+"$command"}; [ -z "$command" ] || options | grep -v -e '^-h,--help')
  printf '    %s)\n' "${command:-\"\"}"
  printf "      options='%s'\n" "${names# }"
  printf "      valued='%s'\n" "${valued# }"
  printf "      positionals='%s' ;;\n" "$(positionals ${command:+"$command"} | tr '\n' ' ' | sed 's/ $//')"
}

mapfile -t names < <(commands)
cat <<HEAD
# bash completion for mfixdb: commands, options, their choices and run files
# (*.RES). Made from mfixdb's --help texts when it was built
# (packaging/completion.sh); do not edit.

_mfixdb() {
  local cur=\${COMP_WORDS[COMP_CWORD]} prev=\${COMP_WORDS[COMP_CWORD-1]}
  local commands='${names[*]}'
  local command="" options valued positionals i word type taken=0 expect=""
  # The command is the first word that is not an option or an option's value
  # (--plugin PATH); the positional arguments so far are counted after it.
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=\${COMP_WORDS[i]}
    if [ -n "\$expect" ]; then expect=""; continue; fi
    _mfixdb_spec "\$command"
    case " \$valued " in *" \$word="*) expect=1; continue ;; esac
    case \$word in
      -*) ;;
      *) if [ -z "\$command" ]; then command=\$word; else taken=\$((taken + 1)); fi ;;
    esac
  done
  _mfixdb_spec "\$command"
  COMPREPLY=()
  if [ -n "\$expect" ] || [[ " \$valued " == *" \$prev="* ]]; then
    type=\${valued#*"\$prev="}
    type=\${type%% *}
    case \$type in
      *{*}*) type=\${type#*\{}; type=\${type%%\}*}
             mapfile -t COMPREPLY < <(compgen -W "\${type//,/ }" -- "\$cur") ;;
      PATH) compopt -o filenames 2>/dev/null; mapfile -t COMPREPLY < <(compgen -f -- "\$cur") ;;
      FILE) compopt -o filenames 2>/dev/null; mapfile -t COMPREPLY < <(compgen -f -- "\$cur") ;;
      "NAME[,NAME..]") _mfixdb_variables ;;
    esac
    return 0
  fi
  if [[ \$cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "\$options" -- "\$cur")
    return 0
  fi
  if [ -z "\$command" ]; then
    mapfile -t COMPREPLY < <(compgen -W "\$commands" -- "\$cur")
    return 0
  fi
  set -- \$positionals
  shift "\$taken" 2>/dev/null || set --
  compopt -o filenames 2>/dev/null
  case \${1:-} in
    RUN) mapfile -t COMPREPLY < <(compgen -d -- "\$cur"; compgen -f -X '!*.RES' -- "\$cur") ;;
    OUTDIR) mapfile -t COMPREPLY < <(compgen -d -- "\$cur") ;;
    "") ;;
    *) mapfile -t COMPREPLY < <(compgen -f -- "\$cur") ;;
  esac
  return 0
}

# The variables of the run on the line (the first word after the command that
# names a restart file, NAME of NAME.RES or a folder) whose names begin with
# the last of the comma-separated names being typed; nothing when there is no
# run or it cannot be read within two seconds.
_mfixdb_variables() {
  local run="" word i prefix="" part=\$cur name
  for ((i = 2; i < COMP_CWORD; i++)); do
    word=\${COMP_WORDS[i]}
    word=\${word/#\~/\$HOME}
    case \$word in -*) continue ;; esac
    if [[ \$word == *.RES && -f \$word ]] || [ -f "\$word.RES" ] || [ -d "\$word" ]; then run=\$word; break; fi
  done
  [ -n "\$run" ] || return 0
  if [[ \$cur == *,* ]]; then prefix=\${cur%,*},; part=\${cur##*,}; fi
  while IFS= read -r name; do
    [[ \$name == "\$part"* ]] && COMPREPLY+=("\$prefix\$(printf '%q' "\$name")")
  done < <(timeout 2 "\${COMP_WORDS[0]}" info --names "\$run" 2>/dev/null)
  return 0
}

# The options, the options with a value (NAME=TYPE) and the positional
# arguments of a command ("": mfixdb itself).
_mfixdb_spec() {
  case \$1 in
HEAD
branch ""
for c in "${names[@]}"; do branch "$c"; done
cat <<'TAIL'
    *) options='' valued='' positionals='' ;;
  esac
}

complete -F _mfixdb mfixdb
TAIL
