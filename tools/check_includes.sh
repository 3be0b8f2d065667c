#!/usr/bin/env bash
# Fails when a unit of the program includes a header of a folder above its own. The layers,
# from the top: run, requests, reply, config, then the floor (base) and the message-base
# library (msgbase) beside it, and port at the bottom. Nothing includes run; msgbase includes
# only port. Tests, fuzz targets and benchmarks may include anything.
set -euo pipefail
cd "$(dirname "$0")/.."

allowed() {
  case "$1" in
    port) echo "port" ;;
    msgbase) echo "msgbase port" ;;
    base) echo "base port" ;;
    config) echo "config base msgbase port" ;;
    reply) echo "reply config base msgbase port" ;;
    requests) echo "requests reply config base msgbase port" ;;
    run) echo "run requests reply config base msgbase port" ;;
  esac
}

status=0
for dir in run requests reply config base msgbase port; do
  for file in "$dir"/*.h "$dir"/*.cc; do
    [ -e "$file" ] || continue
    case "$file" in *_test.cc | *_fuzz.cc | *_bench.cc) continue ;; esac
    while IFS= read -r line; do
      target=${line#*\"}
      target=${target%%\"*}
      folder=${target%%/*}
      [ "$folder" = "$target" ] && continue  # not a header of a folder
      if ! [[ " $(allowed "$dir") " == *" $folder "* ]]; then
        echo "$file includes $target: $folder is above $dir" >&2
        status=1
      fi
    done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
  done
done
if [ "$status" -eq 0 ]; then echo "includes: every include points down"; fi
exit "$status"
