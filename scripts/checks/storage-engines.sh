#!/bin/sh
# The storage layer (records in IndexedDB, refused writes, erasing, sealed
# names) inside headless Chromium and WebKitGTK (MiniBrowser under Xvfb, with
# a profile on disk). Needs no build folder; $1 is ignored.
set -e
cd "$(dirname "$0")/../.."
exec node tests/unit/app/storage-engines.js
