#!/usr/bin/env bash
# Builds everything (program, tests, benchmarks) and runs every test through CTest.
source "$(dirname "$0")/scripts_common.sh"
install_missing_packages
ensure_test_locales
build_project
export QT_QPA_PLATFORM=offscreen
cd "$BUILD_DIR"
ctest --output-on-failure --parallel "$(nproc)" --timeout 600
