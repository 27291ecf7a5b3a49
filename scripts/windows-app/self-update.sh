# shellcheck shell=bash disable=SC2154,SC2034  # the variables are those of scripts/test-windows-app
# The launcher updating itself under Wine with the real update library (WinSparkle.dll, shipped
# by the installer), sourced by scripts/test-windows-app when the SDK's layer "update" is at hand.
# It uses that script's variables and helpers (check, wait_for, install_silently, windows_path,
# export_uninstall_entry, registry_is, window_shown, screenshot, log_files, ...).
#
# The test makes a DSA key pair and builds two installers whose resources/dsa_pub.pem is its
# public half: this version and the next one (the same build with the patch version raised). A
# backend of its own serves the appcast at the launcher's default appcast path over HTTPS, under
# the name localhost (Wine's certificate check takes no IP address as the server's name), and its
# CA is put among the Windows user's trusted roots, where the library's HTTPS client looks.
#
# First what bad input gets: an appcast that is not XML, an appcast served over plain HTTP, an
# installer whose signature does not match and one that is cut short; then the whole cycle: the
# check at start finds the next version, the library's window offers it, the player accepts, the
# library downloads and checks it, the launcher closes for it, and the installer upgrades in place.

echo "==== self-update with the update library"
su=$work/self-update
mkdir -p "$su/backend"
next_version=$(awk -F. '{printf "%d.%d.%d", $1, $2, $3 + 1}' <<<"$version")
icon=$build/packaging/windows/fizzwick.ico
update_backend_pid=""
file_server_pid=""
stop_update_servers() {
  for pid in $update_backend_pid $file_server_pid; do
    if kill "$pid" 2>/dev/null; then wait "$pid" 2>/dev/null || true; fi
  done
  update_backend_pid=""
  file_server_pid=""
}
trap 'stop_update_servers; cleanup' EXIT

# The update key, and another key of the same kind whose signatures must be refused.
openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048 -out "$su/dsa-params.pem"
openssl genpkey -paramfile "$su/dsa-params.pem" -out "$su/update-key.pem"
openssl genpkey -paramfile "$su/dsa-params.pem" -out "$su/other-key.pem"
openssl pkey -in "$su/update-key.pem" -pubout -out "$su/dsa_pub.pem"
# The library checks a DSA signature of the SHA-1 of the file's SHA-1.
signature_of() {  # signature_of <file> <private key>
  openssl dgst -sha1 -binary <"$1" | openssl dgst -sha1 -sign "$2" | base64 -w0
}

# The installers: the build's installed tree with the test's public key.
installer_with_test_key() {  # installer_with_test_key <version> <setup.exe>
  rm -rf "$su/staging"
  cmake --install "$build" --prefix "$su/staging" --component launcher >/dev/null
  cp "$su/dsa_pub.pem" "$su/staging/resources/dsa_pub.pem"
  "$root/packaging/windows/make-installer" "$su/staging" "$1" "$icon" "$2" >/dev/null
}
this_setup=$su/fizzwick-launcher-$version-setup.exe
next_setup=$su/fizzwick-launcher-$next_version-setup.exe
installer_with_test_key "$version" "$this_setup"
# The next version: the project's version raised after its project() call, then put back (the
# build folder is left configured for this version; its next build recompiles what names it).
printf 'set(%s %s)\n' PROJECT_VERSION "$next_version" PROJECT_VERSION_PATCH "${next_version##*.}" \
  fizzwick_launcher_VERSION "$next_version" fizzwick_launcher_VERSION_PATCH "${next_version##*.}" \
  CMAKE_PROJECT_VERSION "$next_version" CMAKE_PROJECT_VERSION_PATCH "${next_version##*.}" \
  >"$su/next-version.cmake"
cmake -S "$root" -B "$build" -DCMAKE_PROJECT_fizzwick_launcher_INCLUDE="$su/next-version.cmake" \
  >/dev/null
next_built=0
if ninja -C "$build" -j"$jobs" fzw_windows_runtime >"$artifacts/next-version-build.log" 2>&1; then
  installer_with_test_key "$next_version" "$next_setup"
  next_built=1
