#!/usr/bin/env bash
# Checks that includes point one way: app -> form -> http -> system -> text.
# A file under src/<layer>/ may include headers of its own layer and of the
# layers below it only. Prints every offending line; exits 1 if any.
set -euo pipefail
cd "$(dirname "$0")/.."
rank() {
  case "$1" in
    text) echo 0 ;; system) echo 1 ;; http) echo 2 ;; form) echo 3 ;; app) echo 4 ;;
    *) echo 99 ;;
  esac
}
bad=0
while IFS= read -r -d '' file; do
  layer=${file#src/}; layer=${layer%%/*}
  own=$(rank "$layer")
  while IFS= read -r line; do
    target=$(sed -E 's/^[0-9]+:#include "([a-z_0-9]+)\/.*/\1/' <<<"$line")
    if (( $(rank "$target") > own )); then
      echo "$file:${line%%:*}: $layer includes $target" >&2
      bad=1
    fi
  done < <(grep -nE '^#include "[a-z_0-9]+/' "$file" || true)
done < <(find src \( -name '*.h' -o -name '*.cc' \) -print0)
exit $bad
