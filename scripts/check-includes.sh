#!/usr/bin/env bash
# The folders of src/ build on each other in one order; a file may include
# headers of its own folder and of the folders before it, never after:
#   platform → storage → directory → widgets → run → ui → features → app
# (src/main.cpp and the tools may include any). Prints each include that runs
# against the order and exits 1 if there is one.
#   scripts/check-includes.sh [SRC_DIR]
set -euo pipefail
src="${1:-$(cd "$(dirname "$0")/.." && pwd)/src}"
order=(platform storage directory widgets run ui features app)

level_of() {
    local i
    for i in "${!order[@]}"; do [ "${order[$i]}" = "$1" ] && { echo "$i"; return; }; done
    echo -1
}

status=0
for folder in "${order[@]}"; do
    [ -d "$src/$folder" ] || continue
    mine=$(level_of "$folder")
    while IFS=: read -r file line text; do
        included=$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([a-z_]*\)\/.*/\1/p' <<<"$text")
        [ -n "$included" ] || continue
        theirs=$(level_of "$included")
        if [ "$theirs" -gt "$mine" ]; then
            echo "${file#"$src"/}:$line: $folder/ includes $included/, which builds on it: $text"
            status=1
        fi
    done < <(grep -rn --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$src/$folder")
done
exit "$status"
