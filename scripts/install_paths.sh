# Where the program installs for the current user; sourced by install.sh and uninstall.sh.
# The prefix is the parent of $XDG_DATA_HOME where that is set to an absolute path, otherwise
# ~/.local: the menu entry lands in its share/applications and the link in its bin.
if [[ "${XDG_DATA_HOME:-}" == /* ]]; then
  prefix=$(dirname "${XDG_DATA_HOME%/}")
else
  prefix="$HOME/.local"
fi
app_dir="$prefix/lib/versefold-web"
output_dir="$app_dir/output"
converter="$app_dir/versefold_propresenter_mvp.py"
menu_entry="$prefix/share/applications/versefold-web.desktop"
manifest="$app_dir/installed-files.txt"
