#!/usr/bin/env bash
# Set-up on a bare Debian machine: installs what the build needs (make included), then builds and
# passes the tests, as `make test` does from then on.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
exec make test
