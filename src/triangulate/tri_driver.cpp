// TriangulatePolygons and TriangulatePolygon: clean-up of repeated corners,
// projection into the polygon's plane, the phases, and writing the triangles
// back (OutputConvex, OutputTriangles).
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "objdb/db_internal.h"
#include "objdb/slab.h"
#include "core/growable.h"
#include "triangulate/tri_work.h"
#include "triangulate/triangulate.h"
#include "objdb/failure.h"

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

// An outline edge by the spots (exact projected positions) of its ends.
struct SpotEdge {
    int64_t key;
    int32_t edge;
};

struct Scratch {
    Pieces pieces;
    WorkArray<int32_t> values;
    WorkArray<SpotEdge> spotEdges;
    TriWork work;
    int32_t earClipped = 0;  // polygons the sweeps could not split
};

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

// The plane normal from all corners (Newell's sum), about the centre c.
void outline_normal(const Layer *layer, const Polygon &p, const double c[3], double n[3]) {
    n[0] = n[1] = n[2] = 0.0;
    for (int32_t k = 0; k < p.vertexCount; ++k) {
        const Point &a = layer->points[p.points[k]];
        const Point &b = layer->points[p.points[(k + 1) % p.vertexCount]];
        const double ay = a.y - c[1], az = a.z - c[2], ax = a.x - c[0];
        const double by = b.y - c[1], bz = b.z - c[2], bx = b.x - c[0];
        n[0] += (ay - by) * (az + bz);
        n[1] += (az - bz) * (ax + bx);
        n[2] += (ax - bx) * (ay + by);
    }
}

