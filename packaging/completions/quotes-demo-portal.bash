# bash completion for quotes-demo-portal(1)
_quotes_demo_portal() {
  local cur prev
  _init_completion || return
  case "$prev" in
  --port | --head-timeout | --idle-timeout) return ;;
  --tls-cert | --tls-key)
    _filedir
    return
    ;;
  esac
  if [[ "$cur" == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W '--port --head-timeout --idle-timeout --tls-cert --tls-key --help --help-all' -- "$cur")
  fi
}
complete -F _quotes_demo_portal quotes-demo-portal
