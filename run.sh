#!/usr/bin/env bash
# Installs what is missing, builds and starts Kestrin (or, with "tamrix", the cable tool).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")" && pwd)"
source "$ROOT/tools/setup.sh"
kestrin_install_packages

prog=kestrin
if [ "${1:-}" = "tamrix" ]; then prog=tamrix; shift; fi
kestrin_configure "$ROOT/build"
cmake --build "$ROOT/build" -j"$(nproc)" --target "$prog"

launch=()
[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && launch=(xvfb-run -a)
exec "${launch[@]}" "$ROOT/build/$prog" "$@"
