#!/usr/bin/env bash
# The bash completion of mouse-coords, word by word as bash hands it the command line.
# Usage: test_completion.sh COMPLETION_FILE
set -uo pipefail
source "$1"
passed=0
failed=0
# expect "WORD..." "EXPECTED REPLIES": the last word is the one being completed.
expect() {
    local -a words
    read -r -a words <<<"$1"
    [[ $1 == *" " ]] && words+=("")
    COMP_WORDS=(mouse-coords "${words[@]}")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _mouse_coords
    if [[ "${COMPREPLY[*]}" == "$2" ]]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAIL: '$1' completed to '${COMPREPLY[*]}', expected '$2'"
    fi
}
expect "--f" "--format="
expect "--" "--count= --interval= --format= --help --version"
expect "-f " "text plain csv jsonl"
expect "--format = c" "csv"
expect "--format =" "text plain csv jsonl"
expect "-c " ""
expect "--interval = " ""
expect "-c 3 --v" "--version"
echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
