# The Windows cycle's TLS and load-path steps, sourced by scripts/test-windows-app (which defines
# check, wait_for, windows_path, start_backend, start_launcher, log_in and the rest used here).
#
# TLS as players have it: the launcher's libcurl uses Windows' own TLS (Schannel), and the local
# backend's CA is trusted only through the Wine prefix's certificate store (LocalMachine\Root),
# never through SSL_CERT_FILE. A server whose CA the store does not hold, and a server whose
# certificate is for another name, are refused.
#
# Nothing loaded from where other users write: a Qt image plugin planted where Qt would look
# without the installed qt.conf, and an OpenSSL configuration planted in the folder compiled
# into libcrypto (on the drive the launcher runs from) that activates a provider module, are
# never loaded; each marks, when loaded, a file in $planted_markers.

tls_helpers=$build/windows-app-helpers
planted_markers=$work/planted-markers
export FZW_PLANTED_MARKERS
FZW_PLANTED_MARKERS=

# Puts <ca.pem> into the prefix's LocalMachine\Root store.
trust_certificate() { # trust_certificate <ca.pem>
  "$wine" "$tls_helpers/fzw-trust-certificate.exe" "$(windows_path "$1")" \
    >>"$artifacts/trust-certificate.log" 2>&1
}

# Called by start_backend: each start of the backend makes a new CA, which the store must hold.
trust_backend_ca() {
  trust_certificate "$backend/ca.pem" || {
    echo "could not put the backend's CA into the Windows store" >&2
    exit 1
  }
}

# The build: the shipped libcurl speaks TLS through Windows, not OpenSSL.
imports_of() { "$triplet-objdump" -p "$1" | awk '/DLL Name:/ {print tolower($3)}'; }
uses_system_tls() {
  local imports
  imports=$(imports_of "$1")
  grep -qx 'secur32.dll' <<<"$imports" && grep -qx 'crypt32.dll' <<<"$imports" &&
    ! grep -qE '^lib(ssl|crypto)' <<<"$imports"
}
ships_no_libssl() { [ -z "$(find "$install_unix" -maxdepth 1 -iname 'libssl*.dll')" ]; }

# The paths compiled into the SDK's libcrypto and the Qt prefix a Qt5Core.dll in the launcher's
# folder falls back to: the folder above the installation, once an import library sits in its
# lib/ (Qt takes that for a Qt installation of its own).
openssl_dir_of() { # openssl_dir_of <OPENSSLDIR|MODULESDIR>
  strings -a "$install_unix/libcrypto-3-x64.dll" | sed -n "s|^$1: \"\\(.*\\)\"\$|\\1|p" | head -n1
}
on_drive_c() { printf '%s' "$WINEPREFIX/drive_c$1"; }
plant_libraries() {
  local parent openssl_dir modules_dir
  parent=$(dirname "$install_unix")
  mkdir -p "$parent/lib" "$parent/plugins/imageformats"
  : >"$parent/lib/libQt5Core.a"
  cp "$tls_helpers/imageformats/qfzwplanted.dll" "$parent/plugins/imageformats/"
  openssl_dir=$(openssl_dir_of OPENSSLDIR)
  modules_dir=$(openssl_dir_of MODULESDIR)
  [ -n "$openssl_dir" ] && [ -n "$modules_dir" ] || return 1
  mkdir -p "$(on_drive_c "$openssl_dir")" "$(on_drive_c "$modules_dir")"
  cp "$tls_helpers/fzwplanted.dll" "$(on_drive_c "$modules_dir")/fzwplanted.dll"
  cat >"$(on_drive_c "$openssl_dir")/openssl.cnf" <<EOF
openssl_conf = planted_init
[planted_init]
providers = planted_providers
[planted_providers]
planted = planted_provider
[planted_provider]
module = C:$modules_dir/fzwplanted.dll
activate = 1
EOF
  # The same plugin in the SDK's own prefix, as it would lie on the drive.
  mkdir -p "$(on_drive_c "$(dirname "$(dirname "$modules_dir")")")/plugins/imageformats"
  cp "$tls_helpers/imageformats/qfzwplanted.dll" \
    "$(on_drive_c "$(dirname "$(dirname "$modules_dir")")")/plugins/imageformats/"
}
nothing_planted_loaded() {
  local loaded
  loaded=$(find "$planted_markers" -name '*.loaded' -printf '%f ')
  [ -z "$loaded" ] || { echo "    loaded: $loaded"; return 1; }
}

