# Shared by run.sh and test.sh: install what is missing, configure, build.
# Sourced; expects ROOT to be set.

KESTRIN_PACKAGES=(
  g++ cmake ninja-build pkg-config ccache python3
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libqt6opengl6-dev qt6-serialport-dev qt6-charts-dev qt6-multimedia-dev
  qt6-qpa-plugins libqt6sql6-odbc libqt6sql6-sqlite unixodbc-dev libsqliteodbc
  libzip-dev zlib1g-dev libusb-1.0-0-dev fonts-dejavu-core
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  xvfb xauth socat zip unzip ziptool binutils sharutils poppler-utils
)

kestrin_install_packages() {
  local missing=() p
  for p in "${KESTRIN_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# kestrin_build BUILD_DIR [cmake options...] -- [targets...]
kestrin_configure() {
  local dir="$1"; shift
  export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=1
  # A build folder keeps the warning setting it was made with: switching it
  # would rebuild everything between a test run and a start.
  local werror=()
  if [ -n "${CI:-}" ]; then
    werror=(-DKESTRIN_WERROR=ON)
  elif [ ! -f "$dir/CMakeCache.txt" ]; then
    werror=(-DKESTRIN_WERROR=OFF)
  fi
  cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache \
    "${werror[@]}" "$@" >/dev/null
}

# kestrin_lock_build BUILD_DIR: one configure and build at a time in a build
# folder (./run.sh and ./run.sh tamrix may start together); the lock goes
# with kestrin_unlock_build or the shell.
kestrin_lock_build() {
  mkdir -p "$1"
  exec 9>"$1.lock"
  flock 9
}
kestrin_unlock_build() {
  exec 9>&-
}

# kestrin_embedded_database BUILD_DIR: the firmware database on the SQLite ODBC
# driver, as data source "KestrinFirmwares" of a driver-manager folder of the
# build's own (the driver list was written by the configure step). Prints the
# folder for ODBCSYSINI.
kestrin_embedded_database() {
  local odbc="$1/odbc"
  [ -s "$odbc/odbcinst.ini" ] || return 1
  [ -f "$odbc/firmwares.db" ] || python3 - "$odbc/firmwares.sql" "$odbc/firmwares.db" <<'PY' || return 1
import sqlite3, sys
with open(sys.argv[1], encoding="utf-8") as f:
    schema = f.read()
db = sqlite3.connect(sys.argv[2])
db.executescript(schema)
db.close()
PY
  printf '[KestrinFirmwares]\nDriver=SQLite3\nDatabase=%s\n' "$odbc/firmwares.db" >"$odbc/odbc.ini"
  echo "$odbc"
}
