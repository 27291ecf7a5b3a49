# The Windows cycle's TLS and load-path steps, sourced by scripts/test-windows-app (which defines
# check, wait_for, windows_path, start_backend, start_launcher, log_in and the rest used here).
#
# TLS as players have it: the launcher's libcurl uses Windows' own TLS (Schannel), and the local
# backend's CA is trusted only through the Wine prefix's certificate store (LocalMachine\Root),
# never through SSL_CERT_FILE. A server whose CA the store does not hold, and a server whose
# certificate is for another name, are refused, where the system's TLS checks certificates
# (Wine's does not: the cycle says so when it finds that).
#
# Nothing loaded from where other users write: a Qt image plugin planted where Qt would look
# without the installed qt.conf, and an OpenSSL configuration that activates a provider module,
# planted where libcrypto would read it, are never loaded; each library marks, when loaded, a
# file in $planted_markers.

# A player's Windows names no CA bundle and no OpenSSL configuration; the build machine may, and
# Wine hands its environment to Windows programs: libcurl would trust that bundle instead of the
# store.
unset SSL_CERT_FILE SSL_CERT_DIR OPENSSL_CONF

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

# The build: the shipped libcurl speaks TLS through Windows (it loads the system's security
# library at run time), not OpenSSL, and offers HTTP/2 by ALPN.
imports_of() { "$triplet-objdump" -p "$1" | awk '/DLL Name:/ {print tolower($3)}'; }
texts_of() { strings -a "$1"; }
uses_system_tls() {
  local imports texts
  imports=$(imports_of "$1")
  texts=$(texts_of "$1")
  grep -qx 'crypt32.dll' <<<"$imports" && ! grep -qE '^lib(ssl|crypto)' <<<"$imports" &&
    grep -qx 'Schannel' <<<"$texts" && grep -qx 'secur32.dll' <<<"$texts"
}
offers_http2() {
  local imports texts
  imports=$(imports_of "$1")
  texts=$(texts_of "$1")
  grep -qx 'libnghttp2.dll' <<<"$imports" &&
    grep -q '^schannel: failed to retrieve ALPN result' <<<"$texts"
}
ships_no_libssl() { [ -z "$(find "$install_unix" -maxdepth 1 -iname 'libssl*.dll')" ]; }

# Where the launcher would load from without its fixes:
# - Qt: its Qt5Core.dll takes the folder above it for a Qt installation of its own once that
#   folder has lib/libQt5Core.a, and then loads plugins from its plugins/ (unless qt.conf says
#   otherwise). The folder above a game folder is often one that other users can write.
# - OpenSSL: at its first use it reads openssl.cnf in the folder compiled into libcrypto, a path
#   of the build machine, which on Windows lies on the drive the program runs from. Wine reads a
#   path that starts with "/" as one of the host instead, so the configuration is planted there
#   on drive C: as Windows would read it, and named by OPENSSL_CONF as well so that Wine reads
#   it too: the launcher reads no configuration at all.
openssl_dir_of() { # openssl_dir_of <OPENSSLDIR|MODULESDIR>
  strings -a "$install_unix/libcrypto-3-x64.dll" | sed -n "s|^$1: \"\\(.*\\)\"\$|\\1|p"
}
on_drive_c() { printf '%s' "$WINEPREFIX/drive_c$1"; }
planted_openssl_config=""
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
  planted_openssl_config=$(on_drive_c "$openssl_dir")/openssl.cnf
  cat >"$planted_openssl_config" <<EOF
