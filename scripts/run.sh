#!/usr/bin/env bash
# Installs what is missing, builds the program, registers the tavrelund:// link handler for this
# user and starts the program. Extra arguments are passed to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
TAVRELUND_TESTS_FLAG=-DTAVRELUND_TESTS=OFF
scripts/build.sh build-run $TAVRELUND_TESTS_FLAG
if [[ -x scripts/install-desktop-entry.sh ]]; then
  scripts/install-desktop-entry.sh "$PWD/build-run/tavrelund-connect"
fi
exec build-run/tavrelund-connect "$@"
