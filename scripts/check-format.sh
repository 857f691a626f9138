#!/usr/bin/env bash
# Fails when a C or C++ source of the project differs from what clang-format
# makes of it, or when a "// namespace" closing comment does not close the
# namespace it names (the trace of code clang-format has misread, see
# check-namespaces.awk). --fix rewrites the files instead.
set -euo pipefail
cd "$(dirname "$0")/.."
fmt=$(command -v clang-format-14 || command -v clang-format)
# Only C and C++ sources go to clang-format: it takes a CMake file for C++
# and breaks it ("${CMAKE_CURRENT_SOURCE_DIR} / protocol.cpp").
mapfile -t files < <(git ls-files '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
mapfile -t cmake_files < <(git ls-files 'CMakeLists.txt' '*/CMakeLists.txt' '*.cmake')
if grep -nE '\} / [A-Za-z_]|^#[A-Z][a-z]+ - [a-z]' "${cmake_files[@]}"; then
  echo "a CMake file above was rewritten by a C formatter" >&2
  exit 1
fi
if [ "${1:-}" = "--fix" ]; then
  "$fmt" -i "${files[@]}"
  exit 0
fi
if [ ${#files[@]} -gt 0 ]; then
  "$fmt" --dry-run --Werror "${files[@]}"
  awk -f scripts/check-namespaces.awk "${files[@]}"
fi
echo "formatting: ${#files[@]} files clean"
