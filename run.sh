#!/usr/bin/env bash
# Builds and starts the working program (installs what is missing first).
source "$(dirname "$0")/scripts_common.sh"
install_missing_packages
build_project
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
  # No screen: run inside a virtual X server.
  exec xvfb-run -a "$BUILD_DIR/bin/torva_clean" "$@"
fi
exec "$BUILD_DIR/bin/torva_clean" "$@"
