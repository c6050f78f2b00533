#!/usr/bin/env bash
# Installs what is missing, builds and starts Kestrin (or, with "tamrix", the cable tool).
# With no navigator cable attached, Kestrin talks to the simulated navigator
# of tests/sim/demo/ ("bench": with the test bench on the line too).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")" && pwd)"
source "$ROOT/tools/setup.sh"
kestrin_install_packages

prog=kestrin
bench=0
case "${1:-}" in
  tamrix) prog=tamrix; shift ;;
  bench) bench=1; shift ;;
esac
targets=("$prog")
[ "$prog" = kestrin ] && targets+=(kestrin_ptylines)
kestrin_lock_build "$ROOT/build"
kestrin_configure "$ROOT/build"
cmake --build "$ROOT/build" -j"$(nproc)" --target "${targets[@]}"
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

# No cable: the demo navigator (tests/sim/demo/) on a pseudo-terminal, a
# firmware folder to program it from, and settings of our own that name both,
# so the link comes up. The journey test starts Kestrin on the same files.
demo="$ROOT/tests/sim/demo"
sim="$ROOT/build/sim"
mkdir -p "$sim"
rm -f "$sim/navigator.pty" "$sim/control"
simargs=()
while read -ra words; do
  for w in "${words[@]}"; do simargs+=("${w//@DEMO@/$demo}"); done
done <"$demo/navsim.args"
[ "$bench" = 1 ] && simargs+=(--bench)
python3 "$ROOT/tests/sim/navsim.py" "${simargs[@]}" --link "$sim/navigator.pty" \
  --control "$sim/control" >"$sim/navsim.log" 2>&1 &
simpid=$!
trap 'kill $simpid 2>/dev/null || true' EXIT
# A busy machine may take its time to start it: wait while it runs, with a
# bound only a hang reaches.
for _ in $(seq 1200); do
  [ -e "$sim/navigator.pty" ] && break
  kill -0 "$simpid" 2>/dev/null || break
  sleep 0.1
done
if [ ! -e "$sim/navigator.pty" ]; then
  echo "The simulated navigator did not start; see $sim/navsim.log" >&2
  exit 1
fi
python3 "$demo/firmware.py" "$sim/firmware"
db_settings=""
if odbc="$(kestrin_embedded_database "$ROOT/build")"; then
  export ODBCSYSINI="$odbc" ODBCINI="$odbc/user-odbc.ini"
  db_settings='[DB_CONNECTION]\r\nDontUseDB=0\r\nAutoConnect=1\r\nDefaultUser=1\r\nDSN=KestrinFirmwares\r\n'
fi
# Made anew when the demo's settings changed; else the user's own are kept.
if [ ! -f "$sim/Kestrin.ini" ] || [ "$demo/Kestrin.ini" -nt "$sim/Kestrin.ini" ]; then
  sed -e "s|@PORT@|$sim/navigator.pty|" -e "s|@FIRMWARE@|$sim/firmware|" "$demo/Kestrin.ini" >"$sim/Kestrin.ini"
  printf "$db_settings" >>"$sim/Kestrin.ini"
fi
# The tree editor starts from a local description: the navigator's own trees,
# unless the user has one already.
for arg in "$@"; do
  case "$arg" in
    /EditParamsTree | /EditConfTree)
      for tree in Params_Tree.dscr Conf_Tree.dscr; do
        [ -f "$ROOT/build/$tree" ] || cp "$demo/$tree" "$ROOT/build/$tree"
      done ;;
  esac
done
read -ra kestrin_args <"$demo/kestrin.args"
echo "No navigator cable found: using the simulated navigator on $(readlink "$sim/navigator.pty")"
[ "$bench" = 1 ] && echo "The test bench is on the line too."
# A pseudo-terminal has no modem lines: the preloaded library hands the ones
# Kestrin sets (reset and boot-loader entry) to the simulator.
"${launch[@]}" env LD_PRELOAD="$ROOT/build/ptylines.so${LD_PRELOAD:+:$LD_PRELOAD}" \
  KESTRIN_SIM_PTY="$sim/navigator.pty" KESTRIN_SIM_CONTROL="$sim/control" \
  "$ROOT/build/$prog" "ini=$sim/Kestrin.ini" "${kestrin_args[@]}" "$@"
