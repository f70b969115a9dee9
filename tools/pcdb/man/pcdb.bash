# bash completion for pcdb: subcommands and pcdb's own options, each subcommand's options (read
# from its --help), files where a file goes, token names and SKU ids (read from the description or
# images on the line with `pcdb dump --json`) where a TOKEN or --sku goes, and the console's
# commands (as `pcdb boot`'s help lists them) after -e.

_pcdb_subcommands() {
  "$1" --help 2>/dev/null | awk '/^Subcommands:/ {on = 1; next} on && /^  [a-z]/ {print $1} on && /^$/ {exit}'
}

_pcdb_options() {
  "$1" "$2" --help 2>/dev/null | grep -oE -- '--[a-z][a-z0-9-]*' | sort -u
}

# The console's command names.
_pcdb_console_commands() {
  printf '{}' | "$1" boot - -e help 2>/dev/null | awk '/^  [a-z]/ {print $1}'
}

# The description or images the line names: DESC.json, or --pei/--dxe/--vpd (--fv and --file-guid
# for a volume), as `pcdb dump` takes them.
_pcdb_sources() {
  local words=("$@") i
  for ((i = 0; i < ${#words[@]}; i++)); do
    case ${words[i]} in
      --pei | --dxe | --vpd | --fv | --file-guid) sources+=("${words[i]}" "${words[i + 1]}"); ((i++)) ;;
      *.json) sources+=("${words[i]}") ;;
    esac
  done
}

# Token names (SPACE.NAME and NAME) of the database the line names.
_pcdb_tokens() {
  local pcdb=$1; shift
  local sources=()
  _pcdb_sources "$@"
  ((${#sources[@]})) || return
  "$pcdb" dump "${sources[@]}" --json 2>/dev/null |
    sed -n 's/^      "name": "\([^"]*\)",$/\1/p' | awk -F. '{print $0; if (NF == 2) print $2}'
}

# The SKU ids of the database the line names, and "all" where the subcommand takes it.
_pcdb_skus() {
  local pcdb=$1; shift
  local sources=()
  _pcdb_sources "$@"
  ((${#sources[@]})) || return
  "$pcdb" dump "${sources[@]}" --json 2>/dev/null | tr -d ' \n' | sed -n 's/^{"version":[0-9]*,"skus":\[\([^]]*\)\].*/\1/p' |
    tr ',' '\n' | tr -d '"'
}

_pcdb() {
  local pcdb=${COMP_WORDS[0]} current=${COMP_WORDS[COMP_CWORD]} previous=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  if ((COMP_CWORD == 1)); then
    mapfile -t COMPREPLY < <(compgen -W "$(_pcdb_subcommands "$pcdb") help --help --version --color" -- "$current")
    return
  fi
  local sub=${COMP_WORDS[1]}
  case $previous in
    --color)
      mapfile -t COMPREPLY < <(compgen -W "never always auto" -- "$current")
      return ;;
    --sku)
      local skus
      skus=$(_pcdb_skus "$pcdb" "${COMP_WORDS[@]:2:COMP_CWORD-2}")
      [[ $sub == dump ]] && skus+=$'\nall'
      mapfile -t COMPREPLY < <(compgen -W "$skus" -- "$current")
      return ;;
    -e)
      mapfile -t COMPREPLY < <(compgen -W "$(_pcdb_console_commands "$pcdb")" -- "$current")
      return ;;
  esac
  if [[ $sub == help ]]; then
    ((COMP_CWORD == 2)) && mapfile -t COMPREPLY < <(compgen -W "$(_pcdb_subcommands "$pcdb")" -- "$current")
    return
  fi
  case $previous in
    --pei | --dxe | --vpd | --fv | --driver | --vars | --script | -o | --a-pei | --a-dxe | --a-vpd | --b-pei | --b-dxe | --b-vpd)
      mapfile -t COMPREPLY < <(compgen -f -- "$current")
      return ;;
  esac
  if [[ $current == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$(_pcdb_options "$pcdb" "$sub")" -- "$current")
    return
  fi
  case $sub in
    get | set)
      # TOKEN follows the images; before them a file.
      local tokens
      tokens=$(_pcdb_tokens "$pcdb" "${COMP_WORDS[@]:2:COMP_CWORD-2}")
      if [[ -n $tokens ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$tokens" -- "$current")
        return
      fi ;;
  esac
  mapfile -t COMPREPLY < <(compgen -f -- "$current")
}

complete -o filenames -F _pcdb pcdb
