#!/usr/bin/env bash
# Writes a man page per pcdb subcommand (pcdb-SUBCOMMAND.1) and pcdb.1 into OUTDIR with help2man,
# from the same text as --help: the subcommands are the ones `pcdb --help` lists.
#   man_pages.sh PCDB OUTDIR
set -euo pipefail
pcdb=$(realpath "$1")
out=$2
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

subcommands=$("$pcdb" --help | awk '/^Subcommands:/ {on = 1; next} on && /^  [a-z]/ {print $1} on && /^$/ {exit}')
summary() { "$pcdb" --help | awk -v name="$1" '$1 == name {$1 = ""; sub(/^ +/, ""); print; exit}'; }

# help2man runs the program it is given with --help and --version: a wrapper per subcommand.
page() {
  local name=$1 wrapper=$2 description=$3
  help2man --no-info --no-discard-stderr --version-string="pcdb" --name="$description" \
           --section=1 --output="$out/$name.1" "$wrapper"
}

printf '#!/bin/sh\nexec "%s" "$@"\n' "$pcdb" > "$work/pcdb"
chmod +x "$work/pcdb"
page pcdb "$work/pcdb" "compile, decompile, dump, check, patch and boot Platform Configuration Database images"
for sub in $subcommands; do
  printf '#!/bin/sh\nexec "%s" %s "$@"\n' "$pcdb" "$sub" > "$work/pcdb-$sub"
  chmod +x "$work/pcdb-$sub"
  page "pcdb-$sub" "$work/pcdb-$sub" "$(summary "$sub")"
done
echo "$(wc -w <<< "$subcommands") subcommand pages and pcdb.1 in $out"
