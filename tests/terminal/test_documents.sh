#!/usr/bin/env bash
# The documents against the program's own usage: each man page, English and Japanese, names
# every option, output format and exit status that `mouse-coords --help` names, and no other;
# each README's table of options lists the options of --help, and no other. And the Japanese
# documents against the English ones: the same desktops, in the same order, by the same names.
# Usage: test_documents.sh PROGRAM SOURCE_DIR
set -uo pipefail
program=$1
source_dir=$2
passed=0
failed=0

usage=$("$program" --help) || { echo "FAIL: mouse-coords --help failed"; exit 1; }
# "  -c, --count=回数   ..." gives -c and --count.
help_options=$(grep -oE -- '^  -[A-Za-z], --[a-z-]+' <<<"$usage" | tr -d ',' | tr ' ' '\n' |
    grep . | sort -u)
# The format list: a name, two blanks, what it writes.
help_formats=$(sed -nE 's/^ {20,}([a-z]+)  .*/\1/p' <<<"$usage" | sort -u)
help_statuses=$(sed -n '/^終了ステータス:/,$p' <<<"$usage" | sed -nE 's/^  ([0-9]+) .*/\1/p' |
    sort -u)
# Each comparison below would pass on two empty lists.
if [[ -z "$help_options" || -z "$help_formats" || -z "$help_statuses" ]]; then
    echo "FAIL: no options, formats or exit statuses read from --help"
    exit 1
fi

# Prints "KIND NAME" for what a man page's source names:
#   option: the tag of an entry (.TP) that starts with an option, its long and short names;
#   format: a tag inside the list of the --format entry;
#   status: a tag that is a bare number;
#   mention: a long option anywhere, and a short one in the synopsis (the second section).
read_man_page() {
    awk '
    function options_in(line, kind,    words, n, i) {
        n = split(line, words, /[^-A-Za-z]+/)
        for (i = 1; i <= n; i++) {
            if (words[i] ~ /^--[a-z][a-z-]*$/ || words[i] ~ /^-[A-Za-z]$/) {
                print kind, words[i]
            }
        }
    }
    { line = $0; gsub(/\\-/, "-", line) }
    /^\.SH/ { section++ }
    /^\.RS/ { depth++ }
    /^\.RE/ { depth-- }
    previous == ".TP" {
        if (line ~ /^\.BR? -/) {
            options_in(line, "option")
            is_format_entry = line ~ /--format/
            entry_depth = depth
        } else if (is_format_entry && depth > entry_depth && line ~ /^\.B [a-z]+$/) {
            print "format", $2
        } else if (line ~ /^\.B [0-9]+$/) {
            print "status", $2
        }
    }
    depth == 0 && /^\.(SH|SS)/ { is_format_entry = 0 }
    section == 2 { options_in(line, "mention") }
    { while (match(line, /--[a-z][a-z-]*/)) {
          print "mention", substr(line, RSTART, RLENGTH)
          line = substr(line, RSTART + RLENGTH)
      } }
    { previous = $0 }
    ' "$1"
}

# expect_same WHAT DOCUMENT "FROM --help" "FROM THE DOCUMENT"
expect_same() {
    local missing extra
    missing=$(comm -23 <(echo "$3") <(echo "$4") | tr '\n' ' ')
    extra=$(comm -13 <(echo "$3") <(echo "$4") | tr '\n' ' ')
    if [[ -z "$missing$extra" ]]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAIL: $2: $1 of --help missing: [${missing% }]; not in --help: [${extra% }]"
    fi
}

names_of() { sed -n "s/^$1 //p" <<<"$2" | sort -u; }

for page in packaging/mouse-coords.1 packaging/ja/mouse-coords.1; do
    named=$(read_man_page "$source_dir/$page")
    expect_same options "$page" "$help_options" "$(names_of option "$named")"
    expect_same formats "$page" "$help_formats" "$(names_of format "$named")"
    expect_same "exit statuses" "$page" "$help_statuses" "$(names_of status "$named")"
    # Named in passing: in the synopsis, the text or an example, never one --help lacks.
    mentioned=$(names_of mention "$named")
    expect_same "options named in passing" "$page" \
        "$(comm -12 <(echo "$help_options") <(echo "$mentioned"))" "$mentioned"
done

# The ASCII words of a text, one a line: the names in it.
words_of() { tr -c 'A-Za-z0-9.\n' ' ' <<<"$1" | tr ' ' '\n' | sed 's/^\.*//; s/\.*$//' | grep . |
    sort -u; }

# expect_same_desktops DOCUMENT "ENGLISH ENTRIES" "JAPANESE ENTRIES", an entry a line: entry by
# entry, the Japanese names no word that the English lacks, and every name of the English that
# has a capital or a digit (KWin, 5.27); the English may have words of its own ("and later").
expect_same_desktops() {
    local -a english japanese
    local i en ja problems=""
    mapfile -t english <<<"$2"
    mapfile -t japanese <<<"$3"
    if [[ -z "$2" ]]; then
        problems=" none found in English"
    elif [[ ${#english[@]} -ne ${#japanese[@]} ]]; then
        problems=" ${#english[@]} desktops in English, ${#japanese[@]} in Japanese"
    else
        for i in "${!english[@]}"; do
            en=$(words_of "${english[i]}")
            ja=$(words_of "${japanese[i]}")
            if [[ -n "$(comm -13 <(echo "$en") <(echo "$ja"))$(comm -23 \
                <(grep '[A-Z0-9]' <<<"$en") <(echo "$ja"))" ]]; then
                problems+=" [${english[i]}] against [${japanese[i]}]"
            fi
        done
    fi
    if [[ -z "$problems" ]]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAIL: $1: the desktops differ:$problems"
    fi
}

# A man page's desktops: the tags of plain text (the others are options, statuses and files).
desktops_of_man_page() { awk 'previous == ".TP" && !/^\./ { print } { previous = $0 }' "$1"; }
# A README's desktops: the first column of the table that starts with that column.
desktops_of_readme() {
    awk -F '|' '/^\| (Desktop|デスクトップ) \|/ { is_in = 1; next } !/^\|/ { is_in = 0 }
        is_in && !/^\| ---/ { print $2 }' "$1"
}
expect_same_desktops packaging/ja/mouse-coords.1 \
    "$(desktops_of_man_page "$source_dir/packaging/mouse-coords.1")" \
    "$(desktops_of_man_page "$source_dir/packaging/ja/mouse-coords.1")"
expect_same_desktops README.ja.md "$(desktops_of_readme "$source_dir/README.md")" \
    "$(desktops_of_readme "$source_dir/README.ja.md")"

for readme in README.md README.ja.md; do
    # The table's rows start with an option: | `-c`, `--count=N` | ...
    listed=$(grep -E '^\| `-' "$source_dir/$readme" | grep -oE '`--?[A-Za-z][a-z-]*' |
        tr -d '`' | sort -u)
    expect_same options "$readme" "$help_options" "$listed"
done

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
