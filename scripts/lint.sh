#!/usr/bin/env bash
# Static checks of the project's own code: clang-tidy (with the checks in .clang-tidy, every
# finding an error) and cppcheck. Needs the compile commands of a configured build: run after
# scripts/test.sh, or give the build directory as the argument.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

echo "=== cppcheck ==="
# Qt's own macros (slots, Q_DECLARE_METATYPE) come from cppcheck's Qt library: cppcheck 2.17
# (Debian 13) stops at each one as an unknown macro without it. The note that a file has too
# many branches for the default check level is no finding.
cppcheck --enable=warning,performance,portability --inline-suppr --quiet --error-exitcode=1 \
    --std=c++20 --language=c++ --library=qt -I src -I tests --suppress=missingIncludeSystem \
    --suppress=normalCheckLevelMaxBranches src tests bench

echo "=== clang-tidy ==="
# The fuzzer is built only by clang in its own build; the rest is in the main build.
find src tests bench -name '*.cpp' -not -path 'tests/fuzz/*' -print0 |
    xargs -0 -P"$(nproc)" -n1 clang-tidy -p "$build" --quiet
fuzz_build=${MOUSE_COORDS_BUILDS:-.}/build-fuzz
if [[ -f "$fuzz_build/compile_commands.json" ]]; then
    clang-tidy -p "$fuzz_build" --quiet tests/fuzz/fuzz_input_rules.cpp
fi
echo "static checks: no findings"