openssl_conf = planted_init
[planted_init]
providers = planted_providers
[planted_providers]
planted = planted_provider
[planted_provider]
module = C:$modules_dir/fzwplanted.dll
activate = 1
EOF
}
# Markers are <library>-in-<program>.loaded. The demo engine, started by the launcher, inherits
# the OPENSSL_CONF set here for Wine's sake (a player's environment has none): only the
# launcher's own loads count.
nothing_planted_loaded() {
  local loaded
  loaded=$(find "$planted_markers" -iname '*-in-fizzwick-launcher.exe.loaded' -printf '%f ')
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

# A login against the other backend at <host>: login_outcome is "refused" when the log says why
# the connection was refused (<reason>, an extended regular expression) and the backend never
# saw the login, "accepted" when it did, else "unclear".
login_outcome=""
other_backend_logged() { grep -qF 'login for "demo"' "$artifacts/other-backend-requests.log"; }
log_names() { grep -qE "$1" "$(newest_log)"; }
refusal_or_login() { other_backend_logged || log_names "$1"; }
try_login() { # try_login <host> <log name> <reason>
  login_outcome=unclear
  host=$1 start_launcher "$2"
  if wait_for 180 window_shown "Fizzwick Launcher"; then
    log_in demo fizzwick no || echo "  (the step \"log_in\" did not go through)"
    wait_for 120 refusal_or_login "$3" || true
  fi
  screenshot "$2" || echo "  (the step \"screenshot\" did not go through)"
  cp "$(newest_log)" "$artifacts/$2-launcher.log" 2>/dev/null || true
  if other_backend_logged; then
    login_outcome=accepted
  elif log_names "$3"; then
    login_outcome=refused
  fi
  stop_launcher
}

tls_cycle() {
  echo "==== TLS through the Windows store; nothing loaded from where others write"
  check "the shipped libcurl uses Windows' TLS (Schannel), not OpenSSL" \
    uses_system_tls "$install_unix/libcurl.dll"
  check "OpenSSL's TLS library is not shipped" ships_no_libssl
  # libcurl leaves ALPN out under Wine, whose TLS lacks it: HTTP/2 is never negotiated here.
  check "the shipped libcurl offers HTTP/2 by ALPN through Schannel" offers_http2 "$install_unix/libcurl.dll"

  # A login and patch run against the backend whose CA is in the store only, with the planted
  # files in place, started from the game folder as a shortcut does (so on drive C:, where the
  # OpenSSL configuration is planted).
  mkdir -p "$planted_markers"
  FZW_PLANTED_MARKERS=$(windows_path "$planted_markers")
  check "libraries are planted at the Qt and OpenSSL fallback paths" plant_libraries
  kill "$backend_pid" 2>/dev/null && wait "$backend_pid" 2>/dev/null || true
  start_backend
  host=127.0.0.1:$port
  rm -f "$install_unix/data/gloamburg.map"
  local records
  records=$(engine_records)
  (cd "$install_unix" && OPENSSL_CONF=$(windows_path "$planted_openssl_config") \
    start_launcher launcher-store-trust && echo "$launcher_pid" >"$work/pid")
  launcher_pid=$(cat "$work/pid")
  wait_for 180 window_shown "Fizzwick Launcher"
  log_in demo fizzwick no || echo "  (the step \"log_in\" did not go through)"
  check "with the CA in the Windows store only, the login succeeds" \
    wait_for 120 backend_logged 'login for "demo": success'
  check "... and the patch run downloads the map" wait_for 300 engine_started $((records + 1))
  check "... and the map is the release's" \
    same_file "$releases/v2/all/data/gloamburg.map" "$install_unix/data/gloamburg.map"
  wait_for 120 window_shown "Fizzwick Launcher"
  stop_launcher
  check "no planted Qt plugin or OpenSSL module was loaded" nothing_planted_loaded

  # Schannel refuses such servers where Windows checks them. Wine's Schannel (Wine 8) checks no
  # certificate at all, so there the refusals cannot be shown: the first login tells which it is.
  start_other_backend
  local other_port
  other_port=$(cat "$work/other-backend/ready")
  try_login "127.0.0.1:$other_port" launcher-untrusted-ca \
    'SEC_E_UNTRUSTED_ROOT|CERT_E_UNTRUSTEDROOT|unable to get local issuer certificate'
  if [ "$login_outcome" = accepted ]; then
    echo "  (not shown here: Wine's TLS accepted a server whose CA no store holds; it checks no" \
      "certificates, so the refusals of an unknown CA and of another name are Windows' own)"
  else
    check "a server whose CA the store does not hold is refused" test "$login_outcome" = refused
    trust_certificate "$work/other-backend/ca.pem"
    try_login "127.0.0.2:$other_port" launcher-wrong-name \
      'SEC_E_WRONG_PRINCIPAL|CERT_E_CN_NO_MATCH|does not match target host name|no alternative certificate subject name matches'
    check "a server whose certificate is for another name is refused" test "$login_outcome" = refused
  fi
  stop_other_backend
}
