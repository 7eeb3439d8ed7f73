#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the full suite once, then the core tests
# under AddressSanitizer+UBSan and under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=$(nproc)
# The window, page and end-to-end tests need the whole program; every other test is a core test.
whole_program_labels='window|page|e2e'

# The layering and the format are checked before anything is built.
scripts/check-includes.sh
clang-format --dry-run -Werror $(git ls-files 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp')

scripts/build.sh build
(cd build && ctest --output-on-failure -j "$jobs" --timeout 300)

if [[ ${TAVRELUND_SKIP_SANITIZERS:-0} != 1 ]]; then
  scripts/build.sh build-asan -DTAVRELUND_CORE_ONLY=ON -DTAVRELUND_SANITIZE=address -DCMAKE_BUILD_TYPE=Debug
  (cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j "$jobs" --timeout 300 -LE "$whole_program_labels")

  scripts/build.sh build-tsan -DTAVRELUND_CORE_ONLY=ON -DTAVRELUND_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug
  (cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/../tests/tsan.supp" \
    ctest --output-on-failure -j "$jobs" --timeout 300 -LE "$whole_program_labels")
fi
