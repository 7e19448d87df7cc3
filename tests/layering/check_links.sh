#!/usr/bin/env bash
# Each layer declared with vz_layer in SRC_DIR/CMakeLists.txt (the library's
# and, with EXCEPTIONS, those above it) links exactly
# the layers whose headers its files open (directly or through the headers
# they include), no more and no fewer.
# Usage: check_links.sh SRC_DIR
set -u
src=${1:?usage: check_links.sh SRC_DIR}
declare -A links
while read -r name rest; do
  links[$name]=$rest
done < <(sed -n 's/^ *vz_layer(\([a-z_]*\)\( EXCEPTIONS\)\{0,1\}\(.*\))$/\1\3/p' "$src/CMakeLists.txt")
[ ${#links[@]} -gt 0 ] || { echo "no vz_layer lines in $src/CMakeLists.txt"; exit 1; }

# Every file's includes of layer headers, read once: file -> "a/x.h b/y.h ".
declare -A opens
while IFS=: read -r file header; do
  opens[${file#"$src"/}]+="$header "
done < <(grep -ro '#include "[a-z0-9_]*/[^"]*"' "$src" --include='*.h' --include='*.cpp' |
  sed 's/#include "\(.*\)"$/\1/' | grep -v ':vedizavo/')

status=0
for layer in "${!links[@]}"; do
  seen=" "
  todo=""
  for file in "$src/$layer"/*; do todo="$todo ${opens[${file#"$src"/}]:-}"; done
  while [ -n "$todo" ]; do
    next=""
    for h in $todo; do
      case "$seen" in *" $h "*) continue ;; esac
      seen="$seen$h "
      next="$next ${opens[$h]:-}"
    done
    todo=$next
  done
  used=$(for h in $seen; do echo "${h%%/*}"; done | grep -vx "$layer" | sort -u | tr '\n' ' ')
  declared=$(for l in ${links[$layer]}; do echo "$l"; done | sort -u | tr '\n' ' ')
  if [ "$used" != "$declared" ]; then
    echo "layer $layer links: ${declared:-nothing}; its files open headers of: ${used:-nothing}"
    status=1
  fi
done
[ $status -eq 0 ] && echo "every layer links exactly the layers whose headers it opens (${#links[@]} layers)"
exit $status
