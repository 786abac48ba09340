#!/usr/bin/env bash
# Checks the shell completions of both programs: that each offers every option the program's
# --help lists, so that they cannot drift from it; bash's by completing for real where
# bash-completion is installed (the test command installs it), zsh's and fish's by their
# shells' syntax check where those are installed and by the options they name.
set -euo pipefail
completions=$1
quotes=$2
portal=$3

complete_words() { # the function, then the words typed so far, the last one being completed
  local function=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  "$function"
  echo "${COMPREPLY[*]}"
}

long_options() { # the long options a program's --help lists, sorted
  "$1" --help | grep -oE '^  (-[a-z], )?--[a-z-]+' | grep -oE -- '--[a-z-]+' | sort
}

check() { # program, its completion files' base name, bash completion function
  local program=$1 name=$2 function=$3 option
  local options
  options=$(long_options "$program")
  [[ -n "$options" ]]
  bash -n "$completions/$name.bash"
  if [[ -f /usr/share/bash-completion/bash_completion ]]; then
    # shellcheck source=/dev/null
    source "$completions/$name.bash"
    offered=$(complete_words "$function" "$name" -- | tr ' ' '\n' | sort)
    [[ "$offered" == "$options" ]] || { echo "$name.bash offers: $offered; --help lists: $options"; exit 1; }
  fi
  for option in $options; do
    grep -qe "'$option\|{-[a-z],$option}\|'(- \*)$option\|(- \*)'{-[a-z],$option}" \
      "$completions/_$name" || { echo "_$name lacks $option"; exit 1; }
    grep -qe "-l ${option#--}\b" "$completions/$name.fish" || { echo "$name.fish lacks $option"; exit 1; }
  done
  if command -v zsh >/dev/null; then
    zsh -n "$completions/_$name"
  fi
  if command -v fish >/dev/null; then
    fish --no-execute "$completions/$name.fish"
  fi
}

if [[ -f /usr/share/bash-completion/bash_completion ]]; then
  # shellcheck source=/dev/null
  source /usr/share/bash-completion/bash_completion
fi
check "$quotes" quotes _quotes
check "$portal" quotes-demo-portal _quotes_demo_portal
if [[ -f /usr/share/bash-completion/bash_completion ]]; then
  [[ "$(complete_words _quotes quotes --format '')" == "plain line json waybar i3blocks" ]]
  [[ "$(complete_words _quotes quotes --w)" == "--watch" ]]
  [[ "$(complete_words _quotes quotes --pri)" == "--print" ]]
fi
# fish describes the options in the user's language, chosen as the program chooses its own.
if command -v fish >/dev/null; then
  described() { env -i HOME="$HOME" "$@" fish -c "source $completions/quotes.fish; complete -C'quotes --ref'"; }
  [[ "$(described LANG=ru_RU.UTF-8)" == *"Попросить процессы --watch"* ]] ||
    { echo "quotes.fish is not in Russian for LANG=ru_RU.UTF-8"; exit 1; }
  [[ "$(described LC_ALL=C LANG=ru_RU.UTF-8)" == *"Ask the running watches"* ]] ||
    { echo "quotes.fish is not in English for LC_ALL=C"; exit 1; }
fi
echo "completions complete"