fi
cmake -S "$root" -B "$build" -UCMAKE_PROJECT_fizzwick_launcher_INCLUDE >/dev/null
[ $next_built = 1 ] || { echo "the next version did not build: $artifacts/next-version-build.log" >&2; exit 1; }
check "the next version's launcher says $next_version" has_utf16 "$su/staging/fizzwick-launcher.exe" \
  "$next_version"

# The window controls, for clicking them where a player would.
"$triplet-gcc" -municode -O2 -Wall -Werror "$root/scripts/windows-app/window-control.c" \
  -o "$su/window-control.exe"
control_centre() {  # control_centre <window title> <control text>: "x y" on the screen
  "$wine" "$su/window-control.exe" "$1" "$2" 2>/dev/null | tr -d '\r'
}
control_shown() { [ -n "$(control_centre "$1" "$2")" ]; }
click_control() {  # click_control <window title> <control text>
  local centre
  centre=$(control_centre "$1" "$2")
  [ -n "$centre" ] || return 1
  # shellcheck disable=SC2086
  xdotool mousemove --sync $centre click 1
}

# A CA of the test's own for the HTTPS server that cuts its files short.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$su/cut-ca.key" -out "$su/cut-ca.pem" \
  -days 2 -subj "/CN=Cut-short test CA" -addext basicConstraints=critical,CA:TRUE \
  -addext keyUsage=critical,keyCertSign 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout "$su/cut.key" -out "$su/cut.csr" \
  -subj "/CN=localhost" 2>/dev/null
printf 'subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n' >"$su/cut.ext"
openssl x509 -req -in "$su/cut.csr" -CA "$su/cut-ca.pem" -CAkey "$su/cut-ca.key" \
  -CAcreateserial -days 2 -extfile "$su/cut.ext" -out "$su/cut.pem" 2>/dev/null

# The Windows user's trusted roots: a certificate a key, its DER behind a property header.
trust_in_wine() {  # trust_in_wine <CA certificate>
  python3 - "$1" >"$su/trust.reg" <<'EOF'
import hashlib, subprocess, sys
der = subprocess.run(["openssl", "x509", "-in", sys.argv[1], "-outform", "DER"],
                     check=True, capture_output=True).stdout
blob = (32).to_bytes(4, "little") + (1).to_bytes(4, "little") + len(der).to_bytes(4, "little") + der
print("REGEDIT4\n")
print("[HKEY_CURRENT_USER\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\%s]"
      % hashlib.sha1(der).hexdigest().upper())
print('"Blob"=hex:%s\n' % ",".join("%02x" % b for b in blob))
EOF
  "$wine" regedit /S "$(windows_path "$su/trust.reg")" >/dev/null 2>&1
  "$wineserver" -w
}

# The update backend: the local backend with the appcast and the installer among its site files.
site=$su/site
cp -R "$root/tools/devserver/site" "$site"
mkdir -p "$site/launcher/windows"
cp "$next_setup" "$site/launcher/windows/"
"$linux_build/bin/fzw-devserver" --content "$work/content" --site "$site" --state-dir "$su/backend" \
  --ca-out "$su/backend/ca.pem" --ready-file "$su/backend/ready" --port 0 \
  >>"$artifacts/self-update-backend.log" 2>&1 &
update_backend_pid=$!
wait_for 60 test -s "$su/backend/ready" || { echo "the update backend did not start" >&2; exit 1; }
update_host=localhost:$(cat "$su/backend/ready")
trust_in_wine "$su/backend/ca.pem"
trust_in_wine "$su/cut-ca.pem"

write_appcast() {  # write_appcast <installer URL> <signature>
  cat >"$site/launcher/windows/appcast.xml" <<EOF
<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">
  <channel>
    <title>Fizzwick Launcher</title>
    <item>
      <title>Fizzwick Launcher $next_version</title>
      <pubDate>$(date -R)</pubDate>
      <enclosure url="$1" sparkle:version="$next_version" length="$(stat -c %s "$next_setup")"
        type="application/octet-stream" sparkle:installerArguments="/S /RELAUNCH"
        sparkle:dsaSignature="$2"/>
    </item>
  </channel>
</rss>
EOF
}
installer_url=https://$update_host/launcher/windows/$(basename "$next_setup")
good_signature=$(signature_of "$next_setup" "$su/update-key.pem")

