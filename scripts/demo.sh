#!/usr/bin/env bash
# Sets up, builds and runs the main job on the shipped example.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target vedizavo_cli
./build/tools/vedizavo demo
