#!/bin/sh
# The cryptographic core against the shared vectors inside headless Chromium
# and WebKitGTK (MiniBrowser under Xvfb). Needs no build folder; $1 is ignored.
set -e
cd "$(dirname "$0")/../.."
exec node tests/unit/core/engines.js
