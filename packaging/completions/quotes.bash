# bash completion for quotes(1)
_quotes() {
  local cur prev
  _init_completion || return
  case "$prev" in
  --format)
    mapfile -t COMPREPLY < <(compgen -W 'plain line json waybar i3blocks' -- "$cur")
    return
    ;;
  --host | --watch | --proxy)
    return
    ;;
  --cacert)
    _filedir
    return
    ;;
  esac
  if [[ "$cur" == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W '--host --cacert --proxy --print --format --watch --refresh --help
      --help-all --version' -- "$cur")
  fi
}
complete -F _quotes quotes
