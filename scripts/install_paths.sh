# Where the program installs for the current user; sourced by install.sh and uninstall.sh.
# The menu entry and the icon go into the user's data folder ($XDG_DATA_HOME when that is an
# absolute path, otherwise ~/.local/share), where the desktop looks for them. The app folder and
# the link go into the prefix: the data folder's parent when the data folder is named share
# (PREFIX/share), otherwise ~/.local, so that bin and lib never land beside a data folder such
# as ~/.data.
data_dir="$HOME/.local/share"
if [[ "${XDG_DATA_HOME:-}" == /* ]]; then
  data_dir=$XDG_DATA_HOME
  while [[ "$data_dir" == */ && "$data_dir" != / ]]; do data_dir=${data_dir%/}; done
fi
if [[ "$(basename "$data_dir")" == share && "$data_dir" != /share ]]; then
  prefix=$(dirname "$data_dir")
else
  prefix="$HOME/.local"
fi
app_dir="$prefix/lib/versefold-web"
output_dir="$app_dir/output"
converter="$app_dir/versefold_propresenter_mvp.py"
menu_entry="$data_dir/applications/versefold-web.desktop"
icon="$data_dir/icons/hicolor/scalable/apps/versefold-web.svg"
manifest="$app_dir/installed-files.txt"
