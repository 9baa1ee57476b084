#!/usr/bin/env bash
# Builds the release preset and installs the program for the current user: the app folder
# PREFIX/lib/versefold-web (program, window module and the output folder), the link
# PREFIX/bin/versefold-web, and a menu entry and an icon in the user's data folder; PREFIX is
# ~/.local, or the parent of $XDG_DATA_HOME where that is PREFIX/share (see install_paths.sh).
# On a Mac the app folder is ~/Applications/Versefold Web instead, holding the application
# "Versefold → ProPresenter Web.app" (laid out and signed by scripts/mac_app.sh; it starts from
# Launchpad, Spotlight, the Finder and the Dock) and, beside it, the output folder and the
# converter; no menu entry. The demo converter is put in the app folder when no converter is
# there. With --converter PATH (relative to the folder this is called from), the real converter
# is copied in; it replaces the demo, saying so, and never another converter. What was put down
# is listed in the app folder's installed-files.txt, which scripts/uninstall.sh follows.
#
# VERSEFOLD_BUILD_DIR names a built folder to install from instead of building the release
# preset (the tests install their own build).
set -euo pipefail

usage() { echo "usage: $0 [--converter PATH]" >&2; exit 2; }
fail() { echo "install: $*" >&2; exit 1; }

# Under sudo the home is root's, and the files would be root's in the user's: the install is
# for the account that runs it, so it refuses and says how to run it.
if [[ $(id -u) -eq 0 && -n "${SUDO_USER:-}" && "${SUDO_USER}" != root ]]; then
  fail "run this as yourself, without sudo: bash scripts/install.sh — it installs into your own" \
       "~/.local, and asks for your password (through sudo) only if system packages are missing."
fi

