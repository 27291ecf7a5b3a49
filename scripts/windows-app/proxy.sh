# shellcheck shell=bash disable=SC2154
# The system's proxy, for scripts/test-windows-app (sourced; uses its check, wait_for,
# start_launcher and the other helpers and variables defined there). A real CONNECT proxy on
# loopback (Debian's tinyproxy) opens its tunnels from 127.0.0.2, so the backend's request log
# tells each request that came through it from one that came directly (from 127.0.0.1). With
# the prefix's Internet settings naming the proxy, the login, the manifest and every transfer
# come through it; with the settings set back to a direct connection, none does. The launcher
# is pointed at the backend by the name localhost, the mirror list too: the toolkit's lookup on
# Windows never sends a loopback address (127.0.0.1) through a proxy, which a player's servers
# never are.

system_proxy_port=""
system_proxy_pid=""

free_loopback_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
system_proxy_listens() { (exec 9<>"/dev/tcp/127.0.0.1/$system_proxy_port") 2>/dev/null; }
start_system_proxy() {
  system_proxy_port=$(free_loopback_port)
  cat >"$work/tinyproxy.conf" <<EOF
Port $system_proxy_port
Listen 127.0.0.1
Bind 127.0.0.2
Allow 127.0.0.1
LogFile "$artifacts/tinyproxy.log"
LogLevel Connect
MaxClients 20
Timeout 60
EOF
  tinyproxy -d -c "$work/tinyproxy.conf" >"$artifacts/tinyproxy.out" 2>&1 &
  system_proxy_pid=$!
  trap 'stop_system_proxy; cleanup' EXIT
  wait_for 60 system_proxy_listens
}
stop_system_proxy() {
  [ -n "$system_proxy_pid" ] && kill "$system_proxy_pid" 2>/dev/null &&
    wait "$system_proxy_pid" 2>/dev/null
  system_proxy_pid=""
}

# The Internet settings as Windows keeps them for the current user (and Wine's WinHTTP reads
# them): a binary record of the version 0x46, a counter, the flags (1 direct, 2 the named
# proxy), the proxy's length and text, then an empty bypass list, PAC address and unused tail.
little_endian_hex() { printf '%08x' "$1" | sed -E 's/(..)(..)(..)(..)/\4,\3,\2,\1/'; }
set_internet_settings() {  # set_internet_settings <flags> [<host:port>]
  local proxy=${2:-} bytes
  bytes="46,00,00,00,01,00,00,00,$(little_endian_hex "$1"),$(little_endian_hex ${#proxy})"
  [ -z "$proxy" ] || bytes+=,$(printf '%s' "$proxy" | od -An -tx1 | tr -s ' \n' ',' | sed 's/^,//; s/,$//')
  bytes+=",00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00"
  printf 'Windows Registry Editor Version 5.00\r\n\r\n%s\r\n"DefaultConnectionSettings"=hex:%s\r\n' \
    '[HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections]' \
    "$bytes" >"$work/internet-settings.reg"
  "$wine" regedit /S "$(windows_path "$work/internet-settings.reg")" >/dev/null 2>&1
  "$wineserver" -w
}

# The backend's request lines after line <from>, as "<address> <method> <path>".
requests_since() {  # requests_since <line count before>
  tail -n +$(($1 + 1)) "$artifacts/backend-requests.log" |
    sed -nE 's/^\[[0-9:.]+\] ([0-9.]+) ([A-Z]+) ([^ ?]+).*/\1 \2 \3/p'
}
backend_lines() { wc -l <"$artifacts/backend-requests.log"; }
# True when requests to <path prefix> came since <line count>, every one from <address>.
requests_all_from() {  # requests_all_from <line count before> <address> <path prefix>
  local matching
  matching=$(requests_since "$1" | awk -v prefix="$3" 'index($3, prefix) == 1')
  [ -n "$matching" ] || { echo "    no request to $3"; return 1; }
  if grep -qv "^$2 " <<<"$matching"; then
    echo "    not from $2:" && grep -v "^$2 " <<<"$matching" | head -n3 | sed 's/^/      /'
    return 1
  fi
}
tunnels_opened() { grep -c "CONNECT $host HTTP/" "$artifacts/tinyproxy.log" 2>/dev/null || true; }

# A login that patches: the readme is removed first, so a file is downloaded too.
proxy_login_run() {  # proxy_login_run <log name>
  local records_before
  records_before=$(engine_records)
  rm -f "$install_unix/readme.txt"
  start_launcher "$1"
  wait_for 180 window_shown "Fizzwick Launcher" || true
  log_in demo fizzwick no || true
  wait_for 300 engine_started $((records_before + 1)) || true
}

system_proxy_checks() {
  echo "==== the system's proxy"
  local before tunnels_before
  # start_launcher and the checks below see this name while these checks run.
  local host="localhost:${host##*:}"
  # The backend names its own address (127.0.0.1) for a mirror given by its path alone.
  cp "$work/content/mirrors.txt" "$work/mirrors-by-path.txt"
  printf '["https://%s/content/"]\n' "$host" >"$work/content/mirrors.txt"
  start_system_proxy || { check "tinyproxy starts" false; return; }
  set_internet_settings 3 "127.0.0.1:$system_proxy_port"
  before=$(backend_lines)
  proxy_login_run launcher-system-proxy
  check "with the system's proxy set the login goes through it" \
    requests_all_from "$before" 127.0.0.2 /api/login
  check "... the manifest" requests_all_from "$before" 127.0.0.2 /content/patchmanifest.txt
  check "... and every transfer" requests_all_from "$before" 127.0.0.2 /content/
  check "the proxy logs the tunnels" test "$(tunnels_opened)" -gt 0
  stop_launcher

  set_internet_settings 1
  before=$(backend_lines)
  tunnels_before=$(tunnels_opened)
  proxy_login_run launcher-no-system-proxy
  check "with a direct connection set, the login, manifest and transfers go direct" \
    requests_all_from "$before" 127.0.0.1 /
  check "... and the proxy opens no tunnel" test "$(tunnels_opened)" -eq "$tunnels_before"
  stop_launcher
  stop_system_proxy
  cp "$work/mirrors-by-path.txt" "$work/content/mirrors.txt"
}
