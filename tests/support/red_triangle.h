// The smallest textured scene the command-line tests draw: one triangle of
// the surface "Red" and a one-colour image for it.
#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "vedizavo/objdb.h"

namespace red_triangle {

// (0,0,0), (1,0,0), (0,1,0) with the surface "Red", saved as LWO2 at path.
inline void write_object(const std::string &path) {
    ObjectDatabase *db = CreateDatabase(0);
    ASSERT_NE(db, nullptr);
    ObjectDatabaseOperations &op = db->operations;
    op.AddSurface(db, "Red");
    op.AddLayer(db, "tri");
    const double points[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    for (const auto &p : points) op.AddPoint(db, p);
    op.SelectPolygonType(db, VZ_ID_FACE);
    const int32_t corners[3] = {0, 1, 2};
    op.AddPolygon(db, 3, corners, "Red");
    op.StorePolygonType(db);
    ASSERT_EQ(op.SaveObject(db, path.c_str(), 2, 0), DB_OK) << db->errorDetail;
    DestroyDatabase(&db);
}

// A 2 x 2 uncompressed true-colour TGA of one colour.
inline void write_tga(const std::string &path, int r, int g, int b) {
    std::ofstream out(path, std::ios::binary);
    const unsigned char header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 24, 0};
    out.write(reinterpret_cast<const char *>(header), sizeof header);
    const char bgr[3] = {static_cast<char>(b), static_cast<char>(g), static_cast<char>(r)};
    for (int k = 0; k < 4; ++k) out.write(bgr, 3);
}

}  // namespace red_triangle
