#!/usr/bin/env bash
# Checks what each module exports: its entry table alone. The program's libraries are the
# program's, which the module takes from it (two copies of one function in one process is how
# state gets split), and libcurl's symbols are libcurl's.
set -euo pipefail
status=0
for module in "$@"; do
  exported=$(nm -D --defined-only "$module" | awk '{print $3}')
  if ! [[ "$exported" =~ ^quotes_(window|transport)_module$ ]]; then
    echo "$module exports more or less than its entry table:" >&2
    echo "$exported" | c++filt | head -20 >&2
    status=1
  fi
done
exit $status
