// ComputeNormals: per-corner vertex normals from the polygons' face normals,
// smoothed across the polygons that meet at a point within the smoothing
// angle of the polygon's material. Neighbours come from the point links, so
// the work is linear in the corners for meshes of bounded point valence.
#include <cmath>

#include "core/growable.h"
#include "material/material.h"
#include "objdb/db_internal.h"
#include "shading/call_scope.h"
#include "shading/shading.h"

namespace vz {
namespace {

constexpr double kZeroLength = 1.1920928955078125e-07;
constexpr double kPi = 3.14159265359;

struct Vec {
    double x, y, z;
    Vec &operator+=(const Vec &o) {
        x += o.x, y += o.y, z += o.z;
        return *this;
    }
};

bool is_zero(const Vec &v) { return v.x == 0.0 && v.y == 0.0 && v.z == 0.0; }

// The stored unit normal; one that is not finite (points at infinity or NaN
// in a file) counts as degenerate, like a zero-area polygon.
Vec face_normal(const Polygon &p) {
    Vec n{p.normal[0], p.normal[1], p.normal[2]};
    if (!std::isfinite(n.x) || !std::isfinite(n.y) || !std::isfinite(n.z)) return Vec{0, 0, 0};
    return n;
}

double angle_between(const Vec &a, const Vec &b) {
    if (is_zero(a) || is_zero(b)) return 0.0;
    double d = a.x * b.x + a.y * b.y + a.z * b.z;
    if (d >= 1.0) return 0.0;
    if (d < -1.0) return kPi;
    return std::acos(d);
}

// v / count, then to unit length; (0, 0, 0) when too short to have a direction.
Vec average_direction(Vec v, int32_t count) {
    v.x /= count, v.y /= count, v.z /= count;
    double length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (!(length > kZeroLength)) return Vec{0, 0, 0};
    return Vec{v.x / length, v.y / length, v.z / length};
}

// What a polygon's surface asks for, looked up once per surface.
struct Smoothing {
    bool noNormals = false;  // the entry's flags bit 0
    bool smoothed = false;
    double angle = 0.0;
};

bool has_corners(const Polygon &p) { return p.vertexCount > 0 && p.points; }

class NormalPass {
public:
    NormalPass(ObjectDatabase *db, ErrorScope &scope, uint32_t flags)
        : db_(db), layer_(db->currentLayer), scope_(scope), flags_(flags) {}

    DbError run() {
        if (!load_surfaces() || !start_lists()) return DB_ERR_MEMORY;
        bool ok = (flags_ & kNormalsPerPoint) ? per_point() : per_surface();
        return ok ? DB_OK : DB_ERR_MEMORY;
    }

    // A list left with -1 (a surface without normals, a point the layer does
    // not have, a computation cut short) would send readers of the list outside
    // the pool: such polygons end without a list.
    void drop_unfinished_lists() {
        for (int32_t i = 0; i < layer_->polygonCount; ++i) {
            Polygon &p = layer_->polygons[i];
            if (!p.normals) continue;
            for (int32_t k = 0; k < p.vertexCount; ++k)
                if (!in_range(p.normals[k], layer_->normalCount)) {
                    mem_free(p.normals);
                    p.normals = nullptr;
                    break;
                }
        }
    }

private:
    bool load_surfaces() {
        const int32_t count = db_->surfaceCount;
        if (count < 1) return true;
        if (!surfaces_.allocate_zeroed(static_cast<size_t>(count))) return scope_.memory(), false;
        surfaceCount_ = count;
        for (int32_t s = 0; s < count; ++s) {
            Smoothing &entry = surfaces_[static_cast<size_t>(s)];
            entry = Smoothing{};
            if (const SurfaceEntry *surface = GetSurface(db_, s)) entry.noNormals = (surface->flags & 1u) != 0;
            const Material *m = GetMaterial(db_, s);
            if (!m) {
                if (scope_.out_of_memory()) return false;
                continue;
            }
            entry.smoothed = (m->flags & kMaterialSmoothing) != 0;
            entry.angle = static_cast<double>(m->smoothingAngle);
        }
        return true;
    }

    // A polygon whose surface is not in the list is drawn flat.
    const Smoothing &smoothing_of(const Polygon &p) const {
        static const Smoothing kFlat;
        return in_range(p.surfaceNumber, surfaceCount_) ? surfaces_[static_cast<size_t>(p.surfaceNumber)] : kFlat;
    }

