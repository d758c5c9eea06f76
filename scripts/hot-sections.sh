#!/usr/bin/env bash
# Writes recursive_sum/hot_sections.ld, by which the linker lays out what a run of brenx1 uses
# together: the functions that it calls, first call first, and the data that it reads and
# writes. A run uses a small part of the static binary, spread over all of it; laid out together,
# that part takes a few pages, and start-up maps those instead of most of the file.
#
# Run it on a release build after changing what start-up or the program's run uses. It needs
# ninja, valgrind and gdb (with its Python); it relinks brenx1 with a link map into a scratch
# folder and leaves the build as it is.
set -euo pipefail
build=${1:-build/release}
root=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The build's own link command (which reads hot_sections.ld), writing to the scratch folder, with
# a map of where each section lies in the program that is traced.
link=$(ninja -C "$build" -t commands recursive_sum/brenx1 | tail -n 1)
link=${link/-o recursive_sum\/brenx1 /-o $scratch/brenx1 -Wl,-Map,$scratch/brenx1.map }

# Twice: the layout decides which of two identical constants the linker keeps, so the second
# pass, on the first one's layout, adds what it finds to what the first one found.
out=$root/recursive_sum/hot_sections.ld
previous=
for pass in 1 2; do
  (cd "$build" && eval "$link")
  valgrind --tool=lackey --trace-mem=yes --log-file="$scratch/trace" "$scratch/brenx1" >/dev/null
  gdb -q -batch -ex "set \$map = \"$scratch/brenx1.map\"" -ex "set \$trace = \"$scratch/trace\"" \
      -ex "set \$out = \"$out\"" -ex "set \$previous = \"$previous\"" \
      -x "$root/scripts/hot-sections.py" "$scratch/brenx1" >"$scratch/gdb.log" 2>&1 ||
    { cat "$scratch/gdb.log" >&2; exit 1; }
  grep -q '^Python Exception\|^Error' "$scratch/gdb.log" && { cat "$scratch/gdb.log" >&2; exit 1; }
  cp "$out" "$scratch/pass$pass.ld"
  previous=$scratch/pass$pass.ld
done
echo "hot-sections: wrote recursive_sum/hot_sections.ld ($(grep -c '^    \*' "$out") sections)" >&2
