# Shared by run.sh and test.sh: installs the Debian packages of packages.txt that are
# missing (apt-get update first, then), configures and builds the project, and installs the
# built program into app/.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
# Where the program runs and keeps its data (torva_clean.db, config/, logs/): outside the build tree.
APP_DIR="${APP_DIR:-$ROOT/app}"

install_missing_packages() {
  local missing=()
  while read -r pkg; do
    [[ -z "$pkg" || "$pkg" == \#* ]] && continue
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done < "$ROOT/packages.txt"
  if (( ${#missing[@]} )); then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [[ $(id -u) -ne 0 ]] && sudo="sudo"
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
  fi
}

# Comma-decimal locales for the tests that prove numbers in files keep their "." point under
# the locale the program's users have (sr_RS) and another (fr_FR). Generated once where missing
# and allowed (as root, with Debian's locales package); elsewhere those tests skip and say why.
ensure_test_locales() {
  local wanted=(sr_RS.UTF-8 fr_FR.UTF-8) missing=() loc
  for loc in "${wanted[@]}"; do
    locale -a 2>/dev/null | grep -qix "${loc/UTF-8/utf8}" || missing+=("$loc")
  done
  (( ${#missing[@]} )) || return 0
  if [[ $(id -u) -ne 0 || ! -w /etc/locale.gen ]] || ! command -v locale-gen >/dev/null; then
    echo "Comma-decimal locales missing (${missing[*]}); the tests that need one will skip."
    return 0
  fi
  for loc in "${missing[@]}"; do
    grep -qx "$loc UTF-8" /etc/locale.gen || echo "$loc UTF-8" >> /etc/locale.gen
  done
  locale-gen >/dev/null || echo "locale-gen failed; the tests that need a comma-decimal locale will skip."
}

build_project() {
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release
  cmake --build "$BUILD_DIR" --parallel "$(nproc)"
}

# Copies the built executable into APP_DIR; the data already there stays untouched. The copy
# is renamed into place, so a copy of the program that is still running keeps its own file.
install_program() {
  mkdir -p "$APP_DIR"
  local exe
  for exe in torva_clean torva_suite; do
    [[ -x "$BUILD_DIR/bin/$exe" ]] || continue
    cp "$BUILD_DIR/bin/$exe" "$APP_DIR/.$exe.new"
    mv -f "$APP_DIR/.$exe.new" "$APP_DIR/$exe"
  done
}
