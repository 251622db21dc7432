#!/usr/bin/env bash
# Fails when a source folder includes a header from a folder above it. Each folder may include
# itself and the folders listed before it:
#   model < settings < system < accounts < local < transfers < drive, dropbox
#   < platform < browser, droppane < shell < app
set -euo pipefail
cd "$(dirname "$0")/../src"

declare -A rank=(
  [model]=0 [settings]=1 [system]=2 [accounts]=3 [local]=4 [transfers]=5 [drive]=6 [dropbox]=6
  [platform]=7 [browser]=8 [droppane]=8 [shell]=9 [app]=10
  # The launcher is a program of its own and includes nothing of Perchly's.
  [launcher]=-1
)

status=0
for dir in */; do
  dir=${dir%/}
  [[ -n "${rank[$dir]+x}" ]] || { echo "unknown source folder: $dir (give it a rank)"; status=1; continue; }
  while IFS=: read -r file line text; do
    target=$(sed -E 's/^#include "([^/"]+)\/.*/\1/' <<<"$text")
    [[ -n "${rank[$target]+x}" ]] || continue
    if [[ "$target" != "$dir" && ${rank[$target]} -ge ${rank[$dir]} ]]; then
      echo "$file:$line: $dir must not include $target: $text"
      status=1
    fi
  done < <(grep -rnE '^#include "[a-z]+/' "$dir" --include='*.h' --include='*.cpp' || true)
done
exit $status