# The launcher against the update backend; the update library's messages (Windows debug output)
# go to the Wine output beside its log.
start_updating_launcher() {  # start_updating_launcher <log name> [download host]
  local download=${2:-$update_host}
  logs_before=$(log_files)
  # In a subshell of its own, so that Wine's server ending it (stop_launcher) is no job notice.
  (
    FIZZWICK_WEB_HOST=$update_host FIZZWICK_SITE_BASE=https://$update_host \
      FIZZWICK_DOWNLOAD_HOST=$download FIZZWICK_CONTENT_HOST=$update_host \
      FIZZWICK_STATUS_PAGE_URL=https://$update_host/status \
      SSL_CERT_FILE=$(windows_path "$su/backend/ca.pem") WINEDEBUG=-all,+debugstr \
      FZW_ENGINE_AUTO_EXIT=0 "$wine" "$install_unix/fizzwick-launcher.exe" >"$artifacts/$1.log" 2>&1 ||
      true
  ) &
  launcher_pid=$!
}
# This run's log: the newest one that was not there before it started (old ones get pruned).
run_log() {
  local new
  new=$(comm -13 <(echo "$logs_before") <(log_files) | tail -n1)
  [ -n "$new" ] && echo "$new"
}
run_logged() { local log; log=$(run_log) && grep -qF "$1" "$log"; }
library_said() { grep -qF "$2" "$artifacts/$1.log"; }
still_this_version() {
  export_uninstall_entry
  registry_is DisplayVersion "$version" && has_utf16 "$install_unix/fizzwick-launcher.exe" "$version"
}

install_silently "$this_setup"
check "the installer ships the update library beside the launcher" \
  test -f "$install_unix/WinSparkle.dll"
check "the installed key is the test's" cmp -s "$su/dsa_pub.pem" "$install_unix/resources/dsa_pub.pem"

# What a feed that cannot be read gets: an error in the log, no window, nothing installed.
feed_refused() {  # feed_refused <what>
  check "$1: the log says the update check failed" wait_for 120 run_logged "update check failed"
  check "$1: the launcher keeps running" launcher_running
  check "$1: its window stays, and no update is offered" \
    eval 'window_shown "Fizzwick Launcher" && ! window_shown "Software Update"'
}
printf 'Fizzwick Launcher %s is out!\n' "$next_version" >"$site/launcher/windows/appcast.xml"
start_updating_launcher self-update-not-xml
feed_refused "an appcast that is not XML"
check "an appcast that is not XML: the library says it is not XML" \
  library_said self-update-not-xml "XML parser error"
# A login with Remember Me on the way, so that the update has a stored credential to keep.
update_backend_logged() { grep -qF "$1" "$artifacts/self-update-backend.log"; }
log_in demo fizzwick yes || echo "  (the step \"log_in\" did not go through)"
check "a remembered login before the update" wait_for 300 \
  update_backend_logged 'login for "demo": success'
wait_for 120 window_shown "Fizzwick Launcher" || true
check "its cookie is in the credential store" wait_for 60 credentials_stored
stop_launcher
check "an appcast that is not XML: nothing is installed" still_this_version

write_appcast "$installer_url" "$good_signature"
plain=$su/plain-site
mkdir -p "$plain" && cp -R "$site/launcher" "$plain/"
python3 "$root/scripts/windows-app/update-file-server.py" "$plain" --plain \
  --ready-file "$su/plain-ready" >>"$artifacts/self-update-file-server.log" 2>&1 &
file_server_pid=$!
wait_for 60 test -s "$su/plain-ready"
start_updating_launcher self-update-plain-http "localhost:$(cat "$su/plain-ready")"
feed_refused "an appcast over plain HTTP"
stop_launcher
check "an appcast over plain HTTP: nothing is installed" still_this_version
stop_update_servers_but_backend() {
  if kill "$file_server_pid" 2>/dev/null; then wait "$file_server_pid" 2>/dev/null || true; fi
  file_server_pid=""
}
stop_update_servers_but_backend

