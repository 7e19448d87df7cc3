#!/usr/bin/env bash
# Installs a vedizavo build into a scratch prefix and builds the consumer in
# tests/install/consumer against it twice: through the CMake package and
# through pkg-config, running each result. Both ways are tried even when the
# first fails; the exit status is nonzero when either failed.
#
# Usage: check_install.sh <build-dir> <work-dir>
set -uo pipefail

if [ "$#" -ne 2 ]; then
    echo "usage: $0 <build-dir> <work-dir>" >&2
    exit 2
fi

build_dir=$(cd "$1" && pwd) || exit 1
mkdir -p "$2" || exit 1
work_dir=$(cd "$2" && pwd) || exit 1
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/consumer" && pwd) || exit 1
prefix="$work_dir/prefix"

install_build() {
    echo "== install $build_dir into $prefix"
    rm -rf "$prefix"
    cmake --install "$build_dir" --prefix "$prefix"
}

check_cmake_package() (
    set -e
    echo "== CMake package: find_package(vedizavo) with CMAKE_PREFIX_PATH=$prefix"
    local out="$work_dir/cmake-build"
    rm -rf "$out"
    local generator=()
    if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
    cmake -S "$source_dir" -B "$out" "${generator[@]}" \
        -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
    cmake --build "$out"
    "$out/vedizavo_consumer"
)

check_pkg_config() (
    set -e
    local pc_dir="$prefix/lib/pkgconfig"
    if [ ! -f "$pc_dir/vedizavo.pc" ]; then
        # The library directory may carry a multiarch suffix.
        local pc_file
        pc_file=$(find "$prefix" -path '*/pkgconfig/vedizavo.pc' | head -n 1)
        if [ -z "$pc_file" ]; then
            echo "vedizavo.pc was not installed under $prefix" >&2
            exit 1
        fi
        pc_dir=$(dirname "$pc_file")
    fi
    echo "== pkg-config: PKG_CONFIG_PATH=$pc_dir"
    local out="$work_dir/pkgconfig-build"
    rm -rf "$out"
    mkdir -p "$out"
    local flags
    flags=$(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs vedizavo)
    echo "flags: $flags"
    # $flags is a list of compiler arguments: split it into words.
    # shellcheck disable=SC2086
    cc "$source_dir/main.c" $flags -o "$out/vedizavo_consumer"
    "$out/vedizavo_consumer"
)

# The C example of the README (examples/c): loads, walks, edits and saves
# the shipped crate through the installed package.
check_example() (
    set -e
    local examples
    examples=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../examples" && pwd)
    echo "== examples/c against $prefix"
    local out="$work_dir/example-build"
    rm -rf "$out"
    local generator=()
    if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
    cmake -S "$examples/c" -B "$out" "${generator[@]}" \
        -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
    cmake --build "$out"
    "$out/vedizavo_example" "$examples/crate.lwo" "$work_dir/crate.edited.lwo"
)

if ! install_build; then
    echo "== install check FAILED: cmake --install" >&2
    exit 1
fi
failed=()
check_cmake_package || failed+=("CMake package")
check_pkg_config || failed+=("pkg-config")
check_example || failed+=("examples/c")
if [ "${#failed[@]}" -ne 0 ]; then
    echo "== install check FAILED: ${failed[*]}" >&2
    exit 1
fi
echo "== install check passed"
