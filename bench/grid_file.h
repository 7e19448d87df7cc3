// Writes a large, regular object file for the reading and writing benchmarks:
// an n x n grid of points, (n-1)^2 quads with 4-byte point indices, a TXUV
// vertex map and a SURF tag map.
#pragma once
#include <string>

// Returns false when the file cannot be written.
bool write_grid_object(const std::string &path, int n);
