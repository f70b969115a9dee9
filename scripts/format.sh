#!/usr/bin/env bash
# Formats pcdb's C++ sources (every tracked *.cpp and *.h) with clang-format and .clang-format.
#   bash scripts/format.sh           rewrites the files in place
#   bash scripts/format.sh --check   changes nothing; lists each file that is not formatted and fails
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
case "${1:-}" in
  "") ;;
  --check) check=1 ;;
  -h | --help)
    sed -n '2,4p' "$0" | sed 's/^# \{0,1\}//'
    exit 0
    ;;
  *)
    echo "usage: bash scripts/format.sh [--check]" >&2
    exit 2
    ;;
esac

clang_format=$(command -v clang-format || command -v clang-format-14 || true)
if [ -z "${clang_format}" ]; then
  echo "format: clang-format not found (bash scripts/install-deps.sh installs it)" >&2
  exit 2
fi

mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
if ((check)); then
  unformatted=0
  for file in "${files[@]}"; do
    if ! "${clang_format}" --style=file "${file}" | cmp -s - "${file}"; then
      echo "not formatted: ${file}"
      unformatted=$((unformatted + 1))
    fi
  done
  if ((unformatted)); then
    echo "format: ${unformatted} of ${#files[@]} files need bash scripts/format.sh" >&2
    exit 1
  fi
  echo "format: ${#files[@]} files formatted"
else
  "${clang_format}" --style=file -i "${files[@]}"
fi
