#!/usr/bin/env bash
# Sets up, builds and runs the main job on the shipped example: the import
# module, run by the stand-in host, brings examples/crate.morla (UVs and
# colours for examples/crate.lwo) in, and the received object is written as
# LWO2 and summarised.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The program, the module beside it and the library archive: what
# 'cmake --install build' installs.
cmake --build build -j "$(nproc)" --target vedizavo_cli vedizavo
# A profile folder of its own, so an options file of the user's does not
# change what the example shows.
export USERPROFILE="$PWD/build/demo-profile"
./build/tools/vedizavo import examples/crate.morla -o build/crate.imported.lwo --content examples
./build/tools/vedizavo info build/crate.imported.lwo
./build/tools/vedizavo convert build/crate.imported.lwo build/crate.glb --content examples
# The UV layout of every textured surface over its image: a glance shows
# whether the import put the texture where it belongs.
./build/tools/vedizavo uv build/crate.imported.lwo --content examples --surface all -o build/crate.uv.png
# The imported object itself, shaded and textured.
./build/tools/vedizavo render build/crate.imported.lwo --content examples -o build/crate.png
