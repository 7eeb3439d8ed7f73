#!/usr/bin/env bash
# Prints every include in src/ that reaches a layer its file may not use, and fails if there is one.
# Each layer uses only the layers listed for it; a layer always uses itself.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A allowed=(
  [util]=""
  [platform]="util"
  [model]="util"
  [api_client]="platform util"
  [shell]="platform util"
  [watcher]="api_client model platform util"
  [app/updates]="api_client shell platform util"
  [app]="app/updates api_client shell watcher model platform util"
  [shell/gtk]="shell platform util"
  [program]="*"
)

# The layer of a path below src/.
layer_of() {
  case $1 in
    main.cpp | program/*) echo program ;;
    shell/gtk/*) echo shell/gtk ;;
    app/updates/*) echo app/updates ;;
    platform/*) echo platform ;;
    */*) echo "${1%%/*}" ;;
    *) echo "?" ;;
  esac
}

bad=0
while IFS= read -r file; do
  rel=${file#src/}
  from=$(layer_of "$rel")
  if [[ -z ${allowed[$from]+x} ]]; then
    echo "$file: not in any layer"
    bad=1
    continue
  fi
  line_no=0
  while IFS= read -r line; do
    line_no=$((line_no + 1))
    [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]+\"([^\"]+)\" ]] || continue
    target=${BASH_REMATCH[1]}
    # A bare name is a file beside this one.
    [[ $target == */* ]] || continue
    to=$(layer_of "$target")
    [[ $to == "$from" ]] && continue
    [[ ${allowed[$from]} == "*" ]] && continue
    if [[ " ${allowed[$from]} " != *" $to "* ]]; then
      echo "$file:$line_no: $from may not include $target ($to)"
      bad=1
    fi
  done <"$file"
done < <(find src -type f \( -name '*.cpp' -o -name '*.hpp' \) | sort)

if ((bad)); then
  echo "include check failed: each layer may include only the layers below it (see "Architecture" in README.md)"
  exit 1
fi
echo "include check passed"
