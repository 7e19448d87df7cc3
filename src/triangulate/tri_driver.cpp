// TriangulatePolygons and TriangulatePolygon: clean-up of repeated corners,
// projection into the polygon's plane, the phases, and writing the triangles
// back (OutputConvex, OutputTriangles).
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "objdb/db_internal.h"
#include "objdb/slab.h"
#include "core/growable.h"
#include "core/hash.h"
#include "triangulate/tri_work.h"
#include "triangulate/triangulate.h"

namespace vz {
namespace {

using tri::TriWork;

// Pieces of a polygon to write back: corner positions of each, in order.
struct Pieces {
    WorkArray<int32_t> corners;
    WorkArray<int32_t> start;  // start of each piece in corners, plus one final end
    bool open() {
        corners.clear();
        start.clear();
        return start.push(0);
    }
    bool add(const int32_t *c, int32_t k) {
        for (int32_t i = 0; i < k; ++i)
            if (!corners.push(c[i])) return false;
        return start.push(corners.count());
    }
    int32_t count() const { return start.count() - 1; }
};

struct Scratch {
    Pieces pieces;
    WorkArray<int32_t> values;
    WorkArray<int64_t> pairs;
    TriWork work;
};

void set_detail(ObjectDatabase *db, const char *format, int32_t a, int32_t b, int32_t c, int32_t d) {
    std::snprintf(db->errorDetail, sizeof db->errorDetail, format, a, b, c, d);
}

// -- Step 1: repeated corners

double distance2(const Point &a, const Point &b) {
    double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

// Moves corner from down to position to, with its per-corner entries.
void move_corner(Polygon &p, int32_t from, int32_t to) {
    p.points[to] = p.points[from];
    if (p.normals) p.normals[to] = p.normals[from];
    if (p.colors) p.colors[to] = p.colors[from];
    for (MapIndexList *node = p.mapLists; node; node = node->next)
        if (node->indices) node->indices[to] = node->indices[from];
}

void drop_repeated_corners(const Layer *layer, Polygon &p) {
    const int32_t n = p.vertexCount;
    if (n < 2) return;
    const Point *pts = layer->points;
    int32_t kept = 1;
    for (int32_t k = 1; k < n; ++k) {
        const Point &here = pts[p.points[k]];
        bool keep = distance2(here, pts[p.points[kept - 1]]) >= tri::kEpsSquared;
        if (keep && k == n - 1) keep = distance2(here, pts[p.points[0]]) >= tri::kEpsSquared;
        if (!keep) continue;
        if (kept != k) move_corner(p, k, kept);
        ++kept;
    }
    p.vertexCount = kept;
}

// -- Step 3: projection

// The plane normal from all corners (Newell's sum), for polygons whose first,
// second and last corners are in line and so give no normal.
void outline_normal(const Layer *layer, const Polygon &p, double n[3]) {
    n[0] = n[1] = n[2] = 0.0;
    for (int32_t k = 0; k < p.vertexCount; ++k) {
        const Point &a = layer->points[p.points[k]];
        const Point &b = layer->points[p.points[(k + 1) % p.vertexCount]];
        n[0] += (a.y - b.y) * (a.z + b.z);
        n[1] += (a.z - b.z) * (a.x + b.x);
        n[2] += (a.x - b.x) * (a.y + b.y);
    }
}

// The reverse-edge search: whether an earlier edge j -> j + 1 (j <= i - 2)
// runs from node i's point to node i - 1's point.
class ReverseEdges {
public:
    ReverseEdges(WorkArray<int64_t> &table, const TriWork &w) : table_(table), w_(w) {}

    bool start(int32_t n) {
        small_ = n <= 24;
        if (small_) return true;
        size_t capacity = 16;
        while (capacity < 2 * static_cast<size_t>(n)) capacity *= 2;
        mask_ = capacity - 1;
        return table_.assign(capacity, -1);
    }
    // Called for i = 3, 4, ... in order.
    bool found(int32_t i) {
        const int32_t target0 = w_.node(i).point, target1 = w_.node(i - 1).point;
        if (small_) {
            for (int32_t j = 0; j <= i - 2; ++j)
                if (w_.node(j).point == target0 && w_.node(j + 1).point == target1) return true;
            return false;
        }
        // Edges j = i - 2 (and all before) are in the table by now.
        if (i == 3) {
            add(w_.node(0).point, w_.node(1).point);
        }
        add(w_.node(i - 2).point, w_.node(i - 1).point);
        return contains(key(target0, target1));
    }

private:
    static int64_t key(int32_t a, int32_t b) {
        return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(a)) << 32) | static_cast<uint32_t>(b)) &
               INT64_MAX;
    }
    size_t slot(int64_t k) const {
        return static_cast<size_t>(hash_key(static_cast<uint64_t>(k))) & mask_;
    }
    void add(int32_t a, int32_t b) {
        int64_t k = key(a, b);
        size_t i = slot(k);
        while (table_[i] != -1 && table_[i] != k) i = (i + 1) & mask_;
        table_[i] = k;
    }
    bool contains(int64_t k) const {
        size_t i = slot(k);
        while (table_[i] != -1) {
            if (table_[i] == k) return true;
            i = (i + 1) & mask_;
        }
        return false;
    }

