#!/usr/bin/env bash
# Lays out the macOS application bundle of the program, as the install puts it into
# ~/Applications:
#
#   mac_app.sh APP PROGRAM MODULE INFO_PLIST ICON_SVG
#
#   APP/Contents/Info.plist                          INFO_PLIST (configured by CMake)
#   APP/Contents/PkgInfo                             "APPL????"
#   APP/Contents/MacOS/versefold-web                 PROGRAM
#   APP/Contents/MacOS/versefold-window-cocoa.dylib  MODULE, where that file exists
#   APP/Contents/Resources/versefold-web.icns        ICON_SVG drawn at 16 to 1024 pixels
#
# An APP already there is replaced whole when it is this program's bundle (its Info.plist names
# org.versefold.web), and refused otherwise; nothing of the user's lives in it (the output folder
# and the converter are beside it). The icon is drawn with rsvg-convert into an .iconset, which
# iconutil makes the .icns on a Mac, png2icns (icnsutils) elsewhere. On a Mac the Info.plist is
# checked with plutil, and the window module, then the whole bundle, are signed ad hoc
# (codesign), once everything is in place: a file changed or added later breaks the seal.
# Elsewhere (the tests) nothing is signed. Prints every file of the bundle, one per line, then
# its folders, deepest first, each as "file PATH" or "dir PATH", for the install list.
set -euo pipefail

fail() { echo "mac_app: $*" >&2; exit 1; }
(($# == 5)) || fail "usage: $0 APP PROGRAM MODULE INFO_PLIST ICON_SVG"
app=$1 program=$2 module=$3 info_plist=$4 icon_svg=$5
[[ $app == *.app ]] || fail "$app is not named NAME.app"
[[ -f $program && -x $program ]] || fail "no program at $program"
[[ -f $info_plist ]] || fail "no Info.plist at $info_plist"
[[ -f $icon_svg ]] || fail "no icon at $icon_svg"
command -v rsvg-convert >/dev/null ||
  fail "rsvg-convert, which draws the icon, is missing: install librsvg (bash scripts/setup.sh)"
on_mac=0
[[ $(uname) == Darwin ]] && on_mac=1
if ((!on_mac)); then
  command -v png2icns >/dev/null || fail "png2icns (icnsutils) is missing"
fi

if [[ -e $app || -L $app ]]; then
  grep -q '<string>org.versefold.web</string>' "$app/Contents/Info.plist" 2>/dev/null ||
    fail "$app is there and is not this program's bundle; it is kept and nothing was installed"
  rm -rf -- "$app"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/versefold-app.XXXXXX")
trap 'rm -rf -- "$work"' EXIT

# The icon: each size of an .iconset, named as iconutil reads them.
iconset="$work/versefold-web.iconset"
mkdir -p "$iconset"
for size in 16 32 128 256 512; do
  rsvg-convert -w "$size" -h "$size" "$icon_svg" -o "$iconset/icon_${size}x${size}.png"
  rsvg-convert -w $((size * 2)) -h $((size * 2)) "$icon_svg" -o "$iconset/icon_${size}x${size}@2x.png"
done
icns="$work/versefold-web.icns"
if ((on_mac)); then
  iconutil --convert icns --output "$icns" "$iconset"
else
  png2icns "$icns" "$iconset"/icon_{16x16,32x32,128x128,256x256,512x512,512x512@2x}.png >/dev/null
fi

contents="$app/Contents"
mkdir -p "$contents/MacOS" "$contents/Resources"
cp -- "$info_plist" "$contents/Info.plist"
printf 'APPL????' > "$contents/PkgInfo"
cp -- "$program" "$contents/MacOS/versefold-web"
chmod 755 "$contents/MacOS/versefold-web"
if [[ -f $module ]]; then
  cp -- "$module" "$contents/MacOS/versefold-window-cocoa.dylib"
  chmod 755 "$contents/MacOS/versefold-window-cocoa.dylib"
fi
cp -- "$icns" "$contents/Resources/versefold-web.icns"

if ((on_mac)); then
  plutil -lint -s "$contents/Info.plist" || fail "$contents/Info.plist is not a valid property list"
  # Nested code first, then the bundle, whose seal covers every file in it.
  [[ -f $contents/MacOS/versefold-window-cocoa.dylib ]] &&
    codesign --force --sign - "$contents/MacOS/versefold-window-cocoa.dylib"
  codesign --force --sign - "$app"
fi

find "$app" \( -type f -o -type l \) | LC_ALL=C sort | sed 's/^/file /'
find "$app" -type d | LC_ALL=C sort -r | sed 's/^/dir /'
