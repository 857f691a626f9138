#!/usr/bin/env bash
# Fails when a C or C++ source of the project differs from what clang-format
# makes of it, or when a "// namespace" closing comment does not close the
# namespace it names (the trace of code clang-format has misread, see
# check-namespaces.awk). --fix rewrites the files instead.
set -euo pipefail
cd "$(dirname "$0")/.."
fmt=$(command -v clang-format-14 || command -v clang-format)
mapfile -t files < <(git ls-files '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
if [ "${1:-}" = "--fix" ]; then
  "$fmt" -i "${files[@]}"
  exit 0
fi
if [ ${#files[@]} -gt 0 ]; then
  "$fmt" --dry-run --Werror "${files[@]}"
  awk -f scripts/check-namespaces.awk "${files[@]}"
fi
echo "formatting: ${#files[@]} files clean"
