#!/usr/bin/env bash
# Writes a man page per pcdb subcommand (pcdb-SUBCOMMAND.1) and pcdb.1 into OUTDIR/man1 with
# help2man, from the same text as --help (the subcommands are the ones `pcdb --help` lists) and
# the include files beside this script; the description format's page into OUTDIR/man5; and the
# console's commands, as `pcdb boot`'s help command lists them, into OUTDIR/man7.
#   man_pages.sh PCDB OUTDIR
set -euo pipefail
pcdb=$(realpath "$1")
out=$2
here=$(dirname "$(realpath "$0")")
mkdir -p "$out/man1" "$out/man5" "$out/man7"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
version=$("$pcdb" --version | awk '{print $2}')

subcommands=$("$pcdb" --help | awk '/^Subcommands:/ {on = 1; next} on && /^  [a-z]/ {print $1} on && /^$/ {exit}')
summary() { "$pcdb" --help | awk -v name="$1" '$1 == name {$1 = ""; sub(/^ +/, ""); print; exit}'; }

# help2man runs the program it is given with --help and --version: a wrapper per subcommand.
page() {
  local name=$1 wrapper=$2 description=$3
  help2man --no-info --no-discard-stderr --version-string="$version" --source="pcdb $version" --name="$description" \
           --include="$here/common.h2m" --opt-include="$here/$name.h2m" \
           --section=1 --output="$out/man1/$name.1" "$wrapper"
}

printf '#!/bin/sh\nexec "%s" "$@"\n' "$pcdb" > "$work/pcdb"
chmod +x "$work/pcdb"
page pcdb "$work/pcdb" "compile, decompile, dump, check, patch and boot Platform Configuration Database images"
for sub in $subcommands; do
  printf '#!/bin/sh\nexec "%s" %s "$@"\n' "$pcdb" "$sub" > "$work/pcdb-$sub"
  chmod +x "$work/pcdb-$sub"
  page "pcdb-$sub" "$work/pcdb-$sub" "$(summary "$sub")"
done

sed "s/@VERSION@/$version/" "$here/pcdb-description.5.in" > "$out/man5/pcdb-description.5"

# The console's commands: each line of `help` is a synopsis, two spaces or more, and what it does.
console=$out/man7/pcdb-console.7
{
  printf '.TH PCDB-CONSOLE 7 "" "pcdb %s" "pcdb"\n' "$version"
  printf '.SH NAME\npcdb-console \\- the commands of pcdb boot\n'
  printf '.SH DESCRIPTION\n'
  printf 'pcdb boot runs these commands from \\fB\\-e\\fR, a \\fB\\-\\-script\\fR or its prompt against the driver it booted.\n'
  printf '.SH COMMANDS\n'
  printf '{}' | "$pcdb" boot - -e help | sed -n 's/^  //p' |
    awk '/^[A-Z]+: / {notes = notes $0 "\n"; next}
         {split($0, part, /   +/); sub(/^[^ ]+( [^ ]+)* {2,}/, "", $0)
          gsub(/\\/, "\\e", part[1]); gsub(/\\/, "\\e", part[2]); gsub(/-/, "\\-", part[1])
          printf ".TP\n.B %s\n%s\n", part[1], part[2]}
         END {printf ".SH ARGUMENTS\n"; n = split(notes, lines, "\n")
              for (i = 1; i < n; i++) {gsub(/\\/, "\\e", lines[i]); printf "%s\n.br\n", lines[i]}}'
  printf '.SH SEE ALSO\n.BR pcdb-boot (1),\n.BR pcdb (1)\n'
} > "$console"
echo "$(wc -w <<< "$subcommands") subcommand pages, pcdb.1, pcdb-description.5 and pcdb-console.7 in $out"