// Cuts: an edge that runs back along an earlier edge between the same two
// spots, as on the cut joining a hole to its outline. Each such edge is
// moved a little into the polygon, so that the two copies of the cut no
// longer coincide. Outlines where the copies were given apart keep them.
bool open_cuts(TriWork &w, Scratch &s, bool clockwise) {
    const int32_t n = w.nodes.count();
    const size_t count = static_cast<size_t>(n);
    // Spot of each node: the first node (in position order) at its place.
    WorkArray<int32_t> &order = w.ints1, &spot = w.ints2;
    if (!order.resize(count) || !spot.resize(count)) return false;
    for (int32_t i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
    auto place_less = [&](int32_t a, int32_t b) {
        const tri::TriNode &p = w.node(a), &q = w.node(b);
        return p.x < q.x || (p.x == q.x && (p.y < q.y || (p.y == q.y && a < b)));
    };
    std::sort(order.begin(), order.end(), place_less);
    for (size_t i = 0; i < count; ++i) {
        const int32_t at = order[i];
        const bool same = i > 0 && w.node(order[i - 1]).x == w.node(at).x && w.node(order[i - 1]).y == w.node(at).y;
        spot[static_cast<size_t>(at)] = same ? spot[static_cast<size_t>(order[i - 1])] : at;
    }
    WorkArray<SpotEdge> &edges = s.spotEdges;
    if (!edges.resize(count)) return false;
    for (int32_t k = 0; k < n; ++k) {
        const int64_t a = spot[static_cast<size_t>(k)], b = spot[static_cast<size_t>((k + 1) % n)];
        edges[static_cast<size_t>(k)] = SpotEdge{a * n + b, k};
    }
    auto edge_less = [](const SpotEdge &x, const SpotEdge &y) { return x.key < y.key || (x.key == y.key && x.edge < y.edge); };
    std::sort(edges.begin(), edges.end(), edge_less);
    WorkArray<uint8_t> &moved = w.bytes1;
    if (!moved.assign(count, 0)) return false;
    for (int32_t k = 0; k < n; ++k) {
        const int64_t a = spot[static_cast<size_t>(k)], b = spot[static_cast<size_t>((k + 1) % n)];
        if (a == b) continue;
        const SpotEdge *first = std::lower_bound(edges.begin(), edges.end(), SpotEdge{b * n + a, -1}, edge_less);
        if (first != edges.end() && first->key == b * n + a && first->edge < k) moved[static_cast<size_t>(k)] = 1;
    }
    for (int32_t k = 0; k < n; ++k) {
        if (!moved[static_cast<size_t>(k)]) continue;
        tri::TriNode &a = w.nodes[static_cast<size_t>(k)];
        tri::TriNode &b = w.nodes[static_cast<size_t>((k + 1) % n)];
        const double dx = b.x - a.x, dy = b.y - a.y;
        const double d = std::sqrt(dx * dx + dy * dy);
        if (!(d > 0.0) || !std::isfinite(d)) continue;
        // The polygon lies left of its edges when they run counter-clockwise.
        const double shift = std::max(d * 0x1p-24, 0x1p-40) / d * (clockwise ? -1.0 : 1.0);
        a.x -= dy * shift;
        a.y += dx * shift;
        b.x -= dy * shift;
        b.y += dx * shift;
    }
    return true;
}

// Projected nodes of the cleaned polygon in the plane of its Newell normal,
// about the centre of its corners and scaled by a power of two to about
// unit size, with the two copies of a cut moved apart. False when memory
// runs out.
bool project(ObjectDatabase *db, int32_t index, Scratch &s) {
    Layer *layer = db->currentLayer;
    Polygon &p = layer->polygons[index];
    const int32_t n = p.vertexCount;
    double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (int32_t k = 0; k < n; ++k) {
        const Point &q = layer->points[p.points[k]];
        const double xyz[3] = {q.x, q.y, q.z};
        for (int i = 0; i < 3; ++i) {
            lo[i] = std::min(lo[i], xyz[i]);
            hi[i] = std::max(hi[i], xyz[i]);
        }
    }
    const double centre[3] = {0.5 * lo[0] + 0.5 * hi[0], 0.5 * lo[1] + 0.5 * hi[1], 0.5 * lo[2] + 0.5 * hi[2]};
    double normal[3];
    outline_normal(layer, p, centre, normal);
    double length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
    if (!(length > 0.0) || !std::isfinite(length)) {
        normal[0] = normal[1] = 0.0;  // no plane: the xy plane serves
        normal[2] = length = 1.0;
    }
    const double nx = normal[0] / length, ny = normal[1] / length, nz = normal[2] / length;
    const double r = std::sqrt(nx * nx + nz * nz);

    TriWork &w = s.work;
    if (!w.nodes.resize(static_cast<size_t>(n))) return false;
    double extent = 0.0, area2 = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        const Point &pt = layer->points[p.points[i]];
        const double px = pt.x - centre[0], py = pt.y - centre[1], pz = pt.z - centre[2];
        tri::TriNode &node = w.nodes[static_cast<size_t>(i)];
        node.index = i;
        node.point = p.points[i];
        node.type = tri::kRegular;
        if (r >= tri::kEps) {
            node.x = (nz * px - nx * pz) / r;
            node.y = (-nx * ny * px + r * r * py - ny * nz * pz) / r;
        } else {
            node.x = -ny * px;
            node.y = pz;
        }
        extent = std::max({extent, std::fabs(node.x), std::fabs(node.y)});
    }
    if (extent > 0.0 && std::isfinite(extent)) {
        int exponent = 0;
        std::frexp(extent, &exponent);
        for (tri::TriNode &node : w.nodes) {
            node.x = std::ldexp(node.x, -exponent);
            node.y = std::ldexp(node.y, -exponent);
        }
    }
    for (int32_t i = 1; i + 1 < n; ++i) {
        const tri::TriNode &o = w.node(0), &a = w.node(i), &b = w.node(i + 1);
        area2 += (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
    }
    return open_cuts(w, s, area2 < 0.0);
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

// The triangles made as pieces, in order. They run counter-clockwise in the
// plane; when the corners ran the other way, each is turned back so that it
// faces the same way as its polygon.
bool triangle_pieces(const TriWork &w, Pieces &pieces) {
    if (!pieces.open()) return false;
    const int32_t *t = w.triangles.data();
    for (size_t i = 0; i + 2 < w.triangles.size(); i += 3) {
        const int32_t a = w.node(t[i]).index, b = w.node(t[i + 1]).index, c = w.node(t[i + 2]).index;
        const int32_t corners[3] = {a, w.backwards ? c : b, w.backwards ? b : c};
        if (!pieces.add(corners, 3)) return false;
    }
    return true;
}

// Whether the fan from corner 0 has no triangle wound against the outline or
// flat; a fan of a convex outline with corners in line may have flat ones.
bool fan_is_clean(const TriWork &w) {
    const int32_t n = w.nodes.count();
    const int wanted = w.backwards ? -1 : 1;
    for (int32_t i = 1; i + 1 < n; ++i)
        if (tri::orient(w.node(0), w.node(i), w.node(i + 1)) != wanted) return false;
    return true;
}

// The sweeps, and ear clipping when they cannot split the outline.
bool split_outline(TriWork &w, Scratch &s) {
    const long mismatches = tri::mismatch_count();
    bool ok = tri::make_monotone(w) && tri::make_face_links(w) && tri::triangulate_monotone_polygon(w) &&
              tri::make_face_links(w) && tri::collect_face_triangles(w);
    if (ok) return true;
    if (!w.broken) return false;
    w.broken = false;
    if (tri::verifying()) tri::restore_mismatches(mismatches);
    ++s.earClipped;
    return tri::ear_clip(w);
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
    for (int32_t i = base; i < layer->polygonCount; ++i) release_polygon(layer->polygons[i]);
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
        return record_failure(db, DB_ERR_BAD_POLYGON, "polygon %d corner %d: point %d of %d", index, bad,
                              p.points ? p.points[bad] : -1, layer->pointCount);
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
    if (ok && w.convex && (flags & 2u)) return DB_OK;
    if (ok && w.convex && fan_is_clean(w)) {
        ok = convex_pieces(layer->polygons[index].vertexCount, s.pieces);
    } else if (ok) {
        ok = split_outline(w, s) && triangle_pieces(w, s.pieces);
    }
    if (ok) ok = write_pieces(db, index, s);
    if (ok) return DB_OK;
    record_failure(db, DB_ERR_MEMORY);
    return DB_ERR_MEMORY;
}

// The step's detail counts the outlines that crossed or touched themselves.
void report_ear_clipped(ObjectDatabase *db, const Scratch &s, DbError result) {
    if (result == DB_OK && s.earClipped > 0)
        record_failure(db, db->lastError, "%d polygon%s crossing or touching itself cut by ear clipping",
                       static_cast<int>(s.earClipped), s.earClipped == 1 ? "" : "s");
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
    report_ear_clipped(db, scratch, result);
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
        report_ear_clipped(db, scratch, result);
    }
    StorePolygonType(db);
    return result;
}

}  // namespace vz
