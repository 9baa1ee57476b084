# Where the program installs for the current user; sourced by install.sh and uninstall.sh.
# On a Mac the app bundle goes into ~/Applications/Versefold Web, with the output folder, the
# converter and the install list beside it, where the Finder shows them (a signed bundle takes
# no new files, and the Finder shows it as one icon); the link goes into the prefix as on Linux.
# The system is this one (uname), or the one VERSEFOLD_INSTALL_FOR names: the tests lay out the
# Mac's install on Linux with Darwin there.
system=${VERSEFOLD_INSTALL_FOR:-$(uname)}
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
if [[ $system == Darwin ]]; then
  app_dir="$HOME/Applications/Versefold Web"
  bundle="$app_dir/Versefold → ProPresenter Web.app"
else
  app_dir="$prefix/lib/versefold-web"
  bundle=""
fi
output_dir="$app_dir/output"
converter="$app_dir/versefold_propresenter_mvp.py"
menu_entry="$data_dir/applications/versefold-web.desktop"
icon="$data_dir/icons/hicolor/scalable/apps/versefold-web.svg"
manifest="$app_dir/installed-files.txt"
