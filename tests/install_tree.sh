#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks that a desktop and a software centre
# find the program there, named by its application id, and that the files pass their
# validators where those are installed.
set -euo pipefail
build=$1
prefix=$2
id=$3
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

files=(bin/quotes bin/quotes-demo-portal share/man/man1/quotes.1 share/man/man1/quotes-demo-portal.1
       share/man/ru/man1/quotes.1 share/quotes/translations/quotes_ru.qm
       share/man/ru/man1/quotes-demo-portal.1
       share/quotes-demo-portal/translations/quotes-demo-portal_ru.qm
       "share/applications/$id.desktop" "share/metainfo/$id.metainfo.xml"
       "share/icons/hicolor/scalable/apps/$id.svg" share/bash-completion/completions/quotes
       share/zsh/vendor-completions/_quotes share/fish/vendor_completions.d/quotes.fish)
for size in 16 22 24 32 48 64 128 256; do
  files+=("share/icons/hicolor/${size}x${size}/apps/$id.png")
done
for file in "${files[@]}"; do
  [[ -f "$prefix/$file" ]] || { echo "missing from the install: $file"; exit 1; }
done
[[ -x "$prefix/bin/quotes" ]] || { echo "bin/quotes is not executable"; exit 1; }
grep -qx 'Exec=quotes' "$prefix/share/applications/$id.desktop"
grep -qx "Icon=$id" "$prefix/share/applications/$id.desktop"
[[ "$("$prefix/bin/quotes" --version)" == "quotes "* ]]
# The installed program finds its catalog relative to itself.
said=$(LANG=ru_RU.UTF-8 "$prefix/bin/quotes" --watch 5 2>&1 || true)
[[ "$said" == "quotes: --watch указывается вместе с --print" ]] ||
  { echo "the installed program does not speak Russian: $said"; exit 1; }
said=$(LANG=ru_RU.UTF-8 "$prefix/bin/quotes-demo-portal" --port x 2>&1 || true)
[[ "$said" == "quotes-demo-portal: --port принимает число от 0 до 65535" ]] ||
  { echo "the installed demo portal does not speak Russian: $said"; exit 1; }
# The window module is found relative to the installed program: the window opens (and runs
# until it is stopped) instead of failing to load it.
[[ -n "$(find "$prefix" -path '*/quotes/quotes-window.so')" ]] ||
  { echo "missing from the install: the window module"; exit 1; }
status=0
QT_QPA_PLATFORM=offscreen timeout 3 "$prefix/bin/quotes" --host 127.0.0.1:1 || status=$?
[[ $status -eq 124 ]] || { echo "the installed program did not open its window ($status)"; exit 1; }

# The installed program fetches through its transport module, found relative to it as well;
# without the module it says so and fails, and does not crash.
transport=$(find "$prefix" -path '*/quotes/quotes-transport.so')
[[ -n "$transport" ]] || { echo "missing from the install: the transport module"; exit 1; }
said=$("$prefix/bin/quotes" --print --host 127.0.0.1:1 2>&1 || true)
[[ "$said" == *"cannot connect to the portal 127.0.0.1 port 1: connection refused"* ]] ||
  { echo "the installed program did not fetch: $said"; exit 1; }
mv "$transport" "$transport.away"
status=0
said=$("$prefix/bin/quotes" --print --host 127.0.0.1:1 2>&1) || status=$?
mv "$transport.away" "$transport"
[[ $status -eq 1 && "$said" == *"HTTP transport cannot be loaded: $transport: "*"reinstalling the quotes package restores it"* ]] ||
  { echo "a missing transport module is not said ($status): $said"; exit 1; }

# Neither the build tree's files nor the installed ones carry a search path of their own (an
# empty entry in one is the working folder).
for file in "$build"/bin/quotes "$build"/lib*/quotes/*.so "$build"/lib/*/quotes/*.so \
            "$prefix"/bin/quotes "$prefix"/lib*/quotes/*.so "$prefix"/lib/*/quotes/*.so; do
  [[ -e "$file" ]] || continue
  if readelf -d "$file" | grep -qE '\((RUNPATH|RPATH)\)'; then
    echo "$file carries a search path: $(readelf -d "$file" | grep -E 'RUNPATH|RPATH')"
    exit 1
  fi
done

if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$prefix/share/applications/$id.desktop"
fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net --explain "$prefix/share/metainfo/$id.metainfo.xml"
fi
echo "install tree complete"
