#!/bin/sh
# Checks that every tracked C++ file of the repository is formatted by the repository's .clang-format
# (clang-format --dry-run -Werror); prints the offending places and fails when one is not.
# Usage: check_format.sh <repository root> [clang-format]
set -eu
root=$1
tool=${2:-clang-format}
cd "$root"
git ls-files -z -- '*.cpp' '*.hpp' '*.h' '*.cc' ':!:third_party/**' | xargs -0 -r "$tool" --dry-run -Werror
