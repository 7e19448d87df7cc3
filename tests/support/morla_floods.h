// An object and its Morla file with many surfaces and polygons: the worst
// case of the Morla steps' lookups (surface names, images, shared
// coordinates at one point). Shared by the bounded-cost test and the
// benchmark.
#pragma once
#include <cstdio>
#include <string>

#include "vedizavo/objdb.h"

namespace morla_flood {

// Writes base.lwo and base.morla: one point and `polygons` one-corner
// polygons on it, polygon i on surface "s<i % surfaces>"; the Morla file
// names every surface with an image of its own and gives every corner its
// own coordinates. False when a file could not be written.
inline bool write_many_surfaces(const std::string &base, int polygons, int surfaces) {
    ObjectDatabase *db = CreateDatabase(0);
    if (!db) return false;
    ObjectDatabaseOperations &op = db->operations;
    db->format = 2;
    bool ok = op.AddLayer(db, "flood") != nullptr;
    const double origin[3] = {0, 0, 0};
    ok = ok && op.AddPoint(db, origin) == 0;
    op.SelectPolygonType(db, VZ_ID4('F', 'A', 'C', 'E'));
    char name[16];
    for (int s = 0; s < surfaces && ok; ++s) {
        std::snprintf(name, sizeof name, "s%d", s);
        ok = op.AddSurface(db, name) != nullptr;
    }
    const int32_t corner = 0;
    for (int i = 0; i < polygons && ok; ++i) {
        std::snprintf(name, sizeof name, "s%d", i % surfaces);
        ok = op.AddPolygon(db, 1, &corner, name) >= 0;
    }
    ok = ok && op.SaveObject(db, (base + ".lwo").c_str(), 2, 0) == DB_OK;
    DestroyDatabase(&db);
    if (!ok) return false;

    std::string text = "4\nVERSION 4\nSURFACE_COUNT " + std::to_string(surfaces) + "\n";
    for (int s = 0; s < surfaces; ++s) {
        const std::string n = std::to_string(s);
        text += "SURFACE " + n + "\nSURFACE_NAME\ns" + n + "\nSURFACE_IMAGE_FILE\nimg" + n + ".tga\n";
    }
    text += "CHANNEL 0\nPOLY_COUNT " + std::to_string(polygons) + "\n";
    char line[64];
    for (int i = 0; i < polygons; ++i) {
        std::snprintf(line, sizeof line, "%.9g", static_cast<double>(static_cast<float>(i) / static_cast<float>(polygons)));
        text += "POLY " + std::to_string(i) + "\nPOLY_SURF " + std::to_string(i % surfaces) +
                "\nPOLY_VERT_COUNT 1\nVERT 0\nVERT_UV " + line + " 0.5\n";
    }
    FILE *f = std::fopen((base + ".morla").c_str(), "wb");
    ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return f && std::fclose(f) == 0 && ok;
}

}  // namespace morla_flood