    WorkArray<int64_t> &table_;
    const TriWork &w_;
    bool small_ = true;
    size_t mask_ = 0;
};

// Projected nodes of the cleaned polygon, with the two copies of a cut moved
// apart. False when memory runs out.
bool project(ObjectDatabase *db, int32_t index, Scratch &s) {
    Layer *layer = db->currentLayer;
    Polygon &p = layer->polygons[index];
    const int32_t n = p.vertexCount;
    double normal[3];
    GetPolygonNormal(db, index, normal);
    if (normal[0] == 0.0 && normal[1] == 0.0 && normal[2] == 0.0) outline_normal(layer, p, normal);
    const double nx = normal[0], ny = normal[1], nz = normal[2];
    const double r = std::sqrt(nx * nx + nz * nz);
    const double length = std::sqrt(nx * nx + ny * ny + nz * nz);

    TriWork &w = s.work;
    if (!w.nodes.resize(static_cast<size_t>(n))) return false;
    ReverseEdges reverse(s.pairs, w);
    if (!reverse.start(n)) return false;
    for (int32_t i = 0; i < n; ++i) {
        const Point &pt = layer->points[p.points[i]];
        tri::TriNode &node = w.nodes[static_cast<size_t>(i)];
        node.index = i;
        node.point = p.points[i];
        node.type = tri::kRegular;
        if (r >= tri::kEps) {
            node.x = (nz * pt.x - nx * pt.z) / r;
            node.y = (-nx * ny * pt.x + r * r * pt.y - ny * nz * pt.z) / (length * r);
        } else {
            node.x = -ny * pt.x;
            node.y = pt.z;
        }
        if (i >= 3 && reverse.found(i)) {
            tri::TriNode &a = w.nodes[static_cast<size_t>(i - 1)];
            double dx = node.x - a.x, dy = node.y - a.y;
            double d = std::sqrt(dx * dx + dy * dy);
            if (d > 0.0 && std::isfinite(d)) {
                double ox = -dy / d * tri::kCutOffset, oy = dx / d * tri::kCutOffset;
                a.x += ox;
                a.y += oy;
                node.x += ox;
                node.y += oy;
            }
        }
    }
    return true;
}

bool finite_nodes(const TriWork &w) {
    for (size_t i = 0; i < w.nodes.size(); ++i)
        if (!std::isfinite(w.nodes[i].x) || !std::isfinite(w.nodes[i].y)) return false;
    return true;
}

// -- Output

