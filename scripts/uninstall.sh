#!/usr/bin/env bash
# Removes what scripts/install.sh put down for the current user, or what the package unpacked
# into ~/.local, as listed in the app folder's installed-files.txt (a path relative to the
# prefix, as the package lists them, is taken from the prefix): the installed files, then the
# folders the install made once they are empty; on a Mac the application in
# ~/Applications/Versefold Web too. The output folder and the converter beside it are the
# user's and are left in place.
set -euo pipefail
# Under sudo the home is root's, not that of the account whose install this would remove.
if [[ $(id -u) -eq 0 && -n "${SUDO_USER:-}" && "${SUDO_USER}" != root ]]; then
  echo "uninstall: run this as yourself, without sudo: bash scripts/uninstall.sh" >&2
  exit 1
fi
cd "$(dirname "$0")/.."
source scripts/install_paths.sh
(($# == 0)) || { echo "usage: $0" >&2; exit 2; }

if [[ ! -f "$manifest" ]]; then
  echo "uninstall: nothing to remove: no install list at $manifest" >&2
  exit 1
fi

files=()
dirs=()
while IFS= read -r line; do
  kind=${line%% *}
  path=${line#* }
  [[ "$path" == /* ]] || path="$prefix/$path"
  # Only what lies in the prefix or the data folder, and never the user's converter or output
  # folder.
  case "$path" in */../*|*/..|*/./*|*/.) continue ;; esac
  case "$path" in "$prefix"/*|"$prefix"|"$data_dir"/*|"$data_dir"|"$app_dir"/*|"$app_dir") ;; *) continue ;; esac
  [[ "$path" == "$converter" || "$path" == "$output_dir" || "$path" == "$output_dir"/* ]] && continue
  case "$kind" in
    file) files+=("$path") ;;
    dir) dirs+=("$path") ;;
  esac
done < "$manifest"

for f in "${files[@]}"; do
  if [[ -e "$f" || -L "$f" ]]; then
    rm -f -- "$f"
    echo "removed $f"
  fi
done
rm -f -- "$manifest"
for d in "${dirs[@]}"; do
  if [[ -d "$d" ]] && rmdir -- "$d" 2>/dev/null; then echo "removed $d/"; fi
done

kept=()
[[ -e "$output_dir" ]] && kept+=("output folder: $output_dir")
[[ -e "$converter" || -L "$converter" ]] && kept+=("converter:     $converter")
if ((${#kept[@]})); then
  echo "Left in place, since they are yours (your presentations are in the output folder):"
  for k in "${kept[@]}"; do echo "  $k"; done
fi
