# shellcheck shell=bash disable=SC2154
# Paths as players name them, for scripts/test-windows-app (sourced; uses its check, wait_for,
# start_launcher and the other helpers and variables defined there): a game folder whose full
# path is longer than Windows' classic limit of 260 characters gets a login that patches and
# downloads into it. Wine's file calls have no such limit: this shows that the launcher's file
# calls take such paths (the long form "\\?\" included) through a patch run, not that Windows
# without long paths would. The game is not started from there: Wine, like Windows without long
# paths, cannot start a program from a folder that deep.

deep_game_folder_checks() {
  echo "==== a game folder deeper than 260 characters"
  local deep deep_windows
  deep="$(dirname "$install_unix")/Spielstände"
  deep_windows=$(windows_path "$deep")
  local level=1
  while [ ${#deep_windows} -le 280 ]; do
    deep+="/Gloamburg Ordner $level"
    deep_windows+="\\Gloamburg Ordner $level"
    level=$((level + 1))
  done
  echo "  game folder: ${#deep_windows} characters"
  mkdir -p "$deep"
  cp -R "$releases/v1/all/." "$releases/v1/win64/." "$deep/"
  PATCHER_BASE=$deep_windows start_launcher launcher-deep-folder
  wait_for 180 window_shown "Fizzwick Launcher" || true
  log_in demo fizzwick no || true
  check "the map in the deep game folder is patched" wait_for 300 \
    same_file "$releases/v2/all/data/gloamburg.map" "$deep/data/gloamburg.map"
  check "the new readme is downloaded into the deep game folder" wait_for 60 \
    same_file "$releases/v2/all/readme.txt" "$deep/readme.txt"
  patch_run_concluded() { grep -qs 'Patching concluded' "$(find "$deep/logs_launcher" -name '*.log')"; }
  check "the patch run concludes, its log in the deep game folder" wait_for 60 patch_run_concluded
  check "nothing staged is left in the deep game folder" \
    test -z "$(find "$deep" \( -name 'fzw-*' -o -name '*.part' \) 2>/dev/null)"
  stop_launcher
  rm -rf "$(dirname "$install_unix")/Spielstände"
}
