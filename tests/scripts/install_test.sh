#!/usr/bin/env bash
# What cmake --install puts under a prefix: the programs, their manual
# pages, the copyright file, the README and the example under the doc
# folder, and bigmul-parallel's bash completion; never the Debian changelog,
# which only the package carries (the install's component "debian", that
# tools/dist adds).
#
#   tests/scripts/install_test.sh BUILD-FOLDER SOURCE-FOLDER
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" ||
  { cat "$work/install.log"; echo "FAILED: cmake --install"; exit 1; }
(cd "$work/prefix" && find . -type f | LC_ALL=C sort) >"$work/files"
echo "cmake --install --prefix PREFIX installed:"
sed 's/^/  /' "$work/files"

wanted=(./bin/bigmul ./share/man/man1/bigmul.1.gz ./share/doc/bigmul/copyright
  ./share/doc/bigmul/README.md.gz ./share/doc/bigmul/examples/in.txt)
if [[ -e $build/bigmul-parallel ]]; then
  wanted+=(./bin/bigmul-parallel ./share/man/man1/bigmul-parallel.1.gz
    ./share/bash-completion/completions/bigmul-parallel)
fi
for file in "${wanted[@]}"; do
  grep -qx -- "$file" "$work/files" || fail "the install has no ${file#./}"
done
if grep 'changelog' "$work/files"; then
  fail "the install holds a changelog, which only the Debian package is to carry"
fi
prefix=$work/prefix
if [[ -e $prefix/share/doc/bigmul/README.md.gz ]]; then
  gzip -dc "$prefix/share/doc/bigmul/README.md.gz" | cmp - "$source/README.md" ||
    fail "README.md.gz is not README.md"
fi
if [[ -e $prefix/share/doc/bigmul/examples/in.txt ]]; then
  cmp "$prefix/share/doc/bigmul/examples/in.txt" "$source/examples/in.txt" ||
    fail "examples/in.txt differs"
fi
if [[ -e $prefix/share/bash-completion/completions/bigmul-parallel ]]; then
  cmp "$prefix/share/bash-completion/completions/bigmul-parallel" \
    "$source/parallel/completion.bash" || fail "the completion differs"
fi

# The package's changelog is there for tools/dist to add.
mkdir "$work/package"
cmake --install "$build" --prefix "$work/package" --component debian >"$work/debian.log" ||
  { cat "$work/debian.log"; fail "cmake --install --component debian"; }
(cd "$work/package" && find . -type f | LC_ALL=C sort) >"$work/debian-files"
[[ $(cat "$work/debian-files") == ./share/doc/bigmul/changelog.Debian.gz ]] ||
  fail "the component debian holds $(tr '\n' ' ' <"$work/debian-files")," \
    "not share/doc/bigmul/changelog.Debian.gz alone"

if ((failures > 0)); then
  echo "$failures of the install checks failed"
  exit 1
fi
echo "the install holds what it should and no Debian changelog"
