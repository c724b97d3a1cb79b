#!/usr/bin/env bash
# dqx's bash completion (tools/dqx/completion/dqx) with the built tool:
# commands, options, register names from the constants file in effect, file
# names, and the tool's completion command staying out of sight. No device and
# no simulator: the addresses on the lines below are words, never contacted.
#   completion_test.sh DQX_EXECUTABLE SHIPPED_CONSTANTS
set -euo pipefail

dqx_executable=$1
shipped_constants=$2
completion_script=$(dirname "${BASH_SOURCE[0]}")/../../../tools/dqx/completion/dqx

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The built dqx is the one the completion runs for a line that starts with "dqx".
PATH=$(dirname "$dqx_executable"):$PATH
export PATH HOME=$tmp

# A constants file of its own: a plain name, a ranged name with a ranged
# altname, and a register of a type the library does not know, which it
# leaves out of its map and so must not be offered.
small=$tmp/small.json
cat >"$small" <<'EOF'
{
  "registers": [
    {"name": "ALPHA", "address": 100, "type": "UINT16"},
    {"name": "BETA#(1:3)", "address": 200, "type": "FLOAT32", "altnames": ["GAMMA#(1:3)"]},
    {"name": "SKIPPED", "address": 300, "type": "UINT128"}
  ],
  "errors": [{"error": 0, "string": "DQXE_SUCCESS", "description": "No error."}]
}
EOF
: >"$tmp/recording.csv"
: >"$tmp/recorder.h5"

# shellcheck disable=SC1091
source /usr/share/bash-completion/bash_completion
# shellcheck disable=SC1090
source "$completion_script"

# The completion's request for no space after the word, seen as a reply.
compopt() {
    [[ " $* " == *" -o nospace "* ]] && nospace=1
    return 0
}

