#!/usr/bin/env bash
# Configuring the tests on a machine that lacks a program they start stops
# with one message naming its Debian package, among the others missing: GNU
# parallel, sshd, ssh, ssh-keygen, valgrind, and man, lexgrog and groff for
# the manual pages (tests/check_docs), each pointed by its cache
# variable at a file that is not there, as if its package were not
# installed; and all of them missing at once named in that one message,
# each package once. With BIGMUL_TEST_OVER_SSH off the ssh ones are not
# needed.
#
#   tests/scripts/prerequisites_test.sh SOURCE-FOLDER GENERATOR
set -euo pipefail
source=$1
generator=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
programs=(BIGMUL_GNU_PARALLEL BIGMUL_SSHD BIGMUL_SSH BIGMUL_SSH_KEYGEN VALGRIND_PROGRAM
  BIGMUL_MAN BIGMUL_LEXGROG BIGMUL_GROFF)
# Each configure starts from the same cache, with no program pointed away.
unset_programs=()
for variable in "${programs[@]}"; do
  unset_programs+=("-U$variable")
done

configure() {
  cmake -S "$source" -B "$work/build" -G "$generator" -DBIGMUL_BUILD_TESTS=ON \
    -DBIGMUL_BUILD_BENCH=OFF -DBIGMUL_HARDENING=off "${unset_programs[@]}" "$@" \
    >"$work/log" 2>&1
}

# The missing program's variable, and the package the message must name.
for missing in BIGMUL_GNU_PARALLEL:parallel BIGMUL_SSHD:openssh-server BIGMUL_SSH:openssh-client \
  BIGMUL_SSH_KEYGEN:openssh-client VALGRIND_PROGRAM:valgrind BIGMUL_MAN:man-db \
  BIGMUL_LEXGROG:man-db BIGMUL_GROFF:groff-base; do
  variable=${missing%%:*}
  package=${missing##*:}
  if configure "-D$variable=$work/no-such-program"; then
    echo "FAILED: configuring the tests with $variable missing succeeded"
    failures=$((failures + 1))
    continue
  fi
  errors=$(grep -c 'CMake Error' "$work/log" || true)
  install_line=$(grep -E '^ *apt-get install ' "$work/log" || true)
  if [[ $errors != 1 ]] || ! [[ " $install_line " == *" $package "* ]]; then
    sed -n '/CMake Error/,$p' "$work/log"
    echo "FAILED: with $variable missing, configuring did not stop with one message naming $package"
    failures=$((failures + 1))
  else
    echo "ok: $variable missing:$install_line"
  fi
  if [[ $package == parallel || $package == openssh-* ]] &&
    ! grep -q -- '-DBIGMUL_TEST_OVER_SSH=OFF' "$work/log"; then
    echo "FAILED: with $variable missing, the message does not say how to leave the tests over ssh out"
    failures=$((failures + 1))
  fi
done

# Every program missing at once: still one message, whose one install line
# names each package once, so that one apt-get gets them all.
all_missing=()
for variable in "${programs[@]}"; do
  all_missing+=("-D$variable=$work/no-such-program")
done
if configure "${all_missing[@]}"; then
  echo "FAILED: configuring the tests with every program missing succeeded"
  failures=$((failures + 1))
else
  errors=$(grep -c 'CMake Error' "$work/log" || true)
  install_line=$(grep -E '^ *apt-get install ' "$work/log" || true)
  named=$(tr ' ' '\n' <<<"${install_line#*apt-get install }" | grep -v '^$' |
    LC_ALL=C sort | tr '\n' ' ')
  wanted="groff-base man-db openssh-client openssh-server parallel valgrind "
  if [[ $errors != 1 || $(grep -cE '^ *apt-get install ' "$work/log") != 1 ||
    $named != "$wanted" ]]; then
    sed -n '/CMake Error/,$p' "$work/log"
    echo "FAILED: with every program missing, the one message names '$named', not '$wanted'"
    failures=$((failures + 1))
  else
    echo "ok: every program missing:$install_line"
  fi
fi

# Without the tests over ssh, GNU parallel and ssh are not asked for.
if configure -DBIGMUL_TEST_OVER_SSH=OFF "-DBIGMUL_GNU_PARALLEL=$work/no-such-program" \
  "-DBIGMUL_SSHD=$work/no-such-program"; then
  if grep -q 'tests of bigmul-parallel over ssh are skipped' "$work/log"; then
    echo "ok: BIGMUL_TEST_OVER_SSH=OFF needs neither parallel nor openssh-server"
  else
    cat "$work/log"
    echo "FAILED: with BIGMUL_TEST_OVER_SSH off, configuring does not say that they are skipped"
    failures=$((failures + 1))
  fi
elif grep -E '^ *apt-get install ' "$work/log" | grep -qE ' (parallel|openssh-server)( |$)'; then
  sed -n '/CMake Error/,$p' "$work/log"
  echo "FAILED: with BIGMUL_TEST_OVER_SSH off, configuring still asks for parallel or openssh-server"
  failures=$((failures + 1))
fi

if ((failures > 0)); then
  echo "$failures of the prerequisite checks failed"
  exit 1
fi
echo "configuring the tests names every missing program's package in its one message"
