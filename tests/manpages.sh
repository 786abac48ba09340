#!/usr/bin/env bash
# Renders the manual pages as man does and checks that their examples and shapes read exactly
# as written: roff takes quotes and backslashes in a macro's arguments for its own.
set -euo pipefail
man=$1
render() { groff -k -man -Tutf8 -P-c -rLL=200n "$1" 2>&1 | col -b; }
quotes=$(render "$man/quotes.1")
for shape in '{"usd", "eur", "host", "fetched_at"}' '{"error", "host", "at"}' \
  '{"text", "tooltip", "class"}' '"stale": true' \
  '"on-click": "quotes --refresh"' \
  'command=quotes --print --format i3blocks' '"exec": "quotes --print --format waybar --watch 300",'; do
  grep -qF -- "$shape" <<<"$quotes" || { echo "quotes(1) does not show: $shape"; exit 1; }
done
warnings=$(groff -k -man -Tutf8 -ww -z "$man/quotes.1" "$man/quotes-demo-portal.1" 2>&1 || true)
[[ -z "$warnings" ]] || { echo "$warnings"; exit 1; }

# Each translated page renders as man renders it (preconv reads its UTF-8), shows the same
# examples and names the same options as the English one.
options() { grep -o '\\-\\-[a-z][a-z-]*' "$1" | sort -u; }
for page in "$man"/*/*.1; do
  english="$man/$(basename "$page")"
  warnings=$(groff -k -man -Tutf8 -ww -z "$page" 2>&1 || true)
  [[ -z "$warnings" ]] || { echo "$page: $warnings"; exit 1; }
  # The glossary's terms (translations/glossary.md), not the words it names as wrong.
  if grep -niE 'важнее файла настроек|наблюдени|котировк[аиуе]' "$page"; then
    echo "$page uses a word the glossary replaces"
    exit 1
  fi
  if ! diff <(options "$english") <(options "$page"); then
    echo "$page names other options than $english"
    exit 1
  fi
done
translated=$(groff -k -man -Tutf8 -P-c -rLL=200n "$man/ru/quotes.1" 2>&1 | col -b)
for shape in '{"usd", "eur", "host", "fetched_at"}' '"on-click": "quotes --refresh"' \
  'command=quotes --print --format i3blocks' 'quotes --refresh'; do
  grep -qF -- "$shape" <<<"$translated" || { echo "ru/quotes(1) does not show: $shape"; exit 1; }
done
translated=$(groff -k -man -Tutf8 -P-c -rLL=200n "$man/ru/quotes-demo-portal.1" 2>&1 | col -b)
grep -qF -- 'quotes --print --host https://127.0.0.1:PORT --cacert portal.pem' <<<"$translated" ||
  { echo "ru/quotes-demo-portal(1) does not show its HTTPS example"; exit 1; }
portal=$(render "$man/quotes-demo-portal.1")
for shape in 'quotes-demo-portal --tls-cert portal.pem --tls-key portal.key &' \
  'quotes --print --host https://127.0.0.1:PORT --cacert portal.pem'; do
  grep -qF -- "$shape" <<<"$portal" || { echo "quotes-demo-portal(1) does not show: $shape"; exit 1; }
done
# An identifier never hyphenates (--re-fresh, cac-ert=, WAY-LAND_DISPLAY), in either language:
# each option, key= and VARIABLE_NAME starts with \%, which groff reads at the start of a word as
# "do not hyphenate" and inside one as a place to hyphenate, so an alternating macro (.RB [ …),
# which glues its arguments into one word, gets it before its first.
identifier='(^|[\s(\["«])(\\-\\-[a-z]|\$?[A-Z][A-Z0-9]*_[A-Z0-9_]+|[a-z][a-z_]*=)'
for page in "$man"/*.1 "$man"/*/*.1; do
  if grep -nP -- "$identifier" "$page" | grep -vP '^[0-9]+:(\.\\"|\.[BIR][BIR] \\%)'; then
    echo "$page: an identifier that can hyphenate (put \\% before it)"
    exit 1
  fi
  if grep -nP -- '^\.[BIR][BIR] .*[\[(|] \\%' "$page"; then
    echo "$page: \\% inside a word that an alternating macro glues together"
    exit 1
  fi
  # Rendered as man renders it at MANWIDTH=80 and 60 (two columns less of text), no word set in
  # bold or italic (an option, a key, a format, a file) ends a line hyphenated: grotty overstrikes
  # such a word's hyphen as it does its letters.
  for length in 78 58; do
    if groff -k -man -Tutf8 -P-c -rLL=${length}n "$page" 2>/dev/null |
      LC_ALL=C.UTF-8 grep -naP '(‐\x08‐|_\x08‐)\s*$'; then
      echo "$page: an identifier hyphenated at $((length + 2)) columns (put \\% before it)"
      exit 1
    fi
  done
  # A number and its unit stay on one line: \~, roff's space that never breaks, between them.
  units='(мин|ч|дн\w*|день|байт\w*|КиБ|МиБ|секунд\w*|минут\w*|час\w*|s|ms|min|minutes?|seconds?|hours?|days?|KiB|MiB|bytes?)'
  if LC_ALL=C.UTF-8 grep -nP -- "\d $units(?!\w)" "$page"; then
    echo "$page: a number and its unit apart (put \\~ between them)"
    exit 1
  fi
done
echo "manual pages render"
