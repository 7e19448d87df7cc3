// ComputeNormals: per-corner vertex normals from the polygons' face normals,
// smoothed across the polygons that meet at a point within the smoothing
// angle of the polygon's material. Neighbours come from the point links. At
// a point of few polygons each corner tests them all; at a point of many,
// the polygons are grouped by their exact face normal and the groups placed
// in a grid on the unit sphere, so a corner tests only the groups near its
// own normal and adds up the polygons within its angle, in link order as
// the plain test would.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/growable.h"
#include "core/hash.h"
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

// Points of at most this many links test each one; the grid pays from here.
constexpr int32_t kTestedLinks = 64;
// Polygons of more corners than this remember what each of their points
// gave, for a polygon that comes back to a point has the same neighbours.
constexpr int32_t kRememberedCorners = 8;

uint64_t bits_of(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

uint64_t vec_hash(int32_t point, const Vec &n) {
    uint64_t h = hash_key(static_cast<uint32_t>(point));
    h = hash_combine(h, bits_of(n.x));
    h = hash_combine(h, bits_of(n.y));
    return hash_combine(h, bits_of(n.z));
}

bool same_bits(const Vec &a, const Vec &b) {
    return bits_of(a.x) == bits_of(b.x) && bits_of(a.y) == bits_of(b.y) && bits_of(a.z) == bits_of(b.z);
}

// A growable array of plain records taken from the library's heap.
template <class T>
struct Records {
    T *data = nullptr;
    int32_t count = 0, capacity = 0;
    Records() = default;
    Records(const Records &) = delete;
    Records &operator=(const Records &) = delete;
    ~Records() { mem_free(data); }
    bool push(const T &value) {
        if (!room_for_one(data, count, capacity, kStepLarge)) return false;
        data[count++] = value;
        return true;
    }
    T &operator[](int32_t i) { return data[i]; }
};

// One exact face normal at a point and the links that have it.
struct Direction {
    Vec n;
    int32_t first, count;  // members[first, first + count): link positions, ascending
    bool gridded;          // a unit normal, in the grid; others are tested by every corner
};

// The directions at a point of many links, and the grid's cell size there
// (0 until the first corner there chose it).
struct PointDirections {
    int32_t first, count;
    int32_t firstOdd, oddCount;  // the directions not in the grid (zero or not unit), in odd_
    double cell;
};

struct PointSlot {
    uint64_t hash;
    int32_t point, at;
};

struct CellSlot {
    uint64_t hash;
    int32_t point, direction;
    int64_t cell[3];
};

// What a corner's neighbours gave: the sum's direction and how many took part.
struct Smoothed {
    Vec n;
    int32_t count;
};

struct SmoothedSlot {
    uint64_t hash;
    int32_t point, direction;
    double angle;
    Smoothed result;
};

bool is_unit(const Vec &n) { return std::fabs(n.x * n.x + n.y * n.y + n.z * n.z - 1.0) < 1e-6; }

// Chord between unit normals at an angle: within the angle means closer
// than this (with room for rounding; the exact test decides).
double chord_of(double angle) {
    if (angle >= kPi) return 2.0;
    return 2.0 * std::sin(angle / 2.0) * (1.0 + 1e-6) + 1e-9;
}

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
        const PointLinks *links = point_links(layer_, q);
        const int32_t linkCount = links ? links->count : 0;
        Smoothed result{};
        if (!remembered(i, q, &result)) {
            const bool plain = linkCount <= kTestedLinks || (flags_ & kNormalsIgnoreAngle) || !(angle > 0.0) ||
                               angle > kPi;
            if (plain ? !test_each(i, links, angle, &result) : !test_near(i, q, links, angle, &result)) return false;
            if (p.vertexCount > kRememberedCorners && !remember(i, q, result)) return false;
        }
        int32_t index = add(q, result.n);
        if (index < 0) return scope_.memory(), false;
        p.normals[k] = index;
        if (result.count != linkCount) return true;
        for (int32_t l = 0; l < linkCount; ++l) {
            if (links->polygons[l] == i) continue;
            Polygon &other = layer_->polygons[links->polygons[l]];
            int32_t &corner = other.normals[links->corners[l]];
            if (corner < 0 && !smoothing_of(other).noNormals) corner = index;
        }
        return true;
    }

    // Every link of the point, in order.
    bool test_each(int32_t i, const PointLinks *links, double angle, Smoothed *out) {
        const Vec own = face_normal(layer_->polygons[i]);
        Vec sum = own;
        int32_t count = 1;
        const int32_t linkCount = links ? links->count : 0;
        for (int32_t l = 0; l < linkCount; ++l) {
            if (links->polygons[l] == i) continue;
            Vec other = face_normal(layer_->polygons[links->polygons[l]]);
            if (!(flags_ & kNormalsIgnoreAngle) && angle_between(other, own) >= angle) continue;
            sum += other;
            ++count;
        }
        *out = Smoothed{average_direction(sum, count), count};
        return true;
    }

    // The directions near the corner's own, through the point's grid: the
    // same links as test_each, summed in the same order.
    bool test_near(int32_t i, int32_t q, const PointLinks *links, double angle, Smoothed *out) {
        const Vec own = face_normal(layer_->polygons[i]);
        PointDirections *at = directions_at(q, links);
        if (!at) return scope_.memory(), false;
        int32_t ownDirection = -1;
        if (PointSlot *slot = byNormal_.find(vec_hash(q, own), [&](const PointSlot &s) {
                return s.point == q && same_bits(directions_[s.at].n, own);
            }))
            ownDirection = slot->at;
        // A polygon met once at the point whose neighbours within the angle
        // all share its normal gives every such polygon the same sum.
        const bool once = only_link_of(i, links);
        const uint64_t key = hash_combine(vec_hash(q, own), bits_of(angle));
        if (once) {
            if (SmoothedSlot *slot = smoothed_.find(key, [&](const SmoothedSlot &s) {
                    return s.point == q && s.direction == ownDirection && bits_of(s.angle) == bits_of(angle);
                })) {
                *out = slot->result;
                return true;
            }
        }
        near_.count = 0;
        bool uniform = true;
        auto consider = [&](int32_t d) {
            if (angle_between(directions_[d].n, own) >= angle) return true;
            if (d != ownDirection) uniform = false;
            return near_.push(d);
        };
        if (!near_directions(*at, own, angle, consider)) return scope_.memory(), false;
        positions_.count = 0;
        for (int32_t w = 0; w < near_.count; ++w) {
            const Direction &dir = directions_[near_[w]];
            for (int32_t m = dir.first; m < dir.first + dir.count; ++m)
                if (links->polygons[members_[m]] != i && !positions_.push(members_[m])) return scope_.memory(), false;
        }
        std::sort(positions_.data, positions_.data + positions_.count);
        Vec sum = own;
        for (int32_t m = 0; m < positions_.count; ++m) sum += face_normal(layer_->polygons[links->polygons[positions_[m]]]);
        *out = Smoothed{average_direction(sum, positions_.count + 1), positions_.count + 1};
        if (once && uniform && ownDirection >= 0) {
            SmoothedSlot *slot = smoothed_.add(key);
            if (!slot) return scope_.memory(), false;
            slot->point = q;
            slot->direction = ownDirection;
            slot->angle = angle;
            slot->result = *out;
        }
        return true;
    }

    // Polygon i has one link at the point (links are in polygon order).
    static bool only_link_of(int32_t i, const PointLinks *links) {
        const int32_t *begin = links->polygons, *end = begin + links->count;
        const int32_t *at = std::lower_bound(begin, end, i);
        return at != end && *at == i && (at + 1 == end || at[1] != i);
    }

    // Calls consider(direction) for every direction at the point that may be
    // within the angle of own; false when it does.
    template <class Consider>
    bool near_directions(PointDirections &at, const Vec &own, double angle, Consider consider) {
        const double chord = chord_of(angle);
        if (at.cell == 0.0 && !fill_grid(at, chord)) return false;
        const auto reach = static_cast<int64_t>(std::ceil(chord / at.cell));
        const int64_t side = 2 * reach + 1;
        if (!is_unit(own) || side * side * side > at.count) {
            for (int32_t d = at.first; d < at.first + at.count; ++d)
                if (!consider(d)) return false;
            return true;
        }
        for (int32_t o = at.firstOdd; o < at.firstOdd + at.oddCount; ++o)
            if (!consider(odd_[o])) return false;
        int64_t centre[3];
        cell_of(own, at.cell, centre);
        bool ok = true;
        for (int64_t dx = -reach; dx <= reach && ok; ++dx)
            for (int64_t dy = -reach; dy <= reach && ok; ++dy)
                for (int64_t dz = -reach; dz <= reach && ok; ++dz) {
                    const int64_t cell[3] = {centre[0] + dx, centre[1] + dy, centre[2] + dz};
                    grid_.find(cell_hash(cell), [&](const CellSlot &slot) {
                        if (ok && slot.point == at_point_ && same_cell(slot.cell, cell)) ok = consider(slot.direction);
                        return false;
                    });
                }
        return ok;
    }

    static void cell_of(const Vec &n, double cell, int64_t (&out)[3]) {
        out[0] = static_cast<int64_t>(std::floor(n.x / cell));
        out[1] = static_cast<int64_t>(std::floor(n.y / cell));
        out[2] = static_cast<int64_t>(std::floor(n.z / cell));
    }
    static bool same_cell(const int64_t (&a)[3], const int64_t (&b)[3]) {
        return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
    }
    // The grid of the point's unit directions in cells of the first chord
    // asked for there (a millionth at least, so cells stay small numbers).
    bool fill_grid(PointDirections &at, double chord) {
        at.cell = chord > 1e-6 ? chord : 1e-6;
        for (int32_t d = at.first; d < at.first + at.count; ++d) {
            if (!directions_[d].gridded) continue;
            int64_t cell[3];
            cell_of(directions_[d].n, at.cell, cell);
            CellSlot *slot = grid_.add(cell_hash(cell));
            if (!slot) return false;
            slot->point = at_point_;
            slot->direction = d;
            std::memcpy(slot->cell, cell, sizeof cell);
        }
        return true;
    }

    uint64_t cell_hash(const int64_t (&cell)[3]) const {
        uint64_t h = hash_key(static_cast<uint32_t>(at_point_));
        for (int64_t c : cell) h = hash_combine(h, static_cast<uint64_t>(c));
        return h;
    }

    // The directions at point q, grouped from its links on first use; the
    // grid of their cells is filled once the first corner chose the size.
    PointDirections *directions_at(int32_t q, const PointLinks *links) {
        at_point_ = q;
        PointSlot *slot = points_.find(hash_key(static_cast<uint32_t>(q)), [&](const PointSlot &s) { return s.point == q; });
        if (!slot) {
            if (!group_links(q, links)) return nullptr;
            slot = points_.add(hash_key(static_cast<uint32_t>(q)));
            if (!slot) return nullptr;
            slot->point = q;
            slot->at = pointDirections_.count - 1;
        }
        return &pointDirections_[slot->at];
    }

    // Groups the point's links by exact face normal, members in link order.
    bool group_links(int32_t q, const PointLinks *links) {
        const int32_t first = directions_.count, firstOdd = odd_.count;
        ScopedBlock<int32_t> of;
        if (!of.allocate_zeroed(static_cast<size_t>(links->count))) return false;
        for (int32_t l = 0; l < links->count; ++l) {
            const Vec n = face_normal(layer_->polygons[links->polygons[l]]);
            const uint64_t h = vec_hash(q, n);
            PointSlot *found = byNormal_.find(
                h, [&](const PointSlot &s) { return s.point == q && same_bits(directions_[s.at].n, n); });
            if (!found) {
                const bool unit = is_unit(n);
                if (!directions_.push(Direction{n, 0, 0, unit})) return false;
                if (!unit && !odd_.push(directions_.count - 1)) return false;
                found = byNormal_.add(h);
                if (!found) return false;
                found->point = q;
                found->at = directions_.count - 1;
            }
            of[static_cast<size_t>(l)] = found->at;
            ++directions_[found->at].count;
        }
        int32_t next = members_.count;
        for (int32_t d = first; d < directions_.count; ++d) {
            directions_[d].first = next;
            next += directions_[d].count;
            directions_[d].count = 0;
        }
        for (int32_t l = 0; l < links->count; ++l) {
            if (!members_.push(0)) return false;
        }
        for (int32_t l = 0; l < links->count; ++l) {
            Direction &dir = directions_[of[static_cast<size_t>(l)]];
            members_[dir.first + dir.count++] = l;
        }
        return pointDirections_.push(
            PointDirections{first, directions_.count - first, firstOdd, odd_.count - firstOdd, 0.0});
    }

    // Polygon i's sum at point q when it met q before.
    bool remembered(int32_t i, int32_t q, Smoothed *out) {
        if (rememberedPolygon_ != i) return false;
        SmoothedSlot *slot = corners_.find(hash_key(static_cast<uint32_t>(q)), [&](const SmoothedSlot &s) { return s.point == q; });
        if (!slot) return false;
        *out = slot->result;
        return true;
    }
    bool remember(int32_t i, int32_t q, const Smoothed &result) {
        if (rememberedPolygon_ != i) {
            corners_.clear();
            rememberedPolygon_ = i;
        }
        SmoothedSlot *slot = corners_.add(hash_key(static_cast<uint32_t>(q)));
        if (!slot) return scope_.memory(), false;
        slot->point = q;
        slot->result = result;
        return true;
    }

    ObjectDatabase *db_;
    Layer *layer_;
    ErrorScope &scope_;
    uint32_t flags_;
    ScopedBlock<Smoothing> surfaces_;
    int32_t surfaceCount_ = 0;
    // Points of many links: their directions, grids and shared sums.
    Records<Direction> directions_;
    Records<int32_t> members_;
    Records<PointDirections> pointDirections_;
    HashSlots<PointSlot> points_;
    HashSlots<PointSlot> byNormal_;  // (point, exact normal) -> direction
    Records<int32_t> odd_;
    HashSlots<CellSlot> grid_;
    HashSlots<SmoothedSlot> smoothed_;
    int32_t at_point_ = -1;
    Records<int32_t> near_, positions_;
    // The sums of the points of the polygon being computed, when it is large.
    HashSlots<SmoothedSlot> corners_;
    int32_t rememberedPolygon_ = -1;
};

}  // namespace

DbError ComputeNormals(ObjectDatabase *db, uint32_t flags) {
    if (!db || !db->currentLayer) return DB_ERR_PARAM;
    Layer *layer = db->currentLayer;
    ErrorScope scope(db);
    FreeNormals(db);
    // Point mode gives every point its normal, polygons or not.
    if (layer->polygonCount < 1 && !(flags & kNormalsPerPoint)) return scope.finish(DB_OK);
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