# Completes line, the cursor at its end, as bash would: the words split at
# blanks that are not escaped and at = and : (COMP_WORDBREAKS), then the
# completion function. Prints the replies one per line, and "<nospace>" when
# the completion asked for no space after the word.
complete_line() {
    local line=$1 word='' char i escaped=0
    local -a split=()
    for ((i = 0; i < ${#line}; i++)); do
        char=${line:i:1}
        if ((escaped)); then
            word+=$char
            escaped=0
            continue
        fi
        case $char in
            \\)
                word+=$char
                escaped=1
                ;;
            ' ')
                [[ -z $word ]] || split+=("$word")
                word=
                ;;
            [=:])
                [[ -z $word ]] || split+=("$word")
                split+=("$char")
                word=
                ;;
            *) word+=$char ;;
        esac
    done
    split+=("$word")
    # bash-completion's functions are not written for -e, -u or pipefail.
    set +euo pipefail
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMP_WORDS=("${split[@]}")
    COMP_CWORD=$((${#split[@]} - 1))
    COMPREPLY=()
    nospace=0
    _dqx dqx "${split[-1]}" "${split[-2]}"
    ((${#COMPREPLY[@]} == 0)) || printf '%s\n' "${COMPREPLY[@]}"
    ((nospace == 0)) || echo '<nospace>'
}

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Replies for a message: the first few, and how many there were.
shown() {
    local more=
    (($# <= 8)) || more=" ... ($# in all)"
    echo "[${*:1:8}$more]"
}

# Each case: the line, how its replies are checked, and the words checked:
#   exactly   the replies are these words, in any order (none for no words)
#   includes  each word is among the replies
#   excludes  no word is among the replies
cases=(
    # Commands, and the program's own options; the completion command is none.
    "dqx |exactly|list info read write stream scope"
    "dqx st|exactly|stream"
    "dqx __|exactly|"
    "dqx --|exactly|--help --version"
    # A command's options.
    "dqx stream --|includes|--channels --rate --csv --hdf5 --constants --help"
    "dqx stream --ch|exactly|--channels"
    "dqx read -|includes|-h --help --constants --json"
    "dqx read --|excludes|--channels --rate"
    # Register names from the constants file the tool finds itself; a ranged
    # name stands for its indices written plainly.
    "dqx read 127.0.0.1:5020 SERIAL_N|exactly|SERIAL_NUMBER"
    "dqx read X AIN1|includes|AIN1 AIN10 AIN13 AIN1_RANGE"
    "dqx read X AIN0|excludes|AIN00 AIN000 AIN0000 <nospace>"
    "dqx read X SERIAL_NUMBER FIRMWARE_V|exactly|FIRMWARE_VERSION"
    "dqx read X USER_SCRATCH99|exactly|USER_SCRATCH99 $(echo USER_SCRATCH99{0..9})"
    "dqx read X serial_n|exactly|serial_nUMBER"
    "dqx write X USER_SCR|includes|USER_SCRATCH0= USER_SCRATCH999= <nospace>"
    "dqx write X USER_SCRATCH0=5|exactly|"
    "dqx stream X --channels AIN0,AI|includes|AIN0,AIN1 AIN0,AIN13"
    "dqx stream X --channels AIN0,AI|excludes|AIN1 AIN0,AI"
    "dqx stream X --channels=AIN0,AIN1|includes|AIN0,AIN1 AIN0,AIN13"
    "dqx stream X --channels AIN0 AIN1|includes|AIN1 AIN13"
    # No register name where none goes: the device, the scan rate.
    "dqx read |exactly|"
    "dqx stream X --rate |exactly|"
    "dqx stream --channels AIN0 |exactly|"
    # An explicit constants file decides the names, however it is given.
    "dqx read --constants $small X |exactly|ALPHA BETA1 BETA2 BETA3 GAMMA1 GAMMA2 GAMMA3"
    "dqx read X --constants ~/small.json B|exactly|BETA1 BETA2 BETA3"
    "dqx stream --constants=$small X --channels ALPHA,G|exactly|ALPHA,GAMMA1 ALPHA,GAMMA2 ALPHA,GAMMA3"
    "dqx write --constants $small X A|exactly|ALPHA= <nospace>"
    # A constants file or a tool that is missing gives nothing.
    "dqx read --constants $tmp/missing.json X A|exactly|"
    "$tmp/missing/dqx read X A|exactly|"
    # The tool asked is the one on the line when that is a path.
    "$dqx_executable read X SERIAL_N|exactly|SERIAL_NUMBER"
    # File names where an option takes a file.
    "dqx stream X --csv $tmp/rec|exactly|$tmp/recorder.h5 $tmp/recording.csv"
    "dqx stream X --hdf5=$tmp/recorder|exactly|$tmp/recorder.h5"
    "dqx read --constants $tmp/sm|exactly|$small"
)

for case in "${cases[@]}"; do
    IFS='|' read -r line check expected <<<"$case"
    replies=$(complete_line "$line" 2>"$tmp/stderr") || true
    if [[ -s $tmp/stderr ]]; then
        fail "'$line' printed on standard error: $(cat "$tmp/stderr")"
    fi
    read -ra wanted <<<"$expected"
    mapfile -t got <<<"$replies"
    [[ -n $replies ]] || got=()
    case $check in
        exactly)
            if [[ $(printf '%s\n' "${got[@]}" | sort) != $(printf '%s\n' "${wanted[@]}" | sort) ]]; then
                fail "'$line' gave $(shown "${got[@]}"), not [${wanted[*]}]"
            fi
            ;;
        includes | excludes)
            for word in "${wanted[@]}"; do
                found=no
                for reply in "${got[@]}"; do [[ $reply != "$word" ]] || found=yes; done
                if [[ $check == includes && $found == no ]]; then
                    fail "'$line' gave $(shown "${got[@]}"), without $word"
                elif [[ $check == excludes && $found == yes ]]; then
                    fail "'$line' gave $word"
                fi
            done
            ;;
    esac
done

# The names the tool finds itself are those of the shipped constants file.
found_names=$(complete_line "dqx read X ")
shipped_names=$(complete_line "dqx read --constants $shipped_constants X ")
if [[ $found_names != "$shipped_names" || $(wc -l <<<"$found_names") -lt 1000 ]]; then
    fail "the names found without --constants are not all those of $shipped_constants"
fi

# The completion command itself, whose status and errors the completion
# hides: it succeeds and says nothing on standard error, under the sanitizers
# too, whatever the constants file.
for request in "3 dqx read X A" "5 dqx read --constants $small X B" \
    "5 dqx read --constants $tmp/missing.json X A" "4 dqx stream X --channels AIN0,A" "1 dqx"; do
    read -ra arguments <<<"$request"
    status=0
    "$dqx_executable" __complete "${arguments[@]}" >/dev/null 2>"$tmp/stderr" || status=$?
    if ((status != 0)) || [[ -s $tmp/stderr ]]; then
        fail "dqx __complete $request: status $status, $(cat "$tmp/stderr")"
    fi
done

# The completion command is no command to the user: neither the help nor the
# answer to a mistyped command names it.
help=$("$dqx_executable" --help)
[[ $help == *list* && $help != *__complete* ]] || fail "dqx --help names the completion command"
status=0
mistyped=$("$dqx_executable" __complet 2>&1) || status=$?
if ((status != 2)) || [[ $mistyped != *"is not a command"* || $mistyped == *__complete* ]]; then
    fail "a mistyped command is told of the completion command (status $status): $mistyped"
fi

if ((failures > 0)); then
    echo "$failures failure(s)" >&2
    exit 1
fi
echo "all ${#cases[@]} completion cases passed"
