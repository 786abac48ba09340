#!/usr/bin/env bash
# Checks the shell completions: bash's by completing for real where bash-completion is
# installed (the test command installs it), zsh's and fish's by their shells' syntax check
# where those are installed.
set -euo pipefail
completions=$1

complete_words() { # the words typed so far, the last one being completed
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _quotes
  echo "${COMPREPLY[*]}"
}

bash -n "$completions/quotes.bash"
if [[ -f /usr/share/bash-completion/bash_completion ]]; then
  # shellcheck source=/dev/null
  source /usr/share/bash-completion/bash_completion
  # shellcheck source=/dev/null
  source "$completions/quotes.bash"
  [[ "$(complete_words quotes --format '')" == "plain line json waybar i3blocks" ]]
  [[ "$(complete_words quotes --w)" == "--watch" ]]
  [[ "$(complete_words quotes --pr)" == "--print" ]]
fi
if command -v zsh >/dev/null; then
  zsh -n "$completions/_quotes"
fi
if command -v fish >/dev/null; then
  fish --no-execute "$completions/quotes.fish"
fi
echo "completions complete"
