// Writes a large, regular object file for the reading and writing benchmarks:
// an n x n grid of points, (n-1)^2 quads with 4-byte point indices, a TXUV
// vertex map and a SURF tag map.
#pragma once
#include <string>

// Returns false when the file cannot be written.
bool write_grid_object(const std::string &path, int n);

// Writes the version-4 Morla file of that grid: one surface with an image,
// channel 0, UV and colour of every corner. False on failure.
bool write_grid_morla(const std::string &path, int n);

// The Morla path of the grid of size n (1000 gives about 248 MB of text),
// with its object beside it, written on first use under /tmp; empty when the
// files cannot be written.
const std::string &grid_morla(int n);

// Size of a file in bytes, 0 when it cannot be told.
long long file_size(const std::string &path);