    // Every polygon with corners gets a list of -1: "not computed yet".
    bool start_lists() {
        int32_t longest = 0;
        for (int32_t i = 0; i < layer_->polygonCount; ++i)
            if (has_corners(layer_->polygons[i]) && layer_->polygons[i].vertexCount > longest)
                longest = layer_->polygons[i].vertexCount;
        if (longest == 0) return true;
        ScopedBlock<int32_t> unset;
        if (!unset.allocate_zeroed(static_cast<size_t>(longest))) return scope_.memory(), false;
        for (int32_t k = 0; k < longest; ++k) unset[static_cast<size_t>(k)] = -1;
        for (int32_t i = 0; i < layer_->polygonCount; ++i) {
            const Polygon &p = layer_->polygons[i];
            if (!has_corners(p)) continue;
            if (SetPolygonNormalIndices(db_, i, p.vertexCount, unset.get()) != DB_OK) return scope_.memory(), false;
        }
        return true;
    }

    int32_t add(int32_t point, const Vec &n) {
        const double v[3] = {n.x, n.y, n.z};
        return (flags_ & kNormalsShare) ? FindOrAddNormal(db_, point, v) : AddNormal(db_, v);
    }

    bool per_point() {
        for (int32_t q = 0; q < layer_->pointCount; ++q) {
            Vec sum{0, 0, 0};
            int32_t count = 0;
            if (const PointLinks *links = point_links(layer_, q)) {
                for (int32_t l = 0; l < links->count; ++l) {
                    Vec n = face_normal(layer_->polygons[links->polygons[l]]);
                    if (is_zero(n)) continue;
                    sum += n;
                    ++count;
                }
            }
            // Appended even when (0, 0, 0), so normal q belongs to point q.
            const Vec n = count > 0 ? average_direction(sum, count) : sum;
            const double v[3] = {n.x, n.y, n.z};
            if (AddNormal(db_, v) < 0) return scope_.memory(), false;
        }
        for (int32_t i = 0; i < layer_->polygonCount; ++i) {
            Polygon &p = layer_->polygons[i];
            if (!p.normals) continue;
            for (int32_t k = 0; k < p.vertexCount; ++k)
                p.normals[k] = in_range(p.points[k], layer_->pointCount) ? p.points[k] : -1;
        }
        return true;
    }

    bool per_surface() {
        for (int32_t i = 0; i < layer_->polygonCount; ++i) {
            Polygon &p = layer_->polygons[i];
            if (!p.normals) continue;
            const Smoothing &s = smoothing_of(p);
            if (s.noNormals) continue;
            if (!s.smoothed) {
                int32_t index = add(p.points[0], face_normal(p));
                if (index < 0) return scope_.memory(), false;
                for (int32_t k = 0; k < p.vertexCount; ++k) p.normals[k] = index;
                continue;
            }
            for (int32_t k = 0; k < p.vertexCount; ++k)
                if (p.normals[k] < 0 && !smooth_corner(i, k, s.angle)) return false;
        }
        return true;
    }

    // Corner k of polygon i: the average of the face normals at its point
    // within the angle. When every polygon at the point took part, the other
    // polygons' corners there take the same normal, unless they already have
    // one or their surface asks for none.
    bool smooth_corner(int32_t i, int32_t k, double angle) {
        Polygon &p = layer_->polygons[i];
        const int32_t q = p.points[k];
        const Vec own = face_normal(p);
        Vec sum = own;
        int32_t count = 1;
        const PointLinks *links = point_links(layer_, q);
        const int32_t linkCount = links ? links->count : 0;
        for (int32_t l = 0; l < linkCount; ++l) {
            if (links->polygons[l] == i) continue;
            Vec other = face_normal(layer_->polygons[links->polygons[l]]);
            if (!(flags_ & kNormalsIgnoreAngle) && angle_between(other, own) >= angle) continue;
            sum += other;
            ++count;
        }
        int32_t index = add(q, average_direction(sum, count));
        if (index < 0) return scope_.memory(), false;
        p.normals[k] = index;
        if (count != linkCount) return true;
        for (int32_t l = 0; l < linkCount; ++l) {
            if (links->polygons[l] == i) continue;
            Polygon &other = layer_->polygons[links->polygons[l]];
            int32_t &corner = other.normals[links->corners[l]];
            if (corner < 0 && !smoothing_of(other).noNormals) corner = index;
        }
        return true;
    }

    ObjectDatabase *db_;
    Layer *layer_;
    ErrorScope &scope_;
    uint32_t flags_;
    ScopedBlock<Smoothing> surfaces_;
    int32_t surfaceCount_ = 0;
};

}  // namespace

DbError ComputeNormals(ObjectDatabase *db, uint32_t flags) {
    if (!db || !db->currentLayer) return DB_ERR_PARAM;
    Layer *layer = db->currentLayer;
    ErrorScope scope(db);
    FreeNormals(db);
    if (layer->polygonCount < 1) return scope.finish(DB_OK);
    CallPointLinks links(db);
    if (layer->pointCount > 0) {
        DbError rc = links.build();
        if (rc != DB_OK) return scope.finish(rc);
    }
    NormalPass pass(db, scope, flags);
    DbError rc = pass.run();
    pass.drop_unfinished_lists();
    links.release();
    return scope.finish(rc);
}

}  // namespace vz
