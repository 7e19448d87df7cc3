#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
# With --windows also the cross compiler and Wine for the Windows check.
set -euo pipefail

# libmeshoptimizer-dev welds and orders the glTF export's vertices;
# libtinygltf-dev reads the export back in the tests; nodejs and npm run the
# Khronos glTF validator (tests/gltf/package.json).
packages=(cmake ninja-build g++ clang libclang-rt-dev pkg-config libgtest-dev libbenchmark-dev nlohmann-json3-dev libcli11-dev libfast-float-dev libstb-dev
  libpng-dev libjpeg-dev zlib1g-dev libmeshoptimizer-dev libtinygltf-dev)
# Node.js and npm from Debian unless the machine already has them (a Node.js
# of another source brings its own npm and refuses Debian's).
if ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi
# The renderer (src/render): EGL and GL ES headers, and Mesa's EGL with its
# software rasteriser, so pictures are drawn without a GPU or a display.
packages+=(libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri)
if [ "${1:-}" = "--windows" ]; then
  packages+=(g++-mingw-w64-x86-64-posix wine64)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# The glTF validator, at the version the lock file pins.
gltf_tests="$(cd "$(dirname "$0")/.." && pwd)/tests/gltf"
if command -v npm >/dev/null 2>&1 && [ ! -d "$gltf_tests/node_modules/gltf-validator" ]; then
  echo "setup: installing the glTF validator (npm ci in tests/gltf)"
  (cd "$gltf_tests" && npm ci --no-audit --no-fund --loglevel=error)
fi