bool convex_pieces(int32_t n, Pieces &pieces) {
    if (!pieces.open()) return false;
    for (int32_t i = 1; i + 1 < n; ++i) {
        const int32_t c[3] = {0, i, i + 1};
        if (!pieces.add(c, 3)) return false;
    }
    return true;
}

// Every face as a piece, in face-list order. Faces that did not end up as
// triangles are kept as polygons of their own corners, so that the pieces
// still cover the polygon exactly once. Faces run counter-clockwise in the
// plane; when the corners ran the other way, each piece is turned back so
// that it faces the same way as its polygon.
bool face_pieces(const TriWork &w, Pieces &pieces, WorkArray<int32_t> &corners) {
    if (!pieces.open()) return false;
    for (size_t f = 0; f < w.faces.size(); ++f) {
        const tri::TriFace &face = w.faces[f];
        if (face.edgeCount < 3) continue;
        corners.clear();
        int32_t h = face.firstHalf;
        for (int32_t i = 0; i < face.edgeCount && h >= 0; ++i) {
            if (!corners.push(w.node(w.entry(h)).index)) return false;
            h = w.next(h);
        }
        if (w.backwards && corners.count() > 1) std::reverse(corners.begin() + 1, corners.end());
        if (corners.count() >= 3 && !pieces.add(corners.data(), corners.count())) return false;
    }
    return true;
}

// The entry of a polygon in a tag map, -1 for none.
int32_t tag_entry(const PolygonTagMap &map, int32_t polygon) {
    if (!in_range(polygon, map.tableCapacity) || !map.polygonEntries) return -1;
    int32_t e = map.polygonEntries[polygon];
    return in_range(e, map.entryCount) && map.entryPolygons[e] == polygon ? e : -1;
}

// Appends one piece of polygon source as a new polygon with its surface,
// flags, tags and per-corner entries. False when something could not be
// stored.
bool add_piece(ObjectDatabase *db, int32_t source, const int32_t *corners, int32_t k, WorkArray<int32_t> &values) {
    Layer *layer = db->currentLayer;
    if (!values.resize(static_cast<size_t>(k))) return false;
    const Polygon *src = &layer->polygons[source];
    for (int32_t j = 0; j < k; ++j) values[static_cast<size_t>(j)] = src->points[corners[j]];
    // The surface text is copied: adding tags may move the tag list.
    char surface[VZ_TEXT_SIZE];
    const char *name = polygon_surface_name(db, src);
    if (name) copy_text(surface, name);
    const uint16_t flags = src->flags;
    const int32_t surfaceNumber = src->surfaceNumber;

    const int32_t added = AddPolygon(db, k, values.data(), name ? surface : nullptr);
    if (added < 0) return false;
    Polygon *piece = &layer->polygons[added];
    src = &layer->polygons[source];
    if (name && piece->surfaceName < 0) return false;
    piece->flags = flags;
    piece->surfaceNumber = surfaceNumber;

    for (int32_t m = 0; m < layer->tagMapCount; ++m) {
        const PolygonTagMap &map = layer->tagMaps[m];
        int32_t e = tag_entry(map, source);
        if (e < 0 || !in_range(map.entryTags[e], db->tagCount)) continue;
        char text[VZ_TEXT_SIZE];
        std::memcpy(text, db->tags[map.entryTags[e]].text, VZ_TEXT_SIZE);
        if (set_polygon_tag_index(db, added, map.type, text) < 0) return false;
    }

    src = &layer->polygons[source];
    if (src->normals) {
        for (int32_t j = 0; j < k; ++j) values[static_cast<size_t>(j)] = src->normals[corners[j]];
        if (SetPolygonNormalIndices(db, added, k, values.data()) != DB_OK) return false;
    }
    if (src->colors) {
        for (int32_t j = 0; j < k; ++j) values[static_cast<size_t>(j)] = src->colors[corners[j]];
        if (SetPolygonColorIndices(db, added, k, values.data()) != DB_OK) return false;
    }
    const MapIndexList *selected = nullptr;
    for (const MapIndexList *node = src->mapLists; node; node = node->next) {
        MapIndexList *list = SelectPolygonMapList(db, added, node->channel, node->textureLayer);
        if (!list) return false;
        for (int32_t j = 0; j < k; ++j) list->indices[j] = node->indices ? node->indices[corners[j]] : 0;
        if (src->maps && node->indices == src->maps) selected = node;
    }
    // The piece selects the same channel and texture layer as its polygon.
    piece = &layer->polygons[added];
    if (!selected) piece->maps = nullptr;
    else if (!SelectPolygonMapList(db, added, selected->channel, selected->textureLayer)) return false;
    return true;
}

