#!/usr/bin/env bash
# Installs what is missing, builds and starts Kestrin (or, with "tamrix", the cable tool).
# With no navigator cable attached, Kestrin talks to the simulated navigator.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")" && pwd)"
source "$ROOT/tools/setup.sh"
kestrin_install_packages

prog=kestrin
if [ "${1:-}" = "tamrix" ]; then prog=tamrix; shift; fi
kestrin_lock_build "$ROOT/build"
kestrin_configure "$ROOT/build"
cmake --build "$ROOT/build" -j"$(nproc)" --target "$prog"
kestrin_unlock_build

launch=()
[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && launch=(xvfb-run -a)

# The scripts editor reads its template beside the program.
[ -f "$ROOT/build/AutoInformer.stmp" ] || cp "$ROOT/tests/scripts/data/AutoInformer.stmp" "$ROOT/build/AutoInformer.stmp"

cable_attached() {
  local d
  for d in /sys/bus/usb-serial/drivers/cp210x /sys/bus/usb-serial/drivers/ftdi_sio; do
    compgen -G "$d/tty*" >/dev/null && return 0
  done
  return 1
}

if [ "$prog" = tamrix ] || cable_attached; then
  exec "${launch[@]}" "$ROOT/build/$prog" "$@"
fi

# No cable: a simulated navigator on a pseudo-terminal, and settings of our own
# that name it, so the link comes up.
sim="$ROOT/build/sim"
mkdir -p "$sim"
rm -f "$sim/navigator.pty" "$sim/control"
python3 "$ROOT/tests/sim/navsim.py" --baud 115200 --bench --link "$sim/navigator.pty" \
  --control "$sim/control" >"$sim/navsim.log" 2>&1 &
simpid=$!
trap 'kill $simpid 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e "$sim/navigator.pty" ] && break; sleep 0.1; done
if [ ! -e "$sim/navigator.pty" ]; then
  echo "The simulated navigator did not start; see $sim/navsim.log" >&2
  exit 1
fi
db_settings=""
if odbc="$(kestrin_embedded_database "$ROOT/build")"; then
  export ODBCSYSINI="$odbc" ODBCINI="$odbc/user-odbc.ini"
  db_settings='[DB_CONNECTION]\r\nDontUseDB=0\r\nAutoConnect=1\r\nDefaultUser=1\r\nDSN=KestrinFirmwares\r\n'
fi
if [ ! -f "$sim/Kestrin.ini" ]; then
  printf "[MAIN_PARAMS]\r\nAutoPort=0\r\nComPort=%s\r\n$db_settings" "$sim/navigator.pty" >"$sim/Kestrin.ini"
fi
echo "No navigator cable found: using the simulated navigator on $(readlink "$sim/navigator.pty")"
"${launch[@]}" "$ROOT/build/$prog" "ini=$sim/Kestrin.ini" "$@"
