#!/usr/bin/env bash
# Removes what scripts/install.sh put down for the current user, or what the package unpacked
# into ~/.local, as listed in the app folder's installed-files.txt (a path relative to the
# prefix, as the package lists them, is taken from the prefix): the installed files, then the
# folders the install made once they are empty; on a Mac the application in
# ~/Applications/Versefold Web too. A menu entry and icon that an install put into another data
# folder (under another $XDG_DATA_HOME) are removed too. The output folder and the converter are the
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

# The data folders of installs made while $XDG_DATA_HOME was another: those of the menu entries
# listed. Of them only what an install puts there is removed: the menu entry, the icon and the
# folders on their way.
earlier_data=()
while IFS= read -r line; do
  case "$line" in "file "*/applications/versefold-web.desktop)
    path=${line#file }
    earlier_data+=("${path%/applications/versefold-web.desktop}") ;;
  esac
done < "$manifest"
installed_in_earlier_data() {
  local d
  for d in "${earlier_data[@]}"; do
    case "$1" in
      "$d/applications/versefold-web.desktop" | "$d/icons/hicolor/scalable/apps/versefold-web.svg" | \
      "$d/icons/hicolor/scalable/apps" | "$d/icons/hicolor/scalable" | "$d/icons/hicolor" | \
      "$d/icons" | "$d/applications" | "$d") return 0 ;;
    esac
  done
  return 1
}

files=()
dirs=()
while IFS= read -r line; do
  kind=${line%% *}
  path=${line#* }
  [[ "$path" == /* ]] || path="$prefix/$path"
  # Only what lies in the prefix or the data folder, or an earlier data folder's menu entry and
  # icon, and never the user's converter or output folder.
  case "$path" in */../*|*/..|*/./*|*/.) continue ;; esac
  case "$path" in
    "$prefix"/*|"$prefix"|"$data_dir"/*|"$data_dir"|"$app_dir"/*|"$app_dir") ;;
    *) installed_in_earlier_data "$path" || continue ;;
  esac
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
