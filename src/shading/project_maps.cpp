// The projection operations of the table: one polygon, one channel and
// texture layer over the active set, and every selected channel of a layer.
#include <algorithm>

#include "core/growable.h"
#include "material/material.h"
#include "objdb/db_internal.h"
#include "shading/call_scope.h"
#include "shading/projection.h"
#include "shading/shading.h"
#include "objdb/failure.h"

namespace vz {
namespace {

constexpr int32_t kLastTextureLayer = 0xFFFF;  // map-index lists key the ordinal in 16 bits

bool has_corners(const Polygon &p) { return p.vertexCount > 0 && p.points; }

// Room for the corners of the set's largest polygon (at least one). The
// largest polygon, not the point count, bounds the corners: a polygon may
// use a point more than once.
int32_t longest_polygon(const Layer *layer) {
    int32_t longest = 1;
    for (int32_t i = 0; i < layer->polygonCount; ++i)
        if (has_corners(layer->polygons[i])) longest = std::max(longest, layer->polygons[i].vertexCount);
    return longest;
}

}  // namespace

DbError ProjectPolygonMaps(ObjectDatabase *db, TextureLayer *texture, uint32_t flags, int32_t polygonIndex,
                           CornerResult *out) {
    if (!db || !db->currentLayer || !texture || !out || !in_range(polygonIndex, db->currentLayer->polygonCount))
        return DB_ERR_PARAM;
    ProjectionSetup setup;
    projection_prepare(db, texture, &setup);
    return projection_run(db, setup, flags, polygonIndex, out);
}

DbError ProjectChannelMaps(ObjectDatabase *db, uint16_t channel, int32_t textureLayer, uint32_t flags) {
    if (!db || !db->currentLayer || textureLayer < 0 || textureLayer > kLastTextureLayer) return DB_ERR_PARAM;
    Layer *layer = db->currentLayer;
    ErrorScope scope(db);

    // The texture layer of each surface's material, prepared once.
    const int32_t surfaceCount = db->surfaceCount;
    ScopedBlock<ProjectionSetup> setups;
    if (!setups.allocate_zeroed(static_cast<size_t>(std::max(surfaceCount, 1)))) return scope.finish(scope.memory());
    bool any = false;
    for (int32_t s = 0; s < surfaceCount; ++s) {
        Material *m = GetMaterial(db, s);
        if (!m && scope.out_of_memory()) return scope.finish(DB_ERR_MEMORY);
        if (const TextureLayer *texture = GetTextureLayer(db, m, channel, textureLayer)) {
            projection_prepare(db, texture, &setups[static_cast<size_t>(s)]);
            any = true;
        }
    }
    if (!any) return scope.finish(DB_OK);

    const int32_t longest = longest_polygon(layer);
    ScopedBlock<CornerResult> corners;
    ScopedBlock<int32_t> indices;
    if (!corners.allocate_zeroed(static_cast<size_t>(longest)) || !indices.allocate_zeroed(static_cast<size_t>(longest)))
        return scope.finish(scope.memory());
    const bool share = (flags & kProjectShare) != 0;
    // Sharing searches the corners at a point: with links that is the point's
    // own corners instead of the whole set.
    CallPointLinks links(db);
    if (share && !has_point_links(layer)) {
        DbError rc = links.build_if_free();
        if (rc != DB_OK) return scope.finish(rc);
    }

    for (int32_t i = 0; i < layer->polygonCount; ++i) {
        const Polygon &p = layer->polygons[i];
        if (!has_corners(p) || !in_range(p.surfaceNumber, surfaceCount)) continue;
        const ProjectionSetup &setup = setups[static_cast<size_t>(p.surfaceNumber)];
        if (!setup.texture || projection_run(db, setup, flags, i, corners.get()) != DB_OK) continue;
        const int32_t n = p.vertexCount;
        for (int32_t k = 0; k < n; ++k) {
            const CornerResult &r = corners[static_cast<size_t>(k)];
            const int32_t index = share ? FindOrAddMap(db, r.point, r.u, r.v, r.w) : AddMap(db, r.u, r.v, r.w);
            if (index < 0) return scope.finish(scope.memory());
            indices[static_cast<size_t>(k)] = index;
        }
        if (!SelectPolygonMapList(db, i, channel, static_cast<uint16_t>(textureLayer)))
            return scope.finish(scope.memory());
        SetPolygonMapIndices(db, i, n, indices.get());
    }
    return scope.finish(DB_OK);
}

DbError ProjectMaps(ObjectDatabase *db, uint16_t channelMask, int32_t textureLayerCount, uint32_t flags) {
    if (!db || !db->currentLayer) return DB_ERR_PARAM;
    Layer *layer = db->currentLayer;
    ErrorScope scope(db);
    FreeMaps(db);
    if ((flags & kProjectMorla) && db->operations.LoadMorlaMaps) {
        const DbError morla = db->operations.LoadMorlaMaps(db, flags);
        if (morla == DB_OK) return scope.finish(DB_OK);
        if (morla == DB_ERR_MEMORY) return scope.finish(scope.memory());
        // A file refused part way leaves the polygons read so far with its
        // coordinates; the projection starts from an empty pool instead.
        FreeMaps(db);
        record_failure(db, DB_OK);
    }
    CallPointLinks links(db);
    if ((flags & kProjectShare) && layer->pointCount > 0 && layer->polygonCount > 0) {
        DbError rc = links.build();
        if (rc != DB_OK) return scope.finish(rc);
    }
    const int32_t layers = std::min(textureLayerCount, kLastTextureLayer + 1);
    for (uint32_t bit = 1; bit <= 0x80; bit <<= 1) {
        if (!(channelMask & bit)) continue;
        for (int32_t t = 0; t < layers; ++t) {
            DbError rc = ProjectChannelMaps(db, static_cast<uint16_t>(bit), t, flags);
            if (rc != DB_OK) return scope.finish(rc);
        }
    }
    SelectTextureChannel(db, 0, 0);
    SelectTextureChannel(db, kChannelColor, 0);
    links.release();
    return scope.finish(DB_OK);
}

}  // namespace vz
