#!/usr/bin/env bash
# Fails when a catalog is behind the sources: lupdate, run on a copy as the quotes_lupdate
# target runs it, would add a text, drop one or leave one unfinished.
set -euo pipefail
lupdate=$1
sources=$2
status=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The program's catalogs hold the texts of src/, the demo portal's those of its main.cpp.
for catalog in "$sources"/translations/*.ts "$sources"/demo/translations/*.ts; do
  copy="$scratch/$(basename "$catalog")"
  cp "$catalog" "$copy"
  case "$catalog" in
  "$sources"/demo/*) scanned=$sources/demo/main.cpp ;;
  *) scanned=$sources/src ;;
  esac
  "$lupdate" -silent -locations none -no-obsolete "$scanned" -ts "$copy"
  if ! cmp -s "$catalog" "$copy"; then
    echo "$(basename "$catalog") is behind the sources; build the target quotes_lupdate, translate what it adds, and commit:"
    diff -u "$catalog" "$copy" | head -40 || true
    status=1
  fi
  if grep -q 'type="unfinished"\|type="vanished"\|type="obsolete"' "$catalog"; then
    echo "$(basename "$catalog") has entries left unfinished:"
    grep -B3 'type="unfinished"\|type="vanished"\|type="obsolete"' "$catalog" | grep '<source>' | head -20
    status=1
  fi
  # The glossary's terms (translations/glossary.md), not the words it names as wrong.
  if grep -niE '<(translation|numerusform)>.*(важнее файла настроек|наблюдени|котировк[аиуе])' "$catalog"; then
    echo "$(basename "$catalog") uses a word the glossary replaces"
    status=1
  fi
  # A number and its unit stay on one line: U+00A0 between them (lupdate writes it &#xa0;).
  units='(с|мин|ч|дн\w*|день|байт\w*|КиБ|МиБ|секунд\w*|минут\w*|час\w*|символ\w*)'
  if LC_ALL=C.UTF-8 grep -nP "<(translation|numerusform)>.*(\d|%L?[n1-9]) $units(?!\w)" "$catalog"; then
    echo "$(basename "$catalog") has a number and its unit apart: put U+00A0 between them"
    status=1
  fi
done
exit $status
