// The glTF export's benchmark object: the n x n point grid's (n-1)^2 quads in
// three surfaces (bands of rows), each with a colour image read through the
// UV map "uv", whose per-point values every other quad overrides with its
// own (a checkerboard of seams), and the image beside it.
#pragma once
#include <string>

// Writes PATH and tex.png beside it; false when either cannot be written.
bool write_gltf_grid(const std::string &path, int n);
