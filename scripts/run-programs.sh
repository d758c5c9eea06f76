#!/usr/bin/env bash
# Runs each built program in turn and reports its exit status on stderr.
set -u
dir=${1:-build/release}
status=0
for prog in kelmo brenx1; do
  exe=$(find "$dir" -name "$prog" -type f -perm -u+x | head -n 1)
  if [ -z "$exe" ]; then
    echo "run: $prog is not built yet" >&2
    continue
  fi
  echo "== $prog" >&2
  "$exe"; rc=$?
  echo "== $prog exited with status $rc" >&2
  [ $rc -eq 0 ] || status=$rc
done
exit $status