# A second backend, its CA not (yet) in the store, listening on every loopback address: its
# certificate names 127.0.0.1 but not 127.0.0.2.
other_backend_pid=""
start_other_backend() {
  mkdir -p "$work/other-backend"
  "$linux_build/bin/fzw-devserver" --content "$work/content" --state-dir "$work/other-backend" \
    --ca-out "$work/other-backend/ca.pem" --ready-file "$work/other-backend/ready" --port 0 \
    --bind 0.0.0.0 >>"$artifacts/other-backend-requests.log" 2>&1 &
  other_backend_pid=$!
  wait_for 60 test -s "$work/other-backend/ready"
}
stop_other_backend() {
  [ -z "$other_backend_pid" ] || kill "$other_backend_pid" 2>/dev/null || true
  wait "$other_backend_pid" 2>/dev/null || true
  other_backend_pid=""
}

# A login against <host> that TLS must refuse: the player gets the launcher's error box, the log
# says why (<reason>, an extended regular expression), and the backend never sees the login.
refused_login() { # refused_login <host> <log name> <reason>
  local refused=0 log
  host=$1 start_launcher "$2"
  wait_for 180 window_shown "Fizzwick Launcher" || return 1
  log_in demo fizzwick no
  wait_for 120 window_shown "Yipes!" || refused=1
  screenshot "$2"
  log=$(newest_log)
  cp "$log" "$artifacts/$2-launcher.log" 2>/dev/null || true
  grep -qE "$3" "$log" || { echo "    the log does not say why: no /$3/"; refused=1; }
  ! grep -qF 'login for "demo"' "$artifacts/other-backend-requests.log" || refused=1
  stop_launcher
  return $refused
}

tls_cycle() {
  echo "==== TLS through the Windows store; nothing loaded from where others write"
  check "the shipped libcurl uses Windows' TLS (Schannel), not OpenSSL" \
    uses_system_tls "$install_unix/libcurl.dll"
  check "OpenSSL's TLS library is not shipped" ships_no_libssl

  # A login and patch run against the backend whose CA is in the store only, started from the
  # game folder (on drive C:, where the planted files are), with the planted files in place.
  mkdir -p "$planted_markers"
  FZW_PLANTED_MARKERS=$(windows_path "$planted_markers")
  check "libraries are planted at the Qt and OpenSSL fallback paths" plant_libraries
  kill "$backend_pid" 2>/dev/null && wait "$backend_pid" 2>/dev/null || true
  start_backend
  host=127.0.0.1:$port
  rm -f "$install_unix/data/gloamburg.map"
  local records
  records=$(engine_records)
  (cd "$install_unix" && start_launcher launcher-store-trust && echo "$launcher_pid" >"$work/pid")
  launcher_pid=$(cat "$work/pid")
  wait_for 180 window_shown "Fizzwick Launcher"
  log_in demo fizzwick no
  check "with the CA in the Windows store only, the login succeeds" \
    wait_for 120 backend_logged 'login for "demo": success'
  check "... and the patch run downloads the map" wait_for 300 engine_started $((records + 1))
  check "... and the map is the release's" \
    same_file "$releases/v2/all/data/gloamburg.map" "$install_unix/data/gloamburg.map"
  wait_for 120 window_shown "Fizzwick Launcher"
  stop_launcher
  check "no planted Qt plugin or OpenSSL module was loaded" nothing_planted_loaded

  start_other_backend
  local other_port
  other_port=$(cat "$work/other-backend/ready")
  check "a server whose CA the store does not hold is refused" \
    refused_login "127.0.0.1:$other_port" launcher-untrusted-ca \
    'SEC_E_UNTRUSTED_ROOT|untrusted|not trusted|CERT_E_UNTRUSTEDROOT|certificate'
  trust_certificate "$work/other-backend/ca.pem"
  check "a server whose certificate is for another name is refused" \
    refused_login "127.0.0.2:$other_port" launcher-wrong-name \
    'SEC_E_WRONG_PRINCIPAL|CERT_E_CN_NO_MATCH|name|principal'
  stop_other_backend
}
