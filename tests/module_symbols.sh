#!/usr/bin/env bash
# Checks what each module exports: its entry points and its own code's, never the symbols of
# the static libraries it is linked from (the program has its own copy of those, and two copies
# of one function in one process is how state gets split), nor libcurl's.
set -euo pipefail
status=0
for module in "$@"; do
  exported=$(nm -D --defined-only "$module" | awk '{print $3}' | c++filt)
  if [[ -z $exported ]]; then
    echo "$module: exports nothing, not even its entry point" >&2
    status=1
  fi
  leaked=$(grep -E '^(curl_|Curl|WriteErrorLine|ErrorReport|Translations::|TIdHTTP|CookieJar|ReplyReader|RefreshQuotes|ExtractBetween)' <<<"$exported" || true)
  if [[ -n $leaked ]]; then
    echo "$module exports what its static libraries hold:" >&2
    echo "$leaked" >&2
    status=1
  fi
done
exit $status
