#!/usr/bin/env bash
# Writes recursive_sum/hot_text.ld, the order in which the linker lays out brenx1's code: the
# functions that a run calls, first call first, ahead of everything else. A run touches a small
# part of the static binary's code, spread over all of it; laid out together, that part takes a
# few pages, and start-up maps those instead of most of the file.
#
# Run it on a release build after changing what start-up or the program's run calls. It needs
# gdb (with its Python) and ninja; it relinks brenx1 with a link map into a scratch folder and
# leaves the build as it is.
set -euo pipefail
build=${1:-build/release}
root=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The build's own link command, writing to the scratch folder, with a map of where each section
# lies in the program that gdb runs.
link=$(ninja -C "$build" -t commands recursive_sum/brenx1 | tail -n 1)
link=${link/-o recursive_sum\/brenx1 /-o $scratch/brenx1 -Wl,-Map,$scratch/brenx1.map }
(cd "$build" && eval "$link")

gdb -q -batch -ex "set \$map = \"$scratch/brenx1.map\"" \
    -ex "set \$out = \"$root/recursive_sum/hot_text.ld\"" -x "$root/scripts/hot-text.py" \
    "$scratch/brenx1" >/dev/null
echo "hot-text: wrote recursive_sum/hot_text.ld" \
     "($(grep -c '^    \*' "$root/recursive_sum/hot_text.ld") sections)" >&2
