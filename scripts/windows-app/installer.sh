# shellcheck shell=bash disable=SC2154
# The installer taking over an installation, for scripts/test-windows-app (sourced; uses its
# check, wait_for, start_launcher and the other helpers and variables defined there):
#   - an upgrade removes the files that only the previous version shipped, and nothing else;
#   - a launcher running from the install folder is asked to close and the install waits for it,
#     also while the game runs (the launcher must see the game's exit first), up to a bound;
#   - /RELAUNCH, which the self-update passes, starts the launcher again after the install.

# The installer's log (UTF-16) as text; empty when there is none.
setup_log_text() {
  local file
  file=$(find "$windows_user_dir" -name fizzwick-launcher-setup.log -print -quit 2>/dev/null)
  [ -n "$file" ] && iconv -f UTF-16LE -t UTF-8 "$file" | tr -d '\r'
}
setup_log_has() { grep -qF -- "$1" <<<"$(setup_log_text)"; }
setup_log_lines() { setup_log_text | wc -l; }
setup_log_has_since() {  # setup_log_has_since <line count before> <text>
  grep -qF -- "$2" <<<"$(setup_log_text | tail -n +$(($1 + 1)))"
}

# The tree of an older version: this version's, a DLL at the top and a plugin in a folder of its
# own that this version no longer ships.
installer_older_staging() {  # installer_older_staging <folder>
  rm -rf "$1" && mkdir -p "$1/retiredplugins"
  cp -a "$build/installer-staging/." "$1/"
  printf 'a library the next version drops\n' >"$1/fizzwick-retired.dll"
  printf 'a plugin the next version drops\n' >"$1/retiredplugins/qretired.dll"
}

# Before the upgrade: a file of the player's in the retired plugin folder, a line in the
# installed list that would lead out of the install folder (the list lies where the player
# writes), and lines with wildcards that would match the player's files; every file they name
# or match must stay.
installer_before_upgrade() {
  printf 'the player put this here\n' >"$install_unix/retiredplugins/notes.txt"
  printf 'the player keeps this beside the game\n' >"$install_unix/player-settings.cfg"
  printf 'outside the install folder\n' >"$install_unix/../outside.txt"
  check "the older version keeps a list of what it installed" \
    grep -qxF $'fizzwick-retired.dll\r' "$install_unix/launcher-files.txt"
  printf '..\\outside.txt\r\n*.cfg\r\nretiredplugins\\not?s.txt\r\n' \
    >>"$install_unix/launcher-files.txt"
}

installer_upgrade_checks() {
  check "the upgrade removes the files only the older version shipped" \
    test ! -e "$install_unix/fizzwick-retired.dll" -a ! -e "$install_unix/retiredplugins/qretired.dll"
  check "the upgrade keeps the player's file and so its folder" \
    test -f "$install_unix/retiredplugins/notes.txt"
  check "a list line that leads out of the install folder is not followed" \
    test -f "$install_unix/../outside.txt"
  check "list lines with a wildcard delete nothing" \
    test -f "$install_unix/player-settings.cfg" -a -f "$install_unix/retiredplugins/notes.txt"
  check "the list names what this version installed" \
    grep -qxF $'platforms\\qwindows.dll\r' "$install_unix/launcher-files.txt"
  check "the list no longer names the retired files" \
    eval '! grep -qi retired "$install_unix/launcher-files.txt"'
  check "the installer logs what it removed" setup_log_has 'Removed fizzwick-retired.dll'
  rm -rf "$install_unix/retiredplugins" "$install_unix/../outside.txt" \
    "$install_unix/player-settings.cfg"
}

# Runs a command with the player's environment for the launcher, as start_launcher gives it;
# with engine_exit=none the demo engine shows its window until the player leaves the game.
with_launcher_environment() {  # with_launcher_environment <command...>
  local automatic_exit=()
  [ "${engine_exit:-0}" = none ] || automatic_exit=(FZW_ENGINE_AUTO_EXIT="${engine_exit:-0}")
  env FIZZWICK_WEB_HOST="$host" FIZZWICK_SITE_BASE="https://$host" \
    FIZZWICK_DOWNLOAD_HOST="$host" FIZZWICK_CONTENT_HOST="$host" \
    FIZZWICK_STATUS_PAGE_URL="https://$host/status" \
    FZW_FAKE_WIN_SPARKLE_LOG="$(windows_path "$update_calls")" \
    FZW_ENGINE_RECORD="$(windows_path "$engine_record")" "${automatic_exit[@]}" "$@"
}
start_launcher_to_play() {  # start_launcher_to_play <log name>: the engine waits for the player
  engine_exit=none with_launcher_environment "$wine" "$install_unix/fizzwick-launcher.exe" \
    >"$artifacts/$1.log" 2>&1 &
  launcher_pid=$!
}

