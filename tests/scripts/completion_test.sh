#!/usr/bin/env bash
# bigmul-parallel's bash completion (parallel/completion.bash) in a plain
# bash, as bash-completion would call it: every long option of the built
# program's --help is offered, each prefix offers the options it begins,
# and the values of --slf, --tmpdir and --bigmul are files, folders and
# commands.
#
#   tests/scripts/completion_test.sh COMPLETION BIGMUL-PARALLEL
set -euo pipefail
completion=$(realpath "$1")
program=$(realpath "$2")
failures=0

# The words offered for the command line given (the last word is the one
# being completed), one a line, sorted.
offered() {
  bash --norc --noprofile -c '
    source "$1" || exit 1
    shift
    COMP_WORDS=(bigmul-parallel "$@")
    COMP_CWORD=$#
    COMP_LINE="${COMP_WORDS[*]}"
    _bigmul_parallel
    printf "%s\n" "${COMPREPLY[@]}"' completion "$completion" "$@" | sed '/^$/d' | LC_ALL=C sort
}

expect() {
  local words=$1 wanted=$2
  shift 2
  local got
  got=$(offered "$@" | tr '\n' ' ') || got="(the completion failed)"
  if [[ $got != "$wanted" ]]; then
    echo "FAILED: bigmul-parallel $words<Tab> offered '$got', not '$wanted'"
    failures=$((failures + 1))
  else
    echo "ok: bigmul-parallel $words<Tab>: $got"
  fi
}

bash --norc --noprofile -c 'source "$1" && complete -p bigmul-parallel' completion "$completion" ||
  { echo "FAILED: $completion registers no completion for bigmul-parallel"; exit 1; }

# Every long option that the program's help names, and --bar and --resume.
long_options=$("$program" --help | grep -oE -- '--[a-z][a-z-]*' | LC_ALL=C sort -u)
[[ -n $long_options ]] || { echo "FAILED: $program --help names no long option"; exit 1; }
offered_long=$(offered --)
for option in $long_options --bar --resume; do
  grep -qx -- "$option" <<<"$offered_long" ||
    { echo "FAILED: bigmul-parallel --<Tab> does not offer $option"; failures=$((failures + 1)); }
done
echo "ok: bigmul-parallel --<Tab> offers" $offered_long

expect "--b" "--bar --bigmul --block " --b
expect "--s" "--slf --sshlogin --sshloginfile " --s
expect "--t" "--tmpdir " --t
expect "--r" "--resume " --r
expect "--bar --v" "--version " --bar --v
expect "-" "$(printf '%s\n' -S -V -h -j $offered_long | LC_ALL=C sort | tr '\n' ' ')" -

# Values, in a folder of a file and three folders, one with a space: --tmpdir
# offers the folders alone.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/shards" "$work/other tmp" "$work/bin"
touch "$work/hosts"
printf '#!/bin/sh\n' >"$work/bin/bigmul-for-the-test"
chmod +x "$work/bin/bigmul-for-the-test"
cd "$work"
expect "--tmpdir " "bin other tmp shards " --tmpdir ""
expect "--tmpdir=" "bin other tmp shards " --tmpdir = ""
expect "--tmpdir=sh" "shards " --tmpdir = sh
expect "--slf h" "hosts " --slf h
expect "--sshloginfile " "bin hosts other tmp shards " --sshloginfile ""
PATH="$work/bin:$PATH" expect "--bigmul bigmul-for-" "bigmul-for-the-test " --bigmul bigmul-for-
expect "--bigmul bin/" "bin/bigmul-for-the-test " --bigmul bin/
expect "-j " "" -j ""
expect "--block " "" --block ""

if ((failures > 0)); then
  echo "$failures of the completion checks failed"
  exit 1
fi
echo "the completion offers every option and the values of each"
