#!/usr/bin/env bash
# Installs what is missing, builds the program, registers the tavrelund:// link handler for this
# user and starts the program. Extra arguments are passed to the program.
#
#   scripts/run.sh --demo   also starts the demo server (a test double of the image-processing
#                           server, on 127.0.0.1 only) and pairs a separate demo profile with it
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
demo=0
if [[ ${1:-} == --demo ]]; then
  demo=1
  shift
fi
if ((demo)); then
  # the demo server is built from the test support code
  cmake -S . -B build-run -G Ninja -DTAVRELUND_TESTS=ON >/dev/null
  cmake --build build-run -j "$(nproc)" --target tavrelund-connect demo_server
else
  TAVRELUND_TESTS_FLAG=-DTAVRELUND_TESTS=OFF
  scripts/build.sh build-run $TAVRELUND_TESTS_FLAG
fi
if [[ -x scripts/install-desktop-entry.sh ]]; then
  scripts/install-desktop-entry.sh "$PWD/build-run/tavrelund-connect"
fi
if ((!demo)); then
  exec build-run/tavrelund-connect "$@"
fi

# The demo profile keeps its own settings, tokens and log, so a real pairing stays untouched.
# The demo server listens on a new port at every start; the profile's pairing is dropped first so
# the link pairs it afresh instead of asking to leave the last start's server. Its workflows stay.
profile=$PWD/build-run/demo-profile
rm -f "$profile/config/TavrelundConnect/config.json" "$profile/config/TavrelundConnect/tokens.json"
mkdir -p "$profile/config" "$profile/state" "$profile/run"
chmod 700 "$profile/run"
export XDG_CONFIG_HOME=$profile/config XDG_STATE_HOME=$profile/state XDG_RUNTIME_DIR=$profile/run
coproc DEMO_SERVER { exec build-run/demo_server; }
trap 'kill "$DEMO_SERVER_PID" 2>/dev/null || true' EXIT
read -r url <&"${DEMO_SERVER[0]}"
echo "Demo server (a test double, not the real service) at $url"
build-run/tavrelund-connect "tavrelund://connect?server=$url&pairingToken=demo" "$@"