// The polygon's own record becomes the piece; no allocation, so it cannot fail.
void rewrite_own(Polygon &p, const int32_t *corners, int32_t k, WorkArray<int32_t> &values) {
    auto rewrite = [&](int32_t *list) {
        if (!list) return;
        for (int32_t j = 0; j < k; ++j) values[static_cast<size_t>(j)] = list[corners[j]];
        for (int32_t j = 0; j < k; ++j) list[j] = values[static_cast<size_t>(j)];
    };
    rewrite(p.points);
    rewrite(p.normals);
    rewrite(p.colors);
    for (MapIndexList *node = p.mapLists; node; node = node->next) rewrite(node->indices);
    p.vertexCount = k;
}

// Takes back polygons appended from index base on, with their tags.
void drop_added(Layer *layer, int32_t base) {
    for (int32_t i = base; i < layer->polygonCount; ++i) {
        Polygon &p = layer->polygons[i];
        for (MapIndexList *node = p.mapLists; node;) {
            MapIndexList *next = node->next;
            mem_free(node->indices);
            mem_free(node);
            node = next;
        }
        corner_list_free(p.points);
        mem_free(p.normals);
        mem_free(p.colors);
    }
    if (layer->polygonCount > base) layer->polygonCount = base;
    for (int32_t m = 0; m < layer->tagMapCount; ++m) {
        PolygonTagMap &map = layer->tagMaps[m];
        int32_t kept = 0;
        for (int32_t e = 0; e < map.entryCount; ++e) {
            int32_t polygon = map.entryPolygons[e];
            if (polygon >= base) {
                if (in_range(polygon, map.tableCapacity) && map.polygonEntries[polygon] == e)
                    map.polygonEntries[polygon] = -1;
                continue;
            }
            map.entryPolygons[kept] = polygon;
            map.entryTags[kept] = map.entryTags[e];
            if (in_range(polygon, map.tableCapacity)) map.polygonEntries[polygon] = kept;
            ++kept;
        }
        map.entryCount = kept;
    }
}

// Writes the pieces: all but the last as new polygons, the last into the
// polygon's own record, which changes last. All or nothing.
bool write_pieces(ObjectDatabase *db, int32_t index, Scratch &s) {
    Layer *layer = db->currentLayer;
    Pieces &pieces = s.pieces;
    const int32_t count = pieces.count();
    if (count < 1) return true;
    const int32_t base = layer->polygonCount;
    for (int32_t i = 0; i + 1 < count; ++i) {
        const int32_t first = pieces.start[static_cast<size_t>(i)];
        const int32_t k = pieces.start[static_cast<size_t>(i) + 1] - first;
        if (!add_piece(db, index, pieces.corners.data() + first, k, s.values)) {
            drop_added(layer, base);
            return false;
        }
    }
    const int32_t first = pieces.start[static_cast<size_t>(count) - 1];
    const int32_t k = pieces.start[static_cast<size_t>(count)] - first;
    if (!s.values.reserve(static_cast<size_t>(k))) {
        drop_added(layer, base);
        return false;
    }
    s.values.resize(static_cast<size_t>(k));
    rewrite_own(layer->polygons[index], pieces.corners.data() + first, k, s.values);
    return true;
}