# Runs the installer silently over the installation, with the launcher's environment (a
# launcher it starts gets it), and gives its exit code.
installer_command() {  # installer_command <setup.exe> <switches...>
  local setup_exe=$1
  shift
  printf '@"%%FZW_SETUP%%" %%FZW_SWITCHES%% /D=%%FZW_TARGET%%\r\n' >"$work/install-with.bat"
  FZW_SETUP=$(windows_path "$setup_exe") FZW_TARGET=$install_windows FZW_SWITCHES="$*" \
    with_launcher_environment timeout 300 "$wine" cmd /c "$(windows_path "$work/install-with.bat")" \
    >>"$artifacts/install.log" 2>&1
}
run_installer() {  # run_installer <setup.exe> <switches...>: the exit code in $installer_status
  installer_status=0
  installer_command "$@" || installer_status=$?
}
installer_status_is() { [ "$installer_status" = "$1" ]; }
update_cleanups() { grep -cx cleanup "$update_calls" 2>/dev/null || true; }
launcher_at_login() {
  wait_for 180 window_shown "Fizzwick Launcher" && wait_for 60 window_drawn
}

installer_takeover_checks() {
  echo "==== the installer takes over from a running launcher"
  local lines cleanups_before log_before installer_pid
  # The map is gone since the close during the patch run: the backend serves at full speed again.
  kill "$backend_pid" 2>/dev/null && wait "$backend_pid" 2>/dev/null || true
  start_backend

  # A launcher at its login screen: the install asks it to close, waits, and succeeds.
  start_launcher launcher-during-install
  launcher_at_login || true
  lines=$(setup_log_lines)
  cleanups_before=$(update_cleanups)
  run_installer "$setup" /S
  check "an install over a running launcher succeeds" installer_status_is 0
  check "the install asked the running launcher to close" \
    setup_log_has_since "$lines" 'Asked the launcher (process'
  check "the running launcher ended" wait_for 30 launcher_ended
  check "it ended through its own close (the update library's cleanup ran)" \
    test "$(update_cleanups)" -gt "$cleanups_before"
  check "the install waited for the launcher to end" setup_log_has_since "$lines" \
    'The launcher has ended'
  check "the install completed" setup_log_has_since "$lines" "Installed in $install_windows"
  stop_launcher

  # While the game runs the window is hidden: the install waits for the game to end and the
  # launcher to take its exit code, and only then closes the launcher. The demo engine shows
  # its window (no automatic exit) until the player leaves the game.
  start_launcher_to_play launcher-game-during-install
  launcher_at_login || true
  log_in demo fizzwick no || true
  check "the game runs" wait_for 300 window_shown "Fizzwick demo engine"
  lines=$(setup_log_lines)
  installer_command "$setup" /S &
  installer_pid=$!
  check "the install waits while the game runs" \
    wait_for 120 setup_log_has_since "$lines" 'waiting for it to end'
  check "the launcher is left running while the game runs" launcher_running
  # "Leave the game (exit 0)", the button that has the keyboard focus.
  xdotool windowfocus --sync "$(window_titled "Fizzwick demo engine")" && xdotool key space || true
  check "the install ends once the game and the launcher did" wait_for 180 eval \
    '! kill -0 "$installer_pid" 2>/dev/null'
  wait "$installer_pid" && installer_status=0 || installer_status=$?
  check "... and succeeds" installer_status_is 0
  check "the launcher ended" wait_for 30 launcher_ended
  log_before=$(newest_log)
  check "the launcher took the game's exit code before it closed" \
    grep -q 'The game engine ended with exit code 0' "$log_before"
  stop_launcher

  # The self-update's install: the launcher closes for it and is started again afterwards.
  start_launcher launcher-before-relaunch
  launcher_at_login || true
  log_before=$(newest_log)
  lines=$(setup_log_lines)
  run_installer "$setup" /S /RELAUNCH
  check "an install with /RELAUNCH succeeds" installer_status_is 0
  check "the launcher was closed for it" wait_for 30 launcher_ended
  check "/RELAUNCH starts the launcher again" wait_for 180 window_shown "Fizzwick Launcher"
  check "... as a new process with a log of its own" \
    wait_for 60 eval '[ -n "$(newest_log)" ] && [ "$(newest_log)" != "$log_before" ]'
  check "the installer logs the start" setup_log_has_since "$lines" 'Started the launcher again'
  stop_launcher

  # A launcher that cannot close: a modal dialog (the two-step code asked for) holds its window,
  # which then takes no close message. The install gives up after its bound, says why and
  # installs nothing.
  start_launcher launcher-that-cannot-close
  launcher_at_login || true
  log_in twostep fizzwick no || true
  wait_for 120 window_shown "Two-Step Login" || true
  lines=$(setup_log_lines)
  run_installer "$setup" /S
  check "an install over a launcher that does not close gives up (exit code 2)" \
    installer_status_is 2
  check "... logs why" setup_log_has_since "$lines" 'Not installed: the launcher did not end'
  check "... and installs nothing" eval '! setup_log_has_since "$lines" "Installed in"'
  check "... and the launcher keeps running" launcher_running
  stop_launcher
  setup_log_text >"$artifacts/setup.log" || true
}