# The arguments are read in the folder the user called from, before moving to the repository.
new_converter=""
while (($#)); do
  case "$1" in
    --converter) (($# >= 2)) || usage; new_converter=$2; shift 2 ;;
    *) usage ;;
  esac
done
if [[ -n "$new_converter" ]]; then
  [[ -f "$new_converter" && -r "$new_converter" ]] || fail "no readable converter at $new_converter."
  new_converter=$(cd "$(dirname "$new_converter")" && pwd)/$(basename "$new_converter")
fi

cd "$(dirname "$0")/.."
source scripts/install_paths.sh

# The nearest folder that exists on the way up to `path`.
existing_parent() {
  local p=$1
  while [[ ! -e "$p" && ! -L "$p" ]]; do p=$(dirname "$p"); done
  printf '%s\n' "$p"
}

# A prefix that the user cannot write would leave a program that cannot start (it makes its
# output folder in the app folder), so nothing is installed there.
targets=("$prefix/bin" "$app_dir" "$output_dir")
[[ $system == Darwin ]] ||
  targets+=("$data_dir/applications" "$data_dir/icons/hicolor/scalable/apps")
for t in "${targets[@]}"; do
  p=$(existing_parent "$t")
  if [[ ! -d "$p" || ! -w "$p" || ! -x "$p" ]]; then
    fail "cannot install into $prefix: $p is not a folder that $(id -un) may write." \
         "The program keeps its output folder and its converter in its app folder, which its" \
         "user must own; install into your own prefix (~/.local, or set XDG_DATA_HOME to" \
         "PREFIX/share)."
  fi
done
# The window module that this system's build makes.
if [[ $system == Darwin ]]; then window_module=versefold-window-cocoa.dylib
else window_module=versefold-window-gtk.so; fi
replaced=("$app_dir/versefold-web" "$app_dir/$window_module" "$menu_entry")
[[ $system == Darwin ]] && replaced=("$bundle/Contents/MacOS/versefold-web" "$prefix/bin/versefold-web")
for f in "${replaced[@]}"; do
  if [[ -e "$f" && ! -w "$f" ]]; then fail "cannot install into $prefix: $f may not be replaced by $(id -un)."; fi
done

is_demo() { [[ "$(sed -n 2p "$1" 2>/dev/null)" == '"""Demo converter for Versefold Web.' ]]; }

# The converter is settled before anything is installed.
converter_note=""
replace_converter=0
if [[ -n "$new_converter" ]]; then
  if [[ ! -e "$converter" && ! -L "$converter" ]]; then
    replace_converter=1
    converter_note="copied from $new_converter"
  elif cmp -s "$new_converter" "$converter"; then
    converter_note="$new_converter is already in place"
  elif is_demo "$converter"; then
    replace_converter=1
    converter_note="the demo converter was replaced by $new_converter"
  else
    fail "a converter is already at $converter and differs from $new_converter; it is kept and" \
         "nothing was installed. Move it away first to put another one there."
  fi
fi

if [[ -n "${VERSEFOLD_BUILD_DIR:-}" ]]; then
  build_dir=$VERSEFOLD_BUILD_DIR
else
  scripts/setup.sh
  cmake --preset release >/dev/null
  # The program; its window module is built with it.
  [[ -x build/release/versefold-web ]] ||
    echo "install: building the program (the first build may take a few minutes)"
  cmake --build --preset release --target versefold-web
  build_dir=build/release
fi

# Folders that this install makes (and an uninstall may remove once they are empty), deepest
# first, together with those that an earlier install made.
if [[ $system == Darwin ]]; then
  dirs=("$app_dir" "$(dirname "$app_dir")" "$prefix/bin" "$prefix")
else
  dirs=("$data_dir/icons/hicolor/scalable/apps" "$data_dir/icons/hicolor/scalable"
        "$data_dir/icons/hicolor" "$data_dir/icons" "$data_dir/applications" "$data_dir"
        "$app_dir" "$prefix/lib" "$prefix/bin" "$prefix")
fi
made=()
for d in "${dirs[@]}"; do
  if [[ ! -e "$d" ]] || grep -qxF "dir $d" "$manifest" 2>/dev/null; then made+=("$d"); fi
done

if [[ $system == Darwin ]]; then
  # The program and its window module, stripped, from a staging folder into the bundle, which
  # is signed once laid out (stripping changed what the linker had signed, and Apple silicon
  # runs no code whose signature does not match); the link points into the bundle.
  stage=$(mktemp -d "${TMPDIR:-/tmp}/versefold-stage.XXXXXX")
  trap 'rm -rf -- "$stage"' EXIT
  cmake --install "$build_dir" --prefix "$stage" --component app --strip >/dev/null
  mkdir -p "$app_dir" "$output_dir" "$prefix/bin"
  bundle_list=$(bash scripts/mac_app.sh "$bundle" "$stage/lib/versefold-web/versefold-web" \
                  "$stage/lib/versefold-web/$window_module" "$build_dir/Info.plist" \
                  src/window/versefold-web.svg)
  ln -sfn "$bundle/Contents/MacOS/versefold-web" "$prefix/bin/versefold-web"
  if [[ ! -e "$converter" && ! -L "$converter" ]]; then
    cp -- examples/versefold_propresenter_mvp.py "$converter"
    chmod 755 "$converter"
  fi
else
  VERSEFOLD_DATA_DIR=$data_dir cmake --install "$build_dir" --prefix "$prefix" --strip >/dev/null
fi
if ((replace_converter)); then
  cp -- "$new_converter" "$converter.new"
  chmod 755 "$converter.new"
  mv -f -- "$converter.new" "$converter"
fi

# The list of what was put down: every installed file (never the converter or the output
# folder, which stay the user's), then the folders made for them. What an earlier install put
# into another data folder ($XDG_DATA_HOME was another then) stays listed first, as far as it is
# still there, so that the uninstall removes that menu entry and icon too.
earlier_data_lines() {
  [[ -f "$manifest" ]] || return 0
  local line path d earlier=()
  while IFS= read -r line; do
    case "$line" in "file "*/applications/versefold-web.desktop)
      path=${line#file }
      path=${path%/applications/versefold-web.desktop}
      [[ "$path" == "$data_dir" ]] || earlier+=("$path") ;;
    esac
  done < "$manifest"
  ((${#earlier[@]})) || return 0
  while IFS= read -r line; do
    path=${line#* }
    for d in "${earlier[@]}"; do
      if [[ ("$path" == "$d" || "$path" == "$d"/*) && ( -e "$path" || -L "$path" ) ]]; then
        printf '%s\n' "$line"
        break
      fi
    done
  done < "$manifest"
}
{
  if [[ $system == Darwin ]]; then
    # The bundle's files, the link, then the bundle's folders, deepest first.
    grep '^file ' <<<"$bundle_list"
    printf 'file %s\n' "$prefix/bin/versefold-web"
    grep '^dir ' <<<"$bundle_list"
  else
    earlier_data_lines
    # (CMake's list has no newline after its last line.)
    while IFS= read -r f || [[ -n "$f" ]]; do
      [[ -n "$f" && "$f" != "$manifest" ]] && printf 'file %s\n' "$f"
    done \
      < "$build_dir/install_manifest.txt"
  fi
  for d in "${made[@]}"; do [[ -d "$d" ]] && printf 'dir %s\n' "$d"; done
} > "$manifest.new"
mv -f -- "$manifest.new" "$manifest"

if [[ -z "$converter_note" ]]; then
  if is_demo "$converter"; then
    converter_note="the demo; put the real one there with: bash scripts/install.sh --converter PATH"
  else
    converter_note="kept as it was"
  fi
fi
echo "Installed Versefold → ProPresenter Web for $(id -un):"
echo "  app folder:    $app_dir"
if [[ $system == Darwin ]]; then
  echo "  application:   $bundle"
else
  echo "  menu entry:    $menu_entry"
fi
echo "  converter:     $converter ($converter_note)"
echo "Installed files are listed in $manifest;"
echo "bash scripts/uninstall.sh removes them and keeps the output folder and the converter."
if [[ $system == Darwin ]]; then
  echo "Start it from Launchpad, Spotlight, the Finder or the Dock, or with: $prefix/bin/versefold-web"
  echo "Your presentations are saved in the output folder beside the application: $output_dir"
  echo "  (the Dock icon's menu item \"Открыть папку с презентациями\" opens it)"
else
  echo "Start it from the menu or with: $prefix/bin/versefold-web"
  echo "Your presentations are saved in the output folder: $output_dir"
  echo "  (the menu entry's action \"Открыть папку с презентациями\" opens it)"
fi
