#!/usr/bin/env bash
# Checks the boundary between the program and its modules from both sides:
#   module_symbols.sh IMPORTS PROGRAM MODULE...
# Each module exports its entry table alone, and imports from the program only names on the list
# IMPORTS (cmake/module-imports.txt); everything else it needs, its own libraries define. The
# program exports the list and nothing more but weak definitions of its libraries' templates.
# Each module binds its own symbols at the load.
set -euo pipefail
imports=$1 program=$2
shift 2
status=0
listed=$(grep -v '^#' "$imports" | sort -u)

defined=$(nm -D --defined-only "$program" | awk '{print $3}' | sort -u)
strong=$(nm -D --defined-only "$program" | awk '$2 !~ /^[WwVv]$/ {print $3}' | sort -u)
unexported=$(comm -23 <(echo "$listed") <(echo "$defined"))
beyond=$(comm -13 <(echo "$listed") <(echo "$strong"))
if [[ -n "$unexported$beyond" ]]; then
  echo "$program exports other than the list in $imports:" >&2
  [[ -z "$unexported" ]] || echo "$unexported" | c++filt | sed 's/^/  not exported: /' >&2
  [[ -z "$beyond" ]] || echo "$beyond" | c++filt | sed 's/^/  not listed: /' >&2
  status=1
fi

for module in "$@"; do
  entry=$(nm -D --defined-only "$module" | awk '{print $3}')
  if ! [[ "$entry" =~ ^quotes_(window|transport)_module$ ]]; then
    echo "$module exports more or less than its entry table:" >&2
    echo "$entry" | c++filt | head -20 >&2
    status=1
  fi
  # Its own symbols are bound at the load, so that one missing fails the load.
  if ! readelf -d "$module" | grep -q 'FLAGS.*BIND_NOW'; then
    echo "$module is not linked to bind its symbols at the load (-z now)" >&2
    status=1
  fi
  # What the module needs that none of its own libraries defines is what it takes from the
  # program.
  libraries=$(ldd "$module" | awk '$2 == "=>" && $3 ~ /^\// {print $3} $1 ~ /^\// {print $1}')
  defined=$(for library in $libraries; do nm -D --defined-only "$library" | awk '{print $3}'; done |
    sed 's/@.*//' | sort -u)
  needed=$(nm -D --undefined-only "$module" | awk '$1 == "U" {print $2}' | sed 's/@.*//' | sort -u)
  offList=$(comm -23 <(comm -23 <(echo "$needed") <(echo "$defined")) <(echo "$listed"))
  if [[ -n "$offList" ]]; then
    echo "$module takes from the program what $imports does not list:" >&2
    echo "$offList" | c++filt >&2
    status=1
  fi
done
exit $status
