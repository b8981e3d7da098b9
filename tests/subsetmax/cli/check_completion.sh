#!/usr/bin/env bash
# Completes subsetmax's command lines in a bash that has loaded its
# completion, as a person pressing Tab would, and compares what it offers.
#   check_completion.sh COMPLETION-FILE
set -uo pipefail
completion=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" && touch -- items.txt 'two words.txt' -dash.txt && mkdir sub

failures=0
# complete WORD... : what bash offers for the last word.
offered() {
  bash --norc --noprofile -c '
    source "$1"; shift
    [[ $(complete -p subsetmax) == "complete -F _subsetmax subsetmax" ]] || { echo "not registered"; exit; }
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    _subsetmax
    printf "%s\n" "${COMPREPLY[@]}" | sort | paste -sd "|"' bash "$completion" subsetmax "$@"
}
expect() {
  local want=$1; shift
  local got
  got=$(offered "$@")
  if [[ $got != "$want" ]]; then
    echo "FAIL subsetmax $*<Tab>: offered [$got], want [$want]"
    failures=$((failures + 1))
  fi
}
expect "--exhaustive|--explain" --ex
expect "--|--exhaustive|--explain|--help|--version|-h" -
expect "--version" --exhaustive --v
expect "items.txt" it
expect "two words.txt" tw
expect "-dash.txt|items.txt|sub|two words.txt" --explain ""
expect "-dash.txt" -- -d
expect "" --nothing-like-this
echo "$((8 - failures)) passed, $failures failed"
[[ $failures -eq 0 ]]
