#!/usr/bin/env bash
# Checks that every tracked C and C++ source and header is formatted as .clang-format says, with
# the clang-format 14 of Debian 12 (other versions lay some code out differently). Lists the files
# that are not, and fails; `clang-format-14 -i FILE...` formats them.
set -uo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"

format=
for candidate in clang-format-14 clang-format; do
  if command -v "$candidate" >/dev/null && "$candidate" --version | grep -q 'version 14\.'; then
    format=$candidate
    break
  fi
done
if [ -z "$format" ]; then
  echo "format check: clang-format 14 is not installed (scripts/install-deps.sh installs it)"
  exit 2
fi

# Sources and headers under version control; the fuzz corpora are data, whatever their names.
mapfile -d '' files < <(git ls-files -z -- '*.c' '*.h' '*.cpp' '*.hpp' '*.cc' ':(exclude)*/fuzz/corpus/*')
if ((${#files[@]} == 0)); then
  echo "format check: no tracked sources found"
  exit 2
fi

# Fifty files a call, on every processor (starting clang-format costs more than a file); a call
# that finds one not formatted checks its files one by one and names those.
mapfile -t unformatted < <(printf '%s\0' "${files[@]}" |
  xargs -0 -n 50 -P "$(nproc)" sh -c '"$0" --dry-run -Werror "$@" >/dev/null 2>&1 && exit 0
    for file; do "$0" --dry-run -Werror "$file" >/dev/null 2>&1 || printf "%s\n" "$file"; done' "$format" |
  sort)

if ((${#unformatted[@]})); then
  echo "format check: ${#unformatted[@]} of ${#files[@]} files are not formatted:"
  printf '  %s\n' "${unformatted[@]}"
  exit 1
fi
echo "format check: all ${#files[@]} files are formatted"
