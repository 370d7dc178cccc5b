#!/usr/bin/env bash
# Builds the working program, installs it into app/ at the project's root and starts it there
# (installs what is missing first). app/ keeps the user's data beside the executable, so a
# rebuild, even `rm -rf build`, replaces only the executable.
source "$(dirname "$0")/scripts_common.sh"
install_missing_packages
build_project
install_program
cd "$APP_DIR"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
  # No screen: run inside a virtual X server.
  exec xvfb-run -a "$APP_DIR/torva_clean" "$@"
fi
exec "$APP_DIR/torva_clean" "$@"
