// A three-layer object built through the operation table, with the caller's
// selection left somewhere other than where a writer or a load leaves it.
#pragma once
#include <cstdint>
#include <vector>

#include "support/iff_builder.h"
#include "vedizavo/objdb.h"

// Layer 0 "Body": a size x size grid of quads in two surfaces, a PART tag, a
// TXUV map and a curve. Layer 1 "Tip": one point and a one-point polygon.
// Layer 2 "Tail": a strip of quads and a patch. Surfaces carry version-2
// bodies, so a version-1 save converts them; "Bone" has an unknown sub-chunk.
// Left selected: layer 0 current with its CURV set active and not yet stored
// (the curve was added after the selection), layer 1 with BONE active, layer 2
// with FACE active.
inline void build_sample_object(ObjectDatabase *db, int size) {
    const ObjectDatabaseOperations &op = db->operations;
    db->format = VZ_FORMAT_LWO2;
    IffBuilder skin, bone;
    skin.begin("COLR", true).f4(1).f4(0.5f).f4(0.25f).vx(0).end();
    bone.begin("DIFF", true).f4(0.75f).vx(0).end();
    // A sub-chunk no reader knows: parsing this surface writes a log line.
    bone.begin("ZZZZ", true).u2(7).end();
    op.AddSurface(db, "Skin");
    op.AddSurface(db, "Bone");
    op.SetSurfaceData(db, "Skin", static_cast<int32_t>(skin.bytes.size()), skin.bytes.data());
    op.SetSurfaceData(db, "Bone", static_cast<int32_t>(bone.bytes.size()), bone.bytes.data());

    auto grid = [&](int w, int h, double z) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double p[3] = {x * 0.5, y * 0.25, z + 0.125 * ((x * y) % 3)};
                op.AddPoint(db, p);
            }
        op.SelectPolygonType(db, VZ_ID_FACE);
        for (int y = 0; y + 1 < h; ++y)
            for (int x = 0; x + 1 < w; ++x) {
                const int32_t quad[4] = {y * w + x, y * w + x + 1, (y + 1) * w + x + 1, (y + 1) * w + x};
                op.AddPolygon(db, 4, quad, (x + y) % 2 ? "Bone" : "Skin");
            }
    };

    op.AddLayer(db, "Body");
    grid(size, size, 0);
    op.SetPolygonTag(db, 0, VZ_ID4('P', 'A', 'R', 'T'), "Hand");
    const int32_t uv = op.AddVmap(db, VZ_ID_TXUV, "uv", 2);
    for (int32_t i = 0; i < size * size; ++i) {
        const float value[2] = {static_cast<float>(i % size) / static_cast<float>(size),
                                static_cast<float>(i / size) / static_cast<float>(size)};
        op.SetVmapValue(db, uv, i, value);
    }
    op.StorePolygonType(db);

    op.AddLayer(db, "Tip");
    const double tip[3] = {0, 0, 9};
    op.AddPoint(db, tip);
    op.SelectPolygonType(db, VZ_ID_FACE);
    const int32_t single[1] = {0};
    op.AddPolygon(db, 1, single, "Bone");
    op.SelectPolygonType(db, VZ_ID_BONE);

    Layer *tail = op.AddLayer(db, "Tail");
    tail->parent = 0;
    grid(size + 1, 2, -1);
    op.SelectPolygonType(db, VZ_ID_PTCH);
    const int32_t patch[3] = {0, 1, 2};
    op.AddPolygon(db, 3, patch, "Skin");
    op.SelectPolygonType(db, VZ_ID_FACE);

    op.SetCurrentLayer(db, 0);
    op.SelectPolygonType(db, VZ_ID_CURV);
    std::vector<int32_t> curve;
    for (int32_t x = 0; x < size; ++x) curve.push_back(x);
    op.AddPolygon(db, static_cast<int32_t>(curve.size()), curve.data(), "Skin");
}
