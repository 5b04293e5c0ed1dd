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
# clang-tidy takes minutes, and most runs check what an earlier run found clean already. A file
# is checked again unless it passed before with the same clang-tidy, configuration, system
# packages (headers), project headers and protocols, source and compile command (the clone's
# and the build's folders taken out, so that every clone shares what another found).
tidy_passes=${XDG_CACHE_HOME:-${HOME:-/root}/.cache}/mouse-coords/clang-tidy-passes
mkdir -p "$tidy_passes"
world=$({
    clang-tidy --version
    cat .clang-tidy
    dpkg-query -W 2>/dev/null || true
    find src tests bench -type f \( -name '*.hpp' -o -name '*.h' -o -name '*.xml' \) -print0 |
        sort -z | xargs -0 cat
} | sha256sum | cut -d' ' -f1)
build_path=$(cd "$build" && pwd)
export tidy_passes world build build_path checkout=$PWD
tidy_one() {
    local file=$1 key
    key=$({
        echo "$world"
        cat "$file"
        grep -F -- "-c $checkout/$file\"" "$build/compile_commands.json" |
            sed -e "s|$build_path|BUILD|g" -e "s|$checkout|CHECKOUT|g"
    } | sha256sum | cut -d' ' -f1)
    [[ -e "$tidy_passes/$key" ]] && return 0
    clang-tidy -p "$build" --quiet "$file" || return
    touch "$tidy_passes/$key"
}
export -f tidy_one
# The fuzzer is built only by clang in its own build; the rest is in the main build.
find src tests bench -name '*.cpp' -not -path 'tests/fuzz/*' -print0 |
    xargs -0 -P"$(nproc)" -I{} bash -c 'tidy_one "$1"' tidy_one {}
fuzz_build=${MOUSE_COORDS_BUILDS:-.}/build-fuzz
if [[ -f "$fuzz_build/compile_commands.json" ]]; then
    clang-tidy -p "$fuzz_build" --quiet tests/fuzz/fuzz_input_rules.cpp
fi
echo "static checks: no findings"
