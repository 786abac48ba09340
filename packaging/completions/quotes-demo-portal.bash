# bash completion for quotes-demo-portal(1)
_quotes_demo_portal() {
  local cur prev
  _init_completion || return
  [[ "$prev" == --port || "$prev" == --head-timeout || "$prev" == --idle-timeout ]] && return
  if [[ "$cur" == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W '--port --head-timeout --idle-timeout --help --help-all' -- "$cur")
  fi
}
complete -F _quotes_demo_portal quotes-demo-portal
