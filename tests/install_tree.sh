#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks that a desktop finds the program there.
set -euo pipefail
build=$1
prefix=$2
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

for file in bin/quotes share/applications/quotes.desktop \
            share/icons/hicolor/scalable/apps/quotes.svg share/icons/hicolor/48x48/apps/quotes.png; do
  [[ -f "$prefix/$file" ]] || { echo "missing from the install: $file"; exit 1; }
done
[[ -x "$prefix/bin/quotes" ]] || { echo "bin/quotes is not executable"; exit 1; }
desktop-file-validate "$prefix/share/applications/quotes.desktop"
grep -qx 'Exec=quotes' "$prefix/share/applications/quotes.desktop"
grep -qx 'Icon=quotes' "$prefix/share/applications/quotes.desktop"
"$prefix/bin/quotes" --version | grep -q '^quotes '
echo "install tree complete"