// Whether every corner names a point of the layer; the first bad corner
// otherwise.
bool corners_valid(const Layer *layer, const Polygon &p, int32_t *bad) {
    if (!p.points) {
        *bad = 0;
        return p.vertexCount <= 0;
    }
    for (int32_t k = 0; k < p.vertexCount; ++k)
        if (!in_range(p.points[k], layer->pointCount)) {
            *bad = k;
            return false;
        }
    return true;
}

bool corners_finite(const Layer *layer, const Polygon &p) {
    for (int32_t k = 0; k < p.vertexCount; ++k) {
        const Point &q = layer->points[p.points[k]];
        if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z)) return false;
    }
    return true;
}

// The per-polygon driver. DB_OK, DB_ERR_MEMORY (polygon left as it was after
// the clean-up) or DB_ERR_BAD_POLYGON (polygon not touched).
DbError triangulate_polygon(ObjectDatabase *db, int32_t index, uint32_t flags, Scratch &s) {
    Layer *layer = db->currentLayer;
    Polygon &p = layer->polygons[index];
    int32_t bad = 0;
    if (!corners_valid(layer, p, &bad)) {
        set_detail(db, "polygon %d corner %d: point %d of %d", index, bad, p.points ? p.points[bad] : -1,
                   layer->pointCount);
        db->lastError = DB_ERR_BAD_POLYGON;
        return DB_ERR_BAD_POLYGON;
    }
    // A corner without a position has no plane to be split in; the clean-up
    // would drop it as if repeated, so the polygon is left whole.
    if (!corners_finite(layer, p)) return DB_OK;
    drop_repeated_corners(layer, p);
    if (p.vertexCount <= 3) return DB_OK;

    TriWork &w = s.work;
    w.polygon = index;
    w.broken = false;
    bool ok = project(db, index, s);
    if (ok && !finite_nodes(w)) return DB_OK;  // no plane to work in
    ok = ok && tri::make_polygon_list(w);
    bool output = false;
    if (ok && w.convex) {
        if (!(flags & 2u)) {
            ok = convex_pieces(layer->polygons[index].vertexCount, s.pieces);
            output = true;
        }
    } else if (ok) {
        ok = tri::make_monotone(w) && tri::make_face_links(w) && tri::triangulate_monotone_polygon(w) &&
             tri::make_face_links(w) && face_pieces(w, s.pieces, s.values);
        output = true;
    }
    if (ok && output) ok = write_pieces(db, index, s);
    if (ok || w.broken) return DB_OK;
    db->lastError = DB_ERR_MEMORY;
    return DB_ERR_MEMORY;
}

uint32_t minimum_corners(uint32_t flags) { return (flags & 1u) ? 5u : 4u; }

}  // namespace

DbError TriangulatePolygons(ObjectDatabase *db, uint32_t flags) {
    Layer *layer = db->currentLayer;
    if (!layer) return DB_ERR_PARAM;
    Scratch scratch;
    DbError result = DB_OK;
    const int32_t count = layer->polygonCount;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t corners = layer->polygons[i].vertexCount;
        if (corners < 0 || static_cast<uint32_t>(corners) < minimum_corners(flags)) continue;
        DbError rc = triangulate_polygon(db, i, flags, scratch);
        if (rc == DB_ERR_MEMORY) {
            result = rc;
            break;
        }
        if (rc != DB_OK) result = rc;
    }
    StorePolygonType(db);
    return result;
}

DbError TriangulatePolygon(ObjectDatabase *db, int32_t index, uint32_t flags) {
    Layer *layer = db->currentLayer;
    if (!layer || !in_range(index, layer->polygonCount)) return DB_ERR_PARAM;
    DbError result = DB_OK;
    const int32_t corners = layer->polygons[index].vertexCount;
    if (corners >= 0 && static_cast<uint32_t>(corners) >= minimum_corners(flags)) {
        Scratch scratch;
        result = triangulate_polygon(db, index, flags, scratch);
    }
    StorePolygonType(db);
    return result;
}

}  // namespace vz
