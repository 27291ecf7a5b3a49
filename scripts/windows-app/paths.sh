# shellcheck shell=bash disable=SC2154
# Paths as players name them, for scripts/test-windows-app (sourced; uses its check, wait_for,
# start_launcher and the other helpers and variables defined there): a game folder whose full
# path is longer than Windows' classic limit of 260 characters gets a login that patches and
# downloads into it. Wine itself has no such limit: this shows that the launcher's file calls
# take such paths (the long form "\\?\" included) from start to the game, not that Windows
# without long paths would.

deep_game_folder_checks() {
  echo "==== a game folder deeper than 260 characters"
  local deep deep_windows records_before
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
  records_before=$(engine_records)
  PATCHER_BASE=$deep_windows start_launcher launcher-deep-folder
  wait_for 180 window_shown "Fizzwick Launcher"
  log_in demo fizzwick no
  check "a login with the deep game folder starts the engine" \
    wait_for 300 engine_started $((records_before + 1))
  check "the engine runs in the deep game folder" last_record_has "Gloamburg Ordner $((level - 1))"
  check "the map in the deep game folder is patched" \
    same_file "$releases/v2/all/data/gloamburg.map" "$deep/data/gloamburg.map"
  check "the new readme is downloaded into the deep game folder" \
    same_file "$releases/v2/all/readme.txt" "$deep/readme.txt"
  check "the launcher's log is written in the deep game folder" \
    test -n "$(find "$deep/logs_launcher" -name '*.log' 2>/dev/null)"
  check "nothing staged is left in the deep game folder" \
    test -z "$(find "$deep" \( -name 'fzw-*' -o -name '*.part' \) 2>/dev/null)"
  stop_launcher
  rm -rf "$(dirname "$install_unix")/Spielstände"
}
