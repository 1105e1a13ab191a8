#!/usr/bin/env bash
# Runs every test: format check, the suite built plain, and the suite built
# with AddressSanitizer and UndefinedBehaviorSanitizer, the fuzz targets,
# every build type, the Debian packages, the ARM suite and the kernel rig.
# Compiler warnings are errors in all of these builds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/setup.sh

echo "== format check"
files=$(git ls-files '*.cc' '*.h' 2>/dev/null || find src tools tests bench -name '*.cc' -o -name '*.h')
clang-format --dry-run --Werror $files

echo "== plain build"
scripts/build.sh build/plain -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATE_BENCH=ON -DUPDATE_WERROR=ON
ctest --test-dir build/plain --output-on-failure

echo "== sanitizer build"
scripts/build.sh build/asan -DCMAKE_BUILD_TYPE=Debug -DUPDATE_SANITIZE=ON -DUPDATE_WERROR=ON
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure

scripts/mender-test.sh

echo "== fuzz targets (60 s each, sanitizers)"
scripts/fuzz.sh 60

echo "== every build type, warnings as errors"
scripts/build-types.sh

echo "== Debian packages and lintian"
scripts/package.sh

echo "== 32-bit ARM build and the real-kernel rig"
scripts/ci-extra.sh