# What an installer that fails its download or its check gets: the library's window says so, the
# log says the update failed, nothing is installed, and the launcher runs on.
offered() { window_shown "Software Update" && control_shown "Software Update" "Install update"; }
update_refused() {  # update_refused <what> <what the window says>
  check "$1: the update is offered" wait_for 180 offered
  click_control "Software Update" "Install update" || true
  check "$1: the library's window says: $2" wait_for 180 control_shown "Software Update" "$2"
  check "$1: the log says the update failed" wait_for 60 run_logged "The launcher update failed"
  check "$1: the launcher keeps running" launcher_running
  check "$1: its window stays" window_shown "Fizzwick Launcher"
  stop_launcher
  check "$1: nothing is installed" still_this_version
}
write_appcast "$installer_url" "$(signature_of "$next_setup" "$su/other-key.pem")"
start_updating_launcher self-update-bad-signature
update_refused "an installer signed with another key" "The update is improperly signed."
check "an installer signed with another key: the library says the signature is invalid" \
  library_said self-update-bad-signature "Invalid update signature"
screenshot self-update-bad-signature || echo "  (the step \"screenshot\" did not go through)"

cut=$su/cut-site
mkdir -p "$cut" && cp "$next_setup" "$cut/"
python3 "$root/scripts/windows-app/update-file-server.py" "$cut" --cert "$su/cut.pem" \
  --key "$su/cut.key" --ready-file "$su/cut-ready" >>"$artifacts/self-update-file-server.log" 2>&1 &
file_server_pid=$!
wait_for 60 test -s "$su/cut-ready"
write_appcast "https://localhost:$(cat "$su/cut-ready")/$(basename "$next_setup")" "$good_signature"
start_updating_launcher self-update-cut-short
# The library reads the short body to its end without an error, so its signature check is what
# refuses it.
update_refused "an installer cut short" "The update is improperly signed."
check "an installer cut short: the library says the signature is invalid" \
  library_said self-update-cut-short "Invalid update signature"
stop_update_servers_but_backend

# The whole cycle. What the player has in the game folder must come through it unchanged.
write_appcast "$installer_url" "$good_signature"
players_files() {
  (cd "$install_unix" && find data .users readme.txt -type f -print0 2>/dev/null | sort -z |
    xargs -0 sha256sum)
  rm -f "$su/credentials.reg"
  "$wine" regedit /E "$(windows_path "$su/credentials.reg")" \
    'HKEY_CURRENT_USER\Software\Wine\Credential Manager' >/dev/null 2>&1 || true
  [ ! -f "$su/credentials.reg" ] || sha256sum <"$su/credentials.reg"
}
players_files >"$su/before.txt"
start_updating_launcher self-update-cycle
check "the update is offered at start" wait_for 180 offered
screenshot self-update-offered || echo "  (the step \"screenshot\" did not go through)"
check "the log says a newer launcher is announced" run_logged "A newer launcher is announced"
click_control "Software Update" "Install update" || true
# Downloaded and its signature checked: the library offers to install it.
ready_to_install() { control_shown "Software Update" "Ready to install."; }
check "the update is downloaded and its signature accepted" wait_for 180 ready_to_install
screenshot self-update-ready || echo "  (the step \"screenshot\" did not go through)"
click_control "Software Update" "Install update" || true
check "the launcher closes for the update" wait_for 120 launcher_ended
check "the log says the launcher closes for the update" run_logged "closes for it"
logs_before=$(log_files)
# The installer (started by the library, silent) runs on after the launcher.
installer_running() { pgrep -f -- "$(basename "$next_setup")" >/dev/null; }
upgraded() {
  export_uninstall_entry
  registry_is DisplayVersion "$next_version" && ! installer_running
}
check "installed programs list: DisplayVersion $next_version after the update" \
  wait_for 300 upgraded
check "the installed launcher is $next_version" has_utf16 "$install_unix/fizzwick-launcher.exe" \
  "$next_version"
check "game files, .users and the stored credential are untouched" \
  eval 'players_files | cmp -s - "$su/before.txt"'
# The installer is told to start the launcher again (/RELAUNCH); one that does not is said so,
# and the test starts it.
if ! wait_for 120 window_shown "Fizzwick Launcher"; then
  echo "  (the installer did not start the launcher again: the test starts it)"
  start_updating_launcher self-update-after
fi
check "the updated launcher starts" wait_for 180 window_shown "Fizzwick Launcher"
check "the updated launcher says it is $next_version" wait_for 60 \
  run_logged "Starting v$next_version"
check "the updated launcher is up to date" wait_for 120 run_logged "The launcher is up to date"
stop_launcher
stop_update_servers
trap cleanup EXIT
