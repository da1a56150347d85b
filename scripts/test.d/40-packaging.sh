#!/usr/bin/env bash
# Packaging: install, find_package, pkg-config, the Debian package and
# add_subdirectory, each checked with a small host (tests/packaging).
exec bash "$ROOT/tests/packaging/packaging_test.sh"
